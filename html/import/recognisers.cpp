/*
 * Recognisers of the renderer's exported markup: section divs and tables
 * ("sctnh-", "sctnc", twisties, the collapsed-section image), tab strips
 * and tab rows (folder-tab images, "ttbl...row" ids) and caption rows
 * ("RTCapTblH"). The shapes are exactly those the renderer writes; both
 * sides keep these names identical.
 */
#include "html/import/recognisers.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "engine/construct/colors.h"
#include "engine/session/import_output.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "html/cleaner/markweave.h"
#include "html/import/tree_queries.h"
#include "html/import/tree_walk.h"
#include "platform/nls.h"

namespace {

using treewalk::siblingsThenInside;

// Both marks take three bytes in UTF-8, so the single kTwistieBytes can skip either. A mark of
// another encoded length would need a count of its own.
const char kTwistieDown[] = "\xE2\x96\xBC";  /* U+25BC, an expanded section */
const char kTwistieRight[] = "\xE2\x96\xB6"; /* U+25B6, a collapsed one */
constexpr size_t kTwistieBytes = 3;
const char kSectionTitleClass[] = "sctnh-";
const char kSectionBodyClass[] = "sctnc";
const char kNoSubject[] = "No subject";
const char kUnknown[] = "Unknown";
const char kFolderTabImage[] =
    "data:image/gif;base64,R0lGODlhCgAJAMIAAMyZZv/MM//MZv/Mmf//mcyZZsyZZsyZZiH5BAEKAAcALAAAAAAKAAkAAAMbeAegrm09CBm"
    "DJOtoOwdDKDaMYJ4kEKzs5x0JADs=";
constexpr WORD kDefaultCharset = 171;

// A null tag matches nothing, so a node whose own tag is null is not taken for a match when a tag
// pointer is null too.
bool is(const _node* node, const _tagdef* tag) { return node != nullptr && tag != nullptr && node->tag == tag; }

bool named(const _node* node, const char* name) {
  return node != nullptr && node->name != nullptr && wstrcasecmp(node->name, name) == 0;
}

bool textWithRange(const _node* node) { return node != nullptr && node->type == type_text && node->start < node->end; }

// One sign is enough: the src fragment, matched with case, or the whole alt text, matched without.
// An image whose src was rewritten is still known by its alt.
bool isCollapsedImage(const _node* node) {
  if (!is(node, tag_img)) return false;
  const char* src = FindAttrValuePtr(const_cast<_node*>(node), "src");
  const char* alt = FindAttrValuePtr(const_cast<_node*>(node), "alt");
  return (src != nullptr && strstr(src, "_a_collapse") != nullptr) ||
         (alt != nullptr && wstrcasecmp(alt, "Inactive - section collapsed") == 0);
}

bool isTabImage(const _node* node) {
  if (!is(node, tag_img)) return false;
  const char* src = FindAttrValuePtr(const_cast<_node*>(node), "src");
  const char* alt = FindAttrValuePtr(const_cast<_node*>(node), "alt");
  return (src != nullptr && (wstrcasecmp(src, kFolderTabImage) == 0 || strstr(src, "_a_tabletab") != nullptr ||
                             strstr(src, "icons/folderp.gif") != nullptr)) ||
         (alt != nullptr && wstrcasecmp(alt, "TableTab") == 0);
}

/* A font element of size 4 with a following sibling, from `first` on in
 * sibling-then-inside order: the label is that sibling. */
_node* fontMarkerLabel(_node* first, _node** marker) {
  // Only the first size 4 font counts: if nothing follows it, the answer is NULL and later fonts
  // are not tried. The marker is set only on success, so callers may read it only when a label
  // came back.
  _node* font = siblingsThenInside(first, [](_node* n) {
    if (!is(n, tag_font)) return false;
    const char* size = FindAttrValuePtr(n, "size");
    return size != nullptr && wstrcasecmp(size, "4") == 0;
  });
  if (font == nullptr || font->next == nullptr) return nullptr;
  *marker = font;
  return font->next;
}

/* A tr without attributes whose first child is an empty td, followed by a
 * sibling with children: the renderer's spacer before the real row. */
_node* rowAfterSpacer(_node* tr) {
  // Any attribute on the tr makes it a real row. The sibling returned is not checked to be a tr,
  // so a caller that needs one must test it, as IsCaptionRow does.
  if (!is(tr, tag_tr) || tr->attributes != nullptr) return nullptr;
  _node* cell = tr->first_child;
  if (!is(cell, tag_td) || cell->first_child != nullptr) return nullptr;
  return tr->next != nullptr && tr->next->first_child != nullptr ? tr->next : nullptr;
}

/* The cell that holds a row's inner table: the table's grandparent when the
 * table sits first in a div that sits first in a td, else its parent when
 * that is a td with the table first; NULL otherwise. */
_node* containerCell(_node* row, _node** tableOut = nullptr) {
  // The table goes to tableOut before the shape is checked, so it may be set although the result
  // is NULL. IsTabRow compares against it to tell the strip's own table from deeper ones.
  _node* table = FindTagRecursively(row->first_child, "table", nullptr, nullptr, nullptr);
  if (tableOut != nullptr) *tableOut = table;
  if (!is(table, tag_table) || table->parent == nullptr) return nullptr;
  _node* parent = table->parent;
  _node* grand = parent->parent;
  // Comparing the table with the td's first grandchild proves both halves at once: the div comes
  // first in the td, and the table comes first in the div.
  if (is(parent, tag_div) && is(grand, tag_td) && grand->first_child != nullptr &&
      grand->first_child->first_child == table)
    return grand;
  if (is(parent, tag_td) && parent->first_child == table) return parent;
  return nullptr;
}

_lexer* lexerOf(htmlimport_info* import) { return import != nullptr ? import->lexer : nullptr; }

/* The twistie text below `from`, down mark first. */
_node* twistieBelow(_lexer* lexer, _node* from) {
  // A down mark anywhere below wins over a right mark, even one that stands earlier.
  _node* mark = FirstNonBlankTextNodeMatchingString(lexer, from, nullptr, kTwistieDown, 1);
  return mark != nullptr ? mark : FirstNonBlankTextNodeMatchingString(lexer, from, nullptr, kTwistieRight, 1);
}

/* The title beside a twistie: the rest of its text, or, when the twistie
 * stands alone in a font or span, the next non-blank text below `scope`.
 * 1 when one of the two applies. */
int titleAfterTwistie(htmlimport_info* import, _node* mark, _node* scope, char* title) {
  // The byte range tells whether a title shares the text node: a range of 13 bytes leaves 10 for
  // the title after the mark, while a range of exactly 3 is the mark alone.
  if (mark->end - mark->start > kTwistieBytes) {
    CopyTranslatedTextNode(import, mark, title, SECTION_TITLE_SIZE, kNoSubject, 0, kTwistieBytes);
    return 1;
  }
  if (named(mark->parent, "font") || named(mark->parent, "span")) {
    _node* next = FindNonBlankTextBelow(lexerOf(import), scope, mark, mark->end);
    CopyTranslatedTextNode(import, next, title, SECTION_TITLE_SIZE, kNoSubject, 0, 0);
    return 1;
  }
  // The title is untouched here, so IsSectionDiv can go on to the next shape.
  return 0;
}

void copyFirstNonBlank(htmlimport_info* import, _node* below, char* out, WORD size, const char* dflt) {
  _node* text = below != nullptr ? FindNonBlankTextBelow(lexerOf(import), below, nullptr, 0) : nullptr;
  CopyTranslatedTextNode(import, text, out, size, dflt, 0, 0);
}

}  // namespace

// Four shapes are tried in order, and the first that fits decides: header div, header table,
// collapsed table, collapsed div. The first two need a title buffer, so a caller passing NULL for
// it can only match the collapsed ones. The expanded shapes leave firstPart and thirdPart as they
// were. The colour and font id are written before the header div's title is settled, so they may
// be set even when a later shape matches or the result is 0.
int IsSectionDiv(htmlimport_info* import, _node* node, char* firstPart, char* title, char* thirdPart, DWORD* fontId,
                 DWORD* rgb) {
  if (node == nullptr || node->first_child == nullptr) return 0;
  _lexer* lexer = lexerOf(import);
  _node* section = node;
  if (is(node, tag_table)) {
    // A table stands for its parent div only when it is the first table found there; the tests
    // below then run as if the div had been passed.
    if (!is(node->parent, tag_div) || FindFirstTag(node->parent, tag_table, 2, 1) != node) return 0;
    section = node->parent;
  } else if (is(node, tag_div)) {
    _node* first = node->first_child;
    const bool imageInNestedDiv = is(first, tag_img) && is(node->parent, tag_div) && node->parent->first_child == node;
    // An empty span followed by a div moves the section to that div. IsHeaderOfImportedSection
    // climbs a second level for this same shape.
    if (!imageInNestedDiv && is(first, tag_span) && first->first_child == nullptr && is(first->next, tag_div))
      section = first->next;
  }
  if (import != nullptr) import->current_attribute = nullptr;
  _node* first = section->first_child;
  // Checked again because the section may now be a different node from the one tested on entry.
  if (first == nullptr) return 0;

  /* Expanded: a header div of class "sctnh-RRGGBBfont" holding the twistie. */
  const char* headerClass = is(first, tag_div) ? FindAttrValuePtr(first, "class") : nullptr;
  // The marker points at the prefix inside the class value, so the offsets below hold even when
  // other class words come before it.
  const char* marker = headerClass != nullptr ? strstr(headerClass, kSectionTitleClass) : nullptr;
  if (marker != nullptr && title != nullptr) {
    _node* mark = twistieBelow(lexer, first);
    // The nearest div around the mark must be the header itself; a twistie in a nested div does
    // not make this one a header.
    if (mark != nullptr && EnclosingTag(mark, "div") == first) {
      const size_t length = strlen(marker);
      // Twelve characters are the prefix's 6 plus 6 of colour. With "sctnh-FF000012" the length is
      // 14, the colour becomes "#FF0000" and the font id 12. The copy overwrites only the six
      // zeros, so the "#" and the terminator stay.
      if (rgb != nullptr && length > 11) {
        char colour[8] = "#000000";
        memcpy(colour + 1, marker + 6, 6);
        *rgb = TranslateColorToDWORD(colour);
      }
      if (fontId != nullptr && length > 13) *fontId = (DWORD)strtoul(marker + 12, nullptr, 10);
      if (titleAfterTwistie(import, mark, first, title)) return 1;
    }
  }
  /* Header table: its first cell holds the twistie. */
  if (is(first, tag_table) && title != nullptr) {
    _node* cell = FindFirstTag(section, tag_td, 4, 1);
    _node* mark = cell != nullptr ? twistieBelow(lexer, cell) : nullptr;
    // The twistie must sit in this table and not in one nested in the cell.
    if (mark != nullptr && EnclosingTag(mark, "table") == first && titleAfterTwistie(import, mark, cell, title))
      return 1;
  }
  /* Collapsed table: the image's cell, then the cells after it. */
  if (is(first, tag_table)) {
    _node* image = first->first_child != nullptr ? siblingsThenInside(first->first_child, isCollapsedImage) : nullptr;
    if (image != nullptr) {
      _node* cell = nullptr;
      // The image may be the cell's direct child or one element deeper, such as inside a link.
      if (is(image->parent, tag_td) || is(image->parent, tag_th)) cell = image->parent;
      else if (image->parent != nullptr && (is(image->parent->parent, tag_td) || is(image->parent->parent, tag_th)))
        cell = image->parent->parent;
      // Without a cell the parts cannot be told apart, so a caller asking for the first part gets
      // 0. One that does not ask still gets 1, with no text found and only the defaults passed on.
      if (cell == nullptr && firstPart != nullptr) return 0;
      struct Part {
        char* out;
        WORD size;
        const char* dflt;
      };
      // Each requested part moves one cell on, and a NULL part uses up no cell. With all three
      // buffers, the parts come from the three cells after the image's; with firstPart NULL, the
      // title comes from the cell right after it. When the next sibling is not a td, the same cell
      // is read again.
      for (const Part& part : {Part{firstPart, SECTION_TITLE_PART_SIZE, kUnknown},
                               Part{title, SECTION_TITLE_SIZE, kNoSubject},
                               Part{thirdPart, SECTION_TITLE_PART_SIZE, nullptr}}) {
        if (part.out == nullptr) continue;
        if (cell != nullptr && named(cell->next, "td")) cell = cell->next;
        copyFirstNonBlank(import, cell, part.out, part.size, part.dflt);
      }
      return 1;
    }
  }
  /* Collapsed div: the title follows the image. */
  _node* image = siblingsThenInside(first, isCollapsedImage);
  if (image != nullptr && image->parent != nullptr) {
    // The offset is unsigned, so an end of 0 must not be decremented: it would wrap to the largest
    // value.
    const DWORD after = image->end > 0 ? image->end - 1 : 0;
    _node* text = FindNonBlankTextBelow(lexer, image->parent, nullptr, after);
    if (text != nullptr) {
      // This shape has only a title, so the other two parts are emptied rather than left with the
      // caller's old contents. An image with no text after it is no section.
      if (firstPart != nullptr) firstPart[0] = '\0';
      if (thirdPart != nullptr) thirdPart[0] = '\0';
      if (title != nullptr) CopyTranslatedTextNode(import, text, title, SECTION_TITLE_SIZE, kNoSubject, 0, 0);
      return 1;
    }
  }
  return 0;
}

int IsSectionContainerDiv(_node* node) {
  if (!is(node, tag_div)) return 0;
  // Only the start of the class value is compared, with case, so "sctnc" as a later class word
  // does not match. The count 5 is the length of kSectionBodyClass and must change with it.
  _attval* cls = GetAttrByName(node, "class");
  return cls != nullptr && cls->value != nullptr && strncmp(cls->value, kSectionBodyClass, 5) == 0 ? 1 : 0;
}

int IsTabLabelList(_node* node) {
  if (node == nullptr) return 0;
  const char* cls = FindAttrValuePtr(node, "class");
  if (cls == nullptr || strcasecmp(cls, "RTTabUL") != 0) return 0;
  // Text between the tab table's div and the list is stepped over; any other element in between
  // makes the answer 0.
  _node* before = node->prev;
  while (before != nullptr && before->type == type_text) before = before->prev;
  const char* id = is(before, tag_div) ? FindAttrValuePtr(before, "id") : nullptr;
  return id != nullptr && strncasecmp(id, "ttbl", 4) == 0 ? 1 : 0;
}

// The class alone is not enough: one of the two nearest ancestors must be a div with a cd_record,
// so the answer is 0 while that field is still null.
int IsHeaderOfImportedSection(_node* node) {
  if (node == nullptr) return 0;
  const char* cls = FindAttrValuePtr(node, "class");
  if (cls == nullptr || strstr(cls, kSectionTitleClass) == nullptr) return 0;
  // The section is the header's parent, or that parent's parent when a
  // span leads the section's division.
  _node* parent = node->parent;
  for (int up = 0; up < 2 && parent != nullptr; ++up, parent = parent->parent)
    if (is(parent, tag_div) && parent->cd_record != nullptr) return 1;
  return 0;
}

// Both names and values are compared with case: align="left" with an empty dir gives 1, but
// align="LEFT" gives 0, and so does class="" although it is empty. A NULL node counts as having
// defaults only.
int OnlyDefaultParaAttributes(_node* node) {
  if (node == nullptr) return 1;
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    if (a->name == nullptr) continue;
    const char* v = a->value;
    const bool empty = v == nullptr || v[0] == '\0';
    if (strcmp(a->name, "dir") == 0 && (empty || strcmp(v, "ltr") == 0)) continue;
    if (strcmp(a->name, "align") == 0 && (empty || strcmp(v, "left") == 0)) continue;
    return 0;
  }
  return 1;
}

int IsTableRepresentingTab(htmlimport_info* import, _node* table, char* label) {
  if (!is(table, tag_table) || table->first_child == nullptr) return 0;
  _node* marker = nullptr;
  _node* labelNode = fontMarkerLabel(table->first_child, &marker);
  if (labelNode == nullptr) {
    _node* image = siblingsThenInside(table->first_child, isTabImage);
    if (image != nullptr) {
      marker = image;
      labelNode = FindTextBelow(image->parent, nullptr, 0);
    }
  }
  // The marker must belong to this table, or an outer layout table would pass for the tab nested
  // in it. The label test comes first because the marker may still be null without one.
  if (labelNode == nullptr || FindAncestorTag(marker, "table", nullptr) != table) return 0;
  // The font's sibling may be an element rather than text. The table is still a tab, but the label
  // keeps the caller's contents.
  if (label != nullptr && textWithRange(labelNode)) CopyTranslatedTextNode(import, labelNode, label, TAB_LABEL_SIZE, nullptr, 0, 0);
  return 1;
}

// Takes a colgroup, a table or a row. The span is cleared first, so it is null on every early
// return; the label is written only at the end, so a result of 1 does not promise one.
int IsTabRow(htmlimport_info* import, _node* node, char* label, _node** span) {
  if (span != nullptr) *span = nullptr;
  if (node == nullptr || node->first_child == nullptr) return 0;
  if (is(node, tag_colgroup) && is(node->next, tag_tr)) node = node->next;
  _node* row = nullptr;
  if (is(node, tag_table)) {
    _node* first = node->first_child;
    row = rowAfterSpacer(first);
    // The row after a colgroup becomes the node, so that the spacer test below runs on it as well.
    // In the last case the table itself serves as the row, and the test for a following row does
    // not apply to it.
    if (row == nullptr && is(first, tag_colgroup) && is(first->next, tag_tr)) node = first->next;
    else if (row == nullptr) row = node;
  }
  if (row == nullptr) {
    row = rowAfterSpacer(node);
    if (row == nullptr) row = node;
  }
  if (row->first_child == nullptr) return 0;
  /* A tab row labels the row after it: a row that is the last of its table
   * is content, whatever it holds. */
  if (is(row, tag_tr)) {
    _node* next = row->next;
    while (next != nullptr && !is(next, tag_tr)) next = next->next;
    if (next == nullptr) return 0;
  }
  _node* strip = nullptr;
  _node* cell = containerCell(row, &strip);
  if (cell == nullptr || cell->first_child == nullptr) return 0;
  _node* marker = nullptr;
  // This search starts at the cell itself and so covers its siblings too, which is why the
  // marker's table is checked afterwards. A font marker from another table ends the test with 0;
  // the image is not tried.
  _node* labelNode = fontMarkerLabel(cell, &marker);
  /* The marker belongs to the tab strip's own table, not to a table nested
   * deeper in the cell. */
  if (labelNode != nullptr && FindAncestorTag(marker, "table", nullptr) != strip) return 0;
  if (labelNode == nullptr) {
    _node* image = siblingsThenInside(cell->first_child, isTabImage);
    if (image == nullptr) return 0;
    // For an image, the label is sought in the whole row, not just the cell. With no text at all,
    // the image alone still makes it a tab row.
    labelNode = FindTextBelow(cell->parent, nullptr, 0);
    if (labelNode == nullptr) return 1;
  }
  if ((label == nullptr && span == nullptr) || !textWithRange(labelNode)) return 1;
  if (span != nullptr) {
    // The span may hold the text directly or through one element, as in a span around a font
    // around the label.
    if (named(labelNode->parent, "span")) *span = labelNode->parent;
    else if (labelNode->parent != nullptr && named(labelNode->parent->parent, "span")) *span = labelNode->parent->parent;
  }
  if (label != nullptr) CopyTranslatedTextNode(import, labelNode, label, TAB_LABEL_SIZE, nullptr, 0, 0);
  return 1;
}

// The row's content is not looked at: its id must contain "ttbl" and "row", in either case and any
// order, and its title must not be empty. That title attribute is the label.
int IsTabInsideRow(htmlimport_info* import, _node* node, char* label) {
  if (node == nullptr || node->first_child == nullptr) return 0;
  _node* row = nullptr;
  if (is(node, tag_table)) {
    _node* first = node->first_child;
    if (is(first, tag_tr)) row = first;
    else if (is(first, tag_colgroup) && is(first->next, tag_tr)) row = first->next;
  } else if (is(node, tag_tr)) {
    row = node;
  } else if (is(node, tag_colgroup) && is(node->next, tag_tr)) {
    row = node->next;
  }
  if (row == nullptr) return 0;
  const char* id = FindAttrValuePtr(row, "id");
  const char* rowTitle = FindAttrValuePtr(row, "title");
  if (id == nullptr || stristr(id, "ttbl") == nullptr || stristr(id, "row") == nullptr) return 0;
  if (rowTitle == nullptr || rowTitle[0] == '\0') return 0;
  if (label == nullptr) return 1;
  const WORD csid = import != nullptr && import->charset_csid != 0 ? import->charset_csid : kDefaultCharset;
  NLS_PINFO info = 0;
  // The row is already recognised here, so a failed load or translation still gives 1 and leaves
  // the label untouched.
  if (NLS_load_charset(csid, &info) != NLS_SUCCESS) return 1;
  BYTE translated[1024];
  WORD room = sizeof(translated);
  const size_t titleLength = strlen(rowTitle);
  // The length goes in as a WORD, so it is capped before the cast, which would otherwise drop its
  // high bits. A result too big for the buffer is accepted below, because the label is cut short
  // anyway.
  NLS_STATUS status = NLS_translate(reinterpret_cast<const BYTE*>(rowTitle),
                                    (WORD)(titleLength < 0xFFFEu ? titleLength : 0xFFFEu), translated, &room,
                                    NLS_TARGETISLMBCS, info);
  // Unloaded before the status is looked at, so that the failing path releases the charset too.
  NLS_unload_charset(info);
  if (status != NLS_SUCCESS && status != NLS_BUFFERTOOSMALL) return 1;
  // The label's room takes whole characters.
  const size_t length =
      qxtext::CutBytes(std::string_view(reinterpret_cast<const char*>(translated), room), TAB_LABEL_SIZE - 1);
  // The cut leaves one byte of TAB_LABEL_SIZE for the terminator, so the caller's buffer must be
  // that large.
  memcpy(label, translated, length);
  label[length] = '\0';
  return 1;
}

int IsCaptionRow(htmlimport_info* import, _node* node, char* caption, _node** span) {
  if (span != nullptr) *span = nullptr;
  if (node == nullptr) return 0;
  if (is(node, tag_colgroup) && is(node->next, tag_tr)) node = node->next;
  // Tested after the step past a colgroup, so it is the row's children that count.
  if (node->first_child == nullptr) return 0;
  _node* row = node;
  if (is(node, tag_table)) {
    _node* first = node->first_child;
    row = rowAfterSpacer(first);
    if (row == nullptr) row = is(first, tag_colgroup) && first->next != nullptr ? first->next : first;
  }
  // Neither the spacer's sibling nor the colgroup's is known to be a tr until this test.
  if (!is(row, tag_tr)) return 0;
  const char* cls = FindAttrValuePtr(row, "class");
  if (cls == nullptr || strstr(cls, "RTCapTblH") == nullptr) return 0;
  if (row->first_child == nullptr) return 0;
  _node* cell = containerCell(row);
  if (cell == nullptr || cell->first_child == nullptr) return 0;
  // The span may stay null although the result is 1: the class and the cell's shape decide, not
  // the span.
  if (span != nullptr) *span = FindTagRecursively(cell->first_child, "span", nullptr, nullptr, nullptr);
  if (caption != nullptr) CopyTranslatedTextNode(import, FindTextBelow(cell, nullptr, 0), caption, TAB_LABEL_SIZE, nullptr, 0, 0);
  return 1;
}
