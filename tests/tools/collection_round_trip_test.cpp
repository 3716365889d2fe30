/*
 * End-to-end test of document collections: the three real rich-text bodies
 * stored with qxdb as memos of one database with a view; gathered by view,
 * formula, full-text query and ID table; titled from Subject and sorted; and
 * each body rendered through the collection's ActOnText event into the
 * session's "ActOnText" cache, which must hold what qxconvert writes for the
 * note and pass tidy without errors.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/session/pool.h"
#include "platform/idtable.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace tools_collection_round_trip_test {

namespace {

namespace fs = std::filesystem;
using qxtest::Outcome;

// Every program this test starts goes through here, so all of them are given the same
// collection-runs folder.
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  return qxtest::runProgram(fs::path(qxtest::dataDir()) / "collection-runs", program, args);
}

std::string fixtureFile(const char* name) { return std::string(QX_FIXTURES_DIR) + "/cd/" + name; }

// Writes the description to a file, has qxdb store it and reads the note id from what qxdb prints.
// The id is hexadecimal, and strtoul stops at the first character that is no hex digit, so a line
// end after it does no harm. Output without a number gives 0. The check is an EXPECT because an
// ASSERT cannot stand in a function that returns a value.
NOTEID put(const std::string& path, const std::string& name, const std::string& description) {
  const fs::path file = fs::path(qxtest::dataDir()) / (name + ".desc");
  // The unnamed stream closes at the end of this statement, so the file is complete before qxdb
  // reads it.
  std::ofstream(file) << description;
  const Outcome out = run(QXDB_PROGRAM, {"put", path, file.string()});
  EXPECT_EQ(0, out.code) << out.out << out.err;
  return (NOTEID)strtoul(out.out.c_str(), nullptr, 16);
}

// The second word of each half goes first: File.Innards of {2, 1} begins the text with
// 0000000100000002. The 32 digits and the terminating null fit in the 40 bytes.
std::string unidText(const UNIVERSALNOTEID& u) {
  char text[40];
  snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", (unsigned)u.File.Innards[1], (unsigned)u.File.Innards[0],
           (unsigned)u.Note.Innards[1], (unsigned)u.Note.Innards[0]);
  return text;
}

/* The note UNIDs of a walk, as texts. */
std::vector<std::string> walk(OmbryCollection* c) {
  std::vector<std::string> out;
  // A collection without entries gives an empty list, so the caller's comparison fails instead of
  // a null pointer being followed.
  if (c->FirstEntry == nullptr) return out;
  // The first step passes 1 and the later ones 0. FirstEntry serves only as the starting point;
  // its own Link is not read.
  for (ombry_collection* e = c->FirstEntry->GetNext(1, 0); e != nullptr; e = e->GetNext(0, 0))
    out.push_back(unidText(e->Link.Note));
  return out;
}

TEST(CollectionRoundTrip, GatheredMemosSortByTitleAndRenderAsTheConverterDoes) {
  const std::string path = "collection-roundtrip.nsf";
  NSFDbDelete(path.c_str());
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", path}).code);
  // Stored in this order; by Subject they sort Main, About, Profile.
  const struct {
    const char* file;
    const char* subject;
  } memos[] = {{"AboutDocument.Body.cd", "beta about"},
               {"Main.page.Body.cd", "Alpha main"},
               {"Profile.form.Body.cd", "gamma profile"}};
  // Filled in the order of memos: About, Main, Profile. The names given to the UNIDs further down
  // rely on these positions.
  std::vector<NOTEID> ids;
  for (const auto& m : memos)
    ids.push_back(put(path, m.file, std::string("Form text Memo\nSubject text ") + m.subject +
                                        "\nBody richtext-file " + fixtureFile(m.file) + "\n"));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
  ASSERT_EQ(NOERROR, qxp::createView(db, "Memos", "SELECT Form = \"Memo\"", "Subject", nullptr));
  std::vector<std::string> unids;
  for (NOTEID id : ids) {
    ORIGINATORID oid{};
    // An originator id holds more than the UNID; its File and Note parts alone make up the UNID.
    ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr));
    unids.push_back(unidText(UNIVERSALNOTEID{oid.File, oid.Note}));
  }
  const std::string about = unids[0], mainPage = unids[1], profile = unids[2];

  LSXLsiSession session;
  session.StartSession();
  {
    OmbryCollection byView(&session);
    EXPECT_EQ(3u, byView.AddByView("", path.c_str(), "Memos", nullptr, nullptr));
    // The view's order by Subject, not the order in which the memos were stored.
    EXPECT_EQ(walk(&byView), (std::vector<std::string>{mainPage, about, profile}));
  }
  {
    OmbryCollection byFormula(&session);
    EXPECT_EQ(3u, byFormula.AddByFormula("", path.c_str(), "SELECT Form = \"Memo\"", nullptr));
    // Here the order is that of storing, so a gathering that sorted by title would fail.
    EXPECT_EQ(walk(&byFormula), (std::vector<std::string>{about, mainPage, profile}));
  }
  {
    // A word that only the About document's body holds.
    OmbryCollection byQuery(&session);
    EXPECT_EQ(1u, byQuery.AddByFTSearch("", path.c_str(), "authenticate", nullptr));
    EXPECT_EQ(walk(&byQuery), (std::vector<std::string>{about}));
  }
  {
    OmbryCollection byTable(&session);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NOERROR, IDCreateTable(sizeof(NOTEID), &table));
    BOOL inserted = FALSE;
    // Profile goes in before About, yet About is expected first: an ID table keeps its ids in
    // ascending order, and About was stored earlier.
    IDInsert(table, ids[2], &inserted);
    IDInsert(table, ids[0], &inserted);
    EXPECT_EQ(2u, byTable.AddIDTable(db, table));
    // The table is gone before the walk, so the entries must stand without it.
    IDDestroyTable(table);
    EXPECT_EQ(walk(&byTable), (std::vector<std::string>{about, profile}));
  }

  OmbryCollection c(&session);
  ASSERT_EQ(3u, c.AddByFormula("", path.c_str(), "SELECT Form = \"Memo\"", nullptr));
  // The formula gathered About, Main, Profile; after the sort Main has to lead.
  ASSERT_EQ(0, c.SortCollection("Subject", nullptr, nullptr, ""));
  EXPECT_EQ(walk(&c), (std::vector<std::string>{mainPage, about, profile}));
  std::vector<std::string> titles;
  for (ombry_collection* e = c.FirstEntry->GetNext(1, 0); e != nullptr; e = e->GetNext(0, 0))
    titles.push_back(static_cast<collannotation_info*>(e->Source)->Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha main", "beta about", "gamma profile"}));

  // GenerateHTML below gets the collection and a null ActOnTextProc, so the text has to reach the
  // cache through this event.
  c.ActOnText = ActOnTextGenerateMIME;
  int rendered = 0;
  for (ombry_collection* e = c.FirstEntry->GetNext(1, 0); e != nullptr; e = e->GetNext(0, 0), ++rendered) {
    SCOPED_TRACE(unidText(e->Link.Note));
    // Comes before the open below, which uses CurrentDatabase to pick the handle for this entry's
    // database.
    ASSERT_EQ(1, c.GetAvailableDatabase(&e->Link.File, 1));
    NOTEHANDLE note = NULLHANDLE;
    // The note is opened only to turn its UNID into the note id that Connect and qxconvert take,
    // and is closed before the render.
    ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(c.DatabaseHandle[c.CurrentDatabase], &e->Link.Note, 0, &note));
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

    auto* item = new OmbryRTItem(&session);
    ASSERT_EQ(NOERROR, item->Connect("", path.c_str(), id, "Body", 0, nullptr));
    OmbryRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(nullptr, chunk);
    // Emptied before each render so that the text copied out belongs to this entry alone.
    session.CleanUpCachedStuff("ActOnText");
    const char* options = "OutputToEvent='Yes'";
    // The result is whatever text was not handed to the event. It may be null; otherwise it
    // follows the cached text and is freed through the session.
    char* rest = chunk->GenerateHTML("", "HTML", options, (WORD)strlen(options), &c, (ActOnTextProc) nullptr,
                                     (QueryLinkDataProc) nullptr);
    std::string text(1 << 20, '\0');
    // The copy may fill up to 1,048,576 bytes, and the count it returns cuts the string to the
    // text. A count of 0 leaves it empty, which fails below unless the returned rest adds
    // something.
    text.resize(session.CopyFromCachedStuff((DWORD)text.size(), "ActOnText", text.data()));
    if (rest != nullptr) {
      text += rest;
      OmbryDeallocatePtr(&session, rest);
    }
    session.CleanUpCachedStuff("ActOnText");
    // The chunk goes before the item that defined it.
    delete chunk;
    delete item;
    ASSERT_FALSE(text.empty());

    char idText[16];
    snprintf(idText, sizeof idText, "%lX", (unsigned long)id);
    const Outcome converted = run(QXCONVERT_PROGRAM, {"html", path, idText});
    ASSERT_EQ(0, converted.code) << converted.err;
    // The converter ends its output with a line end that the cached text lacks.
    EXPECT_EQ(converted.out, text + "\n");
    const fs::path file = fs::path(qxtest::dataDir()) / ("collection-" + std::string(idText) + ".htm");
    std::ofstream(file, std::ios::binary) << text;
    const Outcome tidy = run("tidy", {"-e", "-q", file.string()});
    // tidy exits with 0 for no complaint, 1 for warnings and 2 for errors, so warnings are let
    // pass.
    EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << "tidy exit " << tidy.code << "\n" << tidy.err;
  }
  // Without this count, a walk that ended early would pass with fewer bodies compared.
  EXPECT_EQ(3, rendered);
  NSFDbClose(db);
}

}  // namespace

}  // namespace tools_collection_round_trip_test
