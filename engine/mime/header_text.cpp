/*
 * Header text read from internet mail (header_text.h). The reader of
 * mailbox files stores From, To, Cc and Subject as note items: the items
 * hold text of the platform set, while the header holds encoded words in
 * any character set and, from mailers of RFC 6532, raw UTF-8. Each piece is
 * translated once, from its own set, straight into LMBCS.
 */
#include "engine/mime/header_text.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/session/qxtext.h"
#include "qxplenimar/base64.h"

namespace {

/* Text converted into LMBCS, up to a NUL (a header value ends there). */
std::string toLmbcs(const std::string& bytes, const qxtext::Charset& set) {
  std::string text = qxtext::ToLmbcs(bytes, set);
  text.resize(strnlen(text.c_str(), text.size()));
  return text;
}

/* Raw header bytes: UTF-8 when they are, else windows-1252. */
std::string rawToLmbcs(const std::string& bytes) {
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && (unsigned char)c < 0x80;
  if (ascii) return bytes;
  return toLmbcs(bytes, qxtext::FindCharset(qxtext::IsUtf8(bytes) ? "UTF-8" : "windows-1252"));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* One encoded word at text[at] ("=?charset?B|Q?text?="): its length and
 * its text in LMBCS; 0 when there is none there. */
size_t encodedWord(LSXLsiSession* session, const std::string& text, size_t at, std::string* out) {
  if (text.compare(at, 2, "=?") != 0) return 0;
  const size_t q1 = text.find('?', at + 2);
  if (q1 == std::string::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') return 0;
  const char encoding = (char)toupper((unsigned char)text[q1 + 1]);
  if (encoding != 'B' && encoding != 'Q') return 0;
  const size_t end = text.find("?=", q1 + 3);
  if (end == std::string::npos) return 0;
  std::string charset = text.substr(at + 2, q1 - at - 2);
  charset = charset.substr(0, charset.find('*'));  // an RFC 2231 language
  const std::string payload = text.substr(q1 + 3, end - q1 - 3);
  if (payload.find(' ') != std::string::npos) return 0;
  std::string bytes;
  if (encoding == 'B') {
    std::vector<char> decoded(payload.size() + 4);
    const int n = B64ToBinaryL(payload.c_str(), decoded.data(), (unsigned)payload.size());
    if (n < 0) return 0;
    bytes.assign(decoded.data(), (size_t)n);
  } else {
    for (size_t i = 0; i < payload.size(); ++i) {
      if (payload[i] == '_') {
        bytes += ' ';
      } else if (payload[i] == '=' && i + 2 < payload.size() + 0 && hexDigit(payload[i + 1]) >= 0 &&
                 hexDigit(payload[i + 2]) >= 0) {
        bytes += (char)(hexDigit(payload[i + 1]) * 16 + hexDigit(payload[i + 2]));
        i += 2;
      } else {
        bytes += payload[i];
      }
    }
  }
  const qxtext::Charset set = qxtext::FindCharset(charset);
  if (!set.convertible())
    qxtext::CharsetOrDefault(charset, "UTF-8", "an encoded word");  // logs the name
  *out = set.convertible() ? toLmbcs(bytes, set) : rawToLmbcs(bytes);
  return end + 2 - at;
}

std::string decodeHeader(LSXLsiSession* session, const std::string& value, bool addresses);

}  // namespace

std::string DecodeHeaderText(LSXLsiSession* session, const std::string& value) {
  return decodeHeader(session, value, false);
}

std::string DecodeAddressHeaderText(LSXLsiSession* session, const std::string& value) {
  return decodeHeader(session, value, true);
}

namespace {

/* LMBCS text as a display name: quoted, with '"' and '\' escaped, when a
 * character of it is a special of RFC 5322. The bytes are looked at by
 * character: a trail byte '"', '\' or '<' is part of a letter. */
std::string quotedLmbcsName(const std::string& name) {
  static const char kSpecials[] = "()<>[]:;@\\,.\"";
  auto special = [](char c) { return c != '\0' && strchr(kSpecials, c) != nullptr; };
  bool needs = false;
  for (size_t at = 0; at < name.size() && !needs; at += qxtext::CharBytes(name.data() + at, name.size() - at))
    needs = special(name[at]);
  if (!needs) return name;
  std::string out = "\"";
  for (size_t at = 0; at < name.size();) {
    const size_t n = qxtext::CharBytes(name.data() + at, name.size() - at);
    if (n == 1 && (name[at] == '"' || name[at] == '\\')) out += '\\';
    out.append(name, at, n);
    at += n;
  }
  return out + "\"";
}

/* A run of decoded words in an address list: quoted when it holds a
 * special, unless it already stands inside a quoted string. */
std::string phraseOf(const std::string& words, bool addresses, bool insideQuotes) {
  if (!addresses || insideQuotes) return words;
  return quotedLmbcsName(words);
}

std::string decodeHeader(LSXLsiSession* session, const std::string& value, bool addresses) {
  std::string out, raw, run;
  bool quoted = false;  // inside a quoted string of the raw text
  auto endRun = [&]() {
    if (!run.empty()) out += phraseOf(run, addresses, quoted);
    run.clear();
  };
  bool lastWasWord = false;
  std::string blanks;  // blanks after an encoded word, dropped when another follows
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '<') {
      endRun();
      // An address: kept as it stands.
      const size_t close = value.find('>', i);
      const size_t end = close == std::string::npos ? value.size() : close + 1;
      raw += blanks + value.substr(i, end - i);
      blanks.clear();
      lastWasWord = false;
      i = end;
      continue;
    }
    std::string word;
    const size_t n = encodedWord(session, value, i, &word);
    if (n > 0) {
      out += rawToLmbcs(raw);
      raw.clear();
      if (!lastWasWord) out += rawToLmbcs(blanks);
      blanks.clear();
      run += word;
      lastWasWord = true;
      i += n;
      continue;
    }
    if (value[i] == ' ' || value[i] == '\t') {
      if (lastWasWord)
        blanks += value[i];
      else
        raw += value[i];
      ++i;
      continue;
    }
    endRun();
    if (value[i] == '"') quoted = !quoted;
    if (value[i] == '\\' && quoted && i + 1 < value.size()) {
      raw += blanks + value.substr(i, 2);
      blanks.clear();
      lastWasWord = false;
      i += 2;
      continue;
    }
    raw += blanks;
    blanks.clear();
    lastWasWord = false;
    raw += value[i++];
  }
  endRun();
  raw += blanks;
  out += rawToLmbcs(raw);
  return out;
}

}  // namespace
