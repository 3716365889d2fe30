/*
 * Form controls of the HTML import (element_import.h): an input or textarea
 * becomes an embedded edit control, a hotspot of type 28 around the
 * control's value as one text run, its size-and-colour record and the
 * control record.
 */
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/construct/colors.h"
#include "engine/construct/generators.h"
#include "engine/construct/hotspots.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/charsets.h"
#include "engine/session/import_output.h"
#include "engine/session/record_writer.h"
#include "html/cleaner/markweave.h"
#include "html/import/css_style.h"
#include "html/import/css_units.h"
#include "html/import/element_import.h"
#include "html/import/import_chain.h"
#include "html/import/tree_queries.h"
#include "html/import/walk_records.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "qxplenimar/lsxsessi.h"

namespace {

using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;

constexpr WORD kUtf8 = 171;
/* The most bytes of a control's text (cut between characters). */
constexpr size_t kTextMax = 4095;
/* A value attribute of this many characters or more gives an empty text. */
constexpr size_t kValueCharactersMax = 2048;
/* Source bytes read for a text: enough for kTextMax LMBCS
 * bytes whatever the characters (a UTF-8 character is at most 4 bytes). */
constexpr size_t kSourceBytesMax = 4 * kTextMax;

/* Size-and-colour record flags. */
constexpr DWORD kControlFlags = 0x040A;
constexpr DWORD kWidthPercent = 0x0001;
constexpr DWORD kHeightTwips = 0x4000;
constexpr WORD kBackgroundFlags = 0x0009; /* RGB, none */
constexpr WORD kColourNone = 0x0008;
constexpr WORD kTextColourFlags = 0x0001;
constexpr size_t kPlaceholderType = 4;

/* Control styles. */
constexpr DWORD kStyleMultiLine = 0x0001;
constexpr DWORD kStylePassword = 0x0004;
constexpr WORD kControlPercent = 100;

bool isUtf8Continuation(char c) { return ((BYTE)c & 0xC0) == 0x80; }

/* The first `bytes` bytes of text, cut back to a whole UTF-8 character. */
size_t wholeUtf8(const char* text, size_t length, size_t bytes) {
  if (length <= bytes) return length;
  while (bytes > 0 && isUtf8Continuation(text[bytes])) --bytes;
  return bytes;
}

size_t utf8Characters(const char* text) {
  size_t n = 0;
  for (const char* c = text; *c != '\0'; ++c)
    if (!isUtf8Continuation(*c)) ++n;
  return n;
}

/* The control's text in LMBCS, at most kTextMax bytes cut
 * between characters, each CR and LF a NUL byte. A text the control cannot
 * hold whole is named in one log line. */
std::string controlText(htmlimport_info* import, _node* node, bool textArea) {
  std::string source;
  bool cut = false;
  if (textArea && node->first_child != nullptr) {
    _node* text = FindTextBelow(node, nullptr, 0);
    _lexer* lexer = import->lexer;
    if (text != nullptr && lexer != nullptr && text->end > text->start && text->end <= lexer->text_size) {
      const char* bytes = lexer->text + text->start;
      const size_t length = text->end - text->start;
      source.assign(bytes, wholeUtf8(bytes, length, kSourceBytesMax));
      cut = source.size() < length;
    }
  } else {
    _attval* value = FindAttr(node, "value");
    if (value != nullptr && value->value != nullptr) {
      if (utf8Characters(value->value) < kValueCharactersMax) {
        source = value->value;
      } else {
        AddInLogMessageText("%s: HTML import: a form control's value of %lu characters or more is left out", NOERROR,
                            ProductLabel(import->session), (unsigned long)kValueCharactersMax);
      }
    }
  }
  /* A NUL of the source would end the translation early. */
  source.resize(strnlen(source.c_str(), source.size()));
  if (source.empty()) return source;
  /* Room for the whole source in LMBCS (at most three bytes a character),
   * then the control's share of it. */
  std::string out(3 * source.size() + 3 < 0xFFFF ? 3 * source.size() + 3 : 0xFFFF, '\0');
  const WORD converted =
      ConvertToLMBCS(import->session, source.c_str(), NLS_NULLTERM, &out[0], (WORD)out.size(), kUtf8);
  const DWORD written = LMBCSCharacterCut(out.data(), converted, (DWORD)kTextMax);
  if (cut || written < converted)
    AddInLogMessageText("%s: HTML import: the text of a form control is cut to its first %lu bytes; the rest is left out",
                        NOERROR, ProductLabel(import->session), (unsigned long)kTextMax);
  std::string text(out.data(), written);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = '\0';
  return text;
}

WORD twips(float inches) {
  const double t = (double)inches * 1440.0;
  if (!std::isfinite(t) || t <= 0) return 0;
  return t >= 65535.0 ? (WORD)65535 : (WORD)t;
}

char* styleValue(htmlimport_info* import, _node* node, const char* name, DWORD* allocated) {
  *allocated = 0;
  return FindStyleValue(node, name, allocated, import->rule_sets[0], import->rule_sets[1]);
}

void release(char* value, DWORD allocated) {
  if (value != nullptr && allocated) MemFree(value);
}

void putColour(BYTE* record, size_t at, WORD flags, DWORD rgb) {
  putU16(record, at + COLOR_VALUE_FLAGS, flags);
  putU8(record, at + COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
  putU8(record, at + COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
  putU8(record, at + COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
}

/* The size-and-colour record from the element's width, height, color and
 * background-color. */
void sizeRecord(htmlimport_info* import, _node* node, BYTE* record) {
  memset(record, 0, CDPLACEHOLDER_SIZE);
  putU16(record, CD_SIGNATURE, SIG_CDPLACEHOLDER);
  putU16(record, CD_WORD_LENGTH, CDPLACEHOLDER_SIZE);
  putU16(record, kPlaceholderType, HOTSPOT_TYPE_EMBEDDED_CONTROL);
  DWORD flags = kControlFlags;
  WORD width = 0, height = 0;
  DWORD allocated = 0;
  if (char* w = styleValue(import, node, "width", &allocated)) {
    if (strchr(w, '%') != nullptr) {
      flags |= kWidthPercent;
      const long percent = strtol(w, nullptr, 10);
      width = (WORD)(percent <= 0 || percent > 100 ? 100 : percent);
    } else {
      flags &= ~kWidthPercent;
      width = twips(CalculatedMarginFloat(import, w, 1.0f));
    }
    release(w, allocated);
  }
  if (char* h = styleValue(import, node, "height", &allocated)) {
    const long percent = strtol(h, nullptr, 10);
    if (strchr(h, '%') != nullptr && percent <= 99) {
      flags &= ~kHeightTwips;
      height = (WORD)(percent <= 0 ? 100 : percent);
    } else {
      flags |= kHeightTwips;
      height = twips(CalculatedMarginFloat(import, h, 0.25f));
    }
    release(h, allocated);
  }
  putU32(record, CDPLACEHOLDER_FLAGS, flags);
  putU16(record, CDPLACEHOLDER_WIDTH, width);
  putU16(record, CDPLACEHOLDER_HEIGHT, height);

  WORD backgroundFlags = kBackgroundFlags;
  DWORD background = 0x00FFFFFF, text = 0;
  WORD index = 0;
  DWORD rgb = 0;
  if (char* c = styleValue(import, node, "color", &allocated)) {
    if (ParseColorString(c, &index, &rgb) == NOERROR) text = rgb;
    release(c, allocated);
  }
  if (char* b = styleValue(import, node, "background-color", &allocated)) {
    if (ParseColorString(b, &index, &rgb) == NOERROR) {
      background = rgb;
      backgroundFlags &= (WORD)~kColourNone;
    }
    release(b, allocated);
  }
  putColour(record, CDPLACEHOLDER_BACKCOLOR, backgroundFlags, background);
  putColour(record, CDPLACEHOLDER_TEXTCOLOR, kTextColourFlags, text);
}

}  // namespace

WORD ImportHTMLInput(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD) {
  if (process == nullptr || import == nullptr || element == nullptr || element->name == nullptr) return NOERROR;
  const bool textArea = strcasecmp(element->name, "textarea") == 0;
  if (!textArea && strcasecmp(element->name, "input") != 0) return NOERROR;

  /* A lost record is reported even though the hotspot end's status is
   * what the caller is given. */
  STATUS failed = NOERROR;
  auto take = [&](STATUS s) {
    if (failed == NOERROR && s != NOERROR) failed = s;
  };
  cdoutput_info* output = &process->output;

  take(GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, output));
  BYTE begin[HOTSPOTBEGIN_SIZE] = {};
  putU16(begin, CD_SIGNATURE, SIG_CDV4HOTSPOTBEGIN);
  putU16(begin, CD_WORD_LENGTH, HOTSPOTBEGIN_SIZE);
  putU16(begin, HOTSPOTBEGIN_TYPE, HOTSPOT_TYPE_EMBEDDED_CONTROL);
  putU32(begin, HOTSPOTBEGIN_FLAGS, 8);
  take(CopyCDUpdated(reinterpret_cast<const char*>(begin), SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_SIZE, output));

  const std::string text = controlText(import, element, textArea);
  take(GenerateCDTextToRec(text.data(), (LONG)text.size(), htmlwalk::fontTemplate(process), 0, import));

  BYTE size[CDPLACEHOLDER_SIZE];
  sizeRecord(import, element, size);
  take(CopyCDUpdated(reinterpret_cast<const char*>(size), SIG_CDPLACEHOLDER, CDPLACEHOLDER_SIZE, output));

  BYTE control[CDEMBEDDEDCTL_SIZE] = {};
  putU16(control, CD_SIGNATURE, SIG_CDEMBEDDEDCTL);
  putU16(control, CD_WORD_LENGTH, CDEMBEDDEDCTL_SIZE);
  putU16(control, CDEMBEDDEDCTL_TYPE, 0);
  putU16(control, CDEMBEDDEDCTL_PERCENT, kControlPercent);
  DWORD style = 0;
  if (textArea) {
    style = kStyleMultiLine;
  } else {
    const char* type = FindAttrValuePtr(element, "type");
    if (type != nullptr && strcasecmp(type, "password") == 0) style = kStylePassword;
  }
  putU32(control, CDEMBEDDEDCTL_FLAGS, style);
  take(CopyCDUpdated(reinterpret_cast<const char*>(control), SIG_CDEMBEDDEDCTL, CDEMBEDDEDCTL_SIZE, output));

  const STATUS end = GenerateLinkEnd(process, SIG_CDV4HOTSPOTEND, 0);
  return failed != NOERROR ? failed : end;
}
