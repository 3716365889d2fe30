/*
 * The HTML attributes of an element that carries a CDIDNAME record: id,
 * name, class, style, title and the author's other attributes, with the
 * renderer's pseudo-attributes taken out.
 */
#include <cstring>
#include <string>

#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;

int GetXMLIDNameText(const record_storage* idname, XMLIDNameText which, const char** text, WORD* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (idname == nullptr || idname->data == nullptr || idname->length < CDIDNAME_SIZE) return 0;
  // The texts follow each other from the fixed part on, in this order.
  static const WORD kLengthAt[6] = {CDIDNAME_IDLENGTH,    CDIDNAME_CLASSLENGTH, CDIDNAME_STYLELENGTH,
                                    CDIDNAME_TITLELENGTH, CDIDNAME_OTHERLENGTH, CDIDNAME_NAMELENGTH};
  DWORD at = CDIDNAME_TEXT;
  DWORD start = 0;
  WORD wanted = 0;
  for (int i = 0; i < 6; ++i) {
    const WORD n = getU16(idname->data, kLengthAt[i]);
    if (i == which) start = at, wanted = n;
    at += n;
  }
  if (at > idname->length) return 0;
  if (text != nullptr) *text = idname->data + start;
  if (length != nullptr) *length = wanted;
  return 1;
}

namespace {

/* The renderer's own pseudo-attributes, which steer tables and captions
 * and must not reach the HTML. */
const char* const kPseudoAttributes[] = {"Caption=",    "TarvoDataTable=", "TarvoTH=", "TarvoTHEAD=",
                                         "TarvoTBODY=", "TarvoTFOOT=",     "src="};
constexpr DWORD kAutoQuoteParams = 0x0002; /* flag word C: AutoQuoteHTMLParams= */

void removePseudoAttributes(char* text) {
  for (const char* name : kPseudoAttributes)
    while (*text != '\0' && EliminateProperty(text, name)) {
    }
}

/* Writes the other attributes after one blank, unless they begin with one. */
STATUS writeOtherAttributes(xmlproperties_info* r, const char* text) {
  if (*text != ' ') {
    STATUS st = strcat_shift(r, 3, " ");
    if (st != NOERROR) return st;
  }
  return strcat_shift(r, 3, text);
}

/* The other attributes with every unquoted value put between double
 * quotes; values already quoted are copied as they are. */
/* Whether the start tag being written (from its last "<" in the buffer)
 * already carries the attribute: a link writes its comment as the title,
 * and a second one would make the tag ill-formed. */
bool tagHasAttribute(const xmlproperties_info* r, const char* opening) {
  const char* end = r->write_position;
  const char* start = end;
  while (start > r->buffer && start[-1] != '<') --start;
  if (start == r->buffer) return false;
  const std::string tag(start, (size_t)(end - start));
  return tag.find(opening) != std::string::npos;
}

std::string autoQuoted(const char* text, WORD length) {
  std::string out = " ";
  bool open = false;
  for (WORD i = 0; i < length; ++i) {
    const char c = text[i];
    switch (c) {
      case '=': {
        const char next = i + 1 < length ? text[i + 1] : '\0';
        // An '=' inside an open value (a URL's query, say) belongs to it.
        if (open || next == '"' || next == '\'') {
          out += '=';
        } else {
          out += "=\"";
          open = true;
        }
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case ' ':
        out += open ? "\" " : " ";
        open = false;
        break;
      case '"':
      case '\'':
        if (open) out += "&quot;";
        else out += c;
        break;
      default: out += c; break;
    }
  }
  if (open) out += '"';
  return out;
}

}  // namespace

STATUS CalculateXMLIDName(record_storage* idname, xmlproperties_info* r, char* replacement, char* styleBuffer,
                          size_t styleRoom) {
  if (r == nullptr || r->buffer == nullptr) return NOERROR;
  STATUS st = EnsureXMLRoom(r, 0);
  if (st != NOERROR) return st;
  const char* texts[6];
  WORD lengths[6];
  for (int i = 0; i < 6; ++i) {
    if (!GetXMLIDNameText(idname, static_cast<XMLIDNameText>(i), &texts[i], &lengths[i])) {
      // A record whose texts do not fit in it says nothing reliable.
      if (idname != nullptr)
        AddInLogMessageText("%s: An element's id and name record is damaged; its attributes are not written",
                            NOERROR,
                            ProductLabel(r->session));
      return NOERROR;
    }
  }
  struct Attribute {
    XMLIDNameText which;
    const char* opening;
  };
  const Attribute attributes[] = {{XMLIDNAME_ID, " id=\""},
                                  {XMLIDNAME_NAME, " name=\""},
                                  {XMLIDNAME_CLASS, " class=\""},
                                  {XMLIDNAME_STYLE, " style=\""},
                                  {XMLIDNAME_TITLE, " title=\""}};
  for (const Attribute& a : attributes) {
    const WORD n = lengths[a.which];
    if (n == 0) continue;
    if (a.which == XMLIDNAME_TITLE && tagHasAttribute(r, a.opening)) continue;
    if (a.which == XMLIDNAME_STYLE && styleBuffer != nullptr) {
      // The caller merges the style into its own attribute; what does not
      // fit its buffer is cut between whole escapes.
      if (styleRoom != 0) CopyTranslatedTextToBufferXML(r->session, texts[a.which], n, styleBuffer, (DWORD)styleRoom, 1, 0, 0, 0);
      continue;
    }
    st = strcat_shift(r, 3, a.opening);
    if (st != NOERROR) return st;
    st = CopyTranslatedTextToBuffer(r, texts[a.which], n, nullptr, r->write_position, 1, 0, 0, 0, 1);
    r->write_position = r->buffer + MeasureXMLText(r);
    if (st != NOERROR) return st;
    st = strcat_shift(r, 3, "\"");
    if (st != NOERROR) return st;
  }

  const WORD otherLength = lengths[XMLIDNAME_OTHER];
  if (otherLength == 0) return NOERROR;
  if (replacement != nullptr) {
    removePseudoAttributes(replacement);
    return writeOtherAttributes(r, replacement);
  }
  if (r->flags_c & kAutoQuoteParams) return strcat_shift(r, 3, autoQuoted(texts[XMLIDNAME_OTHER], otherLength).c_str());
  char* copy = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, "idname", (DWORD)otherLength + 1, TRUE));
  if (copy == nullptr) return ERR_MEMORY;
  memcpy(copy, texts[XMLIDNAME_OTHER], otherLength);
  copy[otherLength] = '\0';
  removePseudoAttributes(copy);
  st = writeOtherAttributes(r, copy);
  OmbryDeallocatePtr(r->session, copy);
  return st;
}
