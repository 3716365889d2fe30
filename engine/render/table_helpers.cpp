/*
 * Tests and searches over the record chain that the table walker and the
 * stream walker use to move between the cells of one table (xmltable.h).
 */
#include "engine/render/xml_blocks.h"
#include "engine/render/xmltable.h"
#include "engine/render/xmlwalk.h"
#include "engine/render/xmlparagraph.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace xmlblocks;

/* Per begin record: its end and its first paragraph reference. The record's
 * number and signature are kept to tell a node of another chain that took
 * the same address.
 *
 * The entries are found by the begin's address in a table of a power of
 * two of slots, at most half of them taken (the next free slot after the
 * address's own): most walks meet a table or two, and one block holds them. */
struct xmltable_index {
  struct Entry {
    const record_storage* begin = nullptr;  /* NULL: a free slot */
    record_storage* end = nullptr;
    record_storage* reference = nullptr;
    DWORD number = 0;
    WORD signature = 0;
  };
  std::vector<Entry> slots;
  size_t taken = 0;
  DWORD passes = 0;

  /* The entry of begin, or NULL. */
  Entry* find(const record_storage* begin) {
    if (slots.empty()) return nullptr;
    const size_t mask = slots.size() - 1;
    for (size_t i = home(begin, mask);; i = (i + 1) & mask) {
      if (slots[i].begin == begin) return &slots[i];
      if (slots[i].begin == nullptr) return nullptr;
    }
  }
  /* The entry of begin, made (empty) when it has none. */
  Entry& entryFor(const record_storage* begin) {
    if (Entry* e = find(begin)) return *e;
    if (2 * (taken + 1) > slots.size()) grow();
    Entry& e = freeSlot(begin);
    e.begin = begin;
    ++taken;
    return e;
  }

 private:
  static size_t home(const record_storage* begin, size_t mask) {
    // Nodes lie close together: the multiply spreads their addresses.
    return (size_t)(((uint64_t)(uintptr_t)begin * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  Entry& freeSlot(const record_storage* begin) {
    const size_t mask = slots.size() - 1;
    size_t i = home(begin, mask);
    while (slots[i].begin != nullptr) i = (i + 1) & mask;
    return slots[i];
  }
  void grow() {
    std::vector<Entry> old(slots.empty() ? 8 : 2 * slots.size());
    old.swap(slots);
    for (const Entry& e : old)
      if (e.begin != nullptr) freeSlot(e.begin) = e;
  }
};

namespace {

/* One pass from begin to the chain's end: every begin met gets its end (the
 * end that closes the innermost open table) and its first reference (the
 * first met while it is open). The begins still open at the chain's end
 * have none. */
void fillIndex(xmlproperties_info* r, xmltable_index& index, record_storage* begin) {
  ++index.passes;
  // The begins still open, by address: an entry moves when the table grows.
  std::vector<const record_storage*> open;
  size_t withoutReference = 0;  // open[withoutReference..] have no reference yet
  for (record_storage* n = begin; n != nullptr; n = next(n)) {
    ++r->records_searched;
    if (XMLIsTableBegin(n)) {
      xmltable_index::Entry& e = index.entryFor(n);
      e = xmltable_index::Entry{n, nullptr, nullptr, (DWORD)n->record_number, (WORD)n->signature};
      open.push_back(n);
    } else if (XMLIsTableEnd(n)) {
      if (open.empty()) continue;
      index.find(open.back())->end = n;
      open.pop_back();
      withoutReference = std::min(withoutReference, open.size());
    } else if (n->signature == SIG_CDPABREFERENCE) {
      for (size_t i = withoutReference; i < open.size(); ++i) index.find(open[i])->reference = n;
      withoutReference = open.size();
    }
  }
}

const xmltable_index::Entry* indexEntry(xmlproperties_info* r, record_storage* begin) {
  if (r->table_index == nullptr) r->table_index = new xmltable_index;
  xmltable_index& index = *r->table_index;
  const xmltable_index::Entry* found = index.find(begin);
  if (found == nullptr || found->number != begin->record_number || found->signature != begin->signature) {
    fillIndex(r, index, begin);
    found = index.find(begin);
  }
  return found;
}

/* The first end after from that the begins and ends after it do not
 * match, counted record by record. */
record_storage* countedEnd(record_storage* from) {
  int depth = 0;
  for (record_storage* n = next(from); n != nullptr; n = next(n)) {
    if (XMLIsTableBegin(n)) {
      ++depth;
    } else if (XMLIsTableEnd(n)) {
      if (depth == 0) return n;
      --depth;
    }
  }
  return nullptr;
}

}  // namespace

record_storage* MatchingTableEnd(xmlproperties_info* r, record_storage* begin) {
  if (!XMLIsTableBegin(begin)) return nullptr;
  return r != nullptr ? indexEntry(r, begin)->end : countedEnd(begin);
}

record_storage* FirstReferenceInTable(xmlproperties_info* r, record_storage* begin) {
  if (!XMLIsTableBegin(begin)) return nullptr;
  if (r != nullptr) return indexEntry(r, begin)->reference;
  record_storage* end = MatchingTableEnd(nullptr, begin);
  for (record_storage* n = next(begin); n != nullptr && n != end; n = next(n))
    if (n->signature == SIG_CDPABREFERENCE) return n;
  return nullptr;
}

void ReleaseXMLTableIndex(xmlproperties_info* r) {
  if (r == nullptr) return;
  delete r->table_index;
  r->table_index = nullptr;
  r->look_back_begin = r->look_back_idname = r->look_back_border = r->look_back_stop = nullptr;
}

DWORD XMLTableIndexPasses(const xmlproperties_info* r) {
  return r != nullptr && r->table_index != nullptr ? r->table_index->passes : 0;
}

void XMLCellBorderWidths(const record_storage* cell, int w[4]) {
  if (u8(cell, CDTABLECELL_FLAGS) & 0x02) {
    const WORD v = u16(cell, CDTABLECELL_V42BORDER);
    w[0] = v & 0xF;
    w[1] = (v >> 4) & 0xF;
    w[2] = (v >> 8) & 0xF;
    w[3] = (v >> 12) & 0xF;
  } else {
    const BYTE b = u8(cell, CDTABLECELL_BORDER);
    w[0] = b & 0x3;
    w[1] = (b >> 2) & 0x3;
    w[2] = (b >> 4) & 0x3;
    w[3] = (b >> 6) & 0x3;
  }
}

namespace {

BYTE row(const record_storage* c) { return u8(c, CDTABLECELL_ROW); }
BYTE column(const record_storage* c) { return u8(c, CDTABLECELL_COLUMN); }
BYTE flags(const record_storage* c) { return u8(c, CDTABLECELL_FLAGS); }
/* Spans of 0 (older records) count as 1. */
int rowSpan(const record_storage* c) { return u8(c, CDTABLECELL_ROWSPAN) > 1 ? u8(c, CDTABLECELL_ROWSPAN) : 1; }
int columnSpan(const record_storage* c) { return u8(c, CDTABLECELL_COLSPAN) > 1 ? u8(c, CDTABLECELL_COLSPAN) : 1; }
bool spans(const record_storage* c) { return rowSpan(c) > 1 || columnSpan(c) > 1; }
/* The span of anchor starts at the position of cell. */
bool spanStartsAt(const record_storage* anchor, const record_storage* cell) {
  return row(anchor) - rowSpan(anchor) + 1 == row(cell) && column(anchor) - columnSpan(anchor) + 1 == column(cell);
}

DWORD u32(const record_storage* n, DWORD offset) {
  if (n == nullptr || n->data == nullptr || n->length < offset + 4) return 0;
  return qxbytes::getU32(n->data, offset);
}

/* A span's anchor lies at most 255 rows below its top-left cell. */
const int kRowsToAnchor = 256;

}  // namespace

record_storage* FindNextTableCell(xmlproperties_info* r, record_storage* cell) {
  if (!XMLIsTableCell(cell)) return nullptr;
  for (record_storage* n = next(cell); n != nullptr; n = next(n)) {
    if (r != nullptr) ++r->records_searched;
    if (XMLIsTableBegin(n)) {
      n = MatchingTableEnd(r, n);
      if (n == nullptr) return nullptr;
    } else if (XMLIsTableEnd(n) || XMLIsTableCell(n)) {
      return n;
    }
  }
  return nullptr;
}

record_storage* FindPreviousTableCell(xmlproperties_info*, record_storage* node, int acceptEnd) {
  if (!XMLIsTableCell(node) && !(acceptEnd && XMLIsTableEnd(node))) return nullptr;
  int depth = 0;
  for (record_storage* n = previous(node); n != nullptr; n = previous(n)) {
    if (XMLIsTableEnd(n)) {
      ++depth;
    } else if (XMLIsTableBegin(n)) {
      if (depth == 0) return n;
      --depth;
    } else if (depth == 0 && XMLIsTableCell(n)) {
      return n;
    }
  }
  return nullptr;
}

record_storage* FindEndOfTable(xmlproperties_info* r, record_storage* cell) {
  for (record_storage* n = FindNextTableCell(r, cell); n != nullptr; n = FindNextTableCell(r, n))
    if (XMLIsTableEnd(n)) return n;
  return nullptr;
}

record_storage* FindDisplayedTableCell(xmlproperties_info* r, record_storage* cell) {
  if (!XMLIsTableCell(cell)) return nullptr;
  if ((flags(cell) & 0x0C) == 0) return cell;
  int rows = 0;
  for (record_storage* n = FindNextTableCell(r, cell); XMLIsTableCell(n); n = FindNextTableCell(r, n)) {
    if (spans(n) && spanStartsAt(n, cell)) return n;
    if (column(n) == 0 && ++rows > kRowsToAnchor) break;
    // Every cell of this column down to the anchor of a span starting here
    // is covered: an uncovered one in a later row means no such span, so a
    // covered cell inside another span need not look 256 rows ahead.
    if (rows > 0 && column(n) == column(cell) && (flags(n) & 0x0C) == 0) break;
  }
  return nullptr;
}

int CellStartsSpan(xmlproperties_info*, record_storage* cell, record_storage* candidate) {
  if (!XMLIsTableCell(cell) || !XMLIsTableCell(candidate)) return 0;
  if (candidate == cell && !spans(cell)) return 1;
  return spans(candidate) && spanStartsAt(candidate, cell) ? 1 : 0;
}

int CellStartsRow(xmlproperties_info* r, record_storage* cell) {
  if (!XMLIsTableCell(cell)) return 0;
  if (column(cell) == 0) return 1;
  for (record_storage* p = FindPreviousTableCell(r, cell, 0); p != nullptr; p = FindPreviousTableCell(r, p, 0)) {
    if (!XMLIsTableCell(p) || row(p) != row(cell)) return 1;
    if (rowSpan(p) > 1 && column(p) + columnSpan(p) - 1 < column(cell)) continue;
    // Asked last: finding a covered cell's displayed cell scans on.
    auto placeholder = [&] { return (flags(p) & 0x08) && FindDisplayedTableCell(r, p) == nullptr; };
    if ((!(flags(p) & 0x04) && rowSpan(p) == 1 && !placeholder()) ||
        (column(p) != 0 && columnSpan(p) > 1 && rowSpan(p) < 2))
      return 0;
  }
  return 1;
}

int AllRowCellsInvisible(xmlproperties_info* r, record_storage* cell) {
  if (!XMLIsTableCell(cell) || column(cell) != 0 || (flags(cell) & 0x0C) == 0) return 0;
  record_storage* candidate = (flags(cell) & 0x0C) == 0x04 ? cell : nullptr;
  for (record_storage* n = FindNextTableCell(r, cell); n != nullptr; n = FindNextTableCell(r, n)) {
    if (!XMLIsTableCell(n)) return 0;
    if (row(n) != row(cell)) return 1;
    // A cell that nothing covers is rendered in the row.
    if ((flags(n) & 0x0C) == 0 && !spans(n)) return 0;
    if ((flags(n) & 0x0C) == 0x04 && candidate == nullptr) candidate = n;
    if (spans(n) && (candidate == nullptr || spanStartsAt(n, candidate))) return 0;
    if (columnSpan(n) >= 2) candidate = nullptr;
  }
  return 0;
}

int AllColumnsFixedInPretable(const record_storage* pretable) {
  if (pretable == nullptr || pretable->signature != SIG_CDPRETABLEBEGIN) return 0;
  const int columns = u8(pretable, CDPRETABLEBEGIN_COLUMNS);
  const DWORD first = u32(pretable, CDPRETABLEBEGIN_SIZING1);
  const DWORD second = u32(pretable, CDPRETABLEBEGIN_SIZING2);
  for (int c = 0; c < columns && c < 64; ++c) {
    const DWORD bit = c < 32 ? first & (1u << c) : second & (1u << (c - 32));
    if (bit == 0) return 0;
  }
  return 1;
}

DWORD XMLCellHeaderFlagsOf(const record_storage* n) {
  if (n == nullptr || n->signature != SIG_CDTABLECELL_DATAFLAGS ||
      u16(n, CDDATAFLAGS_ELEMTYPE) != CDDATAFLAGS_ELEMTYPE_TABLECELL)
    return 0;
  const WORD count = u16(n, CDDATAFLAGS_COUNT);
  for (WORD i = 0; i < count && CDDATAFLAGS_FLAGS + 4u * i + 4 <= n->length; ++i) {
    const DWORD value = u32(n, CDDATAFLAGS_FLAGS + 4u * i);
    if (value & 0x3) return value;
  }
  return 0;
}

DWORD CellIsHeader(xmlproperties_info* r, record_storage* afterCell) {
  // A nested table's flags are its own cells': the step passes it whole.
  for (record_storage* n = XMLCellRecordFrom(r, afterCell); n != nullptr; n = XMLCellRecordFrom(r, next(n))) {
    const DWORD flags = XMLCellHeaderFlagsOf(n);
    if (flags != 0) return flags;
  }
  return 0;
}

int TableAllHidden(xmlproperties_info* r, record_storage** current) {
  if (r == nullptr || current == nullptr || !(r->flags_b & XMLB_RESPECT_HIDDEN)) return 0;
  record_storage* begin = *current;
  if (begin == nullptr) return 0;
  // The table's paragraphs, nested tables' too, from the first reference
  // to the table's end: a table nested in another is not read again.
  const bool indexed = XMLIsTableBegin(begin);
  record_storage* end = indexed ? MatchingTableEnd(r, begin) : countedEnd(begin);
  record_storage* first = indexed ? FirstReferenceInTable(r, begin) : next(begin);
  for (record_storage* n = first; n != nullptr && n != end; n = next(n)) {
    ++r->records_searched;
    if (n->signature == SIG_CDPABREFERENCE) {
      const WORD id = ConvertPABIDToMapping(r, u16(n, CDPABREFERENCE_PABID));
      if (PABIDIsHidden(r, id)) continue;
      for (WORD i = r->referenced_pabdef_count; i >= 1; --i) {
        record_storage* d = ReferencedPabdef(r, i);
        if (d == nullptr || d->record_number > begin->record_number) continue;
        if (ConvertPABIDToMapping(r, u16(d, CDPABDEFINITION_PABID)) != id) continue;
        r->current_pabdef_index = i;
        break;
      }
      return 0;
    }
  }
  *current = end != nullptr ? next(end) : nullptr;
  return 1;
}

namespace {

/* The definition of the cell's first paragraph. */
record_storage* firstParagraphDefinition(xmlproperties_info* r, record_storage* cell) {
  for (record_storage* n = next(cell); n != nullptr; n = next(n)) {
    if (n->signature == SIG_CDPABDEFINITION) return n;
    if (n->signature != SIG_CDPABREFERENCE) continue;
    const WORD id = ConvertPABIDToMapping(r, u16(n, CDPABREFERENCE_PABID));
    for (WORD i = r->referenced_pabdef_count; i >= 1; --i) {
      record_storage* d = ReferencedPabdef(r, i);
      if (d != nullptr && d->record_number < n->record_number &&
          ConvertPABIDToMapping(r, u16(d, CDPABDEFINITION_PABID)) == id)
        return d;
    }
    // Not among the referenced definitions: the nearest one before it.
    for (record_storage* d = previous(n); d != nullptr; d = previous(d))
      if (d->signature == SIG_CDPABDEFINITION && ConvertPABIDToMapping(r, u16(d, CDPABDEFINITION_PABID)) == id)
        return d;
    return nullptr;
  }
  return nullptr;
}

}  // namespace

int FirstTablecellParagraphUseless(xmlproperties_info* r, record_storage* cell) {
  if (r == nullptr || !XMLIsTableCell(cell)) return 0;
  const record_storage* d = firstParagraphDefinition(r, cell);
  if (d == nullptr) return 1;
  if (u16(d, CDPABDEFINITION_JUSTIFY) != 0) return 0;
  const WORD f = pabFlags(d);
  const WORD f2 = pabFlags2(d);
  if ((f & 0x1400) != 0 || (f2 & 0x0400) == 0) return 0;
  if ((f2 & 0x0004) && u16(d, CDPABDEFINITION_LEFTOFFSET) <= 20) return 1;
  if (f2 & 0x0100) return 1;
  return (f2 & 0x0008) && u16(d, CDPABDEFINITION_LEFTPERCENT) == 0 ? 1 : 0;
}
