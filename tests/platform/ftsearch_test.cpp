/*
 * Full-text search: queries over text, text lists and rich text, the query
 * grammar's errors, and the restrictions (refining table, limit, view).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ftsearch.h"
#include "platform/standin/handles.h"
#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "tests/platform/formula_fixtures.h"

namespace platform_ftsearch_test {

using qxtest::NoteBuilder;
using qxtest::ScratchDb;

namespace {

/* Rich text of CDTEXT runs; "\n" in a run starts a new paragraph (a
 * CDPARAGRAPH record, byte header). */
std::string richText(const std::vector<std::string>& runs) {
  std::string out;
  for (const std::string& r : runs) {
    if (r == "\n") {
      out += std::string("\x81\x02", 2);  // signature 0x81, length 2
      continue;
    }
    // The length word leaves out the padding below: "Hel" gives 8 + 3 = 11, and a zero byte then
    // brings the record to 12, so that the next one starts at an even offset.
    std::string rec(8 + r.size(), '\0');
    qxp::putU16(rec.data(), 0, 0xFF85);
    qxp::putU16(rec.data(), 2, static_cast<WORD>(rec.size()));
    memcpy(rec.data() + 8, r.data(), r.size());
    if (rec.size() % 2) rec += '\0';
    out += rec;
  }
  return out;
}

// Gives each test a fresh database with four documents and one form, and runs queries against it.
// The database is a member, so it is open before SetUp() fills it and closes after the test body.
// The ids are kept for the expected lists.
class FullText : public ::testing::Test {
 protected:
  void SetUp() override {
    apple = NoteBuilder(db).text("Subject", "Red Apple pie").save();
    banana = NoteBuilder(db).text("Subject", "banana split").list("Tags", {"yellow fruit", "APPLE"}).save();
    // "Hel" and "lo world" are separate records of one paragraph and must read as "hello world";
    // the paragraph records keep "end" and "start" apart.
    cherry = NoteBuilder(db).text("Subject", "cherry").raw("Body", TYPE_COMPOSITE,
                                                             richText({"Hel", "lo world", "\n", "the end", "\n",
                                                                       "start again, e-mail me"}))
                 .save();
    // LMBCS: code page 850 bytes, 0x9A is U-umlaut, 0x81 u-umlaut.
    umlaut = NoteBuilder(db).text("Subject", std::string("\x9A" "BER alles", 10)).save();
    // The title contains "apple", so this note would turn up in the apple queries if forms were
    // searched.
    NoteBuilder(db, NOTE_CLASS_FORM).text("$TITLE", "apple form").save();  // no document
  }

  // Runs one query with its own search handle and returns the ids found. Refining table, limit and
  // view are off when 0.
  std::vector<NOTEID> search(const std::string& query, STATUS* status = nullptr, DHANDLE refine = 0,
                             WORD limit = 0, HCOLLECTION view = 0) {
    DHANDLE h;
    EXPECT_EQ(FTOpenSearch(&h), NOERROR);
    // Both outputs start with nonzero values. After a failed query the handle must be null, or the
    // scan below would run on 7, and the count must be 0 to equal the empty list.
    DHANDLE results = 7;
    DWORD count = 99;
    STATUS st = FTSearch(db, &h, view, query.c_str(), FT_SEARCH_RET_IDTABLE, limit, refine, &count, nullptr,
                         &results);
    if (status) *status = st;
    std::vector<NOTEID> ids;
    if (results) {
      DWORD id;
      // TRUE starts at the first id and FALSE goes on from the last one. The table belongs to the
      // caller, who destroys it.
      for (BOOL more = IDScan(results, TRUE, &id); more; more = IDScan(results, FALSE, &id)) ids.push_back(id);
      EXPECT_EQ(IDDestroyTable(results), NOERROR);
    }
    EXPECT_EQ(count, ids.size());
    EXPECT_EQ(FTCloseSearch(h), NOERROR);
    return ids;
  }

  ScratchDb db{"ft.nsf"};
  NOTEID apple = 0, banana = 0, cherry = 0, umlaut = 0;
};

TEST_F(FullText, MatchesWordsPhrasesAndPrefixes) {
  using V = std::vector<NOTEID>;
  // "split apple or world" groups as (split AND apple) OR world, hence banana and cherry. The
  // query with the code page byte is written as two literals because b and e are hex digits and
  // would otherwise extend the escape.
  struct {
    std::string query;
    V expected;
  } cases[] = {
      {"apple", {apple, banana}},              // text and a list entry, any case
      {"APPLE pie", {apple}},                  // words are joined by AND
      {"apple AND split", {banana}},
      {"apple & split", {banana}},
      {"pie OR cherry", {apple, cherry}},
      {"pie | cherry", {apple, cherry}},
      {"split apple or world", {banana, cherry}},  // AND binds tighter than OR
      {"\"red apple\"", {apple}},
      {"\"apple red\"", {}},
      {"\"yellow fruit\"", {banana}},
      {"\"fruit apple\"", {}},                 // list entries are apart
      {"app*", {apple, banana}},
      {"ch*", {cherry}},
      {"hello", {cherry}},                     // one word over two text records
      {"\"lo world\"", {}},
      {"\"world the\"", {cherry}},             // paragraphs split words; a phrase runs on
      {"endstart", {}},
      {"\"end start\"", {cherry}},
      {"e-mail", {cherry}},                    // read as the phrase "e mail"
      {std::string("\x81" "ber", 4), {umlaut}},  // LMBCS folded like any text
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    STATUS st;
    EXPECT_EQ(search(c.query, &st), c.expected) << c.query;
    EXPECT_EQ(st, NOERROR) << c.query;
  }
}

// Covers empty queries, operators lacking an operand, unclosed or empty phrases, and text without
// a word such as "--". Brackets and NOT are not part of the grammar. Each gives an error, not an
// empty success.
TEST_F(FullText, BadQueriesGiveAStatus) {
  for (const char* q : {"", "   ", "OR", "apple OR", "and apple", "apple | | pie", "(apple)", "NOT apple",
                        "\"unterminated", "\"\"", "--"}) {
    STATUS st;
    EXPECT_TRUE(search(q, &st).empty()) << q;
    EXPECT_EQ(st, ERR_FT_QUERY) << q;
  }
}

TEST_F(FullText, RestrictionsAndHandles) {
  DHANDLE refine;
  ASSERT_EQ(IDCreateTable(4, &refine), NOERROR);
  IDInsert(refine, banana, nullptr);
  // "apple" alone finds two notes; the refining table holds banana, so the result is the overlap.
  EXPECT_EQ(search("apple", nullptr, refine), (std::vector<NOTEID>{banana}));
  IDDestroyTable(refine);
  // With two hits and a limit of 1, the first id is kept.
  EXPECT_EQ(search("apple", nullptr, 0, 1), (std::vector<NOTEID>{apple}));

  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "Bananas", "SELECT @Contains(Subject; \"banana\")", "Subject", &view), NOERROR);
  HCOLLECTION h;
  ASSERT_EQ(NIFOpenCollection(db, db, view, 0, 0, &h, 0, 0, 0, 0), NOERROR);
  // The view selects banana alone, so apple is left out although its text matches.
  EXPECT_EQ(search("apple", nullptr, 0, 0, h), (std::vector<NOTEID>{banana}));
  NIFCloseCollection(h);

  // The results handle starts at 5 to show that a rejected search sets it to null.
  DHANDLE results = 5, bad = 12345;
  EXPECT_EQ(FTSearch(db, &bad, 0, "apple", FT_SEARCH_RET_IDTABLE, 0, 0, nullptr, nullptr, &results),
            ERR_BAD_HANDLE);
  EXPECT_EQ(results, NULLHANDLE);
  DHANDLE s;
  ASSERT_EQ(FTOpenSearch(&s), NOERROR);
  // The ID table is the one result form used here, and a call that does not ask for it is refused
  // even with a valid search handle.
  EXPECT_EQ(FTSearch(db, &s, 0, "apple", 0, 0, 0, nullptr, nullptr, &results), ERR_NOT_SUPPORTED);
  EXPECT_EQ(FTSearch(0x7FFFFFF0u, &s, 0, "apple", FT_SEARCH_RET_IDTABLE, 0, 0, nullptr, nullptr, &results),
            ERR_BAD_HANDLE);
  EXPECT_EQ(FTCloseSearch(s), NOERROR);
  // Closing ends the handle, so closing it again is an error.
  EXPECT_EQ(FTCloseSearch(s), ERR_BAD_HANDLE);
}

}  // namespace

}  // namespace platform_ftsearch_test
