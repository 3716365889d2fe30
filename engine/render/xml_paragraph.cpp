/*
 * Paragraph ends and starts: rich text has no elements, so the walker makes
 * the block structure from two records. A CDPARAGRAPH ends a paragraph (its
 * line break waits for what comes next); a CDPABREFERENCE at the start of a
 * paragraph closes the previous block, hides the paragraphs that hide-when
 * rules hide, and opens the new block ("<div>" or "<p>" with the class of
 * its definition, inline or by name) or, for a list paragraph, the list and
 * its item (xml_lists.cpp).
 *
 * Also the small shared readers of xml_blocks.h.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/render/xml_blocks.h"
#include "engine/render/closing_stack.h"
#include "engine/render/markup_numbers.h"
#include "engine/render/pabid_map.h"
#include "engine/render/xml_lists.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/bytes.h"
#include "engine/session/qxtext.h"
#include "platform/cdrecords.h"

namespace xmlblocks {

bool pabExtended(const record_storage* d) { return d != nullptr && d->length > CDPABDEFINITION_SIZE; }

WORD constructOf(const record_storage* node) {
  if (node == nullptr || (node->signature != SIG_CDBEGIN && node->signature != SIG_CDEND)) return 0;
  return u16(node, 4);
}

bool isTextRun(const record_storage* node) {
  return node != nullptr && (node->signature == SIG_CDTEXT || node->signature == SIG_CDTEXT_FFE4);
}

bool startsTable(const record_storage* node) {
  return node != nullptr && (node->signature == SIG_CDPRETABLEBEGIN || node->signature == SIG_CDTABLEBEGIN ||
                             constructOf(node) == SIG_CDPRETABLEBEGIN);
}

WORD classIndexOf(xmlproperties_info* r, WORD mappedId) {
  for (WORD i = 0; i < r->class_count && i < XML_CLASSES_MAX; ++i)
    if (r->class_pabid[i] == mappedId) return i;
  return 0;
}

const char* classTextOf(xmlproperties_info* r, WORD mappedId) {
  if (r->class_count == 0) return "";
  const char* text = r->class_text[classIndexOf(r, mappedId)];
  return text != nullptr ? text : "";
}

}  // namespace xmlblocks

using namespace xmlblocks;


namespace {

bool fontTags(const xmlproperties_info* r) { return (r->flags_a & XMLA_STANDARD_FONT_TAGS) != 0; }
bool inlineStyles(const xmlproperties_info* r) { return (r->flags_b & XMLB_STYLES_INLINE) != 0; }
bool usePTags(const xmlproperties_info* r) { return (r->flags_d & 0x100) != 0; }
bool allowEmptyDivs(const xmlproperties_info* r) { return (r->flags_d & 0x200) != 0; }
bool suppressDivInfo(const xmlproperties_info* r) { return (r->flags_d & 0x400) != 0; }
bool checkParaIDs(const xmlproperties_info* r) { return (r->flags_d & 0x4000) != 0; }
bool pageLinks(const xmlproperties_info* r) { return (r->flags_e & XMLE_PAGE_LINKS) != 0; }
bool forceParagraphs(const xmlproperties_info* r) { return (r->flags_a & XMLA_FORCE_PARAGRAPHS) != 0; }
bool sectionsInCSS(const xmlproperties_info* r) { return (r->flags_b & 0x200) != 0; }
bool restoreCSSRefs(const xmlproperties_info* r) { return (r->flags_e & 0x800) != 0; }

/* A named style's class (LMBCS) for its attribute: ASCII as it stands (a
 * valid class holds no quote, '<', '>' or '&'), every other character as
 * a numeric reference, right in any output set. */
std::string classAttribute(const char* lmbcs) {
  const std::string_view name(lmbcs);
  std::string out;
  for (size_t at = 0, n = 0; at < name.size(); at += n) {
    const char32_t code = qxtext::CodePointAt(name, at, &n);
    if (n == 0) n = 1;
    if (n == 1 && (unsigned char)name[at] < 0x80)
      out += name[at];
    else
      out += "&#" + std::to_string((unsigned long)code) + ";";
  }
  return out;
}

/* The opening of a paragraph's named style ("<h2", "<p class=\"warn\"",
 * "<div class=\"note\"") and its end tag, made apart from the question
 * most paragraphs answer no to. */
__attribute__((noinline)) void makeNamedStyleOpening(const xmlproperties_info* r, const char* blockElement,
                                                     std::string* open, std::string* end) {
  const std::string element = r->named_style_element[0] != '\0' ? r->named_style_element : blockElement;
  *open = "<" + element;
  if (r->named_style_class[0] != '\0') *open += " class=\"" + classAttribute(r->named_style_class) + "\"";
  if (r->float_pending) *open += " style=\"clear:both;\"";
  *end = "</" + element + ">";
}

/* Whether the paragraph opens with its named style. */
bool namedStyleWanted(const xmlproperties_info* r) { return restoreCSSRefs(r) && r->named_style_current; }

/* The opening of a paragraph's named style and its end tag; false when it
 * has none. */
bool namedStyleOpening(const xmlproperties_info* r, const char* blockElement, std::string* open, std::string* end) {
  if (!namedStyleWanted(r)) return false;
  makeNamedStyleOpening(r, blockElement, open, end);
  return true;
}

const WORD kLargeParagraph = SIG_CDLARGEPARAGRAPH;

bool inWalk(const xmlproperties_info* r, const record_storage* n) {
  return n != nullptr && n->record_number <= lastOrdinal(r);
}

void clearCellEmpty(xmlproperties_info* r) {
  r->cell_empty[r->table_depth <= XML_TABLE_DEPTH_MAX ? r->table_depth : XML_TABLE_DEPTH_MAX] = 0;
}

/* Pops a closing tag when it is on the stack, writing it, within the cell. */
void popTag(xmlproperties_info* r, const char* tag) { PopXMLStack(r, 0, tag, 1, 1, 0, 0, 1); }

/* ---- step 2: hidden paragraphs ---- */

bool endsHiddenText(const record_storage* n) {
  switch (n->signature) {
    case SIG_CDPABREFERENCE:
    case SIG_CDPARAGRAPH:
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
    case SIG_CDPRETABLEBEGIN:
    case SIG_CDTABLEBEGIN: return true;
    default: return constructOf(n) == SIG_CDPRETABLEBEGIN && n->signature == SIG_CDBEGIN;
  }
}

/* The walk past the hidden paragraphs from the current record on. Out of
 * line: most bodies hide none. */
__attribute__((noinline)) void passHidden(xmlproperties_info* r, WORD* id) {
  while (PABIDIsHidden(r, *id)) {
    record_storage* n = next(r->current_record);
    while (inWalk(r, n) && !endsHiddenText(n)) n = next(n);
    r->current_record = n;
    if (!inWalk(r, n) || n->signature != SIG_CDPABREFERENCE) break;
    *id = pabidmap::mapped(r, u16(n, CDPABREFERENCE_PABID));
  }
}

/* Moves past hidden paragraphs; false when the walk goes on elsewhere (the
 * current record is then no reference). */
bool skipHidden(xmlproperties_info* r, WORD* id) {
  if ((r->flags_b & XMLB_RESPECT_HIDDEN) && r->hidden_count > 0) passHidden(r, id);
  // The previous paragraph's block, mostly open still: its pop and the
  // questions about it are made inline, by kind.
  const int block = closingstack::paragraphBlockAt(r->stack1);
  if (block == 1) {
    closingstack::popKind(r, closingstack::kDivKind, 1);
  } else if (block == 2 && usePTags(r)) {
    closingstack::popKind(r, closingstack::kPKind, 1);
  }
  return inWalk(r, r->current_record) && r->current_record->signature == SIG_CDPABREFERENCE;
}

/* ---- steps 3 and 5: the definition and the style name ---- */

void findDefinition(xmlproperties_info* r, record_storage* reference, WORD id) {
  r->current_pabdef_index = 0;
  r->current_pabdef = nullptr;
  // The table read in place: its entries 1..count, walked from the last.
  // Each entry's mapped id is the one the tables worked out for it: id is
  // the mapping of the id the reference names.
  record_storage* const* defs = r->referenced_pabdefs;
  const WORD* mapped = r->referenced_pabdef_mapped;
  if (defs == nullptr || mapped == nullptr) return;
  // Mostly the entries passed are of other ids: the column of mapped ids is
  // read first, and a definition only for an entry of the id.
  const DWORD before = reference->record_number;
  for (WORD i = r->referenced_pabdef_count; i >= 1; --i) {
    if (mapped[i] != id) continue;
    record_storage* d = defs[i];
    if (d == nullptr || d->record_number >= before) continue;
    r->current_pabdef_index = i;
    r->current_pabdef = d;
    return;
  }
}

void findStyleName(xmlproperties_info* r, record_storage* reference, WORD id) {
  r->style_name_index = 0;
  for (WORD i = r->style_name_count < XML_STYLE_NAMES_MAX ? r->style_name_count : XML_STYLE_NAMES_MAX; i >= 1;
       --i) {
    const record_storage* s = r->style_names[i];
    if (s == nullptr || s->record_number >= reference->record_number) continue;
    if (pabidmap::mapped(r, u16(s, CDSTYLENAME_PABID)) == id) {
      r->style_name_index = i;
      return;
    }
  }
}

/* ---- step 6: keeping the enclosing block ---- */

/* Walking back from the reference, the first reference or cell met is a
 * cell of the first column. */
bool firstColumnCell(record_storage* reference) {
  for (record_storage* p = previous(reference); p != nullptr; p = previous(p)) {
    if (p->signature == SIG_CDPABREFERENCE) return false;
    if (p->signature == SIG_CDTABLECELL || p->signature == SIG_CDNESTEDTABLECELL)
      return u8(p, CDTABLECELL_COLUMN) == 0;
  }
  return false;
}

/* Inside a layer, whether the paragraph is no layer's first: walking back,
 * a reference, a table's end or a box's size or position comes before a
 * layer. Out of line: few bodies have layers. */
__attribute__((noinline)) int layerKeepsBlock(record_storage* reference) {
  for (record_storage* p = previous(reference); p != nullptr; p = previous(p)) {
    const WORD s = p->signature;
    if (s == SIG_CDPABREFERENCE || s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND || s == SIG_CDBOXSIZE ||
        s == SIG_CDPOSITIONING || s == SIG_CDLAYER)
      return s != SIG_CDLAYER;
  }
  return -1;  // no answer: the question goes on
}

bool keepBlock(xmlproperties_info* r, record_storage* reference) {
  if ((r->flags_b & XMLB_TABBED_TABLES_CSS) && XMLCurrentTableIsTabbed(r) &&
      TagOnXMLStackWithID(r, 0, "</div>", 1) != 0 && TagOnXMLStack(r, 0, "</td>", 0) && firstColumnCell(reference))
    return true;
  if (r->layer_owner_level != 0) {
    const int kept = layerKeepsBlock(reference);
    if (kept >= 0) return kept != 0;
  }
  return sectionsInCSS(r) && TagOnXMLStackWithID(r, 0, "</div>", 1) != 0;
}

/* ---- step 7: closing the previous block ---- */

bool passedOver(const record_storage* n) {
  return n->signature == kLargeParagraph || n->signature == SIG_CDPARAGRAPH ||
         n->signature == SIG_CDPABDEFINITION || n->signature == SIG_CDSTYLENAME ||
         n->signature == SIG_CDPABFORMULAREF;
}

/* Closes the previous paragraph's open div. Out of line: mostly the
 * previous block is closed already. */
__attribute__((noinline)) void closeDivBlock(xmlproperties_info* r, record_storage* reference, WORD endSig) {
  bool paragraphPassed = false;
  for (record_storage* p = previous(reference); p != nullptr; p = previous(p)) {
    if (p->signature == SIG_CDPARAGRAPH) paragraphPassed = true;
    if (!passedOver(p) && !(isTextRun(p) && p->length == CDTEXT_SIZE)) break;
  }
  if (r->float_pending) {
    AddBRElement(r, 1, 0);
  } else if (endSig == SIG_CDV4HOTSPOTBEGIN && TagOnXMLStack(r, 0, "</a>", 0)) {
    PopXMLStack(r, 0, "</a>", 1, 1, 0, 0, 0);
    AddBRElement(r, 0, 0);
  }
  closingstack::popKind(r, closingstack::kDivKind, 1);
  if (!paragraphPassed && MeasureXMLText(r) == 11 && memcmp(r->buffer, "<div></div>", 11) == 0) {
    memset(r->buffer, 0, 11);
    if (r->known_length > 0) r->known_length = 0;
    r->write_position = r->buffer;
  }
}

/* Returns false when the reference is to be skipped. */
bool closePrevious(xmlproperties_info* r, record_storage* reference, WORD id, WORD endSig) {
  // Mostly the previous block is closed already: none of the questions
  // below finds its tag.
  if (!closingstack::blockOpenAt(r->stack1)) return true;
  const int block = closingstack::paragraphBlockAt(r->stack1);
  if (block == 1) {
    closeDivBlock(r, reference, endSig);
    return true;
  }
  if (block == 2 && usePTags(r)) {
    closingstack::popKind(r, closingstack::kPKind, 1);
    return true;
  }
  if (TagOnXMLStack(r, 0, "</li>", 1) && startsTable(next(reference)) && pabIsList(r->current_pabdef)) return true;
  if (TagOnXMLStackBeforeTag(r, 0, "</ol>", "</ul>", nullptr) || TagOnXMLStackBeforeTag(r, 0, "</ul>", "</ol>", nullptr))
    return CloseXMLListsAtParagraph(r, reference, id);
  return true;
}

/* ---- step 10b: the no-leading-break flag ---- */

/* before: the record before the reference. */
bool noLeadingBreakAt(xmlproperties_info* r, record_storage* before) {
  record_storage* p = before;
  if (p != nullptr && p->signature == SIG_CDPABDEFINITION && previous(p) != nullptr) p = previous(p);
  if (p != nullptr && p->signature == SIG_CDPARAGRAPH) p = previous(p);
  if (p != nullptr && p->signature == kLargeParagraph) p = previous(p);
  bool set = p == nullptr;
  if (p != nullptr && (p->signature == SIG_CDTABLECELL || p->signature == SIG_CDNESTEDTABLECELL)) {
    set = fontTags(r) || FirstTablecellParagraphUseless(r, p) || (u8(p, CDTABLECELL_FLAGS) & 0x0C) != 0;
  }
  return set && !forceParagraphs(r);
}

/* ---- the block element ---- */

/* The line-height part: inside a style attribute, or as an attribute; n
 * is the record after the reference. */
void lineHeightBefore(xmlproperties_info* r, record_storage* n, bool attribute, char* out, size_t room) {
  out[0] = '\0';
  if (isTextRun(n) && n->length >= CDTEXT_SIZE && u8(n, CDTEXT_FONTID + FONTID_SIZE) <= 3) {
    const unsigned size = u8(n, CDTEXT_FONTID + FONTID_SIZE);
    // A run without a point size gets the line of a 1-point one.
    const unsigned px = size == 0 ? 1 : 3 * size - 2;
    snprintf(out, room, attribute ? " style=\"line-height:%upx;\"" : "line-height:%upx;", px);
    r->small_line_height = 1;
  } else if (r->small_line_height) {
    snprintf(out, room, "%s", attribute ? " style=\"line-height:normal;\"" : "line-height:normal;");
    r->small_line_height = 0;
  }
}

/* The attribute of a bare "<div": the line-height part, or a normal line
 * before a table or hotspot that follows the first run (run, the record
 * after the reference). Inline: asked at most paragraphs' opening, which
 * reads the same run first. */
inline __attribute__((always_inline)) void bareDivLineHeight(xmlproperties_info* r, record_storage* run, char* out,
                                                             size_t room) {
  lineHeightBefore(r, run, true, out, room);
  if (out[0] != '\0' || !isTextRun(run)) return;
  // A text run ends the look; a table or hotspot (or the construct of one)
  // ends it with a normal line.
  record_storage* n = next(run);
  for (int i = 0; i < 7 && n != nullptr && !isTextRun(n); ++i, n = next(n)) {
    if (startsTable(n) || n->signature == SIG_CDV4HOTSPOTBEGIN || constructOf(n) == SIG_CDV4HOTSPOTBEGIN) {
      snprintf(out, room, " style=\"line-height:normal;\"");
      r->small_line_height = 0;
      return;
    }
  }
}

/* The paragraph's CDIDNAME (CheckParaIDs=) and CDBORDERINFO records, from
 * first, the record after the reference. */
record_storage* findIDName(record_storage* first) {
  for (record_storage* n = first; n != nullptr; n = next(n)) {
    const WORD s = n->signature;
    if (s == SIG_CDIDNAME) return n;
    if (s == SIG_CDV4HOTSPOTBEGIN || s == SIG_CDPABREFERENCE || s == SIG_CDGRAPHIC || s == SIG_CDTABLEBEGIN ||
        s == SIG_CDTABLECELL || s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEBEGIN || s == SIG_CDNESTEDTABLECELL ||
        s == SIG_CDNESTEDTABLEEND || (s == SIG_CDBEGIN && constructOf(n) != SIG_CDTEXT))
      return nullptr;
  }
  return nullptr;
}

record_storage* findBorderFrom(record_storage* first) {
  for (record_storage* n = first; n != nullptr; n = next(n)) {
    const WORD s = n->signature;
    if (s == SIG_CDBORDERINFO) return n;
    if (isTextRun(n) || s == SIG_CDBEGIN || s == SIG_CDPABREFERENCE || s == SIG_CDTABLEBEGIN) return nullptr;
  }
  return nullptr;
}

/* The border text of the paragraph, with the clearing of a pending float.
 * Inline: most paragraphs have neither, and their text is empty. */
__attribute__((noinline)) void borderTextOf(xmlproperties_info* r, record_storage* border, char* out, size_t room);
inline void borderText(xmlproperties_info* r, record_storage* border, char* out, size_t room) {
  out[0] = '\0';
  if (border != nullptr || r->float_pending) borderTextOf(r, border, out, room);
}
void borderTextOf(xmlproperties_info* r, record_storage* border, char* out, size_t room) {
  if (border != nullptr && CalculateXMLBorderString(border, r, 0) == NOERROR) {
    const char* built = r->session->message2;
    if (strlen(built) >= 2) snprintf(out, room, "%s", built);
  }
  if (r->float_pending) {
    const size_t n = strlen(out);
    snprintf(out + n, room - n, "clear:both;");
  }
}

/* The definition stands first in the body: no alignment is written
 * (before, the record before the reference). */
bool definitionFirst(record_storage* before) {
  return before == nullptr || (before->signature == SIG_CDPABDEFINITION && previous(before) == nullptr);
}

/* The alignment attribute of the definition (a literal, at most
 * kAlignmentMost characters). Inline: asked at most paragraphs' opening. */
constexpr size_t kAlignmentMost = 16;
static_assert(std::string_view(" align='justify'").size() == kAlignmentMost, "the longest alignment");
inline __attribute__((always_inline)) std::string_view alignment(xmlproperties_info* r, record_storage* before) {
  const record_storage* d = r->current_pabdef;
  if (d == nullptr || definitionFirst(before)) return "";
  const bool rtl = r->paragraph_rtl != 0;
  switch (u16(d, CDPABDEFINITION_JUSTIFY)) {
    case 0: return rtl ? " align='right'" : " align='left'";
    case 1: return rtl ? " align='left'" : " align='right'";
    case 3: return " align='center'";
    case 2: return " align='justify'";
    default: return "";
  }
}

STATUS put(xmlproperties_info* r, const char* text) { return AppendXMLText(r, text, (DWORD)strlen(text)); }

/* Whether n bytes and their NUL go in at the write position with no flush:
 * it is the text's end and has the room. Pieces that fit so are written
 * alike in place, by one append or by one each. */
bool roomWithoutFlush(const xmlproperties_info* r, size_t n) {
  const char* p = r->write_position;
  return r->buffer != nullptr && p != nullptr && p >= r->buffer && p < r->buffer + r->capacity && *p == '\0' &&
         (size_t)(r->buffer + r->capacity - p) > n;
}

/* Blocks with StandardFontTags= (attribute markup). */
STATUS attributeBlock(xmlproperties_info* r, record_storage* before, record_storage* after) {
  if (TagOnXMLStack(r, 0, "</p>", 1)) PopXMLStack(r, 0, "</p>", 1, 1, 0, 0, 0);
  const record_storage* d = r->current_pabdef;
  if (d == nullptr || definitionFirst(before)) return NOERROR;
  const bool rtl = r->paragraph_rtl != 0;
  char inside[64], attribute[64];
  STATUS st = NOERROR;
  switch (u16(d, CDPABDEFINITION_JUSTIFY)) {
    case 1:
      st = put(r, "<div align='right'");
      if (rtl) {
        lineHeightBefore(r, after, false, inside, sizeof inside);
        if (st == NOERROR) st = put(r, " style='direction: rtl;");
        if (st == NOERROR) st = put(r, inside);
        if (st == NOERROR) st = put(r, "'>");
      } else {
        lineHeightBefore(r, after, true, attribute, sizeof attribute);
        if (st == NOERROR) st = put(r, attribute);
        if (st == NOERROR) st = put(r, ">");
      }
      if (st == NOERROR) PushXMLStack(r, 0, "</div>");
      return st;
    case 3:
    case 2:
      st = put(r, u16(d, CDPABDEFINITION_JUSTIFY) == 3 ? "<div align='center'" : "<div align='justify'");
      if (st == NOERROR) st = put(r, rtl ? " style='direction: rtl;'>" : ">");
      if (st == NOERROR) PushXMLStack(r, 0, "</div>");
      return st;
    case 4:
      AddBRElement(r, 1, 0);
      clearCellEmpty(r);
      return NOERROR;
    default: break;
  }
  const char* element = usePTags(r) ? "p" : "div";
  char open[64];
  if (rtl) {
    lineHeightBefore(r, after, false, inside, sizeof inside);
    snprintf(open, sizeof open, "<%s style='direction: rtl;", element);
    st = put(r, open);
    if (st == NOERROR) st = put(r, inside);
    if (st == NOERROR) st = put(r, "' align='right'>");
  } else {
    lineHeightBefore(r, after, true, attribute, sizeof attribute);
    snprintf(open, sizeof open, !allowEmptyDivs(r) || pageLinks(r) ? "<%s align='left'" : "<%s", element);
    st = put(r, open);
    if (st == NOERROR) st = put(r, attribute);
    if (st == NOERROR) st = put(r, ">");
  }
  if (st == NOERROR) PushXMLStack(r, 0, usePTags(r) ? "</p>" : "</div>");
  clearCellEmpty(r);
  return st;
}

/* The end of a CSS block element: alignment and ">". */
STATUS finishBlock(xmlproperties_info* r, record_storage* before, bool withAlignment, const char* last) {
  STATUS st = withAlignment ? put(r, alignment(r, before).data()) : NOERROR;
  return st == NOERROR ? put(r, last) : st;
}

/* An inline block of the paragraph's named style. Apart, as is the styled
 * block below: most paragraphs open a bare element, and their way saves no
 * registers for these. */
__attribute__((noinline)) STATUS namedInlineBlock(xmlproperties_info* r, record_storage* before,
                                                  const char* element, bool endsAtOnce) {
  std::string named, namedEnd;
  makeNamedStyleOpening(r, element, &named, &namedEnd);
  STATUS st = put(r, named.c_str());
  if (st == NOERROR) PushXMLStack(r, 0, namedEnd.c_str());
  r->float_pending = 0;
  if (st == NOERROR) st = finishBlock(r, before, true, ">");
  if (endsAtOnce) r->paragraph_end_pending = 1;
  return st;
}

/* An inline block with a style: the class text (NULL when it has none
 * worth writing) with its margin reset left out, the border, and without
 * a class text the line height; after is the record after the reference. */
__attribute__((noinline)) STATUS styledInlineBlock(xmlproperties_info* r, record_storage* before,
                                                   record_storage* after, const char* element, const char* text,
                                                   const char* reset, const char* afterReset,
                                                   const char* borderCss, bool endsAtOnce) {
  const char* open = r->brace_open != nullptr ? r->brace_open : "";
  const char* close = r->brace_close != nullptr ? r->brace_close : "";
  std::string markup;
  if (text != nullptr) {
    markup = std::string("<") + element + " style=\"" + open;
    if (reset != nullptr && !usePTags(r)) {
      markup.append(text, (size_t)(reset - text));
      markup += borderCss;
      markup += afterReset;
    } else {
      markup += text;
      markup += borderCss;
    }
    markup += close;
    markup += "\"";
  } else {
    char height[64] = "";
    if (!usePTags(r)) lineHeightBefore(r, after, false, height, sizeof height);
    markup = std::string("<") + element + " style=\"" + open + borderCss + height + close + "\"";
  }
  STATUS st = put(r, markup.c_str());
  if (st == NOERROR) PushXMLStack(r, 0, usePTags(r) ? "</p>" : "</div>");
  r->float_pending = 0;
  if (st == NOERROR) st = finishBlock(r, before, true, ">");
  if (endsAtOnce) r->paragraph_end_pending = 1;
  return st;
}

/* Blocks with MoveStylesInline= (the class text in the style attribute).
 * Inline: the default, and the opening of most paragraphs; the named and
 * styled blocks stay apart. */
inline __attribute__((always_inline)) STATUS inlineBlock(xmlproperties_info* r, record_storage* before,
                                                         record_storage* after, WORD id) {
  // The border, the line height and the paragraph's end are looked for
  // from the record after the reference.
  const bool endsAtOnce = after != nullptr && after->signature == SIG_CDPARAGRAPH;
  const char* text = classTextOf(r, id);
  static const char kReset[] = "margin-left: 0.00in;";
  const char* reset = text[0] != '\0' ? strstr(text, "margin-left: ") : nullptr;
  if (reset != nullptr && strncmp(reset, kReset, sizeof kReset - 1) != 0) reset = nullptr;
  const char* afterReset = reset != nullptr ? reset + sizeof kReset - 1 : nullptr;
  if (afterReset != nullptr && *afterReset == ' ') ++afterReset;
  record_storage* border = findBorderFrom(after);
  // The option read once: the stores below through r keep the compiler
  // from reading it once for us.
  const bool pTags = usePTags(r);
  const char* element = pTags ? "p" : "div";
  STATUS st = NOERROR;
  if (namedStyleWanted(r)) return namedInlineBlock(r, before, element, endsAtOnce);
  const bool classed = text[0] != '\0' && (reset == nullptr || *afterReset != '\0');
  if (!classed && !allowEmptyDivs(r) && border == nullptr) {
    if (endsAtOnce) r->paragraph_end_pending = 1;
    return NOERROR;
  }
  char borderCss[512];
  borderText(r, border, borderCss, sizeof borderCss);
  // Shorter than two characters.
  if (!classed && (borderCss[0] == '\0' || borderCss[1] == '\0')) {
    // The bare element, most paragraphs' opening: made in place. The
    // element, its line height, alignment and ">" are written at the text's
    // end, as one append would, when they fit without a flush; else the
    // element and its end are appended apart, the closing tag pushed
    // between them.
    char height[64];
    height[0] = '\0';
    if (!pTags) bareDivLineHeight(r, after, height, sizeof height);
    const std::string_view align = alignment(r, before);
    const size_t name = pTags ? 2 : 4, h = height[0] != '\0' ? strlen(height) : 0;
    const size_t opening = name + h, n = opening + align.size() + 1;
    const bool whole = roomWithoutFlush(r, n);
    char bare[4 + sizeof height + kAlignmentMost + 1];
    char* out = whole ? r->write_position : bare;
    if (pTags) {
      memcpy(out, "<p", 2);
    } else {
      memcpy(out, "<div", 4);
    }
    if (h > 0) memcpy(out + name, height, h);
    if (whole) {
      markupnumbers::copyPiece(out + opening, align.data(), align.size());
      out[n - 1] = '>';
      out[n] = '\0';
      r->write_position = out + n;
      st = NOERROR;
    } else {
      st = AppendXMLText(r, bare, (DWORD)opening);
    }
    if (st == NOERROR) closingstack::pushKind(r, pTags ? closingstack::kPKind : closingstack::kDivKind);
    r->float_pending = 0;
    if (st == NOERROR && !whole) st = finishBlock(r, before, true, ">");
    // Set without a branch: empty paragraphs and others often alternate.
    // The flag was cleared when the paragraph started.
    r->paragraph_end_pending |= endsAtOnce ? 1 : 0;
    return st;
  }
  return styledInlineBlock(r, before, after, element, classed ? text : nullptr, reset, afterReset, borderCss,
                           endsAtOnce);
}

/* Blocks with class names. */
STATUS classBlock(xmlproperties_info* r, record_storage* before, record_storage* after, WORD id) {
  const char* open = r->brace_open != nullptr ? r->brace_open : "";
  const char* close = r->brace_close != nullptr ? r->brace_close : "";
  record_storage* idname = checkParaIDs(r) ? findIDName(after) : nullptr;
  const char* idClass = nullptr;
  WORD idClassLength = 0;
  if (idname != nullptr && !(GetXMLIDNameText(idname, XMLIDNAME_CLASS, &idClass, &idClassLength) && idClassLength))
    idClass = nullptr;
  record_storage* border = findBorderFrom(after);
  char borderCss[512];
  borderText(r, border, borderCss, sizeof borderCss);
  const bool clearing = r->float_pending != 0;
  const char* element = usePTags(r) ? "p" : "div";
  std::string markup = std::string("<") + element, named, namedEnd;
  if (namedStyleOpening(r, element, &named, &namedEnd)) {
    STATUS st = put(r, named.c_str());
    if (st == NOERROR) PushXMLStack(r, 0, namedEnd.c_str());
    r->float_pending = 0;
    if (st == NOERROR) st = finishBlock(r, before, !pageLinks(r), ">");
    return st;
  }
  if (idClass != nullptr) {
    markup += " class=\"" + std::string(idClass, idClassLength) + "\"";
    if (clearing) markup += " style=\"clear:both;\"";
  } else if (strlen(borderCss) < 2) {
    if (!usePTags(r)) {
      char height[64];
      bareDivLineHeight(r, after, height, sizeof height);
      markup += height;
    }
  } else {
    markup += std::string(" style=\"") + open + borderCss + close + "\"";
  }
  STATUS st = put(r, markup.c_str());
  if (st == NOERROR) PushXMLStack(r, 0, usePTags(r) ? "</p>" : "</div>");
  r->float_pending = 0;
  const bool bare = suppressDivInfo(r) || idClass != nullptr || classTextOf(r, id)[0] == '\0';
  char last[48] = ">";
  if (!bare) snprintf(last, sizeof last, " class=\"pabid%d\">", (int)id);
  if (st == NOERROR) st = finishBlock(r, before, !pageLinks(r), last);
  return st;
}

/* The named style of the paragraph of id (RestoreCSSRefs=): the element
 * of the previous paragraph's ends here. Out of line: an option few set. */
__attribute__((noinline)) void namedStyleAt(xmlproperties_info* r, WORD id) {
  if (r->named_style_element[0] != '\0') {
    const std::string end = std::string("</") + r->named_style_element + ">";
    popTag(r, end.c_str());
  }
  FindXMLNamedStyle(r, id);
}

}  // namespace

STATUS ProcessXMLParagraphEnd(xmlproperties_info* r, WORD, WORD) {
  if (r == nullptr) return NOERROR;
  if (r->paragraph_end_pending) {
    r->paragraph_end_pending = 0;
    AddBRElement(r, 0, 0);
    clearCellEmpty(r);
  }
  if (!r->large_paragraph) r->paragraph_end_pending = 1;
  return NOERROR;
}

STATUS ProcessXMLParagraphStart(xmlproperties_info* r, WORD endSig, WORD level, bool* noLeadingBreak) {
  (void)level;
  if (r == nullptr || r->current_record == nullptr) return NOERROR;
  record_storage* reference = r->current_record;
  if (r->large_paragraph) return NOERROR;
  if (!r->paragraph_end_pending && reference->record_number > 4) return NOERROR;

  r->paragraph_end_pending = 0;
  r->previous_pabdef_index = r->current_pabdef_index;
  record_storage* previousDefinition = r->current_pabdef;
  r->current_pabdef_index = 0;
  WORD id = pabidmap::mapped(r, u16(reference, CDPABREFERENCE_PABID));

  if (!skipHidden(r, &id)) return NOERROR;
  reference = r->current_record;

  findDefinition(r, reference, id);
  if (restoreCSSRefs(r)) namedStyleAt(r, id);
  findStyleName(r, reference, id);
  (void)previousDefinition;

  if (!keepBlock(r, reference) && !closePrevious(r, reference, id, endSig)) {
    // The empty line after a table inside a list: the list goes on.
    r->current_record = next(reference);
    return NOERROR;
  }
  r->paragraph_rtl = (pabFlags2(r->current_pabdef) & 0x4000) != 0;
  // The reference's neighbours, which the questions below read: looked up
  // once (the walk leaves the chain as it is).
  record_storage* const before = previous(reference);
  record_storage* const after = next(reference);

  // The item's first style-mapping list is filled by no operation, so no
  // mapping applies and the block element is written.
  STATUS st = NOERROR;
  // An empty stack holds no "</p>", and a run without list definitions has
  // no list paragraph: neither is asked then.
  if (forceParagraphs(r) && r->stack1 != nullptr) PopXMLStack(r, 0, "</p>", 1, 1, 0, 0, 0);
  const bool noBreak = noLeadingBreakAt(r, before);
  if (noLeadingBreak != nullptr) *noLeadingBreak = noBreak;
  const int kind = r->list_definitions[0] == nullptr ? 0
                   : OrderedList(r, id) != nullptr   ? 1
                   : UnorderedList(r, id) != nullptr ? 2
                                                     : 0;
  if (kind != 0) {
    st = OpenXMLListItem(r, reference, id, kind);
  } else if (!noBreak) {
    if (fontTags(r)) {
      st = attributeBlock(r, before, after);
    } else if (inlineStyles(r)) {
      st = inlineBlock(r, before, after, id);
    } else {
      st = classBlock(r, before, after, id);
    }
  }
  r->last_paragraph_id = id;
  r->current_record = after;
  return st;
}
