/*
 * A memo body built end to end through the public chunk API: a paragraph,
 * text, a table with column widths, a URL link, a doclink to a second note,
 * a formula action hotspot, a layer, a PNG graphic, an attached file and a
 * CD file of the fixtures. Saved and loaded again with the chain loader it
 * walks whole with its records in that order; rendered with qxconvert it
 * passes tidy, and Python's html.parser finds the table, the link, the
 * picture and the CD file's words.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/image_check.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace tools_building_round_trip_test {

namespace {

namespace fs = std::filesystem;

// Used both for the link that is appended and for the line the parser's output must contain, so
// the two cannot drift apart.
constexpr const char* kUrl = "http://example.org/e2e";

using qxtest::Outcome;

Outcome run(const std::string& program, const std::vector<std::string>& args) {
  return qxtest::runProgram(fs::path(qxtest::dataDir()) / "building-runs", program, args);
}

/* The signatures and run texts of canonical rich text, one token each. */
std::vector<std::string> tokens(const std::vector<std::string>& values) {
  // Run texts are put in quotes and signatures are bare numbers, so a run with the text 129 cannot
  // be taken for the record with signature 129.
  std::vector<std::string> out;
  for (const std::string& v : values) {
    size_t at = 0;
    while (at < v.size()) {
      WORD signature = 0;
      DWORD length = 0;
      BYTE kind = 0;
      if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &signature, &length, &kind)) {
        // Without quotes this differs from a run whose text is the word damaged. The rest of the
        // value is given up, as the start of the next record is unknown.
        out.push_back("damaged");
        break;
      }
      // A run without characters, of length 8, is listed by its signature and not as a pair of
      // quotes.
      if (signature == SIG_CDTEXT && length > CDTEXT_SIZE)
        out.push_back("'" + std::string(v.data() + at + CDTEXT_SIZE, length - CDTEXT_SIZE) + "'");
      else
        out.push_back(std::to_string(signature));
      // The padding byte after a record of odd length is not in its length, so it is added here:
      // 11 moves on by 12.
      at += length + (length & 1);
    }
  }
  return out;
}

// The search includes the position it starts from, so looking for the same token again from a
// found place finds the same one.
size_t indexOf(const std::vector<std::string>& list, const std::string& token, size_t from = 0) {
  for (size_t i = from; i < list.size(); ++i)
    if (list[i] == token) return i;
  return std::string::npos;
}

// Writes the bytes as they lie in memory, two digits each: 0x0A, 0xFF becomes "0AFF". The small
// buffer holds two digits and the terminator.
std::string hex(const BYTE* bytes, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", bytes[i]);
    out += b;
  }
  return out;
}

// The body is built and saved in one session, then checked from three sides: the stored records in
// order, the chain loader on the reopened note, and the rendered HTML. Each later stage reads what
// the save left in the database, so the order of the blocks matters.
TEST(BuildingRoundTripTest, AMemoBuiltThroughTheChunkAPIStaysWholeAndRenders) {
  const std::string path = "building-e2e.nsf";
  NSFDbDelete(path.c_str());
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", path}).code);
  // Two memos: the one built on, and the one its doclink names.
  qxcdkit::RecordBuilder start;
  // This run is the first thing looked for later, which shows that the appends went behind what
  // the body already held.
  start.paragraph().text("Memo");
  const fs::path startFile = fs::path(qxtest::dataDir()) / "building-start.cd";
  {
    std::ofstream f(startFile, std::ios::binary);
    f.write(reinterpret_cast<const char*>(start.bytes().data()), (std::streamsize)start.bytes().size());
  }
  NOTEID ids[2] = {};
  // Both notes come from one description file that is written anew in each round; qxdb has
  // finished with it before the next round starts.
  for (NOTEID& id : ids) {
    const fs::path description = fs::path(qxtest::dataDir()) / "building.desc";
    std::ofstream(description) << "Form text Memo\nSubject text Built\nBody richtext-file " << startFile.string()
                               << "\n";
    const Outcome put = run(QXDB_PROGRAM, {"put", path, description.string()});
    ASSERT_EQ(0, put.code);
    // Output that does not start with a hexadecimal number gives 0, which the next check turns
    // into a failure.
    id = (NOTEID)strtoul(put.out.c_str(), nullptr, 16);
    ASSERT_NE(0u, id);
  }
  const std::string png = (fs::path(qxtest::dataDir()) / "building.png").string();
  // Checked here so that a picture that could not be made is not mistaken for a failing append.
  ASSERT_TRUE(qxtest::makeImage(png, "PNG", 12, 8));
  const std::string report = (fs::path(qxtest::dataDir()) / "report.pdf").string();
  std::ofstream(report) << "%PDF-1.4 report";
  const std::string cdFile = qxtest::fixturePath("cd/AboutDocument.Body.cd");

  {
    LSXLsiSession session;
    session.StartSession();
    // The doclink's ids: the database's replica id and the second note's.
    std::string replica, noteUnid;
    {
      // The second note is opened just long enough to read its ids, and its item is deleted before
      // the memo itself is connected.
      auto* other = new OmbryRTItem(&session);
      ASSERT_EQ(NOERROR, other->Connect("", path.c_str(), ids[1], "Body", 0, nullptr));
      DBREPLICAINFO info{};
      ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(other->database, &info));
      // The replica id is 8 bytes and gives 16 digits.
      replica = hex(reinterpret_cast<const BYTE*>(&info.ID), 8);
      ORIGINATORID oid{};
      NSFNoteGetInfo(other->note, _NOTE_OID, &oid);
      // The originator id begins with the 16 bytes of the note's universal id, which give 32
      // digits; the sequence number and time behind them are left off.
      noteUnid = hex(reinterpret_cast<const BYTE*>(&oid), 16);
      delete other;
    }
    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), ids[0], "Body", 0, nullptr));
    // All additions below go through this one chunk, so a missing chunk ends the test. The
    // additions themselves use EXPECT, which lets the others run and show their results when one
    // fails.
    OmbryRTChunk* end = item->DefineChunk("Everything");
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(NOERROR, end->AppendParagraph("", nullptr, nullptr, 0));
    // The lengths are passed beside the texts and leave out the terminator: "Opening words" is 7 +
    // 1 + 5 = 13. Whoever changes a text here has to change its number and the token looked for
    // below.
    EXPECT_EQ(NOERROR, end->AppendText("Opening words", 13, nullptr));
    const char* widths[2] = {"Width=2 Text=Left", "Width=1.5 Text=Right"};
    // Three rows of two columns, with one width entry per column. The row count near the end of
    // the test relies on these numbers.
    EXPECT_EQ(NOERROR, end->AppendTable(3, 2, 0, nullptr, widths));
    EXPECT_EQ(NOERROR, end->AppendLink("Example site", 12, kUrl, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(NOERROR, end->AppendLink("Second memo", 11, replica.c_str(), std::string(32, '0').c_str(),
                                       noteUnid.c_str(), nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(NOERROR, end->AppendHotspot("FORMULA ACTION", "1+1", 3, nullptr, "Go", 2));
    EXPECT_EQ(NOERROR, end->AppendLayer("10px", "5px", "40px", "120px", 1, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(NOERROR, end->AppendGraphic("FILE", png.c_str(), "Attach=no"));
    EXPECT_EQ(NOERROR, end->AppendFileAttachment(report.c_str(), nullptr, 0, nullptr));
    // Added last, so the fixture's records follow the ones looked for below and cannot stand in
    // for an earlier step.
    EXPECT_EQ(NOERROR, end->AlterRichText(2352, 0, 0, 0, 0, const_cast<char*>(cdFile.c_str()), nullptr, nullptr,
                                          nullptr));
    // The checks below open the note again, so they see just what this call has stored.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(item->note, 0));
    // The item goes before the session it was made with, which ends with this block.
    delete item;
  }

  // Loaded again: the records walk whole and stand in the order they were
  // added.
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, ids[0], 0, &note));
  const std::vector<std::string> list = tokens(qxtest::ItemValueBytes(note, "Body"));
  EXPECT_EQ(std::string::npos, indexOf(list, "damaged"));
  size_t at = 0;
  // Each search starts where the previous one ended, so finding all steps proves their order,
  // while other records may stand between them. The last step needs a hotspot behind the graphic:
  // the action hotspot, added before the graphic, does not satisfy it.
  for (const std::string& step : {std::string("'Memo'"), std::string("'Opening words'"),
                                  std::to_string(SIG_CDTABLEBEGIN), std::to_string(SIG_CDTABLEEND),
                                  std::string("'Example site'"), std::string("'Second memo'"),
                                  std::to_string(SIG_CDGRAPHIC), std::to_string(SIG_CDHOTSPOTBEGIN)}) {
    const size_t found = indexOf(list, step, at);
    // The whole list is printed first, since the ASSERT in the next line leaves the test.
    if (found == std::string::npos) for (const auto& t : list) fprintf(stderr, "%s\n", t.c_str());
    ASSERT_NE(std::string::npos, found) << step;
    at = found;
  }
  {
    LSXLsiSession session;
    session.StartSession();
    auto* item = new OmbryRTItem(&session);
    item->note = note;
    item->database = db;
    item->item_name = new char[5];
    strcpy(item->item_name, "Body");
    bodycontext_info* loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(nullptr, loaded);
    size_t records = 0;
    for (record_storage* n = GetNextCDRecord(loaded, nullptr); n != nullptr; n = GetNextCDRecord(loaded, n)) ++records;
    // One loaded record per token is not asked for, just more than half as many: 101 tokens need
    // at least 51 records. This catches a load that stops early.
    EXPECT_GT(records, list.size() / 2);
    CleanupBodyContext(&session, loaded);
    OmbryDeallocatePtr(&session, loaded);
    // Detached before the delete because the note is closed by this test below.
    item->note = NULLHANDLE;
    delete item;
  }
  NSFNoteClose(note);
  NSFDbClose(db);

  char idText[16];
  snprintf(idText, sizeof idText, "%lX", (unsigned long)ids[0]);
  const Outcome html = run(QXCONVERT_PROGRAM, {"html", path, idText});
  ASSERT_EQ(0, html.code);
  const fs::path file = fs::path(qxtest::dataDir()) / "building.htm";
  std::ofstream(file, std::ios::binary) << html.out;
  const Outcome tidy = run("tidy", {"-e", "-q", file.string()});
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code;

  // The script prints one finding per line, which the loop below tells apart by the first word.
  const Outcome parsed = run("python3", {CHECK_HTML_SCRIPT, file.string()});
  ASSERT_EQ(0, parsed.code) << parsed.out;
  std::istringstream lines(parsed.out);
  std::string line;
  int rows = 0, tables = 0, images = 0;
  bool link = false;
  std::string words;
  while (std::getline(lines, line)) {
    // Counts rows of exactly two cells, that is, with one separator. The second search starts 3
    // characters on, behind the separator found: "row Left | Right" counts, "row a" and "row a | b
    // | c" do not.
    if (line.rfind("row ", 0) == 0 && line.find(" | ") != std::string::npos &&
        line.find(" | ", line.find(" | ") + 3) == std::string::npos)
      ++rows;
    // The number is part of the comparison, so a page with two tables leaves the value at 0 and
    // fails.
    if (line == "tag table 1") tables = 1;
    // "tag img " is 8 characters long, and the count follows it.
    if (line.rfind("tag img ", 0) == 0) images = atoi(line.c_str() + 8);
    // Compares just the start of the line, so whatever follows the URL is ignored.
    if (line.rfind(std::string("link ") + kUrl, 0) == 0) link = true;
    if (line.rfind("words ", 0) == 0) words = line;
  }
  EXPECT_EQ(1, tables) << parsed.out;
  // These are the three rows of AppendTable; a two-cell row from elsewhere in the page would raise
  // the number.
  EXPECT_EQ(3, rows) << parsed.out;
  EXPECT_TRUE(link) << parsed.out;
  // A minimum and not an exact number, so pictures that come with the CD file do no harm.
  EXPECT_GE(images, 1) << parsed.out;
  EXPECT_NE(std::string::npos, words.find("Opening words")) << words;
  // A word of the CD file's own text.
  EXPECT_NE(std::string::npos, words.find("Teams")) << words;
}

}  // namespace

}  // namespace tools_building_round_trip_test
