/*
 * What the cell step and the tabbed-table markup share: a writer at the
 * write position that remembers its first failure, the fields of a cell
 * record, the look at the records of one cell, and the closes of table
 * tags. Internal to the renderer.
 */
#pragma once

#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "engine/render/xmlproperties.h"
#include "engine/render/xmltablecells.h"
#include "platform/cdrecords.h"

struct record_storage;

namespace xmltablemarkup {

/* Cell flags (byte 11). */
constexpr BYTE kHasColour = 0x01;
constexpr BYTE kV42Borders = 0x02;
constexpr BYTE kCoveredHorizontally = 0x04;
constexpr BYTE kCoveredVertically = 0x08;
constexpr BYTE kGradient = 0x10;
constexpr BYTE kVerticallyCentred = 0x20;
constexpr BYTE kGradientLeftToRight = 0x40;
constexpr BYTE kBottomAligned = 0x80;

/* Option bits read here. */
constexpr DWORD kFillEmptyCells = 0x8;       /* flag word C */
constexpr DWORD kAutoTagRows = 0x4;          /* flag word D */
constexpr DWORD kAutoTagCells = 0x8;         /* flag word D */
constexpr DWORD kSparseTable = 0x1;          /* flag word D */
constexpr DWORD kSparseKeepsWidth = 0x2000;  /* flag word D: SparseTable=Width */
constexpr DWORD kCaptionTablesCSS = 0x1;     /* flag word E */
constexpr DWORD kQuillonexTabs = 0x40;       /* flag word E */
constexpr DWORD kWebServer = 0x8000;         /* flag word E */
constexpr DWORD kPseudoJavaScript = 0x800;   /* flag word F */
constexpr DWORD kExpandAll = 0x1000;         /* flag word F */

/* Writes at the write position; after the first failure nothing more is
 * written and status keeps that failure.
 *
 * Between hold() and release() what is put is gathered and written in one
 * piece: a start tag goes out whole, not attribute by attribute. Only what
 * goes through the writer may be written while it holds; what is still
 * gathered when the writer ends goes out then. */
struct TableWriter {
  explicit TableWriter(xmlproperties_info* record) : r(record) {}
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;
  ~TableWriter() { release(); }
  /* Inline always (the cell step is too long for the compiler to choose
   * it): a literal's length is known where it is written. */
  __attribute__((always_inline)) bool put(const char* text) {
    return text == nullptr || putText(text, strlen(text));
  }
  /* The n bytes of text. */
  bool putText(const char* text, size_t n);
  /* The pieces one after the other, as fmt("%s%s...") would write them. */
  bool put(std::initializer_list<std::string_view> pieces);
  bool fmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /* The label text, translated and escaped as markup. */
  bool label(const char* text, WORD length);
  void hold() { holding = true; }
  /* Writes what was gathered and stops holding. false after a failure. */
  bool release();
  xmlproperties_info* r;
  STATUS status = NOERROR;

 private:
  /* Writes what was gathered; the writer keeps holding. */
  bool writeGathered();
  bool holding = false;
  size_t gatheredLength = 0;
  char gathered[512];
};

/* The style text of a cell's start tag, gathered before the tag's style
 * attribute is written. It holds what the style side buffer would: what
 * fits its room, NUL-ended, the rest of a piece cut off. */
struct StyleText {
  StyleText() { text[0] = '\0'; }
  StyleText(const StyleText&) = delete;
  StyleText& operator=(const StyleText&) = delete;
  bool empty() const { return length == 0; }
  std::string_view view() const { return {text, length}; }
  void add(const char* piece) { add(piece, strlen(piece)); }
  void add(const char* piece, size_t n) {
    const size_t fits = n < sizeof text - 1 - length ? n : sizeof text - 1 - length;
    memcpy(text + length, piece, fits);
    length += fits;
    text[length] = '\0';
  }
  /* The pieces one after the other, as add() would take them joined. */
  void add(std::initializer_list<std::string_view> pieces);
  /* After the text was written in place (NUL-ended, within the room): its
   * length again, with the spaces at its end dropped. */
  void measureTrimmed();
  char text[XML_SIDE_BUFFER_SIZE];
  size_t length = 0;
};

/* The fields of a cell record that the cell step reads. */
struct CellFacts {
  int row = 0, column = 0;
  WORD left = 0, right = 0, fraction = 0;
  BYTE flags = 0;
  int rowSpan = 1, columnSpan = 1;
  WORD colourIndex = 0;
  int borders[4] = {};  /* left, right, top, bottom */
};
CellFacts readCell(const record_storage* cell);

/* The table level index of the current table (0-8). */
WORD tableLevelIndex(const xmlproperties_info* record);
/* The cell-empty flag of the current table level. */
BYTE& cellEmpty(xmlproperties_info* record);

/* The first record of the signature among the records of the cell (after
 * it, at its own depth, up to the next cell or the table end). */
record_storage* findInCell(xmlproperties_info* record, record_storage* cell, WORD signature);
/* The CDTABLECELL_COLOR of the cell, or NULL. */
inline record_storage* cellColourRecord(xmlproperties_info* record, record_storage* cell) {
  return findInCell(record, cell, SIG_CDTABLECELL_COLOR);
}
/* A CDRESOURCE that names a cell's background image. */
bool isBackgroundResource(const record_storage* node);

/* The records of a cell that its start tag reads, found in one pass over
 * the cell's records: the first of each, as findInCell, CellIsHeader and
 * isBackgroundResource find them one by one. */
struct CellRecords {
  record_storage* idname = nullptr;      /* CDTABLECELL_IDNAME */
  record_storage* colour = nullptr;      /* CDTABLECELL_COLOR */
  record_storage* background = nullptr;  /* a background-image resource */
  DWORD headerFlags = 0;                 /* as CellIsHeader gives them */
};
CellRecords readCellRecords(xmlproperties_info* record, record_storage* cell);

/* Pops a cell or row tag, written, only when present, never across the
 * table. */
void popTableTag(xmlproperties_info* record, const char* tag);
/* Pops a section tag the same way, never across a cell either. */
void popSectionTag(xmlproperties_info* record, const char* tag);

/* The pre-table record of a cell's table (kept by the record chain). */
record_storage* pretableOf(const record_storage* cell);
record_storage* tableBeginOf(const record_storage* cell);

/* Twips as pixels, truncated. */
inline unsigned pixels(long twips) { return twips <= 0 ? 0u : (unsigned)((twips * 96) / 1440); }

/* The colour of the cell d (c its fields, colour its colour record or
 * NULL) written as attributes of the element whose start tag is open (the
 * palette index, the colour record, the table's colour styles). For the
 * cell's own start tag cellStyle is its style text: the CSS forms go there
 * and the enclosing-cell background of the next level is set; NULL for
 * another element. */
void writeCellColour(xmlproperties_info* record, TableWriter& w, record_storage* d, record_storage* colour,
                     const CellFacts& c, StyleText* cellStyle);

}  // namespace xmltablemarkup

/* ---- tabbed and caption tables (tabbed_tables.cpp) ---- */

/* The tab or caption header row of a row start, before the row's "<tr". */
STATUS WriteXMLTableHeaderRow(xmlproperties_info* record, xmltablemarkup::TableWriter& w, record_storage* start,
                              record_storage* displayed);
/* The rest of the "<tr" tag of a tabbed (TabbedTablesInCSS=) or caption
 * table row: title, id and display style. */
STATUS WriteXMLTabbedRowAttributes(xmlproperties_info* record, xmltablemarkup::TableWriter& w, record_storage* start,
                                   record_storage* displayed, const char* verticalAlign, WORD minimumHeight);
