/*
 * Views: the $ViewFormat value through the ODS registry, building a view's
 * index, reading it in buffers, finding rows by key, response threads, the
 * design collection, and damaged or misused views.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ftsearch.h"
#include "platform/standin/handles.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "tests/platform/formula_fixtures.h"

namespace platform_nif_collection_test {

using qxtest::NoteBuilder;
using qxtest::ScratchDb;

namespace {

/* Closes a collection and restores the read cap. */
struct OpenView {
  // Uses EXPECT because a fatal assertion is not allowed in a constructor. If the open fails, h
  // stays 0 and the destructor closes nothing.
  OpenView(DBHANDLE db, NOTEID view) { EXPECT_EQ(NIFOpenCollection(db, db, view, 0, 0, &h, 0, 0, 0, 0), NOERROR); }
  // Setting the cap to 0 here also covers a test that stops early at a failed assertion; its cap
  // would otherwise shorten the reads of later tests.
  ~OpenView() {
    if (h) NIFCloseCollection(h);
    qxp::setViewReadCap(0);
  }
  HCOLLECTION h = 0;
};

// What one read returned: ids and indents run in parallel, one entry for each row, and signal
// tells whether rows are left.
struct Read {
  STATUS status;
  std::vector<NOTEID> ids;
  std::vector<WORD> indents;
  WORD signal;
};

/* One NIFReadEntries with note ids and indent levels. */
Read readRows(HCOLLECTION h, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skip, WORD retNav, DWORD count) {
  Read r{};
  DHANDLE buf = NULLHANDLE;
  WORD len = 0;
  DWORD returned = 0;
  r.status = NIFReadEntries(h, pos, skipNav, skip, retNav, count, READ_MASK_NOTEID | READ_MASK_INDENTLEVELS, &buf,
                            &len, nullptr, &returned, &r.signal);
  // There may be no buffer, for example when no row was read; the lists then stay empty. A buffer
  // that was returned belongs to the caller and is freed here.
  if (buf) {
    const char* p = static_cast<const char*>(OSLockObject(buf));
    // With this mask each row takes 8 bytes, a 4-byte note id and a 4-byte indent level, so row 2
    // starts at byte 16.
    EXPECT_EQ(len, returned * 8);
    for (DWORD i = 0; i < returned; ++i) {
      r.ids.push_back(qxp::getU32(p, 8 * i));
      r.indents.push_back(static_cast<WORD>(qxp::getU32(p, 8 * i + 4)));
    }
    OSUnlockObject(buf);
    OSMemFree(buf);
  }
  return r;
}

/* Every row from the first, read in batches as the engine does. */
std::vector<NOTEID> readAll(HCOLLECTION h, int* batches = nullptr) {
  // A zeroed position stands before the first row, so the first read skips nothing. After a read
  // the position is on the last row returned, so later reads skip one; without that, the row at
  // each join would appear twice.
  COLLECTIONPOSITION pos{};
  std::vector<NOTEID> ids;
  bool first = true;
  for (int n = 1;; ++n) {
    Read r = readRows(h, &pos, NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, MAXDWORD);
    EXPECT_EQ(r.status, NOERROR);
    ids.insert(ids.end(), r.ids.begin(), r.ids.end());
    first = false;
    // Only a missing SIGNAL_MORE_TO_DO ends the loop. The number of rows says nothing, since a
    // full buffer may also be the last one.
    if (!(r.signal & SIGNAL_MORE_TO_DO)) {
      if (batches) *batches = n;
      return ids;
    }
  }
}

// Builds the value of a $REF item that names the given note as parent: a 2-byte count of 1,
// followed by the 16 bytes of the note's universal id as four 32-bit numbers.
std::string unidBytes(NOTEHANDLE note) {
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  std::string ref(2 + 16, '\0');
  qxp::putU16(ref.data(), 0, 1);
  qxp::putU32(ref.data(), 2, oid.File.Innards[0]);
  qxp::putU32(ref.data(), 6, oid.File.Innards[1]);
  qxp::putU32(ref.data(), 10, oid.Note.Innards[0]);
  qxp::putU32(ref.data(), 14, oid.Note.Innards[1]);
  return ref;
}

TEST(ViewFormat, ReadsBackThroughTheOdsRegistry) {
  // These are the sizes in the stored form, which need not equal the sizeof of the structures in
  // memory. Positions inside a stored value must be worked out from these.
  EXPECT_EQ(ODSLength(_VIEW_FORMAT_HEADER), 2);
  EXPECT_EQ(ODSLength(_VIEW_TABLE_FORMAT), 10);
  EXPECT_EQ(ODSLength(_VIEW_COLUMN_FORMAT), 20);
  EXPECT_EQ(ODSLength(_VIEW_TABLE_FORMAT2), 24);
  // The first column has a name and a title, the second a name, a formula and a constant. Together
  // they fill each kind of variable part, so a wrong order or size in the packed data shows up
  // below.
  qxp::ViewDesign d;
  d.titleFont = 0x0A000102;
  d.columns.resize(2);
  d.columns[0].itemName = "Subject";
  d.columns[0].title = "Topic";
  d.columns[0].flags = VCF1_SORT;
  d.columns[0].displayWidth = 30;
  d.columns[0].fontId = 0x0C000001;
  d.columns[1].itemName = "From";
  d.columns[1].formula = qxtest::compiled("@LowerCase(From)");
  d.columns[1].constant = "k";
  std::string v;
  ASSERT_EQ(qxp::buildViewFormat(d, &v), NOERROR);

  // The reading of an embedded view's column headers, structure by structure.
  void* p = v.data();
  VIEW_FORMAT_HEADER header;
  // ODSReadMemory moves the pointer past what it read. The header is read through a copy because
  // the table structure begins with the same bytes and is read from the start again.
  void* q = p;
  ODSReadMemory(&q, _VIEW_FORMAT_HEADER, &header, 1);
  EXPECT_EQ(header.Version, VIEW_FORMAT_VERSION);
  EXPECT_LT(header.Flags, 16);
  VIEW_TABLE_FORMAT table;
  ODSReadMemory(&p, _VIEW_TABLE_FORMAT, &table, 1);
  ASSERT_EQ(table.Columns, 2);
  VIEW_COLUMN_FORMAT cols[2];
  // The fixed structures of all columns come first. Their variable parts follow in column order,
  // each column giving item name, title, formula and constant without gaps or terminators.
  ODSReadMemory(&p, _VIEW_COLUMN_FORMAT, cols, 2);
  const char* data = static_cast<const char*>(p);
  EXPECT_EQ(std::string(data, cols[0].ItemNameSize), "Subject");
  EXPECT_EQ(std::string(data + cols[0].ItemNameSize, cols[0].TitleSize), "Topic");
  EXPECT_EQ(cols[0].DisplayWidth, 30);
  EXPECT_EQ(cols[0].FontID, 0x0C000001u);
  EXPECT_EQ(cols[0].Flags1, VCF1_SORT);
  // Adds up the variable parts of both columns to find the second table structure. One size left
  // out would make the reading start inside the data of a column.
  size_t skip = 0;
  for (const auto& c : cols) skip += c.ItemNameSize + c.TitleSize + c.FormulaSize + c.ConstantValueSize;
  void* tail = const_cast<char*>(data + skip);
  VIEW_TABLE_FORMAT2 table2;
  ODSReadMemory(&tail, _VIEW_TABLE_FORMAT2, &table2, 1);
  EXPECT_EQ(table2.TitleFont, 0x0A000102u);
  // The second table structure must end exactly where the value ends.
  EXPECT_EQ(static_cast<char*>(tail), v.data() + v.size());

  // Host back to canonical gives the same bytes.
  std::string again(v.size(), '\0');
  // ODSWriteMemory advances w as the reading did, but memcpy does not, so w is moved by hand past
  // the variable parts before the last structure is written.
  void* w = again.data();
  ODSWriteMemory(&w, _VIEW_TABLE_FORMAT, &table, 1);
  ODSWriteMemory(&w, _VIEW_COLUMN_FORMAT, cols, 2);
  memcpy(w, data, skip);
  w = static_cast<char*>(w) + skip;
  ODSWriteMemory(&w, _VIEW_TABLE_FORMAT2, &table2, 1);
  EXPECT_EQ(again, v);

  qxp::ViewDesign back;
  ASSERT_EQ(qxp::parseViewFormat(v.data(), v.size(), &back), NOERROR);
  ASSERT_EQ(back.columns.size(), 2u);
  EXPECT_EQ(back.columns[1].formula, d.columns[1].formula);
  EXPECT_EQ(back.columns[1].constant, "k");
  // Cut anywhere inside the columns, the value is refused, never over-read.
  for (size_t cut = 0; cut < v.size() - ODS_VIEW_TABLE_FORMAT2_SIZE; ++cut)
    EXPECT_EQ(qxp::parseViewFormat(v.data(), cut, &back), ERR_VIEW_FORMAT) << cut;
  // The first byte is the version. A value with another version is refused even though the rest of
  // it is intact.
  v[0] = 2;
  EXPECT_EQ(qxp::parseViewFormat(v.data(), v.size(), &back), ERR_VIEW_FORMAT);
}

TEST(ViewIndex, SortsSelectsAndFindsByKey) {
  ScratchDb db("keyed.nsf");
  // The notes are saved in an order that differs from the order of their keys, so a view that
  // merely kept the order of creation would fail.
  NOTEID b = NoteBuilder(db).text("Form", "Memo").text("Subject", "banana").save();
  NOTEID k1 = NoteBuilder(db).text("Form", "Memo").text("Subject", "Key").save();
  NOTEID a = NoteBuilder(db).text("Form", "Memo").text("Subject", "apple").save();
  NOTEID k2 = NoteBuilder(db).text("Form", "Memo").text("Subject", "key").save();
  NoteBuilder(db).text("Form", "Other").text("Subject", "key").save();  // not selected
  NOTEID k3 = NoteBuilder(db).text("Form", "Memo").text("Subject", "KEY").save();
  NOTEID none = NoteBuilder(db).text("Form", "Memo").save();  // no Subject: sorts first
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "By Subject|bysubj", "SELECT Form = \"Memo\"", "Subject", &view), NOERROR);
  OpenView v(db, view);

  // Keys equal but for case stand together, ordered by case (so a
  // case-sensitive lookup finds a contiguous run too), then by note id.
  EXPECT_EQ(readAll(v.h), (std::vector<NOTEID>{none, a, b, k2, k1, k3}));

  // Rows count from 1: the document without a subject, "apple" and "banana" come first, so the run
  // of three keys starts at row 4.
  COLLECTIONPOSITION pos;
  DWORD count = 0;
  ASSERT_EQ(NIFFindByName(v.h, "kEy", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
  EXPECT_EQ(pos.Row, 4u);
  EXPECT_EQ(count, 3u);
  // The position from the lookup is already on the first match, so the read skips nothing and
  // takes as many rows as were counted.
  Read r = readRows(v.h, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, count);
  EXPECT_EQ(r.ids, (std::vector<NOTEID>{k2, k1, k3}));
  EXPECT_EQ(r.signal, 0);  // the count was reached: nothing more to do

  // Only "key" matches exactly. Lower case sorts first within the run, so it is the first of the
  // three.
  ASSERT_EQ(NIFFindByName(v.h, "key", 0, &pos, &count), NOERROR);  // case counts without the flag
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(readRows(v.h, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, 1).ids, (std::vector<NOTEID>{k2}));
  // A key must match as a whole: "ke" does not find "key".
  EXPECT_EQ(NIFFindByName(v.h, "ke", FIND_CASE_INSENSITIVE, &pos, &count), ERR_NOT_FOUND);
  EXPECT_EQ(NIFFindByName(v.h, "zebra", FIND_CASE_INSENSITIVE, &pos, &count), ERR_NOT_FOUND);
  // ERR() takes the flag bits off the status before it is compared. The count must be back at 0,
  // so a caller that looks only at the count reads no rows.
  EXPECT_EQ(ERR(NIFFindByName(v.h, "", FIND_CASE_INSENSITIVE, &pos, &count)), ERR_NOT_FOUND);
  EXPECT_EQ(count, 0u);
}

TEST(ViewIndex, ReadsTwentyThousandRowsInCappedBuffers) {
  ScratchDb db("big.nsf");
  std::vector<NOTEID> ids;
  for (int i = 0; i < 20000; ++i) {
    char s[16];
    // Five digits with leading zeros make the text order equal to the order of creation, s00000 to
    // s19999, so the list of ids can be compared as it was built.
    snprintf(s, sizeof s, "s%05d", i);
    ids.push_back(NoteBuilder(db).text("Subject", s).save());
  }
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", &view), NOERROR);
  OpenView v(db, view);
  ASSERT_EQ(qxp::collectionRowCount(v.h), 20000u);
  qxp::setViewReadCap(1000);
  int batches = 0;
  EXPECT_EQ(readAll(v.h, &batches), ids);
  // 20000 rows at 1000 a read make 20 reads. The last one must already say that nothing is left;
  // otherwise one more, empty read would make it 21.
  EXPECT_EQ(batches, 20);
  // Without the cap a buffer holds what fits in 64 KB.
  qxp::setViewReadCap(0);
  COLLECTIONPOSITION pos{};
  // At 8 bytes a row, 65535 bytes hold 8191 whole rows. The rest is announced by the signal, and
  // the position stands on the last row returned.
  Read r = readRows(v.h, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, MAXDWORD);
  EXPECT_EQ(r.ids.size(), 0xFFFFu / 8);
  EXPECT_EQ(r.signal, SIGNAL_MORE_TO_DO);
  EXPECT_EQ(pos.Row, r.ids.size());
}

TEST(ViewIndex, ThreadsAndDescendants) {
  ScratchDb db("threads.nsf");
  // The builders of the parent and of the first reply are kept because their notes are still
  // needed to make the $REF values of the replies.
  NoteBuilder parent(db);
  NOTEID p = parent.text("Subject", "m parent").save();
  NoteBuilder r1(db);
  NOTEID idR1 = r1.text("Subject", "b reply").raw("$REF", TYPE_NOTEREF_LIST, unidBytes(parent.handle())).save();
  NOTEID idR1a = NoteBuilder(db).text("Subject", "z deeper").raw("$REF", TYPE_NOTEREF_LIST, unidBytes(r1.handle())).save();
  NOTEID idR2 = NoteBuilder(db).text("Subject", "a reply").raw("$REF", TYPE_NOTEREF_LIST, unidBytes(parent.handle())).save();
  NOTEID before = NoteBuilder(db).text("Subject", "c before").save();
  NOTEID after = NoteBuilder(db).text("Subject", "x after").save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "Threads", nullptr, "Subject", &view), NOERROR);
  OpenView v(db, view);

  COLLECTIONPOSITION pos{};
  Read all = readRows(v.h, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, MAXDWORD);
  // Top-level documents are sorted by subject and each is followed by its replies, sorted among
  // themselves. "a reply" therefore stands under "m parent", not first, and "z deeper" stands
  // under "b reply" with indent 2. The rows used below are 1 for "c before", 2 for the parent and
  // 6 for "x after".
  EXPECT_EQ(all.ids, (std::vector<NOTEID>{before, p, idR2, idR1, idR1a, after}));
  EXPECT_EQ(all.indents, (std::vector<WORD>{0, 0, 1, 1, 2, 0}));

  // The root read on its own, then its descendants one per buffer: each once, then the end.
  qxp::setViewReadCap(1);
  // Standing on row 1 and skipping one row reads row 2, the parent, and leaves the position there
  // for the reads that follow.
  pos = COLLECTIONPOSITION{1, 0, 0, 0};
  Read root = readRows(v.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1);
  ASSERT_EQ(root.ids, (std::vector<NOTEID>{p}));
  std::vector<NOTEID> thread;
  // With one row in a buffer, the second read starts on "a reply", which has no replies of its
  // own, and must still go on to "b reply". Which thread is being read has to carry over from one
  // call to the next. The limit of 10 turns a signal that never ends into a failed comparison
  // instead of an endless loop.
  for (int guard = 0; guard < 10; ++guard) {
    Read r = readRows(v.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_ALL_DESCENDANTS, MAXDWORD);
    thread.insert(thread.end(), r.ids.begin(), r.ids.end());
    if (!(r.signal & SIGNAL_MORE_TO_DO)) break;
  }
  EXPECT_EQ(thread, (std::vector<NOTEID>{idR2, idR1, idR1a}));

  // Starting on the root itself returns the root and its subtree.
  qxp::setViewReadCap(0);
  // Now the position is on the parent and nothing is skipped, so the parent itself is part of the
  // result.
  pos = COLLECTIONPOSITION{2, 0, 0, 0};
  EXPECT_EQ(readRows(v.h, &pos, NAVIGATE_NEXT, 0, NAVIGATE_ALL_DESCENDANTS, MAXDWORD).ids,
            (std::vector<NOTEID>{p, idR2, idR1, idR1a}));
  // A document without responses has an empty thread.
  pos = COLLECTIONPOSITION{1, 0, 0, 0};
  // The row after "c before" is the parent of the other thread. It is not a descendant, so nothing
  // is returned and the signal must not promise more.
  Read leaf = readRows(v.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_ALL_DESCENDANTS, MAXDWORD);
  EXPECT_TRUE(leaf.ids.empty());
  EXPECT_EQ(leaf.signal, 0);
  // Past the last row nothing is read, and the position stays put.
  pos = COLLECTIONPOSITION{6, 0, 0, 0};
  EXPECT_TRUE(readRows(v.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, MAXDWORD).ids.empty());
  EXPECT_EQ(pos.Row, 6u);

  // A key lookup counts the responses under a match, so one read gets them.
  DWORD count = 0;
  // Only the parent matches the key; its three descendants make the count 4.
  ASSERT_EQ(NIFFindByName(v.h, "M PARENT", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
  EXPECT_EQ(count, 4u);

  // Flat views keep responses at the top level, in key order.
  qxp::ViewDesign flat;
  // With VIEW_TABLE_FLAT the $REF items have no effect on the order, so the six rows sort purely
  // by subject: a, b, c, m, x, z.
  flat.tableFlags = VIEW_TABLE_FLAT;
  flat.columns.resize(1);
  flat.columns[0].itemName = "Subject";
  flat.columns[0].flags = VCF1_SORT;
  NOTEID flatView;
  ASSERT_EQ(qxp::createViewWithDesign(db, "Flat", nullptr, flat, &flatView), NOERROR);
  OpenView f(db, flatView);
  EXPECT_EQ(readAll(f.h), (std::vector<NOTEID>{idR2, idR1, before, p, after, idR1a}));
}

TEST(ViewIndex, ResponseCyclesDoNotLoseRows) {
  ScratchDb db("cycle.nsf");
  NoteBuilder a(db), b(db);
  // Both notes exist before either refers to the other. Each then names the other as its parent,
  // so neither is a top-level document; an index built only downwards from top-level documents
  // would lose both.
  a.text("Subject", "a");
  b.text("Subject", "b");
  NOTEID idA = a.save(), idB = b.save();
  a.raw("$REF", TYPE_NOTEREF_LIST, unidBytes(b.handle()));
  b.raw("$REF", TYPE_NOTEREF_LIST, unidBytes(a.handle()));
  a.save();
  b.save();
  NOTEID lone = NoteBuilder(db).text("Subject", "c").save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "Cycle", nullptr, "Subject", &view), NOERROR);
  OpenView v(db, view);
  std::vector<NOTEID> rows = readAll(v.h);
  // Which of the two comes first is left open, so the ids are sorted and only the set of rows is
  // compared: nothing missing and nothing twice.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<NOTEID>{idA, idB, lone}));
  COLLECTIONPOSITION pos;
  DWORD count;
  EXPECT_EQ(NIFFindByName(v.h, "c", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
  // The unrelated document must be counted without the rows of the cycle.
  EXPECT_EQ(count, 1u);
}

TEST(ViewIndex, DescendingNumbersAndFormulaColumns) {
  ScratchDb db("numbers.nsf");
  // The numbers are chosen so that the two ways of sorting differ: descending as text they would
  // give 30, 2, 10, as numbers 30, 10, 2.
  NOTEID n10 = NoteBuilder(db).number("Count", 10).text("Name", "Bo").save();
  NOTEID n2 = NoteBuilder(db).number("Count", 2).text("Name", "al").save();
  NOTEID n30 = NoteBuilder(db).number("Count", 30).text("Name", "Cy").save();
  qxp::ViewDesign d;
  d.columns.resize(1);
  d.columns[0].itemName = "Count";
  d.columns[0].flags = VCF1_SORT | VCF1_SORT_DESCENDING;
  NOTEID desc;
  ASSERT_EQ(qxp::createViewWithDesign(db, "Desc", nullptr, d, &desc), NOERROR);
  OpenView v(db, desc);
  EXPECT_EQ(readAll(v.h), (std::vector<NOTEID>{n30, n10, n2}));  // numerically, not as text

  // With the item name empty, the column takes its value from the formula. The sort flag is now
  // set without the descending one.
  d.columns[0].itemName.clear();
  d.columns[0].flags = VCF1_SORT;
  d.columns[0].formula = qxtest::compiled("@UpperCase(Name) + \"!\"");
  NOTEID byFormula;
  // The selection leaves out the note with 2. The other two get the keys "BO!" and "CY!", so the
  // lookup below has to search for the computed text and finds it in row 2.
  ASSERT_EQ(qxp::createViewWithDesign(db, "Formula", "SELECT Count > 5", d, &byFormula), NOERROR);
  OpenView f(db, byFormula);
  EXPECT_EQ(readAll(f.h), (std::vector<NOTEID>{n10, n30}));
  COLLECTIONPOSITION pos;
  DWORD count;
  ASSERT_EQ(NIFFindByName(f.h, "cy!", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
  EXPECT_EQ(pos.Row, 2u);
}

TEST(ViewIndex, IsASnapshotUntilUpdated) {
  ScratchDb db("update.nsf");
  NOTEID first = NoteBuilder(db).text("Subject", "b").save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", &view), NOERROR);
  OpenView v(db, view);
  // Saved after the collection was opened. Its key sorts first, so the update must place it by its
  // key, not at the end.
  NOTEID second = NoteBuilder(db).text("Subject", "a").save();
  EXPECT_EQ(readAll(v.h), (std::vector<NOTEID>{first}));
  ASSERT_EQ(NIFUpdateCollection(v.h), NOERROR);
  EXPECT_EQ(readAll(v.h), (std::vector<NOTEID>{second, first}));
  // Deletions are taken up by an update in the same way as additions.
  ASSERT_EQ(NSFNoteDelete(db, first, 0), NOERROR);
  ASSERT_EQ(NIFUpdateCollection(v.h), NOERROR);
  EXPECT_EQ(readAll(v.h), (std::vector<NOTEID>{second}));
}

TEST(ViewIndex, UnidRowsAndOpenOutputs) {
  ScratchDb db("unids.nsf");
  NoteBuilder doc(db);
  NOTEID id = doc.text("Subject", "x").save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", &view), NOERROR);
  HCOLLECTION h;
  NOTEHANDLE viewNote;
  UNID viewUnid;
  DHANDLE collapsed, selected;
  // Asks for all the outputs that the other tests pass as 0. The view note is the caller's to
  // close, while the two id tables belong to the collection and go when it is closed.
  ASSERT_EQ(NIFOpenCollection(db, db, view, 4, 0, &h, &viewNote, &viewUnid, &collapsed, &selected), NOERROR);
  ORIGINATORID oid;
  NSFNoteGetInfo(viewNote, _NOTE_OID, &oid);
  // An originator id begins with the universal id, so comparing as many bytes as a UNID has is
  // enough.
  EXPECT_EQ(memcmp(&oid, &viewUnid, sizeof viewUnid), 0);
  EXPECT_EQ(IDEntries(collapsed), 0u);
  EXPECT_EQ(NSFNoteClose(viewNote), NOERROR);

  COLLECTIONPOSITION pos{};
  DHANDLE buf;
  WORD len;
  DWORD returned;
  ASSERT_EQ(NIFReadEntries(h, &pos, 0, 0, NAVIGATE_NEXT, MAXDWORD, READ_MASK_NOTEUNID | READ_MASK_INDENTLEVELS,
                           &buf, &len, nullptr, &returned, nullptr),
            NOERROR);
  ASSERT_EQ(returned, 1u);
  // 16 bytes of universal id and 4 of indent level; the id stands first and the level at byte 16.
  ASSERT_EQ(len, 20);
  ORIGINATORID docOid;
  NSFNoteGetInfo(doc.handle(), _NOTE_OID, &docOid);
  const char* p = static_cast<const char*>(OSLockObject(buf));
  EXPECT_EQ(qxp::getU32(p, 0), docOid.File.Innards[0]);
  EXPECT_EQ(qxp::getU32(p, 4), docOid.File.Innards[1]);
  EXPECT_EQ(qxp::getU32(p, 8), docOid.Note.Innards[0]);
  EXPECT_EQ(qxp::getU32(p, 12), docOid.Note.Innards[1]);
  EXPECT_EQ(qxp::getU32(p, 16), 0u);
  OSUnlockObject(buf);
  OSMemFree(buf);
  (void)id;
  EXPECT_EQ(NIFCloseCollection(h), NOERROR);
  EXPECT_EQ(IDEntries(collapsed), 0u);  // freed with the collection: a bad handle now
  EXPECT_EQ(IDDestroyTable(selected), ERR_BAD_HANDLE);
}

TEST(ViewIndex, MisuseAndDamageGiveStatuses) {
  ScratchDb db("misuse.nsf");
  NOTEID doc = NoteBuilder(db).text("Subject", "x").save();
  // Starts as 7, so the 0 checked after the two failing opens must have been set by them.
  HCOLLECTION h = 7;
  EXPECT_EQ(NIFOpenCollection(db, db, doc, 0, 0, &h, 0, 0, 0, 0), ERR_BAD_ARGUMENT);  // not a view
  EXPECT_EQ(NIFOpenCollection(db, db, 0x7FFC, 0, 0, &h, 0, 0, 0, 0), ERR_NOEXIST);
  EXPECT_EQ(h, 0);

  NoteBuilder damaged(db, NOTE_CLASS_VIEW);
  // The length is given because the text contains zero bytes and would otherwise end at the first
  // one. Four bytes are fewer than the 10 of the table structure, so the value must be refused
  // before the columns are read.
  damaged.text("$TITLE", "Broken").raw("$ViewFormat", TYPE_VIEW_FORMAT, std::string("\x01\x00\x05\x00", 4));
  NOTEID broken = damaged.save();
  EXPECT_EQ(NIFOpenCollection(db, db, broken, 0, 0, &h, 0, 0, 0, 0), ERR_VIEW_FORMAT);
  NoteBuilder badFormula(db, NOTE_CLASS_VIEW);
  // This view has no $ViewFormat, yet the open reports the selection formula as damaged.
  badFormula.text("$TITLE", "Bad").raw("$Formula", TYPE_FORMULA, "junk");
  EXPECT_EQ(NIFOpenCollection(db, db, badFormula.save(), 0, 0, &h, 0, 0, 0, 0), ERR_FORMULA_DAMAGED);

  NOTEID unsorted;
  ASSERT_EQ(qxp::createView(db, "Plain", "SELECT @All", nullptr, &unsorted), NOERROR);
  // Taken before the open and compared after the close, to show that the collection's handle is
  // given back.
  size_t live = qxp::liveHandleCount(qxp::HandleKind::Collection);
  ASSERT_EQ(NIFOpenCollection(db, db, unsorted, 0, 0, &h, 0, 0, 0, 0), NOERROR);
  COLLECTIONPOSITION pos{};
  DWORD count;
  // The view has no sorted column, so there is no key to search by. That is an error of the caller
  // and is told apart from a key that is not found.
  EXPECT_EQ(NIFFindByName(h, "x", FIND_CASE_INSENSITIVE, &pos, &count), ERR_BAD_ARGUMENT);
  DHANDLE buf;
  // An unknown bit in the read mask and an unknown navigation value are refused rather than
  // ignored. Ignoring the mask bit would give rows of another size than the caller expects.
  EXPECT_EQ(NIFReadEntries(h, &pos, 0, 0, NAVIGATE_NEXT, 1, 0x0004, &buf, 0, 0, 0, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(NIFReadEntries(h, &pos, 0, 0, 9, 1, READ_MASK_NOTEID, &buf, 0, 0, 0, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(NIFReadEntries(h, nullptr, 0, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEID, &buf, 0, 0, 0, 0),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(NIFCloseCollection(h), NOERROR);
  EXPECT_EQ(qxp::liveHandleCount(qxp::HandleKind::Collection), live);
  // h still holds the old number after the close. The calls that use it must recognise it as
  // closed, and 0 counts as a bad handle as well.
  EXPECT_EQ(NIFCloseCollection(h), ERR_BAD_HANDLE);
  EXPECT_EQ(NIFReadEntries(h, &pos, 0, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEID, &buf, 0, 0, 0, 0), ERR_BAD_HANDLE);
  EXPECT_EQ(NIFUpdateCollection(h), ERR_BAD_HANDLE);
  EXPECT_EQ(NIFFindByName(0, "x", 0, &pos, &count), ERR_BAD_HANDLE);
  // The selection ends in the middle of a comparison, so creating the view fails with a syntax
  // error. The id is not wanted and may be null.
  EXPECT_EQ(qxp::createView(db, "Bad", "SELECT Form = ", "Subject", nullptr), ERR_FORMULA_SYNTAX);
}

TEST(ViewIndex, DesignCollectionListsDesignNotesByTitle) {
  ScratchDb db("design.nsf");
  // An ordinary document, which must not appear among the design notes.
  NoteBuilder(db).text("Subject", "a document").save();
  NOTEID form = NoteBuilder(db, NOTE_CLASS_FORM).text("$TITLE", "Memo").save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", &view), NOERROR);
  HCOLLECTION h;
  // No view note is named here: the special id with the design class asks for a list of the design
  // notes themselves.
  ASSERT_EQ(NIFOpenCollection(db, db, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, 0, 0, &h, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(readAll(h), (std::vector<NOTEID>{view, form}));  // "All" before "Memo"
  // "Home" belongs between "All" and "Memo", so the update must sort the new note in, and the
  // lookup by title must find it in row 2.
  NOTEID page = NoteBuilder(db, NOTE_CLASS_FORM).text("$TITLE", "Home").save();
  ASSERT_EQ(NIFUpdateCollection(h), NOERROR);
  EXPECT_EQ(readAll(h), (std::vector<NOTEID>{view, page, form}));
  COLLECTIONPOSITION pos;
  DWORD count;
  ASSERT_EQ(NIFFindByName(h, "home", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
  EXPECT_EQ(pos.Row, 2u);
  EXPECT_EQ(NIFCloseCollection(h), NOERROR);
}

}  // namespace

namespace {

// The observer is a plain function without a parameter for the caller's own data, so the count has
// to be a global.
int gOpenEvents = 0;
void countOpens(WORD, DBHANDLE, NOTEID, const UNID*, DWORD, NOTEHANDLE*, STATUS) { ++gOpenEvents; }

TEST(PlatformReaders, RaiseNoOpenEvents) {
  ScratchDb db("quiet.nsf");
  NoteBuilder(db).text("Subject", "one").save();
  NoteBuilder(db).text("Subject", "two").save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "All", nullptr, "Subject", &view), NOERROR);
  // Set only after the documents and the view have been made, so nothing done while preparing them
  // is counted. From here to the check for 0, the view, the design lookup, the full-text search
  // and the formula search all read notes of this database.
  qxp::setNoteOpenObserver(countOpens);
  HCOLLECTION h;
  ASSERT_EQ(NIFOpenCollection(db, db, view, 0, 0, &h, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(NIFUpdateCollection(h), NOERROR);
  NIFCloseCollection(h);
  NOTEID found;
  EXPECT_EQ(NIFFindDesignNoteExt(db, "All", NOTE_CLASS_VIEW, "-G40n^", &found, 0), NOERROR);
  DHANDLE s, results;
  ASSERT_EQ(FTOpenSearch(&s), NOERROR);
  EXPECT_EQ(FTSearch(db, &s, 0, "one", FT_SEARCH_RET_IDTABLE, 0, 0, nullptr, nullptr, &results), NOERROR);
  IDDestroyTable(results);
  FTCloseSearch(s);
  std::string select = "SELECT Subject = \"two\"";
  FORMULAHANDLE formula;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, select.data(), static_cast<WORD>(select.size()), &formula, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  int matches = 0;
  // Captures nothing, so it can be passed as a plain callback; the count arrives through the
  // pointer parameter.
  auto count = [](void* param, SEARCH_MATCH* m, ITEM_TABLE*) -> STATUS {
    if (m->SERetFlags & SE_FMATCH) ++*static_cast<int*>(param);
    return NOERROR;
  };
  EXPECT_EQ(NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, count, &matches, nullptr), NOERROR);
  // One match shows that the search really evaluated the documents; otherwise the check for no
  // events could pass without a note having been read.
  EXPECT_EQ(matches, 1);
  OSMemFree(formula);
  EXPECT_EQ(gOpenEvents, 0);
  NOTEHANDLE note;  // the caller's own open is an event as before
  ASSERT_EQ(NSFNoteOpen(db, found, 0, &note), NOERROR);
  NSFNoteClose(note);
  EXPECT_EQ(gOpenEvents, 1);
  // Takes the observer away again, so that opens in later tests do not reach it.
  qxp::setNoteOpenObserver(nullptr);
}

}  // namespace

}  // namespace platform_nif_collection_test
