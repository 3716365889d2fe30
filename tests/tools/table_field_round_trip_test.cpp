/*
 * Table edits and rendered fields end to end. A table body stored with
 * qxdb is sorted, changed and merged through the chunk API, saved, loaded
 * again whole, and rendered with qxconvert into HTML that tidy accepts,
 * with the merged cell and the rows in key order. The real form body of the
 * fixtures, rendered for a note through the form, holds the note's values
 * instead of its fields, and renders as well.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_table_field_round_trip_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;

class TableFieldRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::path(qxtest::dataDir()) / "tablefield" / info->name();
    fs::create_directories(work_);
    db_ = std::string("tablefield-") + info->name() + ".nsf";
    NSFDbDelete(db_.c_str());
    ASSERT_EQ(0, qxtest::run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  /* Stores the canonical records as the note's Body with qxdb; its id. */
  NOTEID put(const std::vector<BYTE>& records) {
    const fs::path file = work_ / "body.cd", description = work_ / "note.txt";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(records.data()), (long)records.size());
    std::ofstream(description) << "Subject text Table\nBody richtext-file " << file.string() << "\n";
    Outcome r = qxtest::run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, r.code) << r.err;
    return (NOTEID)strtoul(r.out.c_str(), nullptr, 16);
  }
  /* The dump of every stored value of the note's item. */
  std::string storedDump(NOTEID id, const char* name = "Body") {
    std::string out;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFDbOpen(db_.c_str(), &db) != NOERROR) return out;
    if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
      BLOCKID item{}, value{};
      DWORD length = 0;
      const WORD n = (WORD)strlen(name);
      STATUS st = NSFItemInfo(note, name, n, &item, nullptr, &value, &length);
      while (st == NOERROR) {
        const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
        out += qxcdkit::dumpRecords(p + 2, length - 2);
        OSUnlockObject(value.pool);
        st = NSFItemInfoNext(note, item, name, n, &item, nullptr, &value, &length);
      }
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return out;
  }
  /* Every stored value of the note's item walks whole. */
  void expectWhole(NOTEID id, const char* name = "Body") {
    const std::string dump = storedDump(id, name);
    EXPECT_FALSE(dump.empty());
    EXPECT_EQ(std::string::npos, dump.find("damaged")) << dump;
  }
  /* qxconvert's HTML of the note's item, checked by tidy; the report of
   * check_html.py. */
  std::string renderChecked(NOTEID id, const char* itemName = "Body") {
    char idText[16];
    snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
    Outcome html = qxtest::run(work_, std::string(QXCONVERT_PROGRAM) + " html " + db_ + " " + idText + " " + itemName);
    EXPECT_EQ(0, html.code) << html.err;
    const fs::path file = work_ / "out.html";
    std::ofstream(file, std::ios::binary) << html.out;
    Outcome tidy = qxtest::run(work_, "tidy -e -q " + quoted(file.string()));
    EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << tidy.err << tidy.out << "\n" << html.out;
    Outcome check = qxtest::run(work_, std::string("python3 ") + quoted(CHECK_HTML_SCRIPT) + " " + quoted(file.string()));
    EXPECT_EQ(0, check.code) << check.err;
    return check.out;
  }

  fs::path work_;
  std::string db_;
};

TEST_F(TableFieldRoundTripTest, ASortedChangedAndMergedTableRendersWhole) {
  // A title row, then rows keyed c, a, b in column 1; row "a" holds a
  // nested table in its third cell.
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  pab.id = 1;
  b.paragraph().pabDefinition(pab).pabReference(1).text("Before the table").preTableBegin(4, 3).tableBegin();
  const char* keys[4] = {"Title", "c", "a", "b"};
  for (BYTE r = 0; r < 4; ++r)
    for (BYTE c = 0; c < 3; ++c) {
      b.tableCell(r, c, (WORD)(c * 2160), (WORD)(c * 2160 + 2160)).paragraph().pabReference(1);
      if (c == 0) {
        b.text(keys[r]);
      } else if (r == 2 && c == 2) {
        b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).tableCell(0, 0, 0, 1000, SIG_CDNESTEDTABLECELL).text("inner");
        b.tableEnd(SIG_CDNESTEDTABLEEND);
      } else {
        b.text(std::string(keys[r]) + "-" + std::to_string(c + 1));
      }
    }
  b.tableEnd().paragraph().pabReference(1).text("After the table");
  const NOTEID id = put(b.bytes());
  ASSERT_NE(0u, id);

  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", db_.c_str(), id, "Body", 0, nullptr));
    OmbryRTChunk* table = item->DefineChunk("Table 1");
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(NOERROR, table->SortByRow(1, 1, 0, 0, "TitleRows=1"));
    const char* change = "TableWidth=5in";
    EXPECT_EQ(NOERROR, table->ChangeTable(change, (WORD)strlen(change)));
    EXPECT_EQ(NOERROR, (WORD)table->AlterRichText(QX_OP_MERGE_CELLS, 3, 2, 4, 3, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    delete item;
  }
  expectWhole(id);
  const std::string report = renderChecked(id);
  EXPECT_NE(std::string::npos, report.find("span 2 2\n")) << report;
  size_t spans = 0;
  for (size_t at = report.find("\nspan "); at != std::string::npos; at = report.find("\nspan ", at + 1)) ++spans;
  EXPECT_EQ(1u, spans) << report;
  // The rows' keys, in order, among the document's words.
  const size_t text = report.find("\ntext ");
  ASSERT_NE(std::string::npos, text) << report;
  std::istringstream flow(report.substr(text + 6, report.find('\n', text + 1) - text - 6));
  std::vector<std::string> keysSeen;
  for (std::string w; flow >> w;)
    if (w == "Title" || w == "a" || w == "b" || w == "c") keysSeen.push_back(w);
  EXPECT_EQ((std::vector<std::string>{"Title", "a", "b", "c"}), keysSeen) << report;
  // The nested table came along with its row.
  EXPECT_NE(std::string::npos, storedDump(id).find("text=\"inner\"")) << storedDump(id);
}

TEST_F(TableFieldRoundTripTest, TheRealFormRenderedForANoteHoldsItsValues) {
  const std::vector<unsigned char> fixture = qxtest::readFixture("cd/Profile.form.Body.cd");
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(db_.c_str(), &db));
  NOTEHANDLE form = NULLHANDLE, document = NULLHANDLE, target = NULLHANDLE;
  for (NOTEHANDLE* n : {&form, &document, &target}) ASSERT_EQ(NOERROR, NSFNoteCreate(db, n));
  qxcdkit::RecordBuilder body;
  body.bytesAsIs(std::vector<BYTE>(fixture.begin(), fixture.end()));
  ASSERT_EQ(NOERROR, body.appendToNote(form, "$Body"));
  ASSERT_EQ(NOERROR, NSFItemSetText(document, "Domain", "example.org", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(document, "SameSite", "Lax", MAXWORD));
  NOTEID targetId = 0;
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->CreateBackend(target, "Body", 1));
    ASSERT_EQ(NOERROR, item->RenderNoteBackend(document, form, "FormulaTrue=edit"));
    item->Commit();
    delete item;
  }
  ASSERT_EQ(NOERROR, NSFNoteUpdate(target, 0));
  NSFNoteGetInfo(target, _NOTE_ID, &targetId);
  // The rendered item: values, no fields; SameSite as a control.
  BLOCKID item{}, value{};
  DWORD length = 0;
  std::string stored;
  STATUS st = NSFItemInfo(target, "Body", 4, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    const char* p = static_cast<const char*>(OSLockObject(value.pool)) + value.block;
    stored.append(p + 2, length - 2);
    OSUnlockObject(value.pool);
    st = NSFItemInfoNext(target, item, "Body", 4, &item, nullptr, &value, &length);
  }
  const std::string dump = qxcdkit::dumpRecords(reinterpret_cast<const BYTE*>(stored.data()), stored.size());
  EXPECT_EQ(std::string::npos, dump.find("CDFIELD ")) << dump;
  EXPECT_NE(std::string::npos, stored.find("example.org")) << dump;
  const size_t keyword = stored.find("StrictLaxNone");
  ASSERT_NE(std::string::npos, keyword) << dump;
  // The states stand before the list: count word 3, lengths 6, 3, 4.
  const size_t list = keyword - 8;
  ASSERT_GE(list, 3u);
  EXPECT_EQ("010", stored.substr(list - 3, 3)) << dump;
  for (NOTEHANDLE n : {form, document, target}) NSFNoteClose(n);
  NSFDbClose(db);
  expectWhole(targetId);
  renderChecked(targetId);
}

}  // namespace

}  // namespace tools_table_field_round_trip_test
