/*
 * View designs (see viewformat.h): the ODS types of $ViewFormat, building and
 * reading its value, and creating a view note.
 */
#include "platform/standin/viewformat.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/standin/bytes.h"
#include "platform/standin/formula.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/ods.h"
#include "platform/standin/osmem.h"

// Translates view designs between a ViewDesign and the packed $ViewFormat bytes, and stores them
// in new view notes. The converter pairs in the first half are only handed to the ODS registry,
// which happens once, while statics are initialised. buildViewFormat and parseViewFormat do not
// use them: they read and write the same offsets directly, so a layout change must be made in both
// places. Creating a view runs from createView through createViewWithDesign, which builds the
// format and compiles the formula before it opens a note.
static_assert(sizeof(VIEW_FORMAT_HEADER) == ODS_VIEW_FORMAT_HEADER_SIZE);
static_assert(sizeof(VIEW_TABLE_FORMAT) == ODS_VIEW_TABLE_FORMAT_SIZE);
static_assert(sizeof(VIEW_COLUMN_FORMAT) == ODS_VIEW_COLUMN_FORMAT_SIZE);
// Eight WORDs fill bytes 0 to 15, so the DWORD lands on 16 without padding. If the compiler padded
// a struct, the host form would stop matching the documented layout and the build fails here.
static_assert(offsetof(VIEW_COLUMN_FORMAT, FontID) == 16);
static_assert(sizeof(VIEW_TABLE_FORMAT2) == ODS_VIEW_TABLE_FORMAT2_SIZE);
static_assert(offsetof(VIEW_TABLE_FORMAT2, TitleFont) == 8);

namespace {

using qxp::getU16;
using qxp::getU32;
using qxp::getU8;
using qxp::putU16;
using qxp::putU32;
using qxp::putU8;

void headerToHost(const void* from, void* to) {
  auto* h = static_cast<VIEW_FORMAT_HEADER*>(to);
  h->Version = getU8(from, 0);
  h->Flags = getU8(from, 1);
}
void headerToCanonical(const void* from, void* to) {
  const auto* h = static_cast<const VIEW_FORMAT_HEADER*>(from);
  putU8(to, 0, h->Version);
  putU8(to, 1, h->Flags);
}

void tableToHost(const void* from, void* to) {
  auto* t = static_cast<VIEW_TABLE_FORMAT*>(to);
  // The header occupies the first two bytes of the table format, so the same source pointer serves
  // both and the table's own fields start at offset 2.
  headerToHost(from, &t->Header);
  t->Columns = getU16(from, 2);
  t->ItemSequenceNumber = getU16(from, 4);
  t->Flags = getU16(from, 6);
  t->Flags2 = getU16(from, 8);
}
void tableToCanonical(const void* from, void* to) {
  const auto* t = static_cast<const VIEW_TABLE_FORMAT*>(from);
  headerToCanonical(&t->Header, to);
  putU16(to, 2, t->Columns);
  putU16(to, 4, t->ItemSequenceNumber);
  putU16(to, 6, t->Flags);
  putU16(to, 8, t->Flags2);
}

// Converts the fixed 20 bytes only. The texts whose sizes it carries lie after the last column
// record and are not touched here.
void columnToHost(const void* from, void* to) {
  auto* c = static_cast<VIEW_COLUMN_FORMAT*>(to);
  c->Signature = getU16(from, 0);
  c->Flags1 = getU16(from, 2);
  c->ItemNameSize = getU16(from, 4);
  c->TitleSize = getU16(from, 6);
  c->FormulaSize = getU16(from, 8);
  c->ConstantValueSize = getU16(from, 10);
  c->DisplayWidth = getU16(from, 12);
  c->Flags2 = getU16(from, 14);
  c->FontID = getU32(from, 16);
}
void columnToCanonical(const void* from, void* to) {
  const auto* c = static_cast<const VIEW_COLUMN_FORMAT*>(from);
  putU16(to, 0, c->Signature);
  putU16(to, 2, c->Flags1);
  putU16(to, 4, c->ItemNameSize);
  putU16(to, 6, c->TitleSize);
  putU16(to, 8, c->FormulaSize);
  putU16(to, 10, c->ConstantValueSize);
  putU16(to, 12, c->DisplayWidth);
  putU16(to, 14, c->Flags2);
  putU32(to, 16, c->FontID);
}

void table2ToHost(const void* from, void* to) {
  auto* t = static_cast<VIEW_TABLE_FORMAT2*>(to);
  t->Length = getU16(from, 0);
  t->BackgroundColor = getU16(from, 2);
  t->BorderColor = getU16(from, 4);
  t->Spare = getU16(from, 6);
  t->TitleFont = getU32(from, 8);
  t->UnreadFont = getU32(from, 12);
  t->TotalsFont = getU32(from, 16);
  t->AutoUpdateSeconds = getU16(from, 20);
  t->Spare2 = getU16(from, 22);
}
void table2ToCanonical(const void* from, void* to) {
  const auto* t = static_cast<const VIEW_TABLE_FORMAT2*>(from);
  putU16(to, 0, t->Length);
  putU16(to, 2, t->BackgroundColor);
  putU16(to, 4, t->BorderColor);
  putU16(to, 6, t->Spare);
  putU32(to, 8, t->TitleFont);
  putU32(to, 12, t->UnreadFont);
  putU32(to, 16, t->TotalsFont);
  putU16(to, 20, t->AutoUpdateSeconds);
  putU16(to, 22, t->Spare2);
}

// The comma expression exists for its side effect: initialising this constant registers the types,
// and the value itself is not read.
[[maybe_unused]] const bool kRegistered = (qxp::registerViewFormatOdsTypes(), true);

STATUS setTextItem(NOTEHANDLE note, const char* name, const std::string& text) {
  return NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
}

}  // namespace

namespace qxp {

void registerViewFormatOdsTypes() {
  // Both the static initialiser above and outside callers may come here; the flag lets the
  // registrations run a single time.
  static std::once_flag once;
  std::call_once(once, [] {
    registerOdsType(_VIEW_FORMAT_HEADER, ODS_VIEW_FORMAT_HEADER_SIZE, sizeof(VIEW_FORMAT_HEADER), headerToHost,
                    headerToCanonical);
    registerOdsType(_VIEW_TABLE_FORMAT, ODS_VIEW_TABLE_FORMAT_SIZE, sizeof(VIEW_TABLE_FORMAT), tableToHost,
                    tableToCanonical);
    registerOdsType(_VIEW_COLUMN_FORMAT, ODS_VIEW_COLUMN_FORMAT_SIZE, sizeof(VIEW_COLUMN_FORMAT), columnToHost,
                    columnToCanonical);
    registerOdsType(_VIEW_TABLE_FORMAT2, ODS_VIEW_TABLE_FORMAT2_SIZE, sizeof(VIEW_TABLE_FORMAT2), table2ToHost,
                    table2ToCanonical);
  });
}

// Sizes everything first, then fills one buffer in two passes, column records before texts.
// retValue is assigned only on success. Example: one column with item name and title "Subject"
// takes 10 + 20 + 7 + 7 + 24 = 68 bytes, with the texts at 30 and the second table format at 44.
STATUS buildViewFormat(const ViewDesign& design, std::string* retValue) {
  if (design.columns.size() > 0xFFFF) return ERR_TOO_BIG;
  size_t total = ODS_VIEW_TABLE_FORMAT_SIZE + design.columns.size() * ODS_VIEW_COLUMN_FORMAT_SIZE +
                 ODS_VIEW_TABLE_FORMAT2_SIZE;
  for (const auto& c : design.columns) {
    if (c.itemName.size() > 0xFFFF || c.title.size() > 0xFFFF || c.formula.size() > 0xFFFF ||
        c.constant.size() > 0xFFFF)
      return ERR_TOO_BIG;
    total += c.itemName.size() + c.title.size() + c.formula.size() + c.constant.size();
  }
  // The limit is 65,533 bytes, which leaves two of a WORD-sized length for the type word that
  // precedes the value.
  if (total > 0xFFFF - 2) return ERR_TOO_BIG;
  // The zero fill matters: header flags, item sequence number, both Flags2 fields, colours and the
  // unread and totals fonts are not written below and must read as 0.
  std::string v(total, '\0');
  char* p = v.data();
  putU8(p, 0, VIEW_FORMAT_VERSION);
  putU16(p, 2, static_cast<WORD>(design.columns.size()));
  putU16(p, 6, design.tableFlags);
  size_t at = ODS_VIEW_TABLE_FORMAT_SIZE;
  for (const auto& c : design.columns) {
    putU16(p, at + 0, VIEW_COLUMN_FORMAT_SIGNATURE);
    putU16(p, at + 2, c.flags);
    putU16(p, at + 4, static_cast<WORD>(c.itemName.size()));
    putU16(p, at + 6, static_cast<WORD>(c.title.size()));
    putU16(p, at + 8, static_cast<WORD>(c.formula.size()));
    putU16(p, at + 10, static_cast<WORD>(c.constant.size()));
    putU16(p, at + 12, c.displayWidth);
    putU32(p, at + 16, c.fontId);
    at += ODS_VIEW_COLUMN_FORMAT_SIZE;
  }
  // Here the offset stands just past the last column record. Texts carry no terminator, so their
  // order must match the size fields and the order parseViewFormat reads.
  for (const auto& c : design.columns)
    for (const std::string* s : {&c.itemName, &c.title, &c.formula, &c.constant}) {
      memcpy(p + at, s->data(), s->size());
      at += s->size();
    }
  putU16(p, at, ODS_VIEW_TABLE_FORMAT2_SIZE);
  putU32(p, at + 8, design.titleFont);
  *retValue = std::move(v);
  return NOERROR;
}

// Resets the design first and fills it while reading, so after ERR_VIEW_FORMAT it may hold the
// columns read before the damage. Fields that ViewDesign does not receive here, such as a column's
// Flags2, come back as 0 if the design is built again.
STATUS parseViewFormat(const void* value, size_t len, ViewDesign* retDesign) {
  *retDesign = ViewDesign();
  const BYTE* p = static_cast<const BYTE*>(value);
  if (p == nullptr || len < ODS_VIEW_TABLE_FORMAT_SIZE) return ERR_VIEW_FORMAT;
  if (getU8(p, 0) != VIEW_FORMAT_VERSION || getU8(p, 1) >= 16) return ERR_VIEW_FORMAT;
  size_t count = getU16(p, 2);
  retDesign->tableFlags = getU16(p, 6);
  size_t at = ODS_VIEW_TABLE_FORMAT_SIZE;
  // The whole record table must fit before any record is read; the loop then needs to check only
  // the text lengths.
  if (at + count * ODS_VIEW_COLUMN_FORMAT_SIZE > len) return ERR_VIEW_FORMAT;
  // Two cursors run in step: one over the column records, this one over the texts behind them.
  size_t data = at + count * ODS_VIEW_COLUMN_FORMAT_SIZE;
  for (size_t i = 0; i < count; ++i, at += ODS_VIEW_COLUMN_FORMAT_SIZE) {
    if (getU16(p, at) != VIEW_COLUMN_FORMAT_SIGNATURE) return ERR_VIEW_FORMAT;
    ViewColumn c;
    c.flags = getU16(p, at + 2);
    c.displayWidth = getU16(p, at + 12);
    c.fontId = getU32(p, at + 16);
    size_t sizes[4] = {getU16(p, at + 4), getU16(p, at + 6), getU16(p, at + 8), getU16(p, at + 10)};
    std::string* parts[4] = {&c.itemName, &c.title, &c.formula, &c.constant};
    for (int k = 0; k < 4; ++k) {
      // Checked before the copy, since the sizes come from the value itself. Ending exactly at len
      // is allowed.
      if (data + sizes[k] > len) return ERR_VIEW_FORMAT;
      parts[k]->assign(reinterpret_cast<const char*>(p + data), sizes[k]);
      data += sizes[k];
    }
    retDesign->columns.push_back(std::move(c));
  }
  // The second table format is optional for reading: older values end here.
  if (data + ODS_VIEW_TABLE_FORMAT2_SIZE <= len) retDesign->titleFont = getU32(p, data + 8);
  return NOERROR;
}

// Does the work that can fail without a note first. From the compile on, the formula handle is
// owned here and is freed whether or not the note could be created.
STATUS createViewWithDesign(DBHANDLE hDB, const char* title, const char* selectionFormula,
                            const ViewDesign& design, NOTEID* retNoteID) {
  if (retNoteID) *retNoteID = 0;
  if (title == nullptr || *title == '\0') return ERR_BAD_ARGUMENT;
  std::string formulaText = selectionFormula && *selectionFormula ? selectionFormula : "SELECT @All";
  if (formulaText.size() > 0xFFFF) return ERR_FORMULA_TOO_COMPLEX;
  std::string format;
  // Runs before the compile, so an early return has no handle to release.
  STATUS st = buildViewFormat(design, &format);
  if (st != NOERROR) return st;
  FORMULAHANDLE formula = NULLHANDLE;
  WORD formulaLen = 0;
  st = NSFFormulaCompile(nullptr, 0, formulaText.data(), static_cast<WORD>(formulaText.size()), &formula,
                         &formulaLen, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR) return st;

  NOTEHANDLE note = NULLHANDLE;
  // From here st keeps the first failure: later steps are skipped, but the note is still closed.
  if ((st = NSFNoteCreate(hDB, &note)) == NOERROR) {
    WORD noteClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    if (st == NOERROR) st = setTextItem(note, VIEW_TITLE_ITEM, title);
    if (st == NOERROR) st = setTextItem(note, VIEW_FLAGS_ITEM, "");
    if (st == NOERROR) {
      // The compiled bytes are reached through the lock, so it is held across the append and
      // released even if that fails.
      const void* bytes = OSLockObject(formula);
      st = NSFItemAppend(note, ITEM_SUMMARY, VIEW_FORMULA_ITEM, static_cast<WORD>(strlen(VIEW_FORMULA_ITEM)),
                         TYPE_FORMULA, bytes, formulaLen);
      OSUnlockObject(formula);
    }
    if (st == NOERROR)
      st = NSFItemAppend(note, 0, VIEW_FORMAT_ITEM, static_cast<WORD>(strlen(VIEW_FORMAT_ITEM)), TYPE_VIEW_FORMAT,
                         format.data(), static_cast<DWORD>(format.size()));
    if (st == NOERROR) st = NSFNoteUpdate(note, 0);
    // Read after the update, because a new note gets its ID when it is first saved.
    if (st == NOERROR && retNoteID) NSFNoteGetInfo(note, _NOTE_ID, retNoteID);
    NSFNoteClose(note);
  }
  OSMemFree(formula);
  return st;
}

STATUS createView(DBHANDLE hDB, const char* title, const char* selectionFormula, const char* sortItemName,
                  NOTEID* retNoteID) {
  ViewDesign design;
  // A null or empty sort item gives a design without columns, a value of 34 bytes. Otherwise the
  // single column has no formula, so the view sorts by the item itself.
  if (sortItemName && *sortItemName) {
    ViewColumn c;
    c.itemName = sortItemName;
    c.title = sortItemName;
    c.flags = VCF1_SORT;
    design.columns.push_back(std::move(c));
  }
  return createViewWithDesign(hDB, title, selectionFormula, design, retNoteID);
}

}  // namespace qxp
