/*
 * Tabbed and caption tables: the tab strip written before a tabbed table,
 * the tab and caption header rows before each row, and the ids, titles
 * and display styles of the rows that the page's script (switchTab,
 * switchCaption) shows and hides.
 */
#include <cstring>

#include "engine/render/table_markup.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmltablecells.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"

namespace {

using namespace xmltablemarkup;
using xmlblocks::next;
using xmlblocks::u16;
using xmlblocks::u8;

// Bit of a label record's flags word. The tab strip and rowLabel use only labels that carry it; an
// unflagged label alone leaves the row without a label.
constexpr WORD kTabLabel = 0x0002;

/* The text of a CDTABLELABEL, read within the record. */
struct Label {
  const char* text = nullptr;
  WORD length = 0;
  // Tests the pointer, not the length: a stored label whose text is empty counts as found, so
  // writeLabel then writes nothing instead of the substitute text.
  bool found() const { return text != nullptr; }
};

Label labelOf(const record_storage* n) {
  Label l;
  // The length test also turns away a record that ends exactly where the label text would start,
  // so the subtraction below always leaves at least one byte.
  if (n == nullptr || n->signature != SIG_CDTABLELABEL || n->data == nullptr || n->length <= CDTABLELABEL_LABEL)
    return l;
  l.text = n->data + CDTABLELABEL_LABEL;
  // Up to the NUL character (a zero trail byte is part of its character),
  // and whole characters within the label's room.
  const std::string_view stored(l.text, n->length - CDTABLELABEL_LABEL);
  l.length = (WORD)qxtext::CutBytes(stored.substr(0, qxtext::BytesBeforeNul(stored)), CDTABLELABEL_LABEL_SIZE - 1);
  return l;
}

bool isTabLabel(const record_storage* n) {
  return n != nullptr && n->signature == SIG_CDTABLELABEL && (u16(n, CDTABLELABEL_FLAGS) & kTabLabel);
}

/* The tab label of a row: the first label among the records of its first
 * cell at its own level (a label without the tab flag gives way to a
 * flagged one right after it). */
Label rowLabel(xmlproperties_info* r, record_storage* start) {
  // Nested tables are jumped over by moving n to their end record, so a label inside one is never
  // taken for this row's. An unmatched table begin ends the search, as does the next cell or the
  // end of this table.
  for (record_storage* n = next(start); n != nullptr; n = next(n)) {
    ++r->records_searched;
    if (XMLIsTableBegin(n)) {
      n = MatchingTableEnd(r, n);
      if (n == nullptr) break;
    } else if (XMLIsTableEnd(n) || XMLIsTableCell(n)) {
      break;
    } else {
      if (n->signature != SIG_CDTABLELABEL) continue;
      // Looks one record ahead only. The first label record settles the answer: when neither it
      // nor its direct successor is flagged, the row has no label, even if a flagged one follows
      // later in the cell.
      if (!isTabLabel(n) && isTabLabel(next(n))) n = next(n);
      return isTabLabel(n) ? labelOf(n) : Label{};
    }
  }
  return {};
}

bool pseudo(const xmlproperties_info* r) { return (r->flags_f & kPseudoJavaScript) != 0; }
bool expandAll(const xmlproperties_info* r) { return (r->flags_f & kExpandAll) != 0; }
bool pageLinks(const xmlproperties_info* r) { return (r->flags_e & XMLE_PAGE_LINKS) != 0; }

const char* colourOption(const xmlproperties_info* r, int which, const char* fallback) {
  return r->tab_colors[which] != nullptr && r->tab_colors[which][0] != '\0' ? r->tab_colors[which] : fallback;
}

/* The enclosing cell's background of the table's level, for the header
 * rows. */
const char* enclosingBackground(const xmlproperties_info* r, WORD level, const char* fallback) {
  // writeCellColour stores a cell's plain colour one level below the cell's own, so the entry at a
  // table's level belongs to the cell around that table. It is empty when that cell had no plain
  // colour, for example a gradient. Level 0 has no enclosing cell and takes the fallback.
  return level > 0 && r->cell_background[level][0] != '\0' ? r->cell_background[level] : fallback;
}

/* The label font of the header rows: the table's data extension, or the
 * built-in span. */
void openLabelFont(xmlproperties_info* r, TableWriter& w, const char* builtIn) {
  record_storage* extension = r->table_extension_record;
  // The font is read at byte 48, so 52 bytes must be present; the colour at byte 56 is passed only
  // when the record reaches 62. A 56-byte extension therefore gives a font without a colour.
  // closeLabelFont repeats the 52-byte test and must stay in step with it.
  if (extension != nullptr && extension->data != nullptr && extension->length >= 52) {
    const BYTE* data = reinterpret_cast<const BYTE*>(extension->data);
    const BYTE* colour = extension->length >= 62 ? data + 56 : nullptr;
    if (w.status == NOERROR) w.status = CalculateXMLFontString(data + 48, colour, nullptr, r, 0, 0, 0, 0, 0);
    return;
  }
  w.put(builtIn);
}

void closeLabelFont(xmlproperties_info* r, TableWriter& w) {
  record_storage* extension = r->table_extension_record;
  if (extension != nullptr && extension->data != nullptr && extension->length >= 52) {
    // With an extension the span is closed through the markup stack, while the built-in span was
    // written as plain text and is closed the same way. Mixing the two would unbalance the stack
    // or the markup.
    PopXMLStack(r, 0, "</span>", 1, 1, 0, 0, 0);
  } else {
    w.put("</span>");
  }
}

/* The label, BlankTabLabel=, or the note that the row has none. */
void writeLabel(xmlproperties_info* r, TableWriter& w, const Label& label) {
  if (label.found()) {
    w.label(label.text, label.length);
    return;
  }
  char value[QX_PROPERTY_VALUE_MAX + 1];
  // The value is written as it stands in the options, unlike a stored label, which goes through
  // the writer's text translation.
  if (r->option_copy != nullptr && ExtractProperty(r->option_copy, "BlankTabLabel=", value)) {
    w.put(value);
    return;
  }
  w.fmt("&lt;No%stab%slabel&gt;", r->nbsp, r->nbsp);
}

void labelWidth(xmlproperties_info* r, TableWriter& w, const Label& label) {
  if (!(r->flags_a & XMLA_STANDARD_FONT_TAGS)) return;
  if (label.found()) {
    // Integer arithmetic, a quarter of the byte length rounded up plus 15: a label of 10 bytes
    // gives 13 / 4 + 15 = 18%, an empty one 15%.
    w.fmt(" width='%d%%'", (label.length + 3) / 4 + 15);
  } else {
    w.put(" width='10%'");
  }
}

// ProcessXMLTabStrip files its label count under the level of the record before the table, one
// less than the level the table's rows run at. Rows at level 2 thus read the count at index 1.
WORD pretableLevel(WORD level) { return level > 0 ? (WORD)(level - 1) : 0; }

STATUS tabHeaderRow(xmlproperties_info* r, TableWriter& w, record_storage* start, record_storage* d) {
  const WORD L = tableLevelIndex(r);
  // These rows and the tab strip take turns: under kExpandAll the rows show and the strip is
  // hidden, otherwise the rows start hidden.
  w.fmt("<tr class='RTTabTR' style='padding-top:4px;%s'><td ",
        pseudo(r) ? (expandAll(r) ? "display:block;" : "display:none;") : "");
  w.put("width='100%' ");
  w.put("style='border: none; ");
  if (pageLinks(r)) {
    // No bgcolor in XHTML: the background goes into the cell's style.
    w.fmt("background:%s;' >", enclosingBackground(r, L, "rgb(255,255,255)"));
  } else {
    w.put("' ");
    w.fmt("bgcolor='%s'>", enclosingBackground(r, L, "#ffffff"));
  }
  // The indent grows with nesting: 7px at level 1, 12px at level 2.
  w.fmt("<div style='margin-left: %dpx; position: relative; margin-top: 2px; '><table ", L * 5 + 2);
  w.fmt("style=\"padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;border-bottom: "
        "none; border-left: 1px solid #000000; border-right: 1px solid #000000; border-top: 1px solid #000000;%s\"",
        (r->css3 & 0x4) ? (r->paragraph_rtl ? "box-shadow:-1px 0px 1px #888888;" : "box-shadow:1px 0px 1px #888888;")
                        : "");
  // The null style text makes this write at most a bgcolor attribute and leaves the stored
  // enclosing-cell background alone, so the header row does not disturb what nested tables read.
  writeCellColour(r, w, d, cellColourRecord(r, d), readCell(d), nullptr);
  const Label label = rowLabel(r, start);
  labelWidth(r, w, label);
  w.put("><tr><td>");
  openLabelFont(r, w, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">");
  w.put("<font color=\"#000000\" size=\"4\">&#x2302;</font>");
  writeLabel(r, w, label);
  w.put(r->nbsp);
  closeLabelFont(r, w);
  w.put("</td></tr></table></div></td></tr>");
  return w.status;
}

STATUS captionHeaderRow(xmlproperties_info* r, TableWriter& w, record_storage* start, record_storage* d) {
  const WORD L = tableLevelIndex(r);
  const int T = r->table_number[L];
  // The record counts rows from 0, the ids and script arguments from 1;
  // WriteXMLTabbedRowAttributes adds the same 1, which keeps header and content row numbers
  // paired.
  const int row = u8(start, CDTABLECELL_ROW) + 1;
  w.fmt("<tr class='RTCapTblH' id='ctblh%d_%d' style='vertical-align:top;'><td><table "
        "style=\"border:1px solid #000000;width:100%%;",
        T, row);
  if (pageLinks(r)) {
    w.fmt("background:%s;\" ", enclosingBackground(r, L, "rgb(255,255,255)"));
  } else {
    w.put("\" ");
    w.fmt("bgcolor='%s' ", enclosingBackground(r, L, "#ffffff"));
  }
  const int count = r->tab_label_count[pretableLevel(L)];
  if (r->flags_e & kCaptionTablesCSS) {
    if (pseudo(r)) {
      // In this mode the call's three arguments travel in the class name in place of an onclick
      // attribute, in the same order: count, table, row.
      w.fmt("><tr class=\"switchCaption_%d_%d_%d\"><td style='width:95%%'", count, T, row);
    } else {
      w.fmt("><tr onclick=\"switchCaption(%d,%d,%d)\"><td style='width:95%%'", count, T, row);
    }
  } else {
    w.put("><tr><td style='width:95%'");
  }
  writeCellColour(r, w, d, cellColourRecord(r, d), readCell(d), nullptr);
  const Label label = rowLabel(r, start);
  labelWidth(r, w, label);
  w.put(">");
  openLabelFont(r, w, "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">");
  writeLabel(r, w, label);
  closeLabelFont(r, w);
  w.fmt("</td><td style=\"width:5%%;background:#f0f0f0;border-right:1px solid #000000;border-bottom:1px solid "
        "#000000;\">%s</td></tr></table></td></tr>",
        r->nbsp);
  return w.status;
}

}  // namespace

int XMLCurrentTableIsTabbed(xmlproperties_info* r) {
  if (r == nullptr) return 0;
  return r->table_tabbed[tableLevelIndex(r)] != 0;
}

// Runs before the table itself is entered, so it looks one level ahead for the tabbed and caption
// marks. A caption table gets no strip, but its labels are still counted here because
// captionHeaderRow needs the total.
STATUS ProcessXMLTabStrip(xmlproperties_info* r, record_storage* pretable, WORD level) {
  if (r == nullptr || pretable == nullptr) return NOERROR;
  const WORD L = level < XML_TABLE_LEVELS ? level : XML_TABLE_LEVELS - 1;
  const WORD upcoming = L + 1 < XML_TABLE_LEVELS ? L + 1 : XML_TABLE_LEVELS - 1;
  const bool tabbed = r->table_tabbed[upcoming] && (r->flags_b & XMLB_TABBED_TABLES_CSS);
  const bool caption = r->table_caption[upcoming] && (r->flags_e & kCaptionTablesCSS);
  if (!tabbed && !caption) return NOERROR;
  // The table has not been numbered yet, so its number is predicted as the next one. The row ids
  // use table_number, and the links only work while both agree.
  const int T = r->table_counter + 1;
  TableWriter w(r);
  if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
  if (tabbed)
    w.fmt("<div id=\"ttbl%d\"></div><ul class=\"RTTabUL\" %sid=\"tabnav\">", T,
          pseudo(r) && expandAll(r) ? "style='display:none;' " : "");

  // The labels of the table's own level, nested tables passed over.
  record_storage* begin = next(pretable);
  while (begin != nullptr && !XMLIsTableBegin(begin)) begin = next(begin);
  // Visits the flagged labels in all cells of this table, stopping at its end record. It does
  // nothing when no table begin was found, which leaves the count at 0.
  auto forEachLabel = [&](auto&& action) {
    if (begin == nullptr) return;
    for (record_storage* n = next(begin); n != nullptr; n = next(n)) {
      ++r->records_searched;
      if (XMLIsTableBegin(n)) {
        n = MatchingTableEnd(r, n);
        if (n == nullptr) return;
      } else if (XMLIsTableEnd(n)) {
        return;
      } else if (isTabLabel(n)) {
        action(n);
      }
    }
  };
  WORD count = 0;
  // Counting needs a pass of its own: each tab's switchTab arguments include the total, which must
  // be known before the first tab is written.
  forEachLabel([&](record_storage*) { ++count; });
  r->tab_label_count[L] = count;
  r->tab_label_index[L] = 0;
  forEachLabel([&](record_storage* n) {
    const int i = ++r->tab_label_index[L];
    // For a caption table the second pass only advances the index and writes nothing.
    if (!tabbed) return;
    if (pseudo(r)) {
      w.fmt("<li id=\"tab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' class=\"switchTab_%d_%d_%d\" ", i, T, T, i, count, T,
            i);
    } else {
      w.fmt("<li id=\"tab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' onClick=\"switchTab(%d, %d, %d)\" ", i, T, T, i,
            count, T, i);
    }
    // The first tab gets the selected colours, matching row 0, the one content row that starts
    // visible.
    if (i == 1) {
      w.fmt("%cstyle=\"color:%s;background:%s\">", '\n', colourOption(r, 5, "#000000"),
            colourOption(r, 4, "#f7f7f7"));
    } else {
      w.fmt("%cstyle=\"color:%s;background:%s;\">", '\n', colourOption(r, 3, "#0e0e0e"),
            colourOption(r, 2, "#e0e0e0"));
    }
    const Label label = labelOf(n);
    if (label.found()) w.label(label.text, label.length);
    w.fmt("</a></li>%c", '\n');
  });
  if (tabbed) w.put("</ul>");
  return w.status;
}

STATUS WriteXMLTableHeaderRow(xmlproperties_info* r, TableWriter& w, record_storage* start, record_storage* d) {
  const WORD L = tableLevelIndex(r);
  const bool tabbedCSS = (r->flags_b & XMLB_TABBED_TABLES_CSS) != 0;
  // With tabbed-table CSS the strip carries the labels, so tab header rows are added only in
  // pseudo mode. A tabbed table that fails this test can still get a caption header below.
  if (r->table_tabbed[L] && (((r->flags_e & kQuillonexTabs) && !tabbedCSS) || pseudo(r)))
    return tabHeaderRow(r, w, start, d);
  if (r->table_caption[L]) return captionHeaderRow(r, w, start, d);
  return w.status;
}

// Continues the row tag that rowStart has opened and leaves its closing bracket to the caller. The
// style attribute stays open across the optional minimum height and is closed at the end.
STATUS WriteXMLTabbedRowAttributes(xmlproperties_info* r, TableWriter& w, record_storage* start, record_storage*,
                                   const char* verticalAlign, WORD minimumHeight) {
  const WORD L = tableLevelIndex(r);
  const int T = r->table_number[L];
  const int row = u8(start, CDTABLECELL_ROW);
  if (r->table_tabbed[L] && (r->flags_b & XMLB_TABBED_TABLES_CSS)) {
    const Label label = rowLabel(r, start);
    if (label.found()) {
      w.put(" title=\"");
      w.label(label.text, label.length);
      w.put("\"");
    }
    // Rows after the first start hidden unless everything is expanded; for table 3 the second row
    // gets the id ttbl3row2.
    w.fmt(" id='ttbl%drow%d' style=\"display:%s;vertical-align:%s;", T, row + 1,
          expandAll(r) || row == 0 ? "block" : "none", verticalAlign);
  } else {
    // Without the caption CSS flag no switching handler is written in the header rows, so every
    // row must start visible.
    w.fmt(" id='ctbl%drow%d' style=\"display:%s;vertical-align:%s;", T, row + 1,
          expandAll(r) || !(r->flags_e & kCaptionTablesCSS) || row == 0 ? "block" : "none", verticalAlign);
  }
  if (minimumHeight != 0) w.fmt("min-height:%upx;", (unsigned)minimumHeight);
  w.put("\"");
  return w.status;
}
