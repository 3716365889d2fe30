/*
 * A table row appended as a copy of another (action 2355) or replayed by a
 * row sort (2396): a row with merged or spanning cells is refused; a new
 * row built from the column settings keeps each cell's first paragraph
 * break, reference and text run, puts the column's text, font, colours,
 * alignment, row height, labels, background image and HTML attributes into
 * it, and leaves out everything else of the copied row.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/colors.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/resources.h"
#include "engine/records/append_internal.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU8;

namespace {

// Bits of the cell's CDTABLECELL_FLAGS byte. The writers below OR them in, so the bits the source
// cell brings stay set.
constexpr BYTE kCellColored = 0x01;
constexpr BYTE kCellCoveredFromAbove = 0x08;
constexpr BYTE kCellCentred = 0x20;
constexpr BYTE kCellBottom = 0x80;
constexpr WORD kLabelTab = 2;
constexpr WORD kLabelRowName = 1;
// Where the strings start: six length words from offset 4 reach offset 16, and the ten bytes after
// them stay zero.
constexpr DWORD kCellIdNameFixed = 26;
constexpr WORD kColorFlagsNone = 0;
constexpr WORD kResourceTypeNamed = 3;
constexpr WORD kResourceClassImage = 19;

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }

/* The column's settings, or NULL. */
const char* columnSettings(const chunkprocess_info* p) {
  // A column past the session's array counts as one without settings: its cell record is copied
  // unchanged and its text run is written empty.
  const WORD c = p->current_column;
  return c < QX_TABLE_COLUMNS_MAX ? p->session->internal->table_column_text[c] : nullptr;
}

// found tells an absent setting from one present with an empty value; the returned string is empty
// for both. Null settings count as absent.
std::string property(const char* settings, const char* name, bool* found = nullptr) {
  char value[QX_PROPERTY_VALUE_MAX + 1] = {};
  const bool there = settings != nullptr && ExtractProperty(settings, name, value) != 0;
  if (found != nullptr) *found = there;
  return there ? std::string(value) : std::string();
}

// Records the error on the chunk, when there is one, as well as returning it, so a caller can end
// with "return refuse(p)".
STATUS refuse(chunkprocess_info* p) {
  if (p->chunk != nullptr) p->chunk->error = ENGERR_GENERAL;
  return ERR_GENERAL;
}

/* Steps 3 and 4: the cell record with the column's colour and alignment. */
STATUS writeCell(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  // Arms the three one-shot flags for this cell. AppendRowRecord clears each at the first
  // paragraph break, reference or text run it meets, which is how later ones of the same cell are
  // dropped.
  p->copy_paragraph = p->copy_reference = p->copy_text = 1;
  // Kept for the records that follow: a text run does not name its column, so writeCellText finds
  // its settings through this field.
  p->current_column = getU8(record, CDTABLECELL_COLUMN);
  const char* settings = columnSettings(p);
  if (settings == nullptr) return CopyCDUpdated(record, signature, length, &p->output);
  // The changes go into a copy; the source row's record stays as it is.
  std::vector<char> cell(record, record + length);
  bool found = false;
  std::string color = property(settings, "CellColor=", &found);
  if (found) {
    for (char& c : color) c = (char)toupper((unsigned char)c);
    WORD index = 0;
    DWORD rgb = 0;
    // A colour that does not parse leaves the source's background and flag alone. Only the palette
    // index fits here; writeCellText parses the setting again and writes the RGB value as a record
    // of its own.
    if (ParseColorString(color.c_str(), &index, &rgb) == NOERROR) {
      putU16(cell.data(), CDTABLECELL_BACKCOLOR, index);
      putU8(cell.data(), CDTABLECELL_FLAGS, (BYTE)(getU8(cell.data(), CDTABLECELL_FLAGS) | kCellColored));
    }
  }
  if (stristr(settings, "VertAlign=") != nullptr) {
    const std::string align = property(settings, "VertAlign=");
    BYTE flags = getU8(cell.data(), CDTABLECELL_FLAGS);
    // Six letters are compared, in either case; any other value leaves the alignment bits as the
    // source had them.
    if (strncasecmp(align.c_str(), "Center", 6) == 0) {
      flags |= kCellCentred;
    } else if (strncasecmp(align.c_str(), "Bottom", 6) == 0) {
      flags |= kCellBottom;
    }
    putU8(cell.data(), CDTABLECELL_FLAGS, flags);
  }
  return CopyCDUpdated(cell.data(), signature, length, &p->output);
}

/* The CDTABLECELL_IDNAME of the column's CellHTML settings. */
STATUS writeCellIdName(const char* settings, chunkprocess_info* p) {
  // The order of these names is the order of both the length words and the strings in the record,
  // so it cannot change on its own.
  static const char* const kNames[] = {"CellHTMLID=",    "CellHTMLClass=", "CellHTMLStyle=",
                                       "CellHTMLTitle=", "CellHTMLOther=", "CellHTMLName="};
  std::string texts[6];
  DWORD length = kCellIdNameFixed;
  for (int i = 0; i < 6; ++i) {
    texts[i] = property(settings, kNames[i]);
    length += (DWORD)texts[i].size();
  }
  // Records are written at an even size, while the length word keeps the exact one: strings of 5
  // bytes in all give length 31 and 32 bytes written, the last a zero.
  const DWORD written = (length + 1) & ~1u;
  // The record's lengths are 16-bit and one record must hold it.
  if (written > CD_RECORD_MAX) {
    AddInLogMessageText("%s: The HTML attributes of a table cell do not fit one record; the row is not appended",
                        ERR_GENERAL,
                        ProductLabel(p->session));
    return refuse(p);
  }
  std::vector<char> r(written, 0);
  putU16(r.data(), CD_SIGNATURE, SIG_CDTABLECELL_IDNAME);
  putU16(r.data(), CD_WORD_LENGTH, (WORD)length);
  DWORD at = kCellIdNameFixed;
  for (int i = 0; i < 6; ++i) {
    // An attribute that is not set gets length 0 and adds no bytes, so the strings that follow
    // close up.
    putU16(r.data(), 4 + 2 * i, (WORD)texts[i].size());
    memcpy(r.data() + at, texts[i].data(), texts[i].size());
    at += (DWORD)texts[i].size();
  }
  return CopyCDUpdated(r.data(), SIG_CDTABLECELL_IDNAME, written, &p->output);
}

/* Step 5: the cell's first text run, and the row and cell extras. */
STATUS writeCellText(const char* record, DWORD length, chunkprocess_info* p) {
  const char* settings = columnSettings(p);
  cdoutput_info* out = &p->output;
  if (settings == nullptr) {
    // An empty run in the source's font: the fixed part, with a length
    // word that says so.
    BYTE empty[CDTEXT_SIZE];
    memcpy(empty, record, CDTEXT_SIZE);
    putU16(empty, CD_WORD_LENGTH, CDTEXT_SIZE);
    return CopyCDUpdated(reinterpret_cast<const char*>(empty), SIG_CDTEXT, CDTEXT_SIZE, out);
  }
  _internal_SESS* s = p->session->internal;
  // The override lives in the session and outlasts a cell; without this reset, a cell with no font
  // of its own would take the colour of an earlier one.
  s->override_color = 0;
  s->override_color_flags = 0;
  BYTE header[CDTEXT_SIZE];
  memcpy(header, record, CDTEXT_SIZE);
  bool hasText = false, hasFont = false;
  const std::string text = property(settings, "Text=", &hasText);
  const std::string font = property(settings, "TextFont=", &hasFont);
  // TextFont= counts only beside Text=. If it is missing or does not parse, the run keeps the
  // source's font and no colour is set.
  if (hasText && hasFont &&
      ParseFontString(font.c_str(), nullptr, out->item, &p->font_spec[0], &p->font_mask[0]) == NOERROR) {
    DWORD rgb = 0;
    WORD flags = 0;
    ApplyFontOverride(header + CDTEXT_FONTID, &rgb, &flags, &p->font_spec[0], &p->font_mask[0]);
    s->override_color = rgb;
    s->override_color_flags = (SWORD)flags;
  }
  // Settings without Text= are themselves the cell's text: a column set to plain "Total" writes
  // Total.
  const std::string words = hasText ? text : std::string(settings);
  std::vector<char> run(CDTEXT_SIZE + words.size());
  memcpy(run.data(), header, CDTEXT_SIZE);
  memcpy(run.data() + CDTEXT_SIZE, words.data(), words.size());
  // The header still carries the source run's length; five new characters make it CDTEXT_SIZE + 5.
  putU16(run.data(), CD_WORD_LENGTH, (WORD)run.size());
  const DWORD rgb = s->override_color;
  STATUS st = NOERROR;
  // A coloured run is bracketed: begin, run, colour value, end, in that order. A colour of 0 means
  // no override, and the run is written alone.
  if (rgb != 0) st = GenerateCDBegin(SIG_CDTEXT, 0, out);
  if (st == NOERROR) st = CopyCDUpdated(run.data(), SIG_CDTEXT, (DWORD)run.size(), out);
  if (st == NOERROR && rgb != 0) st = GenerateCDColorValue((BYTE)SIG_CDCOLOR, rgb, (WORD)s->override_color_flags, out);
  if (st == NOERROR && rgb != 0) st = GenerateCDEnd(SIG_CDTEXT, 0, out);
  if (st != NOERROR) return st;
  (void)length;

  bool found = false;
  // Height and labels belong to the row, so they are written once, with column 0, and read from
  // that column's settings only.
  if (p->current_column == 0) {
    const std::string height = property(settings, "RowHeight=", &found);
    if (found) {
      BYTE r[4] = {};
      putU8(r, CD_SIGNATURE, (BYTE)SIG_CDTABLEROWHEIGHT);
      putU8(r, CD_BYTE_LENGTH, 4);
      // Inches to twips, 1440 to the inch: "0.5" gives 720. Zero, negative and unreadable heights,
      // and those too large for the 16-bit field (46 gives 66240), are written as 0.
      const double twips = atof(height.c_str()) * 1440.0;
      putU16(r, 2, (WORD)(twips > 0 && twips < 65536.0 ? twips : 0));
      st = CopyCDUpdated(reinterpret_cast<const char*>(r), SIG_CDTABLEROWHEIGHT, 4, out);
      if (st != NOERROR) return st;
    }
    const std::string label = property(settings, "TabLabel=", &found);
    if (found && (st = GenerateTabLabel(kLabelTab, label.c_str(), (WORD)std::min<size_t>(label.size(), 0xFFFF),
                                        out)) != NOERROR)
      return st;
    const std::string name = property(settings, "RowName=", &found);
    if (found && (st = GenerateTabLabel(kLabelRowName, name.c_str(), (WORD)std::min<size_t>(name.size(), 0xFFFF),
                                        out)) != NOERROR)
      return st;
  }
  const std::string image = property(settings, "BackgroundImage=", &found);
  if (found) {
    st = GenerateResource(kResourceTypeNamed, kResourceClassImage, image.c_str(), settings, 1, p, 0, 0, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
    if (st != NOERROR) return st;
  }
  std::string color = property(settings, "CellColor=", &found);
  if (found) {
    for (char& c : color) c = (char)toupper((unsigned char)c);
    WORD index = 0;
    DWORD rgb2 = 0;
    // The full RGB value beside the index writeCell stored. A value of 0 writes no record.
    if (ParseColorString(color.c_str(), &index, &rgb2) == NOERROR && rgb2 != 0) {
      st = GenerateCDColorValue((BYTE)SIG_CDTABLECELL_COLOR, rgb2, kColorFlagsNone, out);
      if (st != NOERROR) return st;
    }
  }
  // Finds any of the six CellHTML names, so a single attribute is enough for the record that holds
  // them all.
  if (stristr(settings, "CellHTML") != nullptr) return writeCellIdName(settings, p);
  return NOERROR;
}

/* 1 when a text run of the cell itself follows the current record. */
bool cellTextFollows(const chunkprocess_info* p) {
  // Depth of tables opened after the current record. Text inside them does not count, and an end
  // met at depth 0 closes the cell's own table, which ends the search.
  int nested = 0;
  for (const record_storage* n = p->current_record != nullptr ? p->current_record->next : nullptr; n != nullptr;
       n = n->next) {
    if (isTableBegin(n->signature)) ++nested;
    if (isTableEnd(n->signature) && nested-- == 0) return false;
    // The next cell at the same depth: this one had no text of its own.
    if (nested == 0 && isTableCell(n->signature)) return false;
    if (nested == 0 && n->signature == SIG_CDTEXT) return true;
  }
  return false;
}

/* Step 6: every new cell holds a text run; one the cell brings itself
 * keeps the cell's font. */
STATUS emptyRun(chunkprocess_info* p) {
  // The cell's own run will come through writeCellText later; an empty one here would give the
  // cell two.
  if (cellTextFollows(p)) return NOERROR;
  BYTE run[CDTEXT_SIZE];
  // Only the template's fixed part is taken, so signature and length are set anew for a run
  // without text.
  memcpy(run, RTItemTextTemplate(p->output.item), CDTEXT_SIZE);
  putU16(run, CD_SIGNATURE, SIG_CDTEXT);
  putU16(run, CD_WORD_LENGTH, CDTEXT_SIZE);
  return CopyCDUpdated(reinterpret_cast<const char*>(run), SIG_CDTEXT, CDTEXT_SIZE, &p->output);
}

}  // namespace

STATUS CheckRowCell(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (!isTableCell(signature)) return NOERROR;
  // Checked first, so that the flags and row span read below lie within the record.
  if (length < CDTABLECELL_SIZE) return refuse(p);
  if ((getU8(record, CDTABLECELL_FLAGS) & kCellCoveredFromAbove) || getU8(record, CDTABLECELL_ROWSPAN) > 1)
    return refuse(p);
  return NOERROR;
}

// Returns 0, with st untouched, when the reference is not its to write and the caller must copy
// it. Returns 1 when it wrote the column's paragraph definition and then the reference, with the
// outcome in st.
int WriteFirstRowReference(const char* record, WORD signature, DWORD length, chunkprocess_info* p, STATUS* st) {
  cdoutput_info* out = &p->output;
  const DWORD L = out->level;
  if (signature != SIG_CDPABREFERENCE || !out->in_table[L] || !out->cell_started[L] || out->row[L] != 0) return 0;
  const WORD column = out->column[L];
  if (column >= QX_WRITER_COLUMNS) return 0;
  const BYTE* slot = ColumnSlot(out, L, column);
  const WORD id = getU16(slot, CDPABDEFINITION_PABID);
  // The slot holds no usable definition for this column, so there is nothing to put before the
  // reference.
  if (getU16(slot, CD_SIGNATURE) != SIG_CDPABDEFINITION || id == 0) return 0;
  DWORD slotLength = getU16(slot, CD_WORD_LENGTH);
  // A stored length that stops short of the second flags word or exceeds the buffer is replaced by
  // the full slot size, which keeps the copy within definition.
  if (slotLength < CDPABDEFINITION_FLAGS2 + 2 || slotLength > QX_PABDEF_HOST_SIZE) slotLength = QX_PABDEF_HOST_SIZE;
  BYTE definition[QX_PABDEF_HOST_SIZE];
  memcpy(definition, slot, QX_PABDEF_HOST_SIZE);
  out->pending_pab = id;
  *st = CopyCDUpdated(reinterpret_cast<const char*>(definition), SIG_CDPABDEFINITION, slotLength, out);
  // Set again so that the reference is written with this id, whatever the definition's write left
  // in the field.
  out->pending_pab = id;
  if (*st == NOERROR) *st = CopyCDUpdated(record, signature, length, out);
  return 1;
}

STATUS AppendRowRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (isTableBegin(signature)) {
    ++p->nested_tables;
    return NOERROR;
  }
  if (isTableEnd(signature)) {
    --p->nested_tables;
    return NOERROR;
  }
  // Must come before the cell test: a cell of a nested table would otherwise re-arm the copy flags
  // and change current_column in the middle of the outer cell.
  if (p->nested_tables != 0) return NOERROR;
  if (isTableCell(signature)) return writeCell(record, signature, length, p);
  if (signature == SIG_CDPARAGRAPH) {
    if (!p->copy_paragraph) return NOERROR;
    p->copy_paragraph = 0;
    return CopyCDUpdated(record, signature, length, &p->output);
  }
  if (signature == SIG_CDPABREFERENCE) {
    if (!p->copy_reference) return NOERROR;
    p->copy_reference = 0;
    STATUS st = NOERROR;
    if (WriteFirstRowReference(record, signature, length, p, &st)) return st;
    st = CopyCDUpdated(record, signature, length, &p->output);
    // The empty run goes behind the reference, so that it stands in the paragraph the reference
    // has just set.
    return st == NOERROR ? emptyRun(p) : st;
  }
  if (signature == SIG_CDTEXT) {
    // A run too short for its fixed part is skipped without using up the flag, so the cell's next
    // run can still take the text.
    if (!p->copy_text || length < CDTEXT_SIZE) return NOERROR;
    p->copy_text = 0;
    return writeCellText(record, length, p);
  }
  return NOERROR;
}
