/*
 * Fields saved with a form's rich text: a text field becomes an empty text
 * input named after the field, a keyword field disabled radio buttons,
 * check boxes or text inputs, one per choice, each with its label. The
 * inputs are disabled: the rendering shows what was chosen.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmlforms.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/lsxsessi.h"
#include "html/cleaner/markweave.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"

using xmlblocks::u16;

namespace {

// ProcessXMLField writes something for these three data types; a field of another type leaves no
// markup.
const WORD kTypeRichText = 1;
const WORD kTypeText = 0x500;
const WORD kTypeTextList = 0x501;

// MeasureXMLText gives the length of the text in the buffer, so this puts the write position just
// behind what has been written.
void toEnd(xmlproperties_info* r) { r->write_position = r->buffer + MeasureXMLText(r); }

STATUS put(xmlproperties_info* r, const char* text) { return AppendXMLText(r, text, (DWORD)strlen(text)); }

/* A field's name, hint, label or value (LMBCS) as markup: the characters
 * that would end an attribute or open a tag escaped, and every character
 * beyond ASCII written as body text writes it (an entity or a character
 * reference), so the output stays in the set it declares. */
std::string escapedText(xmlproperties_info* r, const char* text, DWORD length, bool attribute) {
  // Room for the input and 16 bytes more avoids regrowing for mostly plain text; the string still
  // grows when escapes need it.
  std::string out;
  out.reserve(length + 16);
  LSXLsiSession* s = r->session;
  // The character set comes from the session when it has one, else from the system's LMBCS
  // default, so a missing session does not stop the escaping.
  const NLS_PINFO lmbcs = s != nullptr && s->internal != nullptr ? s->internal->lmbcs : OSGetLMBCSCLS();
  const bool xmlEntities = (r->flags_c & XMLC_XML_ENTITIES) != 0;
  const xmlcharref_style style{r->nbsp, (r->flags_b & 0x400) != 0};
  XMLCharsets sets;
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  char unit[XML_CHAR_REF_ROOM + 8];
  // The loop has no step of its own: each branch must advance i by the bytes it used up.
  for (DWORD i = 0; i < length;) {
    const char c = text[i];
    const WORD n = XMLCharLength(lmbcs, t + i, length - i);
    if (n >= 2 || (BYTE)c >= 0x80) {
      // XML itself predefines only five entity names, so with XML entities asked for the lookup is
      // skipped and the character becomes a reference instead.
      const char* name = xmlEntities ? nullptr : lookupExtended(lmbcs, text + i, n);
      if (name != nullptr) {
        out += '&';
        out += name;
        out += ';';
        i += n;
        continue;
      }
      // The following character is handed over as well, since one outside the BMP takes two
      // groups; the returned count, not n, says how far to advance.
      const DWORD after = i + n;
      const WORD nextLength = after < length ? XMLCharLength(lmbcs, t + after, length - after) : 0;
      size_t ul = 0;
      i += XMLCharacterReference(sets, t + i, n, nextLength ? t + after : nullptr, nextLength, style, unit, &ul);
      out.append(unit, ul);
      continue;
    }
    // Reached with a byte below 0x80, as higher ones are handled above. A character whose later
    // bytes are missing is replaced by a fixed mark, and reading goes on at the next byte.
    if (XMLCharCutShort(lmbcs, t + i, length - i)) {
      out += XML_CUT_CHARACTER;
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\'': out += attribute ? "&#39;" : "'"; break;
      // A NUL is dropped: ProcessXMLField passes the result on as a C string, which would end
      // there.
      case '\0': break;
      default: out += c; break;
    }
    ++i;
  }
  return out;
}


/* The text of a record at offset, held to the record. */
struct span {
  // Points into memory owned by the record, without a closing NUL: use it with its length and no
  // longer than the record's data lives.
  const char* text = nullptr;
  DWORD length = 0;
};

span within(const record_storage* node, DWORD offset, DWORD length) {
  span s;
  // Testing the offset first keeps the subtraction below from wrapping. In a record of 100 bytes,
  // offset 90 with length 20 gives 10 bytes, and offset 100 gives the empty span.
  if (node == nullptr || node->data == nullptr || offset >= node->length) return s;
  s.text = node->data + offset;
  s.length = length < node->length - offset ? length : node->length - offset;
  return s;
}

/* The COLOR_VALUE of a colour record, or NULL for a short one. */
const BYTE* colourOf(const record_storage* node) {
  if (node == nullptr || node->data == nullptr || node->length < CDCOLOR_VALUE + COLOR_VALUE_SIZE) return nullptr;
  return reinterpret_cast<const BYTE*>(node->data) + CDCOLOR_VALUE;
}

/* The label's colour and background from the records after the keyword. */
void labelColours(record_storage* keyword, const BYTE** colour, const BYTE** background) {
  *colour = *background = nullptr;
  record_storage* next = xmlblocks::next(keyword);
  if (next == nullptr) return;
  const WORD enclosed = next->signature == SIG_CDBEGIN ? xmlblocks::constructWord(next) : 0;
  if (enclosed == SIG_CDTEXT || enclosed == SIG_CDTEXT_FFE4) {
    // Inside a text construct the scan runs to its end record, and the last complete colour and
    // background found win.
    for (record_storage* n = xmlblocks::next(next); n != nullptr && n->signature != SIG_CDEND; n = xmlblocks::next(n)) {
      if (n->signature == SIG_CDCOLOR && colourOf(n) != nullptr) *colour = colourOf(n);
      if (n->signature == SIG_CDBACKGROUNDCOLOR && colourOf(n) != nullptr) *background = colourOf(n);
    }
    return;
  }
  // Without a text construct just the two records after the keyword count: the colour must come
  // first, the background may be either one.
  if (next->signature == SIG_CDCOLOR) *colour = colourOf(next);
  record_storage* after = xmlblocks::next(next);
  if (next->signature == SIG_CDBACKGROUNDCOLOR) {
    *background = colourOf(next);
  } else if (after != nullptr && after->signature == SIG_CDBACKGROUNDCOLOR) {
    *background = colourOf(after);
  }
}

/* A choice's label and value ("label|value" or a plain text). */
void splitChoice(const char* text, DWORD length, span* label, span* value) {
  // For "Red | r1" the bar is at 4: the label is cut back over the blank to "Red", and the value
  // starts behind the blank at 6, giving "r1".
  const char* bar = static_cast<const char*>(memchr(text, '|', length));
  const DWORD p = bar != nullptr ? (DWORD)(bar - text) : length;
  *label = span{text, length};
  if (bar != nullptr && p > 0) {
    DWORD n = p;
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n > 1) *label = span{text, n};
    // With nothing but blanks behind the bar the whole text serves as the value, so "Red|" has the
    // value "Red|" and not an empty one.
    DWORD v = p + 1;
    while (v < length && text[v] == ' ') ++v;
    *value = v < length ? span{text + v, length - v} : span{text, length};
    return;
  }
  // No bar, or a bar as the first character: the label is the whole text, and the value is the
  // same text without its leading blanks.
  DWORD v = 0;
  while (v < length && text[v] == ' ') ++v;
  *value = v < length ? span{text + v, length - v} : span{text, length};
}

/* The end of an input element's start tag: XHTML closes the empty element. */
const char* inputEnd(const xmlproperties_info* r) { return r->markup_mode == XML_MODE_XHTML ? "\" />" : "\">"; }
// Like inputEnd, this begins with the quote that closes the value attribute, so the caller must
// have left that attribute open.
const char* checkedInputEnd(const xmlproperties_info* r) {
  return r->markup_mode == XML_MODE_XHTML ? "\" checked=\"checked\" />" : "\" checked=\"checked\">";
}

STATUS writeBox(xmlproperties_info* r, int ordinal, span value, bool checked) {
  // The fixed text takes 64 characters and the ordinal at most 5, as the count is a WORD. The
  // value has no such limit and is therefore appended separately.
  char head[96];
  snprintf(head, sizeof head, "<input disabled=\"disabled\" type=\"checkbox\" name=\"option%d\" value=\"", ordinal);
  STATUS st = put(r, head);
  if (st == NOERROR) st = AppendXMLEscaped(r, value.text, value.length, 1);
  if (st == NOERROR) st = put(r, checked ? checkedInputEnd(r) : inputEnd(r));
  return st;
}

STATUS writeLabel(xmlproperties_info* r, record_storage* keyword, const BYTE* colour, const BYTE* background,
                  span label, bool lineBreak) {
  // Reading the font here relies on ProcessXMLKeyword having checked the record against
  // CDKEYWORD_SIZE.
  const BYTE* font = reinterpret_cast<const BYTE*>(keyword->data) + CDKEYWORD_FONTID;
  STATUS st = NOERROR;
  // On success the font's opening is already in the text and its closing tag on the stack. Only a
  // failure leads to the plain span below.
  if (CalculateXMLFontString(font, colour, background, r, 0, 0, 0, 0, 0) != NOERROR) {
    // The 0x1000 flag is tested first, so with both flags set the size is 100%.
    const char* size = (r->flags_e & 0x1000) ? "100%" : (r->flags_e & 0x400) ? "1em" : "10pt";
    toEnd(r);
    st = put(r, "<span style='font-size: ");
    if (st == NOERROR) st = put(r, size);
    if (st == NOERROR) st = put(r, "; color: rgb(0,0,0); font-family: sans-serif; '>");
    // Pushed only after the whole start tag was written, so that the stack holds no close for a
    // tag that failed.
    if (st == NOERROR) PushXMLStack(r, 0, "</span>");
  }
  toEnd(r);
  if (st == NOERROR) st = AppendXMLEscaped(r, label.text, label.length, 0);
  if (st == NOERROR) st = put(r, " ");
  if (st == NOERROR && lineBreak) st = put(r, "<br />");
  toEnd(r);
  // A label in the base font may have opened no span, so the stack is asked before the pop. This
  // runs after a failed write too.
  if (TagOnXMLStack(r, 0, "</span>", 0)) PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0);
  return st;
}

}  // namespace

// Null or empty text counts as success and writes nothing, which lets callers pass an empty span
// for a name lying outside its record.
STATUS AppendXMLEscaped(xmlproperties_info* r, const char* text, DWORD length, int attribute) {
  if (r == nullptr || text == nullptr || length == 0) return NOERROR;
  const std::string out = escapedText(r, text, length, attribute != 0);
  return AppendXMLText(r, out.data(), (DWORD)out.size());
}

STATUS ProcessXMLField(xmlproperties_info* r, WORD) {
  if (r == nullptr || r->buffer == nullptr) return NOERROR;
  // Cleared before the record is checked, so that attributes kept for an earlier field do not
  // outlast it when this one gives none.
  reset_shift(r, 1, 0);
  reset_shift(r, 2, 0);
  toEnd(r);
  record_storage* field = r->current_record;
  if (field == nullptr || field->data == nullptr || field->length < CDFIELD_SIZE) return NOERROR;
  const WORD type = u16(field, CDFIELD_DATATYPE);
  // The name follows the fixed part and three variable parts. The sum is a DWORD because three
  // WORD lengths can exceed 65535; lengths 10, 0 and 4 put the name at CDFIELD_SIZE + 14.
  const DWORD nameAt = (DWORD)CDFIELD_SIZE + u16(field, CDFIELD_DVLENGTH) + u16(field, CDFIELD_ITLENGTH) +
                       u16(field, CDFIELD_IVLENGTH);
  const span name = within(field, nameAt, u16(field, CDFIELD_NAMELENGTH));
  if (type == kTypeRichText) {
    // The attributes a text area would carry, kept for a caller of the
    // side buffer.
    const std::string escaped = name.text != nullptr ? escapedText(r, name.text, name.length, true) : std::string();
    sprintf_shift(r, 1, "name=\"%s\" rows=\"7\" cols=\"50\"", escaped.c_str());
    return NOERROR;
  }
  if (type != kTypeText && type != kTypeTextList) return NOERROR;
  record_storage* hint = xmlblocks::next(field);
  // A hint belongs to its own field: the look stops at the next one.
  while (hint != nullptr && hint->signature != SIG_CDFIELDHINT && hint->signature != SIG_CDEND &&
         hint->signature != SIG_CDTEXT && hint->signature != SIG_CDFIELD) {
    ++r->records_searched;
    hint = xmlblocks::next(hint);
  }
  span hintText;
  if (hint != nullptr && hint->signature == SIG_CDFIELDHINT)
    hintText = within(hint, CDFIELDHINT_SIZE, u16(hint, CDFIELDHINT_LENGTH));
  STATUS st = put(r, "<input name=\"");
  if (st == NOERROR) st = AppendXMLEscaped(r, name.text, name.length, 1);
  if (st == NOERROR && hintText.length > 0) {
    st = put(r, "\" placeholder=\"");
    if (st == NOERROR) st = AppendXMLEscaped(r, hintText.text, hintText.length, 1);
  }
  if (st == NOERROR) st = put(r, "\" value=\"");
  // Closes the quote opened just before, which leaves the value empty.
  if (st == NOERROR) st = put(r, inputEnd(r));
  // The next writer goes on after the element.
  toEnd(r);
  return NOERROR;
}

STATUS ProcessXMLKeyword(xmlproperties_info* r, record_storage* keyword, WORD mode) {
  if (r == nullptr || r->buffer == nullptr) return NOERROR;
  toEnd(r);
  // A null keyword means the current record is taken, with check boxes and labels written whatever
  // the mode; otherwise the mode decides.
  const bool walker = keyword == nullptr;
  if (walker) keyword = r->current_record;
  if (keyword == nullptr || keyword->data == nullptr || keyword->length < CDKEYWORD_SIZE) return NOERROR;
  const BYTE* colour = nullptr;
  const BYTE* background = nullptr;
  labelColours(keyword, &colour, &background);

  const DWORD n = u16(keyword, CDKEYWORD_COUNT);
  const bool radio = (u16(keyword, CDKEYWORD_FLAGS) & 0x1) != 0;
  // The record holds n state characters, two bytes, n WORD lengths and then the texts. With n = 3
  // the lengths start at CDKEYWORD_STATES + 5 and the texts at CDKEYWORD_STATES + 11.
  const DWORD lengthsAt = CDKEYWORD_STATES + n + 2;
  DWORD textAt = lengthsAt + 2 * n;
  for (DWORD i = 0; i < n; ++i) {
    // A choice that runs past the record ends the list.
    if (lengthsAt + 2 * i + 2 > keyword->length) break;
    const DWORD length = u16(keyword, lengthsAt + 2 * i);
    if (textAt + length > keyword->length) break;
    const char* text = keyword->data + textAt;
    // Advanced before anything can skip the choice, since the next text starts where this one
    // ends.
    textAt += length;
    if (length == 0) continue;
    // The states lie before the lengths, so the check of this choice's length entry covers this
    // read too.
    const bool selected = keyword->data[CDKEYWORD_STATES + i] == '1';
    span label, value;
    splitChoice(text, length, &label, &value);

    STATUS st = NOERROR;
    bool withLabel = walker || mode != XML_KEYWORD_SELECTED_TEXT;
    if (radio) {
      char head[96];
      // The record number gives all choices of one keyword the same name, which makes them one
      // radio group apart from those of other keywords.
      snprintf(head, sizeof head, "<input disabled=\"disabled\" type=\"radio\" name=\"grp%ld\" value=\"",
               (long)keyword->record_number);
      st = put(r, head);
      if (st == NOERROR) st = AppendXMLEscaped(r, value.text, value.length, 1);
      if (st == NOERROR)
        st = put(r, !selected                                  ? inputEnd(r)
                    : r->markup_mode == XML_MODE_XHTML ? checkedInputEnd(r)
                                                       : "\" checked>");
    } else if (walker || mode == XML_KEYWORD_ALL_BOXES) {
      // Numbered by place in the record: an empty choice is skipped but still uses up its number.
      st = writeBox(r, (int)i + 1, value, selected);
    } else if (mode == XML_KEYWORD_SELECTED_TEXT) {
      if (selected) {
        char head[96];
        snprintf(head, sizeof head, "<input disabled=\"disabled\" type=\"text\" name=\"option%d\" value=\"",
                 (int)i + 1);
        st = put(r, head);
        if (st == NOERROR) st = AppendXMLEscaped(r, value.text, value.length, 1);
        if (st == NOERROR) st = put(r, inputEnd(r));
        if (st == NOERROR) st = put(r, " ");
      }
    } else if (mode == XML_KEYWORD_SELECTED_BOXES) {
      if (selected) st = writeBox(r, (int)i + 1, value, true);
    } else {
      // For a mode not named above, check box choices write nothing, label included.
      withLabel = false;
    }
    // The label's font markup may be made directly at the write position, which must therefore
    // stand on the text's end first.
    toEnd(r);
    if (st != NOERROR) return NOERROR;
    if (withLabel) {
      // Breaks go between choices, not after the last: with n = 3 they follow i = 0 and i = 1.
      const bool lineBreak = !walker && mode == XML_KEYWORD_ALL_BOXES && n > 1 && i + 1 < n;
      if (writeLabel(r, keyword, colour, background, label, lineBreak) != NOERROR) return NOERROR;
    }
  }
  return NOERROR;
}
