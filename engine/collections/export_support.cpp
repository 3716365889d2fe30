/*
 * What the collection exporters share: the private copy of the caller's
 * property string that they add their options to, the label of a document
 * in a table of contents, XML text for package files, and safe entry names.
 *
 * The exporters never write into the caller's property buffer: a caller's
 * buffer has no room to spare, and a second export with the same buffer
 * must see the same options as the first.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/collections/collections.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"

namespace {

constexpr WORD kUtf8 = 171;

bool grow(collproperties_info* p, size_t wanted) {
  if (wanted + 1 <= p->Capacity) return true;
  size_t capacity = p->Capacity < 256 ? 256 : p->Capacity;
  while (capacity < wanted + 1) capacity *= 2;
  char* text = new (std::nothrow) char[capacity];
  if (text == nullptr) return false;
  if (p->Text != nullptr) memcpy(text, p->Text, p->Length + 1);
  else text[0] = '\0';
  delete[] p->Text;
  p->Text = text;
  p->Capacity = capacity;
  return true;
}

/* Length of the UTF-8 sequence at s (n bytes left), 0 when it is not one. */
size_t utf8Length(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  if (len == 2 && c < 0xC2) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return len;
}

/* Named references of HTML text as the renderer's escaping writes them,
 * and a few common others; XML knows only the five of its own. */
struct namedReference {
  const char* name;
  unsigned code;
};
const namedReference kNamed[] = {
    {"amp", '&'},   {"lt", '<'},     {"gt", '>'},       {"quot", '"'},    {"apos", '\''},  {"nbsp", 160},
    {"iexcl", 161}, {"cent", 162},   {"pound", 163},    {"yen", 165},     {"copy", 169},   {"reg", 174},
    {"iquest", 191}, {"euro", 8364}, {"trade", 8482},   {"hellip", 8230}, {"mdash", 8212}, {"ndash", 8211},
    {"laquo", 171}, {"raquo", 187},  {"deg", 176},      {"sect", 167},    {"para", 182},   {"middot", 183},
};

void appendReference(std::string* out, unsigned code) {
  switch (code) {
    case '&': *out += "&amp;"; return;
    case '<': *out += "&lt;"; return;
    case '>': *out += "&gt;"; return;
    case '"': *out += "&quot;"; return;
    case '\'': *out += "&apos;"; return;
    default: break;
  }
  char text[16];
  snprintf(text, sizeof text, "&#%u;", code);
  *out += text;
}

/* Appends one piece (a character or a reference) when it fits. */
bool appendPiece(std::string* out, const std::string& piece, size_t room) {
  if (out->size() + piece.size() > room) return false;
  *out += piece;
  return true;
}

/* Escapes UTF-8 (or bytes claiming to be) piece by piece; false once the
 * room is full. */
bool escapeUtf8(const char* text, size_t n, std::string* out, size_t room) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    std::string piece;
    const size_t len = utf8Length(s + i, n - i);
    if (len == 0) {
      piece = "?";
      i += 1;
    } else if (len == 1) {
      const unsigned char c = s[i];
      if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') appendReference(&piece, c);
      else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') piece = " ";  // not allowed in XML 1.0
      else piece.assign(1, (char)c);
      i += 1;
    } else {
      piece.assign(text + i, len);
      i += len;
    }
    if (!appendPiece(out, piece, room)) return false;
  }
  return true;
}

/* HTML text: references are kept (named ones made numeric), a stray "&"
 * is escaped, the rest escaped as UTF-8. */
bool escapeHtml(const char* text, size_t n, std::string* out, size_t room) {
  for (size_t i = 0; i < n;) {
    if (text[i] == '&') {
      size_t end = i + 1;
      while (end < n && end - i < 12 && text[end] != ';' && text[end] != '&' && text[end] != ' ') ++end;
      std::string piece;
      if (end < n && text[end] == ';') {
        const std::string name(text + i + 1, end - i - 1);
        if (name.size() > 1 && name[0] == '#') {
          const bool hex = name[1] == 'x' || name[1] == 'X';
          const char* digits = name.c_str() + (hex ? 2 : 1);
          char* stop = nullptr;
          const unsigned long code = strtoul(digits, &stop, hex ? 16 : 10);
          const bool valid = *digits != '\0' && stop != nullptr && *stop == '\0' && code >= 0x20 &&
                             code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
          if (valid) appendReference(&piece, (unsigned)code);
        } else {
          for (const namedReference& r : kNamed)
            if (name == r.name) appendReference(&piece, r.code);
        }
      }
      if (!piece.empty()) {
        if (!appendPiece(out, piece, room)) return false;
        i = end + 1;
        continue;
      }
      if (!appendPiece(out, "&amp;", room)) return false;
      ++i;
      continue;
    }
    size_t run = i;
    while (run < n && text[run] != '&') ++run;
    if (!escapeUtf8(text + i, run - i, out, room)) return false;
    i = run;
  }
  return true;
}

}  // namespace

STATUS CollectionPropertiesCopy(collproperties_info* properties, const char* text, WORD length) {
  if (properties == nullptr) return ERR_MEMORY;
  *properties = collproperties_info{};
  const size_t n = text == nullptr ? 0 : length != 0 ? strnlen(text, length) : strlen(text);
  if (!grow(properties, n)) return ERR_MEMORY;
  if (n != 0) memcpy(properties->Text, text, n);
  properties->Text[n] = '\0';
  properties->Base = properties->Length = n;
  return NOERROR;
}

STATUS CollectionPropertiesAppend(collproperties_info* properties, const char* text) {
  if (properties == nullptr || properties->Text == nullptr) return ERR_MEMORY;
  const size_t n = text == nullptr ? 0 : strlen(text);
  if (!grow(properties, properties->Base + n)) return ERR_MEMORY;
  memcpy(properties->Text + properties->Base, text, n);
  properties->Base += n;
  properties->Length = properties->Base;
  properties->Text[properties->Length] = '\0';
  return NOERROR;
}

void CollectionPropertiesBackground(collproperties_info* properties, const char* colour) {
  if (properties == nullptr || properties->Text == nullptr) return;
  properties->Length = properties->Base;
  properties->Text[properties->Length] = '\0';
  if (colour == nullptr || strlen(colour) != 7 || strcasecmp(colour, "#ffffff") == 0) return;
  char option[32];
  snprintf(option, sizeof option, " bgcolor='%s'", colour);
  const size_t n = strlen(option);
  if (!grow(properties, properties->Base + n)) return;  // the page keeps no background
  memcpy(properties->Text + properties->Base, option, n + 1);
  properties->Length = properties->Base + n;
}

WORD CollectionPropertiesLength(const collproperties_info* properties) {
  if (properties == nullptr || properties->Text == nullptr) return 0;
  return properties->Length > 0xFFFF ? (WORD)0xFFFF : (WORD)properties->Length;
}

void CollectionPropertiesFree(collproperties_info* properties) {
  if (properties == nullptr) return;
  delete[] properties->Text;
  *properties = collproperties_info{};
}

int CollectionDocumentLabel(const ombry_collection* entry, NOTEHANDLE note, DWORD number, int linkPrefix, char* out,
                            size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (entry != nullptr && (entry->Flags & (QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED)) ==
                              (QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED) &&
      entry->Source != nullptr) {
    const auto* a = static_cast<const collannotation_info*>(entry->Source);
    CollectionFormat(out, size, "%s%s", linkPrefix && a->LinkedFrom != nullptr ? "Link: " : "", a->Title);
    return 1;
  }
  char text[QX_COLL_KEY_SIZE * 2] = {};
  WORD n = 0;
  if (note != NULLHANDLE) {
    n = NSFItemGetText(note, "Title", text, sizeof text);
    if (n == 0) n = NSFItemGetText(note, "Subject", text, sizeof text);
  }
  if (n == 0) {
    CollectionFormat(out, size, "Document %lu", (unsigned long)number);
    return 0;
  }
  // Cut between whole characters of the platform's set; a zero trail byte
  // belongs to its character.
  const std::string_view item(text, qxtext::BytesBeforeNul(std::string_view(text, n)));
  const size_t keep = qxtext::CutBytes(item, size - 1);
  memcpy(out, text, keep);
  out[keep] = '\0';
  return 0;
}

size_t CollectionXmlText(LSXLsiSession* session, const char* text, int mode, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (text == nullptr || text[0] == '\0') return 0;
  std::string xml;
  const size_t room = size - 1;
  const size_t n = strlen(text);
  if (mode == QX_XML_FROM_HTML) {
    escapeHtml(text, n, &xml, room);
  } else {
    // A stored title is in the set the session translates into (LMBCS when
    // it translates nothing): back to LMBCS, then to UTF-8 like any text.
    const std::string lmbcs = mode == QX_XML_FROM_BYTES ? TranslatedTextToLMBCS(session, text, n) : std::string();
    const char* from = mode == QX_XML_FROM_BYTES ? lmbcs.data() : text;
    const size_t size = mode == QX_XML_FROM_BYTES ? lmbcs.size() : n;
    const size_t in = size < 0xFFFE ? size : qxtext::CutBytes(std::string_view(from, size), 0xFFFE);
    std::string utf8(in * 3 + 4, '\0');
    const WORD made = ConvertFromLMBCS(session, from, (WORD)in, utf8.data(),
                                       (WORD)(utf8.size() < 0xFFFF ? utf8.size() : 0xFFFF), kUtf8);
    utf8.resize(made);
    escapeUtf8(utf8.data(), utf8.size(), &xml, room);
  }
  memcpy(out, xml.data(), xml.size());
  out[xml.size()] = '\0';
  return xml.size();
}

int CollectionTitleMode(const char* properties) {
  char value[QX_PROPERTY_VALUE_MAX + 1] = {};
  if (ExtractProperty(properties, "Charset=", value) && strcasecmp(value, "XHTML") != 0 &&
      CSIDFromString(value, 32) != 0)
    return QX_XML_FROM_BYTES;
  return QX_XML_FROM_HTML;
}

char* CollectionSafeNameComponent(char* name) {
  if (name == nullptr) return name;
  bool onlyDots = true;
  // By character: a letter beyond ASCII stays (its group byte and trail
  // bytes are no separator or control); a control character of any length
  // becomes one "_".
  const size_t length = strlen(name);
  size_t out = 0;
  for (size_t at = 0; at < length;) {
    const size_t n = qxtext::CharBytes(name + at, length - at);
    const unsigned char u = (unsigned char)name[at];
    const bool control = n == 1 ? (u < 0x20 || u == 0x7F) : u == 0x0F;
    if (control || (n == 1 && (u == '/' || u == '\\' || u == ':'))) {
      name[out++] = '_';
    } else {
      memmove(name + out, name + at, n);
      out += n;
    }
    if (n != 1 || name[out - 1] != '.') onlyDots = false;
    at += n;
  }
  name[out] = '\0';
  if (name[0] == '\0' || onlyDots) {
    // "", "." and ".." would name no file or leave the folder.
    name[0] = '_';
    name[1] = '\0';
  }
  return name;
}
