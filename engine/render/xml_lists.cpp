/*
 * Lists: rich text has no list records, so a paragraph whose definition is
 * a list definition becomes an item of an "<ol" or "<ul" element. Nesting
 * follows the first-line margins of the definitions: a list with a larger
 * margin than the open one opens inside its item, a smaller one closes the
 * deeper lists first. The list stack (list_stack, list_depth) keeps the
 * definition of every open level; the closing tags are on the closing-tag
 * stack.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/construct/colors.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xml_lists.h"
#include "engine/render/xmlgraphic.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtitem.h"

using namespace xmlblocks;

namespace {

bool fontTags(const xmlproperties_info* r) { return (r->flags_a & XMLA_STANDARD_FONT_TAGS) != 0; }
bool inlineStyles(const xmlproperties_info* r) { return (r->flags_b & XMLB_STYLES_INLINE) != 0; }
bool usePTags(const xmlproperties_info* r) { return (r->flags_d & 0x100) != 0; }
/* The list-type switch: type attributes on lists and items. */
bool listTypes(const xmlproperties_info* r) { return fontTags(r) || (r->flags_e & 0x4000) != 0; }

// The first-line left margin is the nesting key: levels are compared by this value, and a larger
// one means a deeper list.
WORD firstLine(const record_storage* d) { return u16(d, CDPABDEFINITION_FIRSTLINELEFT); }
// A null definition answers false, here and in bulleted, so the result of topEntry can be passed
// on even when no list is open.
bool numbered(const record_storage* d) { return d != nullptr && (pabFlags(d) & 0x1000) != 0; }
bool bulleted(const record_storage* d) { return d != nullptr && (pabFlags(d) & 0x0400) != 0; }

// Levels count from 1: the definition of level n is in list_stack[n], and slot 0 is not read here.
// A depth beyond XML_LIST_DEPTH_MAX reads the last slot instead of running past it, so callers
// must also expect an entry that belongs to a shallower level.
record_storage* topEntry(xmlproperties_info* r) {
  if (r->list_depth == 0) return nullptr;
  return r->list_stack[r->list_depth <= XML_LIST_DEPTH_MAX ? r->list_depth : XML_LIST_DEPTH_MAX];
}

// Turns the PABID stored in the definition into the mapped id, because the id that OpenXMLListItem
// receives is a mapped one and the two are compared directly.
WORD entryId(xmlproperties_info* r, const record_storage* d) {
  return ConvertPABIDToMapping(r, u16(d, CDPABDEFINITION_PABID));
}

/* Pops the top "</li>" only: an item deeper in the stack belongs to an
 * enclosing list. */
void popItem(xmlproperties_info* r) {
  if (TagOnXMLStack(r, 0, "</li>", 1)) PopXMLStack(r, 0, "</li>", 1, 1, 0, 0, 1);
}

/* Closes the top list level: its closing tag, then the item that holds it. */
void closeLevel(xmlproperties_info* r) {
  // The entry has to be read before PopXMLListLevel takes the level off, since its numbered bit
  // picks the closing tag. With no entry, numbered is false and the ul tag is taken.
  const record_storage* top = topEntry(r);
  PopXMLStack(r, 0, numbered(top) ? "</ol>" : "</ul>", 1, 1, 0, 0, 1);
  popItem(r);
  PopXMLListLevel(r);
}

/* Closes the innermost list that is open in the current cell; false when
 * there is none. */
bool closeInnermost(xmlproperties_info* r) {
  // A list tag counts only when it is met before the other list tag and before the end tag of a
  // cell, so a list that surrounds the current table stays open.
  const char* tag = nullptr;
  if (TagOnXMLStackBefore(r, 0, "</ul>", "</ol>", "</td>", "</th>")) {
    tag = "</ul>";
  } else if (TagOnXMLStackBefore(r, 0, "</ol>", "</ul>", "</td>", "</th>")) {
    tag = "</ol>";
  }
  // The level is dropped only after its closing tag was really popped. This keeps list_depth in
  // step with the closing-tag stack, and the false result is what ends the loops of
  // CloseXMLListsAtParagraph.
  if (tag == nullptr || !PopXMLStack(r, 0, tag, 1, 1, 0, 0, 1)) return false;
  PopXMLListLevel(r);
  return true;
}

/* The value of "list-style-type: " in a class text, as a type attribute. */
std::string typeAttribute(const char* text, bool ordered) {
  // The first occurrence decides. Text without the property, or with a value not named below,
  // gives the plain type: 1 for ordered lists and disc for the others.
  const char* at = strstr(text, "list-style-type: ");
  if (at == nullptr) return ordered ? " type=\"1\"" : " type=\"disc\"";
  at += strlen("list-style-type: ");
  // Compares only the beginning, because the value runs on into the rest of the style text:
  // "upper-roman; margin..." still matches "upper-roman" and gives type I.
  auto is = [at](const char* v) { return strncmp(at, v, strlen(v)) == 0; };
  if (ordered) {
    if (is("upper-alpha")) return " type=\"A\"";
    if (is("lower-alpha")) return " type=\"a\"";
    if (is("upper-roman")) return " type=\"I\"";
    if (is("lower-roman")) return " type=\"i\"";
    return " type=\"1\"";
  }
  if (is("square")) return " type=\"square\"";
  if (is("circle")) return " type=\"circle\"";
  return " type=\"disc\"";
}

/* The line-height part of the list element (inside its style). */
std::string lineHeightPart(xmlproperties_info* r, record_storage* reference) {
  // Looks only at the record directly after the reference; a small run further on does not count.
  record_storage* n = next(reference);
  if (isTextRun(n) && u8(n, CDTEXT_FONTID + FONTID_SIZE) <= 3) {
    const unsigned size = u8(n, CDTEXT_FONTID + FONTID_SIZE);
    char text[32];
    // The height follows the size: 3 gives 7px, 2 gives 4px and 1 gives 1px. Size 0 is handled
    // apart, since 3 * 0 - 2 would wrap to a huge unsigned number.
    snprintf(text, sizeof text, "line-height:%upx;", size == 0 ? 1 : 3 * size - 2);
    r->small_line_height = 1;
    return text;
  }
  // The flag remembers that an earlier list element was given a reduced height. The first list
  // element without a small run resets the height once and clears the flag, so later ones write
  // nothing.
  if (r->small_line_height) {
    r->small_line_height = 0;
    return "line-height:normal;";
  }
  return "";
}

STATUS put(xmlproperties_info* r, const std::string& text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

/* Step 3: opens a list level. */
STATUS openList(xmlproperties_info* r, record_storage* reference, record_storage* definition, WORD id, int kind) {
  // Writes the opening tag in one of three forms: bare with standard font tags, with the class
  // text in its style when styles are inline, or with a pabid class otherwise. The level and its
  // closing tag are pushed only after the whole tag was written.
  const char* text = classTextOf(r, id);
  const bool ordered = kind == 1;
  std::string open = ordered ? "<ol" : "<ul";
  if (listTypes(r)) open += typeAttribute(text, ordered);
  STATUS st = NOERROR;
  // The braces may be null when no options were read, and appending a null pointer to a
  // std::string is undefined.
  const char* braceOpen = r->brace_open != nullptr ? r->brace_open : "";
  const char* braceClose = r->brace_close != nullptr ? r->brace_close : "";
  if (fontTags(r)) {
    st = put(r, open + ">");
  } else if (inlineStyles(r)) {
    // The nesting rule looks at the opening text at the write position.
    open += std::string(" style=\"") + braceOpen;
    // Room for the opening text and 512 more bytes is secured first, because the next steps work
    // directly at write_position instead of going through put.
    st = EnsureXMLRoom(r, (DWORD)open.size() + 512);
    if (st == NOERROR) st = strcat_stay(r, 3, open.c_str());
    // With any result but NOERROR the text added above still lies ahead of write_position, so the
    // position is moved to its end before put adds the rest.
    if (st == NOERROR && HandleSpecialListNesting(r, reference, text) != NOERROR)
      r->write_position += strlen(r->write_position);
    std::string rest = lineHeightPart(r, reference);
    if (text[0] != '\0' || r->list_depth != 0) rest += text;
    rest += std::string(braceClose) + "\">";
    if (st == NOERROR) st = put(r, rest);
  } else {
    char head[48];
    snprintf(head, sizeof head, " class=\"pabid%d\"", (int)id);
    open += head;
    st = EnsureXMLRoom(r, (DWORD)open.size() + 512);
    if (st == NOERROR) st = put(r, open);
    if (st == NOERROR) st = strcat_stay(r, 3, " style=\"");
    std::string style;
    // The class text and the paddings are written here only when the nesting rule returned
    // something other than NOERROR. Inside a table or layer the left margin is also set to zero,
    // so the item is indented by the padding alone.
    if (st == NOERROR && HandleSpecialListNesting(r, reference, text) != NOERROR) {
      r->write_position += strlen(r->write_position);
      style = r->table_depth > 0 || r->layer_depth > 0 ? "margin-left: 0.0in; padding-left: 0.25in; "
                                                        : "padding-left: 0.25in; ";
      style += text;
    }
    style += lineHeightPart(r, reference);
    if (st == NOERROR) {
      // An empty style attribute gives way to the bare ">".
      const size_t tail = strlen(" style=\"");
      // The style attribute was opened before it was known whether anything goes into it. If the
      // buffer still ends in that opening and there is no style, those 8 bytes are cleared and
      // write_position steps back over them. The length test keeps the comparison from starting
      // before the buffer.
      const WORD length = MeasureXMLText(r);
      if (style.empty() && length >= tail && memcmp(r->buffer + length - tail, " style=\"", tail) == 0) {
        memset(r->buffer + length - tail, 0, tail);
        r->write_position = r->buffer + length - tail;
        st = put(r, ">");
      } else {
        st = put(r, style + "\">");
      }
    }
  }
  if (st != NOERROR) return st;
  // Both pushes belong together: closeLevel and closeInnermost take one entry from each stack, so
  // a level without its closing tag, or the reverse, would shift every later close.
  PushXMLListLevel(r, definition);
  PushXMLStack(r, 0, ordered ? "</ol>" : "</ul>");
  return NOERROR;
}

/* The first text run of the paragraph, with the FONTID of a font record
 * before it and the colour record right after it. */
record_storage* firstRun(record_storage* reference, BYTE font[4], const BYTE** colour) {
  bool fontGiven = false;
  *colour = nullptr;
  // The walk ends at the next paragraph or definition reference, so a run of the following
  // paragraph is never taken for this one.
  for (record_storage* n = next(reference); n != nullptr; n = next(n)) {
    if (n->signature == SIG_CDPARAGRAPH || n->signature == SIG_CDPABREFERENCE) return nullptr;
    // A font record wins over the font in the run itself. It needs 8 bytes, as the 4 font bytes
    // start at offset 4.
    if (n->signature == SIG_CDTEXTEFFECT && n->length >= 8) {
      memcpy(font, n->data + 4, 4);
      fontGiven = true;
      continue;
    }
    if (!isTextRun(n) || n->length < CDTEXT_SIZE) continue;
    if (!fontGiven) memcpy(font, n->data + CDTEXT_FONTID, 4);
    // Only a colour record that directly follows the run belongs to it, and it must be long enough
    // to hold the whole colour value.
    record_storage* after = next(n);
    if (after != nullptr && after->signature == SIG_CDCOLOR && after->length >= CDCOLOR_VALUE + COLOR_VALUE_SIZE)
      *colour = reinterpret_cast<const BYTE*>(after->data) + CDCOLOR_VALUE;
    return n;
  }
  return nullptr;
}

/* The font of a list item, as declarations of its style. */
std::string itemFont(xmlproperties_info* r, record_storage* reference) {
  BYTE font[4] = {};
  const BYTE* colour = nullptr;
  // Two tests can end the work early. The first leaves when the font equals the base font, there
  // is no colour and no part is forced. The second leaves when a span is open, the font equals
  // last_font, and neither colour nor direction has to be written.
  if (firstRun(reference, font, &colour) == nullptr) return "";
  const BYTE* base = r->base_font;
  const bool forcing = r->force_font_face || r->force_font_size || r->force_font_color;
  const bool rtl = r->paragraph_rtl != 0;
  if (!(memcmp(font, base, 4) != 0 || colour != nullptr || forcing)) return "";
  if (!(!TagOnXMLStack(r, 0, "</span>", 1) || memcmp(font, r->last_font, 4) != 0 || colour != nullptr || rtl ||
        r->direction))
    return "";
  std::string out;
  char piece[160];
  if (r->force_font_size || font[FONTID_SIZE] != base[FONTID_SIZE] || (r->flags_e & 0x400)) {
    // For size 12, bits 0x400 and 0x1000 together give 120%, 0x400 alone gives 1.2em, and neither
    // gives 12pt.
    if ((r->flags_e & 0x1400) == 0x1400) {
      snprintf(piece, sizeof piece, "font-size: %ld%%; ", 10L * font[FONTID_SIZE]);
    } else if (r->flags_e & 0x400) {
      snprintf(piece, sizeof piece, "font-size: %3.1fem; ", font[FONTID_SIZE] / 10.0);
    } else {
      snprintf(piece, sizeof piece, "font-size: %dpt; ", font[FONTID_SIZE]);
    }
    out += piece;
  }
  if (colour != nullptr) {
    const WORD flags = qxbytes::getU16(colour, COLOR_VALUE_FLAGS);
    // Above 8191 means that at least one of the bits 0x2000, 0x4000 and 0x8000 is set. They are
    // tried from the highest down, so 0xC000 gives #ffffc2.
    if (flags > 8191) {
      out += "background: ";
      out += (flags & 0x8000) ? "#ffffc2;" : (flags & 0x4000) ? "#ffe0e6;" : (flags & 0x2000) ? "#e0ffff;" : "; ";
    }
  }
  if (r->force_font_color || font[FONTID_COLOR] != base[FONTID_COLOR]) {
    const bool rgb = colour != nullptr && (qxbytes::getU16(colour, COLOR_VALUE_FLAGS) & COLOR_VALUE_FLAG_RGB);
    const BYTE red = rgb ? colour[COLOR_VALUE_RED] : 0, green = rgb ? colour[COLOR_VALUE_GREEN] : 0,
               blue = rgb ? colour[COLOR_VALUE_BLUE] : 0;
    // An RGB value of 0,0,0 is used only when the palette index is 0 too; with another index the
    // palette colour is written instead.
    if (rgb && (font[FONTID_COLOR] == 0 || (red | green | blue) != 0)) {
      snprintf(piece, sizeof piece, "color: rgb(%d,%d,%d); ", red, green, blue);
    } else {
      char palette[COLOR_STRING_ROOM] = "";
      CalculateColorString(font[FONTID_COLOR], palette, COLOR_FORM_CSS);
      snprintf(piece, sizeof piece, "color: %s; ", palette);
    }
    out += piece;
  }
  if (font[FONTID_ATTRIB] != base[FONTID_ATTRIB]) {
    const BYTE a = font[FONTID_ATTRIB];
    // Both bits need one joint declaration, since a second text-decoration would replace the
    // first.
    if ((a & 0x04) && (a & 0x08)) {
      out += "text-decoration: underline line-through; ";
    } else if (a & 0x04) {
      out += "text-decoration: underline; ";
    } else if (a & 0x08) {
      out += "text-decoration: line-through; ";
    }
  }
  if ((r->force_font_face || font[FONTID_FACE] != base[FONTID_FACE]) && !(r->flags_c & 0x1000) &&
      r->item != nullptr) {
    char name[QX_FACE_NAME_ROOM] = "";
    r->item->FindFaceByID(font[FONTID_FACE], name);
    std::string face = name;
    if (r->flags_f & 0x2000) {  // ReplaceWingdings=
      WORD kind = 0;
      if (strncasecmp(name, "Wingding", 8) == 0) {
        // "Wingdings" gives 1, "Wingdings 2" gives 2 and "Wingdings 3" gives 3. The prefix test
        // also lets shorter spellings of the name through.
        kind = strchr(name, '2') != nullptr ? 2 : (strchr(name, '3') != nullptr ? 3 : 1);
      } else if (strcasecmp(name, "Webdings") == 0) {
        kind = 4;
      } else if (strcasecmp(name, "Symbol") == 0) {
        kind = 5;
      }
      if (kind != 0) {
        r->symbol_kind = kind;
        face = r->substitute_fonts[5];
      }
    }
    // The first matching name wins and the search ends at the first empty slot, so an empty
    // initial font also hides the slots after it.
    for (int i = 0; i < 5 && r->initial_fonts[i][0] != '\0'; ++i) {
      if (qxtext::EqualNoCase(face, r->initial_fonts[i])) {
        face = r->substitute_fonts[i];
        break;
      }
    }
    // Attribute text: a name beyond ASCII leaves as references.
    out += "font-family: " + XMLEscapeAttribute(r, face.data(), face.size()) + "; ";
  }
  // A right-to-left item sets direction in the record. As long as it is set, later left-to-right
  // items state their direction explicitly instead of inheriting the other one.
  if (rtl) {
    out += "direction: rtl;";
    r->direction = 1;
  } else if (r->direction) {
    out += "direction: ltr;";
  }
  return out;
}

/* Step 5: the list item. */
STATUS writeItem(xmlproperties_info* r, record_storage* reference, WORD id, int kind) {
  std::string item = "<li";
  const char* text = classTextOf(r, id);
  const record_storage* top = topEntry(r);
  const record_storage* d = r->current_pabdef;
  // A bulleted paragraph holding only blanks keeps its item, and with it its place in the list,
  // but shows no marker.
  if (kind == 2 && OnlySpacesAndTabsToEndOfParagraph(reference)) {
    item += " style=\"list-style-type: none;\"";
  } else if (top != nullptr && d != nullptr && pabIsList(d) && pabIsList(top) && firstLine(top) == firstLine(d)) {
    // Type and style are written only when the open level has the same first-line margin as the
    // paragraph; otherwise the item stays bare. The style takes the class text from
    // "list-style-type: " to its end, so declarations after the list type come along.
    const char* type = strstr(text, "list-style-type: ");
    if (type != nullptr && listTypes(r)) item += typeAttribute(text, kind == 1);
    if (!fontTags(r)) {
      std::string style;
      if (type != nullptr) style += type;
      char spacing[128] = "";
      AppendXMLListSpacing(d, usePTags(r), 0, spacing, sizeof spacing);
      style += spacing;
      style += itemFont(r, reference);
      if (!style.empty()) {
        item += std::string(" style=\"") + (r->brace_open != nullptr ? r->brace_open : "") + style +
                (r->brace_close != nullptr ? r->brace_close : "") + "\"";
      }
    }
  }
  item += ">";
  STATUS st = put(r, item);
  if (st == NOERROR) PushXMLStack(r, 0, "</li>");
  return st;
}

bool tableOrGraphicNext(record_storage* reference) {
  record_storage* n = next(reference);
  return startsTable(n) || (n != nullptr && (n->signature == SIG_CDGRAPHIC || n->signature == SIG_CDNESTEDTABLEBEGIN ||
                                             constructOf(n) == SIG_CDGRAPHIC || constructOf(n) == SIG_CDTABLEBEGIN));
}

bool emptyLineNext(record_storage* reference) {
  record_storage* n = next(reference);
  // A run of exactly CDTEXT_SIZE bytes has a header and no characters; with a paragraph record
  // right behind it, the line is empty.
  return isTextRun(n) && n->length == CDTEXT_SIZE && next(n) != nullptr && next(n)->signature == SIG_CDPARAGRAPH;
}

}  // namespace

// Compares the paragraph with the open level, closes deeper levels, opens a list if needed and
// then writes the item. An id with neither an ordered nor an unordered definition returns at once
// without output.
STATUS OpenXMLListItem(xmlproperties_info* r, record_storage* reference, WORD id, int kind) {
  record_storage* definition = kind == 1 ? OrderedList(r, id) : UnorderedList(r, id);
  if (definition == nullptr) return NOERROR;
  const WORD margin = firstLine(definition);
  const record_storage* top = topEntry(r);
  const bool needed = r->list_depth == 0 || top == nullptr || entryId(r, top) != id;
  bool deeper = false;
  if (needed && r->list_depth != 0 && top != nullptr) {
    const bool sameBit = (kind == 1 && numbered(top)) || (kind == 2 && bulleted(top));
    // With a bulleted level open at margin 720, a paragraph at 360 is not deeper and one at 1440
    // is. At 720 a bulleted one is not deeper, but a numbered one is, and so opens a list of its
    // own.
    const bool notDeeper = margin < firstLine(top) || (margin == firstLine(top) && sameBit);
    deeper = !notDeeper;
    if (firstLine(top) == margin && sameBit) {
      popItem(r);  // the same level: a new item
    } else if (notDeeper) {
      // Closes levels until one fits. With bulleted levels at 360 and 1440 open and a paragraph at
      // 720, the 1440 level is closed; 360 is then smaller, so deeper is set and a new list opens
      // above it. A level with the same id is simply continued.
      while (r->list_depth > 0) {
        const record_storage* e = topEntry(r);
        if (e == nullptr || entryId(r, e) == id || (firstLine(e) == margin && kind == 1 && numbered(e))) break;
        if (firstLine(e) <= margin) {
          deeper = true;
          break;
        }
        closeLevel(r);
      }
    }
  }
  STATUS st = NOERROR;
  if (needed && (r->list_depth == 0 || deeper)) {
    st = openList(r, reference, definition, id, kind);
  } else if (!needed && !tableOrGraphicNext(reference)) {
    // The same definition goes on, so just the previous item ends. Before a table or graphic it
    // stays open and no new item is written, which leaves that content inside the current item.
    popItem(r);
  }
  if (st == NOERROR && !tableOrGraphicNext(reference)) st = writeItem(r, reference, id, kind);
  return st;
}

bool CloseXMLListsAtParagraph(xmlproperties_info* r, record_storage* reference, WORD id) {
  const bool orderedInnermost = TagOnXMLStackBeforeTag(r, 0, "</ol>", "</ul>", nullptr) != 0;
  // The empty line after a table inside a list does not end the list.
  record_storage* p = previous(reference);
  // Steps back over records that only start or describe paragraphs, to find out whether the last
  // real content was a table.
  while (p != nullptr && (p->signature == SIG_CDLARGEPARAGRAPH || p->signature == SIG_CDPARAGRAPH ||
                          p->signature == SIG_CDPABDEFINITION || p->signature == SIG_CDSTYLENAME ||
                          p->signature == SIG_CDPABFORMULAREF))
    p = previous(p);
  if (p != nullptr && (p->signature == SIG_CDTABLEEND || p->signature == SIG_CDNESTEDTABLEEND) &&
      emptyLineNext(reference))
    return false;
  record_storage* listDefinition = OrderedList(r, id);
  // The ordered definition is tried first, so an id that has both is treated as numbered.
  if (listDefinition == nullptr) listDefinition = UnorderedList(r, id);
  const bool listParagraph = listDefinition != nullptr;
  if (orderedInnermost) {
    if (listParagraph && emptyLineNext(reference)) return false;
    // An ordered list ends before a paragraph that is no list item even when the id has not
    // changed; the further levels are closed only when it has.
    if (!listParagraph && PopXMLStack(r, 0, "</ol>", 1, 1, 0, 0, 1)) PopXMLListLevel(r);
    if (r->last_paragraph_id != id) {
      const record_storage* top = topEntry(r);
      if (listParagraph) {
        if (top != nullptr && firstLine(top) == firstLine(listDefinition)) popItem(r);
      } else {
        // Stops as soon as closeInnermost finds no list in the current cell, even if list_depth
        // still counts levels outside it.
        while (r->list_depth > 0 && closeInnermost(r)) {
        }
      }
    }
    return true;
  }
  if (r->last_paragraph_id != id) {
    while (r->list_depth > 0) {
      const record_storage* top = topEntry(r);
      // A list paragraph keeps the levels whose margin is not larger than its own; OpenXMLListItem
      // then decides about the one left on top. Any other paragraph closes every level it can
      // reach.
      if (listParagraph && top != nullptr && firstLine(listDefinition) >= firstLine(top)) break;
      if (!closeInnermost(r)) break;
    }
  }
  return true;
}
