/*
 * The structured header fields of a MIME part (mime_header_params.h).
 */
#include "engine/mime/mime_header_params.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>

#include "engine/mime/header_text.h"
#include "engine/session/base64.h"
#include "engine/session/qxtext.h"

namespace qxmime {

namespace {

// Line breaks are not counted as blank here; HeaderField removes them before a value reaches the
// parameter parser.
bool blank(char c) { return c == ' ' || c == '\t'; }

// The cast matters for bytes above 127: where char is signed they would be negative, which tolower
// does not accept.
std::string lower(std::string text) {
  for (char& c : text) c = (char)tolower((unsigned char)c);
  return text;
}

std::string trimmed(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

/* The parameters of a field value, names in lower case, values unquoted;
 * the first of a name counts. */
std::map<std::string, std::string> parameters(const std::string& value) {
  // Names keep their star suffixes, so filename, filename* and filename*0 are separate keys that
  // HeaderParameter looks up one by one.
  std::map<std::string, std::string> out;
  size_t p = 0;
  // The type (or disposition) before the first ";", quoted strings skipped.
  bool quoted = false;
  // For "attachment; filename=x" this stops at index 10. A value without a semicolon runs to the
  // end and yields an empty map.
  for (; p < value.size(); ++p) {
    if (value[p] == '"') quoted = !quoted;
    if (!quoted && value[p] == ';') break;
  }
  while (p < value.size()) {
    while (p < value.size() && (blank(value[p]) || value[p] == ';')) ++p;
    size_t nameEnd = p;
    while (nameEnd < value.size() && value[nameEnd] != '=' && value[nameEnd] != ';') ++nameEnd;
    const std::string name = lower(trimmed(value.substr(p, nameEnd - p)));
    // A segment without "=" has no value and is dropped; p stays on its semicolon, which the skip
    // at the top of the loop consumes.
    if (nameEnd >= value.size() || value[nameEnd] == ';') {
      p = nameEnd;
      continue;
    }
    p = nameEnd + 1;
    while (p < value.size() && blank(value[p])) ++p;
    std::string v;
    if (p < value.size() && value[p] == '"') {
      for (++p; p < value.size() && value[p] != '"'; ++p) {
        // A backslash is dropped and the character after it is taken literally, so an escaped
        // quote does not end the value.
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        v += value[p];
      }
      // Steps over the closing quote, then ignores whatever stands before the next semicolon.
      ++p;
      while (p < value.size() && value[p] != ';') ++p;
    } else {
      const size_t end = value.find(';', p);
      v = trimmed(value.substr(p, end == std::string::npos ? std::string::npos : end - p));
      p = end == std::string::npos ? value.size() : end;
    }
    if (!name.empty() && out.find(name) == out.end()) out[name] = v;
  }
  return out;
}

/* charset'language'text of an extended value: the charset, the text
 * percent-decoded. */
void extendedValue(const std::string& text, HeaderParam* param, bool first) {
  // Appends to param->value, so numbered pieces add up. Only the first piece carries the charset
  // prefix: UTF-8'en'a%20b gives charset UTF-8 and value "a b", and the language is discarded.
  // Without two apostrophes the whole text is the value and the charset stays empty.
  std::string rest = text;
  if (first) {
    const size_t q1 = text.find('\'');
    const size_t q2 = q1 == std::string::npos ? std::string::npos : text.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      param->charset = text.substr(0, q1);
      rest = text.substr(q2 + 1);
    }
  }
  param->value += qxtext::PercentDecoded(rest);
}

}  // namespace

// Finds the first field of that name, ignoring case, and unfolds it; *value is left alone when
// there is none. An empty line does not stop the search, so headers must hold the header block
// only.
bool HeaderField(const std::string& headers, const char* name, std::string* value) {
  const size_t n = strlen(name);
  size_t line = 0;
  while (line < headers.size()) {
    size_t end = headers.find('\n', line);
    if (end == std::string::npos) end = headers.size();
    if (end - line > n && strncasecmp(headers.data() + line, name, n) == 0) {
      size_t colon = line + n;
      while (colon < end && blank(headers[colon])) ++colon;
      // Requiring the colon keeps a longer name with the same beginning from matching, such as
      // Content-Type-X for Content-Type.
      if (colon < end && headers[colon] == ':') {
        std::string v = headers.substr(colon + 1, end - colon - 1);
        // Continuation lines.
        size_t next = end + 1;
        // A line that starts with a blank continues the field. Its leading blank is kept, so words
        // on either side of the fold stay apart.
        while (next < headers.size() && blank(headers[next])) {
          size_t e = headers.find('\n', next);
          if (e == std::string::npos) e = headers.size();
          v += headers.substr(next, e - next);
          next = e + 1;
        }
        std::string clean;
        for (const char c : v)
          if (c != '\r' && c != '\n') clean += c;
        *value = trimmed(clean);
        return true;
      }
    }
    line = end + 1;
  }
  return false;
}

// Cuts at the first semicolon, blank or opening parenthesis: "Text/HTML; charset=x" gives
// "text/html". A missing field gives an empty string.
std::string MediaType(const std::string& headers) {
  std::string value;
  if (!HeaderField(headers, "Content-Type", &value)) return std::string();
  const size_t end = value.find_first_of("; \t(");
  return lower(value.substr(0, end));
}

std::string DispositionType(const std::string& headers) {
  std::string value;
  if (!HeaderField(headers, "Content-Disposition", &value)) return std::string();
  const size_t end = value.find_first_of("; \t(");
  return lower(value.substr(0, end));
}

// Tries three spellings in order: name*, then the pieces name*0, name*1 and so on, then the plain
// name. A sender that gives both an extended and a plain form is thus read by the extended one.
HeaderParam HeaderParameter(const std::string& fieldValue, const char* name) {
  const std::map<std::string, std::string> all = parameters(fieldValue);
  const std::string key = lower(name);
  HeaderParam param;
  auto at = all.find(key + "*");
  if (at != all.end()) {
    param.found = param.extended = true;
    extendedValue(at->second, &param, true);
    return param;
  }
  // Pieces are joined by number, whatever their order in the field, and the first gap ends the
  // value: with *0 and *2 present, only *0 is used.
  for (int k = 0; k < 1000; ++k) {
    const std::string piece = key + "*" + std::to_string(k);
    auto encoded = all.find(piece + "*");
    auto plain = all.find(piece);
    if (encoded != all.end()) {
      // One encoded piece marks the whole value as extended, and a later plain piece does not undo
      // it: filename*0*=UTF-8''a%20 with filename*1=b.txt gives "a b.txt".
      param.found = param.extended = true;
      if (k == 0) {
        extendedValue(encoded->second, &param, true);
      } else {
        param.value += qxtext::PercentDecoded(encoded->second);
      }
    } else if (plain != all.end()) {
      param.found = true;
      // A literal piece of an extended value is taken as its bytes.
      param.value += plain->second;
    } else {
      break;
    }
  }
  if (param.found) return param;
  at = all.find(key);
  if (at != all.end()) {
    param.found = true;
    param.value = at->second;
  }
  return param;
}

// Prefers the filename of Content-Disposition and turns to the name of Content-Type when that is
// missing or empty. An empty result means the part has no name.
std::string PartFileName(LSXLsiSession* session, const std::string& headers) {
  HeaderParam param;
  std::string value;
  if (HeaderField(headers, "Content-Disposition", &value)) param = HeaderParameter(value, "filename");
  if ((!param.found || param.value.empty()) && HeaderField(headers, "Content-Type", &value))
    param = HeaderParameter(value, "name");
  if (!param.found || param.value.empty()) return std::string();
  if (!param.extended) return DecodeHeaderText(session, param.value);
  // Bytes of a named set: through the decoder of encoded words, which
  // translates from any set it knows.
  const std::string charset = param.charset.empty() ? std::string("UTF-8") : param.charset;
  // Base64 turns each 3 bytes, or a remainder, into 4 characters: 5 bytes need 8, and this
  // reserves 12. The resize then cuts the string to the length the encoder returns.
  std::string encoded((param.value.size() + 2) / 3 * 4 + 4, '\0');
  encoded.resize(Base64EncodeRun(reinterpret_cast<const BYTE*>(param.value.data()), param.value.size(),
                                 encoded.data()));
  return DecodeHeaderText(session, "=?" + charset + "?B?" + encoded + "?=");
}

}  // namespace qxmime
