/*
 * End-to-end tests of qxconvert: the real items of tests/fixtures/cd/ are
 * stored with qxdb and rendered with qxconvert; HTML Tidy must find no
 * errors in the document, and its words, in order, must be the words that
 * the engine's text reader finds in the item, with what constructs such as
 * buttons write in place of their records. Damaged items give a status or
 * a document, never a crash.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/scanners.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/viewformat.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace tools_qxconvert_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::readAll;
using qxtest::run;

// Splits at whitespace, so runs of blanks and line breaks make no difference when two word lists
// are compared. Empty or blank text gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

/* The canonical records of an item, one string each (header included). */
std::vector<std::string> records(const std::vector<unsigned char>& bytes) {
  // Walks the bytes from header to header. The strings are built with an explicit length because
  // records hold NUL bytes.
  std::vector<std::string> out;
  size_t at = 0;
  if (bytes.size() >= 2 && bytes[0] == 1 && bytes[1] == 0) at = 2;  // the item type word
  while (at + 2 <= bytes.size()) {
    // The second byte tells how the length is stored. 0xFF puts it in a word at offset 2, 0x00 in
    // a doubleword at offset 2, and any other value is itself the length: the bytes 81 02 are a
    // whole record of two bytes. A header cut off by the end of the item gives length 0, which
    // ends the walk below.
    const BYTE high = bytes[at + 1];
    size_t length;
    if (high == 0xFF) {
      length = at + 4 <= bytes.size() ? qxp::getU16(bytes.data(), at + 2) : 0;
    } else if (high == 0x00) {
      length = at + 6 <= bytes.size() ? qxp::getU32(bytes.data(), at + 2) : 0;
    } else {
      length = high;
    }
    // A length below 2 cannot cover its own header, and a length of 0 would leave the position
    // unchanged and loop forever. A record running past the end stops the walk as well; the
    // records found so far are still returned.
    if (length < 2 || at + length > bytes.size()) break;
    out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + at, length);
    // Records start at even offsets. A record of 5 bytes moves the position by 6, and the padding
    // byte stays out of its string; textWords puts it back.
    at += length + (length & 1);
  }
  return out;
}

// The signature as the SIG_ constants spell it: the bytes 81 FF give 0xFF81, while 81 02 gives
// 0x0081 because there the high byte is a length. The casts to BYTE keep a signed char from
// extending its sign into the result. The record must hold at least two bytes, which records()
// ensures.
WORD signatureOf(const std::string& record) {
  const BYTE low = (BYTE)record[0], high = (BYTE)record[1];
  return high == 0xFF || high == 0x00 ? (WORD)(low | high << 8) : low;
}

// A record shorter than six bytes gives 0, so the word at offset 4 is not read past the end.
WORD constructOf(const std::string& record) {
  // CDBEGIN and CDEND: byte header, version word, then the enclosed signature.
  return record.size() >= 6 ? qxp::getU16(reinterpret_cast<const BYTE*>(record.data()), 4) : 0;
}

/* A stretch of an item as the rendering shows it: records whose text the
 * engine's text reader gives, or the words a construct renders itself. */
struct Piece {
  // When this is not empty the words are worked out by textWords, and the list below is not looked
  // at.
  std::vector<std::string> records;
  // Filled for a hotspot with buttons, where the label and its note are expected instead of record
  // text. A piece with both lists empty adds no words.
  std::vector<std::string> words;
};

/* The label of a canonical CDBUTTON, up to its NUL. */
std::string buttonLabel(const std::string& record) {
  // A record with nothing after its fixed part has an empty label. If no NUL follows the label,
  // find gives npos and substr keeps the whole rest.
  if (record.size() <= CDBUTTON_TEXT) return "";
  const std::string label = record.substr(CDBUTTON_TEXT);
  return label.substr(0, label.find('\0'));
}

/* The item cut into pieces: a hotspot that holds buttons (a V4 hotspot's
 * CDEND names the hotspot's end record) shows each label with the note of
 * its disabled action; fields, graphics, section bars and rules show no
 * text of the records. */
std::vector<Piece> renderedPieces(const std::vector<std::string>& all) {
  // The last piece is the open one that takes ordinary records. A hotspot with buttons closes it,
  // adds a piece of words and opens a new one, so text, button, text becomes three pieces in the
  // order of the item.
  std::vector<Piece> pieces(1);
  for (size_t i = 0; i < all.size(); ++i) {
    const WORD s = signatureOf(all[i]);
    const WORD construct = s == SIG_CDBEGIN ? constructOf(all[i]) : 0;
    if (construct == SIG_CDV4HOTSPOTBEGIN || construct == SIG_CDHOTSPOTBEGIN) {
      // The begin and end records of a V4 hotspot carry different signatures, so the end has to be
      // looked for under its own name. The other hotspot kind uses the same signature for both.
      const WORD closing = construct == SIG_CDV4HOTSPOTBEGIN ? SIG_CDV4HOTSPOTEND : construct;
      // Counts hotspots of the same kind opened inside this one. For begin, begin, end, end the
      // inner begin raises it to 1, the first end finds 1 and lowers it to 0, and the second end
      // finds 0 and stops the search. The decrement sits last in the condition, so it runs just
      // for matching ends.
      int depth = 0;
      std::vector<std::string> labels;
      size_t j = i + 1;
      for (; j < all.size(); ++j) {
        if (signatureOf(all[j]) == SIG_CDBUTTON) labels.push_back(buttonLabel(all[j]));
        if (signatureOf(all[j]) == SIG_CDBEGIN && constructOf(all[j]) == construct) ++depth;
        if (signatureOf(all[j]) == SIG_CDEND && constructOf(all[j]) == closing && depth-- == 0) break;
      }
      // A hotspot without buttons, such as a link or a section, is not skipped: its begin record
      // and contents go through the lines below one at a time, so a button hotspot nested in it is
      // still found by a later pass of the loop.
      if (!labels.empty()) {
        Piece button;
        for (const std::string& label : labels) {
          for (const std::string& w : words(label)) button.words.push_back(w);
          button.words.push_back(label.empty() ? "(disabled button)" : "(disabled)");
        }
        pieces.push_back(button);
        pieces.emplace_back();
        // Continues after the hotspot's end record, so nothing inside it is read as text too. If
        // no end was found, j is the number of records and the loop finishes.
        i = j;
        continue;
      }
    }
    // Dropped here so that the text reader does not see them: whatever it would give for these
    // records is not expected in the page. A record added to this list must also show no words in
    // the rendering.
    if (s == SIG_CDFIELD || s == SIG_CDGRAPHIC || s == SIG_CDBAR || s == SIG_CDHORIZONTALRULE) continue;
    pieces.back().records.push_back(all[i]);
  }
  return pieces;
}

class QxconvertTest : public ::testing::Test {
 protected:
  // Gives each test its own folder and database, named after the test. In a parameterised test the
  // name contains a slash, so the folder is nested and create_directories makes the whole path. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = fs::path(qxtest::dataDir()) / "qxconvert" / info->name();
    fs::create_directories(work_);
    db_ = std::string("qxconvert/") + info->name() + ".nsf";
    Outcome create = run(work_, std::string(QXDB_PROGRAM) + " create " + db_);
    ASSERT_EQ(0, create.code) << create.err;
  }
  /* Stores the item bytes under the name with qxdb; the note id. raw
   * stores them as they are, without the reader's checks (damaged items). */
  std::string put(const std::string& itemName, const std::vector<unsigned char>& bytes, bool raw = false) {
    const fs::path file = work_ / "item.cd", description = work_ / "note.txt";
    // The stream is a temporary, closed at the end of the statement, so the bytes are written out
    // before qxdb opens the file. The description files below rely on the same.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (long)bytes.size());
    if (raw) {
      std::ofstream(description) << itemName << " raw 1 @" << file.string() << "\n";
    } else {
      std::ofstream(description) << itemName << " richtext-file " << file.string() << "\n";
    }
    Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. After a failure the test goes on with whatever id was printed.
    EXPECT_EQ(0, r.code) << r.err;
    // The first line of the output is the note id, which the tests pass on to convert or to the
    // command line.
    return r.out.substr(0, r.out.find('\n'));
  }
  // Without properties the last argument is left off altogether, so the command runs on its
  // defaults instead of receiving an empty string.
  Outcome convert(const std::string& note, const std::string& itemName, const std::string& properties = "") {
    return run(work_, std::string(QXCONVERT_PROGRAM) + " html " + db_ + " " + note + " " + quoted(itemName) +
                          (properties.empty() ? "" : " " + quoted(properties)));
  }
  /* The words of RetrieveAllText on the records, stored as an item of a
   * note of their own. */
  std::vector<std::string> textWords(const std::vector<std::string>& recs) {
    std::string value;
    // Restores the padding that records() left out: a string of 5 bytes takes 6 here. Without it,
    // whatever follows an odd record would start one byte too early and be misread.
    for (const std::string& r : recs) value += r + (r.size() & 1 ? std::string(1, '\0') : "");
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen(db_.c_str(), &db));
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    // The value starts directly with a record. The type word that records() skipped is given as
    // the TYPE_COMPOSITE argument instead, and 8 is the length of the name "Expected".
    EXPECT_EQ(NOERROR, NSFItemAppend(note, 0, "Expected", 8, TYPE_COMPOSITE, value.data(), (DWORD)value.size()));
    char* buffer = nullptr;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, RetrieveAllText(note, "Expected", &buffer, &length, 1, 0, 1, 0));
    // The buffer may still be null when there is no text, and a string must not be built from a
    // null pointer. The text is copied before the buffer, which the caller has to free, is
    // deleted.
    std::string text = buffer != nullptr ? buffer : "";
    delete[] buffer;
    // The note is closed without an update call: it serves as a holder for the item while the text
    // reader runs, and the note must be closed before its database.
    NSFNoteClose(note);
    NSFDbClose(db);
    return words(text);
  }
  std::vector<std::string> renderedWords(const std::string& html) {
    const fs::path file = work_ / "out.html";
    std::ofstream(file, std::ios::binary) << html;
    Outcome r = run(work_, std::string("python3 ") + quoted(CHECK_HTML_SCRIPT) + " " + quoted(file.string()));
    EXPECT_EQ(0, r.code) << r.err;
    // The text as written: inline elements split no word.
    const size_t at = r.out.find("\ntext ");
    // The searched string is six characters long, counting the line break, so with a match at 10
    // and the next line break at 25 the text is the 9 characters from 16 on. If the text line is
    // the last and has no line break, the length is still huge and substr takes the rest. No text
    // line at all gives no words.
    const size_t end = at == std::string::npos ? at : r.out.find('\n', at + 1);
    return words(at == std::string::npos ? "" : r.out.substr(at + 6, end - at - 6));
  }
  int tidy(const std::string& html, std::string* messages) {
    const fs::path file = work_ / "tidy.html";
    std::ofstream(file, std::ios::binary) << html;
    // With -e Tidy reports problems without printing the document, and -q drops its chatter. It
    // exits 0 when it has nothing to say, 1 for warnings and 2 for errors, which is why the tests
    // accept 0 and 1.
    Outcome r = run(work_, "tidy -e -q " + quoted(file.string()));
    *messages = r.err + r.out;
    return r.code;
  }

  // Scratch folder of the running test and the working directory of its commands. The helpers
  // reuse fixed file names in it, so a later call overwrites the files of an earlier one.
  fs::path work_;
  // Used both on the command lines and by NSFDbOpen inside the test process, so the name has to
  // lead to the same database from both.
  std::string db_;
};

// Status 2 is kept for command lines that cannot be understood, apart from status 1 for a failed
// conversion. A note argument that is not an id belongs to the first kind, even though the
// database exists.
TEST_F(QxconvertTest, HelpSaysHowAndBadCommandLinesAreUsageErrors) {
  Outcome help = run(work_, std::string(QXCONVERT_PROGRAM) + " --help");
  EXPECT_EQ(0, help.code);
  EXPECT_NE(std::string::npos, help.out.find("qxconvert html DB NOTE [ITEM] [PROPERTIES]"));
  EXPECT_EQ(2, run(work_, std::string(QXCONVERT_PROGRAM)).code);
  EXPECT_EQ(2, run(work_, std::string(QXCONVERT_PROGRAM) + " html " + db_).code);
  EXPECT_EQ(2, run(work_, std::string(QXCONVERT_PROGRAM) + " html " + db_ + " not-a-note").code);
}

// Each command here is well formed, so the status is 1 and not 2. The last case needs a stored
// note, since otherwise the missing note would be reported before the item is looked for.
TEST_F(QxconvertTest, AFailurePrintsTheStatusTextAndExitsOne) {
  Outcome missingNote = convert("0xFFF0", "Body");
  EXPECT_EQ(1, missingNote.code);
  EXPECT_NE(std::string::npos, missingNote.err.find("note 0xFFF0 not found in ")) << missingNote.err;
  Outcome missingDb = run(work_, std::string(QXCONVERT_PROGRAM) + " html nowhere.nsf 0x4");
  EXPECT_EQ(1, missingDb.code);
  EXPECT_NE(std::string::npos, missingDb.err.find("(status ")) << missingDb.err;
  const std::string note = put("Body", qxtest::readFixture("cd/Main.page.Body.cd"));
  Outcome missingItem = convert(note, "Other");
  EXPECT_EQ(1, missingItem.code);
  EXPECT_NE(std::string::npos, missingItem.err.find("(status ")) << missingItem.err;
}

// The label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. The item name is used both to store the bytes and to ask for them.
struct RealItem {
  const char* label;
  const char* file;
  const char* item;
};

class QxconvertRealItemTest : public QxconvertTest, public ::testing::WithParamInterface<RealItem> {};

TEST_P(QxconvertRealItemTest, RendersADocumentThatTidyAcceptsWithTheItemsWords) {
  const RealItem& c = GetParam();
  const std::vector<unsigned char> bytes = qxtest::readFixture(std::string("cd/") + c.file);
  const std::string note = put(c.item, bytes);
  Outcome r = convert(note, c.item);
  ASSERT_EQ(0, r.code) << r.err;
  // Every construct of the items has its renderer.
  EXPECT_EQ(std::string::npos, r.err.find("not supported by this build")) << r.err;
  // Status 2 from Tidy means errors and fails the test; warnings pass. The messages and the page
  // are printed on failure because the scratch file alone does not say what was wrong.
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  std::vector<std::string> expected;
  // Works out the expected words from the raw bytes, without using the converter. The text of each
  // piece is read on its own, so a word can never run from one piece into the next.
  for (const Piece& piece : renderedPieces(records(bytes))) {
    const std::vector<std::string> w = piece.records.empty() ? piece.words : textWords(piece.records);
    expected.insert(expected.end(), w.begin(), w.end());
  }
  EXPECT_EQ(expected, renderedWords(r.out)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxconvertRealItemTest,
                         ::testing::Values(RealItem{"AboutDocument", "AboutDocument.Body.cd", "Body"},
                                           RealItem{"MainPage", "Main.page.Body.cd", "Body"},
                                           RealItem{"ProfileForm", "Profile.form.Body.cd", "Body"},
                                           RealItem{"ProfileActions", "Profile.form.V5ACTIONS.cd", "$V5ACTIONS"}),
                         [](const auto& info) { return std::string(info.param.label); });

/* ---- tables ---- */

/* What check_html.py reports of a document: start tags by name, the text
 * of each table row's cells, and the spans. */
struct HtmlFacts {
  // Looked up with [], which gives 0 for a tag that does not occur; that is how a test can state
  // that a document has no such tag.
  std::map<std::string, int> tags;
  // Cells are joined by " | ", so a row of two cells reads "N0 | N1". The rows of all tables of
  // the document share this one list.
  std::vector<std::string> rows;
  std::vector<std::string> spans;
  std::vector<std::pair<std::string, std::string>> links;  /* href, text */
  std::vector<std::pair<std::string, std::string>> buttons;  /* "disabled" or "enabled", text */
  std::vector<std::string> inputs;  /* "NAME ROW CELL" */
  std::vector<std::string> ids;
  std::string text;
};

// Sorts the lines of the checker's report by their first word; lines with other beginnings are
// passed over. A failing checker is noted but does not stop the reading, so the lists may then be
// short or empty, and a test should assert their size before indexing them.
HtmlFacts htmlFacts(const fs::path& work, const std::string& html) {
  const fs::path file = work / "facts.html";
  std::ofstream(file, std::ios::binary) << html;
  Outcome r = run(work, std::string("python3 ") + quoted(CHECK_HTML_SCRIPT) + " " + quoted(file.string()));
  EXPECT_EQ(0, r.code) << r.err;
  HtmlFacts facts;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("tag ", 0) == 0) {
      std::istringstream fields(line.substr(4));
      std::string name;
      int n = 0;
      fields >> name >> n;
      facts.tags[name] = n;
    } else if (line.rfind("row ", 0) == 0) {
      // Skips the word after "row " and keeps the rest: from "row 2 N0 | N1" the blank is found at
      // 5 and "N0 | N1" is stored. A row with nothing after that word is stored as an empty
      // string, so it still counts as a row.
      const size_t blank = line.find(' ', 4);
      facts.rows.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
    } else if (line.rfind("span ", 0) == 0) {
      facts.spans.push_back(line.substr(5));
    } else if (line.rfind("link ", 0) == 0) {
      // The target ends at a tab, as it could not be told from the text by blanks. Without a tab
      // the count passed to substr is still larger than the line, so the whole rest is taken as
      // the target and the text is empty. Buttons are split in the same way.
      const size_t tab = line.find('\t');
      facts.links.emplace_back(line.substr(5, tab - 5), tab == std::string::npos ? "" : line.substr(tab + 1));
    } else if (line.rfind("button ", 0) == 0) {
      const size_t tab = line.find('\t');
      facts.buttons.emplace_back(line.substr(7, tab - 7), tab == std::string::npos ? "" : line.substr(tab + 1));
    } else if (line.rfind("input ", 0) == 0) {
      facts.inputs.push_back(line.substr(6));
    } else if (line.rfind("id ", 0) == 0) {
      facts.ids.push_back(line.substr(3));
    } else if (line.rfind("text ", 0) == 0) {
      facts.text = line.substr(5);
    }
  }
  return facts;
}

/* ---- links ---- */

struct LinkCase {
  // Names the test case, as in RealItem.
  const char* label;
  const char* file;
  size_t firstLink;  /* of the four links of the About document */
};

class QxconvertLinkTest : public QxconvertTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(QxconvertLinkTest, URLHotspotsBecomeOneAnchorEachAroundTheirText) {
  // Targets and texts are kept apart because they differ in the last two links: the target ends in
  // a slash that the visible text lacks. Both arrays must stay in the same order.
  static const char* const kLinks[] = {"https://www.pradny.com/2020/10/hcl-domino-sso-with-microsoft-teams.html",
                                       "https://github.com/mpradny/teams_domino_sso", "https://pris.to/",
                                       "https://pradny.com/"};
  static const char* const kTexts[] = {"https://www.pradny.com/2020/10/hcl-domino-sso-with-microsoft-teams.html",
                                       "https://github.com/mpradny/teams_domino_sso", "https://pris.to",
                                       "https://pradny.com"};
  const LinkCase& c = GetParam();
  const std::string note = put("Body", qxtest::readFixture(std::string("cd/") + c.file));
  Outcome r = convert(note, "Body", "MakeURLHotspots=Yes");
  ASSERT_EQ(0, r.code) << r.err;
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  // The page's button is rendered: nothing is left out.
  EXPECT_EQ(std::string::npos, r.err.find("ProcessXMLButton")) << r.err;
  HtmlFacts facts = htmlFacts(work_, r.out);
  // With firstLink 2 the document must have 4 - 2 = 2 links, compared with entries 2 and 3. This
  // is an assertion because a longer list would make the loop read past the arrays.
  ASSERT_EQ(4 - c.firstLink, facts.links.size()) << r.out;
  for (size_t i = 0; i < facts.links.size(); ++i) {
    EXPECT_EQ(kLinks[c.firstLink + i], facts.links[i].first) << r.out;
    EXPECT_EQ(kTexts[c.firstLink + i], facts.links[i].second) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QxconvertLinkTest,
                         ::testing::Values(LinkCase{"AboutDocument", "AboutDocument.Body.cd", 0},
                                           LinkCase{"MainPage", "Main.page.Body.cd", 2},
                                           LinkCase{"ProfileForm", "Profile.form.Body.cd", 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(QxconvertTest, TheMainPagesButtonIsADisabledButtonWithItsLabelAndNote) {
  const std::string note = put("Body", qxtest::readFixture("cd/Main.page.Body.cd"));
  Outcome r = convert(note, "Body");
  ASSERT_EQ(0, r.code) << r.err;
  HtmlFacts facts = htmlFacts(work_, r.out);
  // Asserted so that the first entry can be read. The expected text has the form renderedPieces
  // gives a labelled button: the words of the label, then "(disabled)".
  ASSERT_EQ(1u, facts.buttons.size()) << r.out;
  EXPECT_EQ("disabled", facts.buttons[0].first);
  EXPECT_EQ("Settings (disabled)", facts.buttons[0].second);
}

/* A body built with the record builder: a collapsible section and a rule
 * among paragraphs. */
TEST_F(QxconvertTest, ABuiltBodyOfASectionAndARulePassesTidy) {
  using qxcdkit::Pab;
  qxcdkit::RecordBuilder b;
  // The paragraph style is defined before the references to it; the references below all name
  // number 1.
  b.pabDefinition(Pab{}).pabReference(1).text("Start").paragraph();
  b.pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0x10000012, "Details", qxcdkit::Font{1, 1, 2, 10});
  b.color(0x20, 0x40, 0x80);
  // The end record has to be the V4 one to close the hotspot opened above. What lies between the
  // bar and this end is the content of the section.
  b.pabReference(1).text("Hidden words").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.pabReference(1).horizontalRule(0x4, 80, 30).text("").paragraph();
  b.pabReference(1).text("End").paragraph();

  const std::vector<BYTE> value = b.itemValue();
  const std::string note = put("Body", std::vector<unsigned char>(value.begin(), value.end()));
  Outcome r = convert(note, "Body");
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("not supported")) << r.err;
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  HtmlFacts facts = htmlFacts(work_, r.out);
  // The body has a single section, so its ids carry the number 1.
  for (const char* id : {"sctn1", "sctn1h", "sctn1c"})
    EXPECT_NE(facts.ids.end(), std::find(facts.ids.begin(), facts.ids.end(), id)) << id << "\n" << r.out;
  EXPECT_EQ(1, facts.tags["hr"]) << r.out;
  const size_t title = facts.text.find("Details"), content = facts.text.find("Hidden words");
  // A word that is not found gives npos, the largest possible position, which would pass as coming
  // late in the text. The title and the content must therefore be known to exist before their
  // order is compared.
  ASSERT_NE(std::string::npos, title) << facts.text;
  ASSERT_NE(std::string::npos, content) << facts.text;
  EXPECT_LT(facts.text.find("Start"), title) << facts.text;
  EXPECT_LT(title, content) << facts.text;
  EXPECT_LT(content, facts.text.find("End")) << facts.text;
}

TEST_F(QxconvertTest, TheProfileFormsTableRendersItsFourRowsOfTwoCells) {
  const std::string note = put("Body", qxtest::readFixture("cd/Profile.form.Body.cd"));
  Outcome r = convert(note, "Body");
  ASSERT_EQ(0, r.code) << r.err;
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  HtmlFacts facts = htmlFacts(work_, r.out);
  EXPECT_EQ(1, facts.tags["table"]) << r.out;
  EXPECT_EQ(4, facts.tags["tr"]) << r.out;
  EXPECT_EQ(8, facts.tags["td"]) << r.out;
  const char* const firstCells[] = {"LTPA config", "Domain", "SameSite", "AAD resource url"};
  ASSERT_EQ(4u, facts.rows.size()) << r.out;
  // Looks just at the part before the first " | ", so a label that had slipped into the second
  // cell would not count. The search is for a part of the cell, as it may hold more than the
  // label.
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(std::string::npos, facts.rows[i].substr(0, facts.rows[i].find(" | ")).find(firstCells[i]))
        << "row " << i + 1 << ": " << facts.rows[i];
}

/* The inputs check_html.py reports: "name row cell" each. */
std::vector<std::string> inputsOf(const fs::path& work, const std::string& html) {
  // Written under a name of its own, so the page left by htmlFacts in the same folder is not
  // overwritten.
  const fs::path file = work / "inputs.html";
  std::ofstream(file, std::ios::binary) << html;
  Outcome r = run(work, std::string("python3 ") + quoted(CHECK_HTML_SCRIPT) + " " + quoted(file.string()));
  EXPECT_EQ(0, r.code) << r.err;
  std::vector<std::string> inputs;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("input ", 0) == 0) inputs.push_back(line.substr(6));
  return inputs;
}

TEST_F(QxconvertTest, TheProfileFormsFieldsAreInputsInTheSecondCells) {
  const std::string note = put("Body", qxtest::readFixture("cd/Profile.form.Body.cd"));
  Outcome r = convert(note, "Body");
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("not supported by this build")) << r.err;
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  // Rows and cells count from 1: "SameSite 3 2" is the field in the second cell of the third row.
  // The comparison also fixes the order of the fields and rules out extra ones.
  const std::vector<std::string> expected = {"LTPAConfig 1 2", "Domain 2 2", "SameSite 3 2", "ResourceURL 4 2"};
  EXPECT_EQ(expected, inputsOf(work_, r.out)) << r.out;
}

/* A body of every kind of construct built here: a collapsible section, a
 * rule, a keyword field, an embedded view, a layout region and a layer. */
TEST_F(QxconvertTest, ABuiltBodyOfSectionRuleAndFormContentIsAcceptedByTidy) {
  {
    // The view is made first, in a block that closes the database again before qxdb and qxconvert
    // open it from processes of their own.
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(db_.c_str(), &db));
    qxp::ViewDesign design;
    for (const char* title : {"Name", "Date"}) {
      qxp::ViewColumn c;
      c.itemName = title;
      c.title = title;
      design.columns.push_back(c);
    }
    EXPECT_EQ(NOERROR, qxp::createViewWithDesign(db, "People", nullptr, design, nullptr));
    NSFDbClose(db);
  }
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  b.pabDefinition(pab).pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0);
  b.bar(0x00000002, "Section title", qxcdkit::Font{1, 1, 2, 10});
  b.pabReference(1).text("In the section").paragraph().hotspotEnd(SIG_CDV4HOTSPOTEND);
  b.pabReference(1).horizontalRule(0x4, 80, 30).text("").paragraph();
  // Two choices, each with the shown text before the bar and its alias after it. They account for
  // the two input tags expected below.
  b.pabReference(1).text("Colours:").keyword({"Red|r", "Green|g"}, "01").paragraph();
  // The name must be that of the view created above; the titles of its two columns are what the
  // one expected table row consists of.
  b.pabReference(1).hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 19, 0, "People").embeddedView();
  b.hotspotEnd(SIG_CDV4HOTSPOTEND).paragraph();
  qxcdkit::LayoutBox box;
  b.pabReference(1).layout(1440, 2880, 1440).layoutText(box).text("Boxed").layoutEnd().paragraph();
  // The layer is enclosed by a begin and an end record with the same signature, unlike the V4
  // hotspots above, whose end has its own.
  b.begin(SIG_CDLAYER).layer().positioning(1, 2, {1440, 1}, {10, 2}).boxSize({200, 2}, {100, 2});
  b.paragraph().pabReference(1).text("Layered").end(SIG_CDLAYER);
  b.paragraph().pabReference(1).text("Last");
  const std::string note = put("Body", b.bytes());
  Outcome r = convert(note, "Body");
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("not supported by this build")) << r.err;
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  HtmlFacts facts = htmlFacts(work_, r.out);
  ASSERT_EQ(1u, facts.rows.size()) << r.out;
  EXPECT_EQ("Name | Date", facts.rows[0]) << r.out;
  EXPECT_EQ(2, facts.tags["input"]) << r.out;
  EXPECT_EQ(1, facts.tags["hr"]) << r.out;
  for (const char* id : {"sctn1", "sctn1h", "sctn1c"})
    EXPECT_NE(facts.ids.end(), std::find(facts.ids.begin(), facts.ids.end(), id)) << id << "\n" << r.out;
  // Searched in the page source and not in the reported text, so this shows that the content was
  // not dropped but says nothing about its order.
  for (const char* word : {"Section title", "In the section", "Colours:", "Red", "Green", "Boxed", "Layered", "Last"})
    EXPECT_NE(std::string::npos, r.out.find(word)) << word << "\n" << r.out;
}

/* A 3x3 table whose first row opens the header section and holds a nested
 * table in its middle cell, with a 2x2 span at the bottom right; then a
 * tabbed table of three rows. */
TEST_F(QxconvertTest, ABuiltBodyOfTablesKeepsItsStructure) {
  using qxcdkit::Cell;
  // Columns are 1440 twips, one inch, wide: column 1 runs from 1440 to 2880. The one span value is
  // used for rows and columns alike, so 2 makes a 2x2 cell.
  auto cell = [](BYTE row, BYTE column, BYTE flags = 0, BYTE span = 1) {
    Cell c;
    c.row = row;
    c.column = column;
    c.left = (WORD)(column * 1440);
    c.right = (WORD)(column * 1440 + 1440);
    c.border = 0x55;
    c.flags = flags;
    c.rowSpan = c.columnSpan = span;
    return c;
  };
  qxcdkit::RecordBuilder b;
  qxcdkit::Pab pab;
  b.pabDefinition(pab).pabReference(1).text("Intro").paragraph();
  b.tableBegin();
  b.cell(cell(0, 0)).cellIdName("", "", "", "", "TarvoTHEAD=Yes").pabReference(1).text("H0").paragraph();
  b.cell(cell(0, 1)).pabReference(1).text("H1").paragraph();
  // The inner table stands between the text of cell (0,1) and the next outer cell, which is what
  // places it in that cell. Its begin, cell and end records use the nested signatures, so the
  // outer table stays open.
  b.tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN);
  b.cell(cell(0, 0), SIG_CDNESTEDTABLECELL).pabReference(1).text("N0").paragraph();
  b.cell(cell(0, 1), SIG_CDNESTEDTABLECELL).pabReference(1).text("N1").paragraph();
  b.tableEnd(SIG_CDNESTEDTABLEEND);
  b.cell(cell(0, 2)).pabReference(1).text("H2").paragraph();
  b.cell(cell(1, 0)).pabReference(1).text("A10").paragraph();
  // Two of the three cells covered by the span; they carry a flag and no text. The text comes with
  // the bottom right cell, the last of the four, yet the page must show it where the span starts,
  // in the row of A10.
  b.cell(cell(1, 1, 0x04)).cell(cell(1, 2, 0x04));
  b.cell(cell(2, 0)).pabReference(1).text("A20").paragraph();
  b.cell(cell(2, 1, 0x08));
  b.cell(cell(2, 2, 0, 2)).pabReference(1).text("Spanned").paragraph();
  b.tableEnd();
  b.pabReference(1).text("Between").paragraph();
  qxcdkit::PreTable tabs;
  // Must agree with the number of rows built in the loop below. The record goes before the table's
  // begin record.
  tabs.rows = 3;
  tabs.viewerType = 4;
  b.preTable(tabs).tableBegin();
  for (int row = 0; row < 3; ++row) {
    b.cell(cell((BYTE)row, 0)).tableLabel("Tab " + std::to_string(row + 1));
    b.pabReference(1).text("T" + std::to_string(row)).paragraph();
  }
  b.tableEnd();
  b.pabReference(1).text("End").paragraph();

  const std::vector<BYTE> value = b.itemValue();
  const std::string note = put("Body", std::vector<unsigned char>(value.begin(), value.end()));
  Outcome r = convert(note, "Body", "TabbedTablesInCSS=Yes");
  ASSERT_EQ(0, r.code) << r.err;
  std::string messages;
  const int tidyStatus = tidy(r.out, &messages);
  EXPECT_TRUE(tidyStatus == 0 || tidyStatus == 1) << messages << "\n" << r.out;
  HtmlFacts facts = htmlFacts(work_, r.out);
  EXPECT_EQ(3, facts.tags["table"]) << r.out;
  // The outer table has 3 rows, the nested one 1 and the tabbed one 3, which makes 7. The cells
  // are 3 + 2 + 1 in the outer table, where the span takes the place of four, plus 2 nested and 3
  // tabbed, which makes 11.
  EXPECT_EQ(7, facts.tags["tr"]) << r.out;
  EXPECT_EQ(11, facts.tags["td"]) << r.out;
  EXPECT_EQ(0, facts.tags["th"]) << r.out;
  EXPECT_EQ(1, facts.tags["thead"]) << r.out;
  // One list entry for each tab label.
  EXPECT_EQ(3, facts.tags["li"]) << r.out;
  EXPECT_EQ(std::vector<std::string>{"2 2"}, facts.spans) << r.out;
  ASSERT_EQ(7u, facts.rows.size()) << r.out;
  EXPECT_EQ("H0 | H1 | H2", facts.rows[0]) << r.out;
  // The nested row is reported after the outer row around it, and its words are not repeated in
  // that row's cell.
  EXPECT_EQ("N0 | N1", facts.rows[1]) << r.out;
  EXPECT_EQ("A10 | Spanned", facts.rows[2]) << r.out;
  EXPECT_EQ("A20", facts.rows[3]) << r.out;
  EXPECT_EQ("T0", facts.rows[4]) << r.out;
  EXPECT_EQ("T2", facts.rows[6]) << r.out;
}

TEST_F(QxconvertTest, DamagedItemsGiveAStatusOrADocumentNeverACrash) {
  std::vector<unsigned char> bytes = qxtest::readFixture("cd/AboutDocument.Body.cd");
  // Cut in the middle of a record, and with a record length running past
  // the end.
  std::vector<std::vector<unsigned char>> damaged;
  // The division comes before the addition: an item of 1000 bytes keeps its first 501.
  damaged.emplace_back(bytes.begin(), bytes.begin() + (long)bytes.size() / 2 + 1);
  std::vector<unsigned char> lengthy = bytes;
  // The index is made odd, so 300 becomes 301. Records start at even offsets, which puts the high
  // byte of a header, the one that decides how the length is read, at an odd one.
  lengthy[lengthy.size() / 3 | 1] = 0xFF;
  damaged.push_back(lengthy);
  std::vector<unsigned char> scrambled = bytes;
  // The step is odd, so the changed bytes fall on even and odd offsets in turn: 40, 137, 234 and
  // so on. XOR with a value other than 0 changes the byte whatever it was.
  for (size_t i = 40; i < scrambled.size(); i += 97) scrambled[i] ^= 0x5A;
  damaged.push_back(scrambled);
  for (const auto& d : damaged) {
    const std::string note = put("Body", d, true);
    Outcome r = convert(note, "Body");
    // Either outcome is fine, as the damage may or may not reach something the converter needs.
    // Any other status fails, and a status of 1 must come with its text.
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << " " << r.err;
    if (r.code == 1) EXPECT_NE(std::string::npos, r.err.find("(status ")) << r.err;
  }
}

/* A well-framed record of type 0 is passed over: every output holds what
 * follows it, as it does without the record. */
TEST_F(QxconvertTest, ARecordOfTypeZeroIsPassedOverInEveryOutput) {
  const std::string whole = put("Body", qxtest::readFixture("cd/Main.page.Body.cd"));
  const std::string typeless = put("Body", qxtest::readFixture("damaged/zero-type-record.cd"), true);
  // The page of the undamaged item is the measure, so the test does not depend on how the body is
  // rendered, just on both being rendered alike.
  Outcome expected = convert(whole, "Body");
  Outcome got = convert(typeless, "Body");
  ASSERT_EQ(0, expected.code) << expected.err;
  ASSERT_EQ(0, got.code) << got.err;
  EXPECT_EQ(renderedWords(expected.out), renderedWords(got.out));
  const std::string mimeRun = std::string(QXCONVERT_PROGRAM) + " mime " + db_ + " ";
  Outcome expectedMime = run(work_, mimeRun + whole);
  Outcome gotMime = run(work_, mimeRun + typeless);
  ASSERT_EQ(0, gotMime.code) << gotMime.err;
  // The same message but for its dates and boundaries: as long.
  EXPECT_NEAR((double)expectedMime.out.size(), (double)gotMime.out.size(), 200.0);
}

/* A body whose load lost records gives no output from what was read: each
 * command exits 1 and says which note, where and why. */
TEST_F(QxconvertTest, ADamagedBodyFailsEveryOutputAndSaysWhere) {
  // The damage sits in the stored bytes and not in the command, so the one note serves all the
  // runs below.
  const std::string note = put("Body", qxtest::readFixture("damaged/mid_corrupt.cd"), true);
  const std::string program = std::string(QXCONVERT_PROGRAM) + " ";
  const fs::path book = work_ / "book.epub", page = work_ / "page.html";
  const struct {
    const char* name;
    std::string command;
    // Left empty for commands whose result is not a single named file; the check at the end of the
    // loop then passes them by.
    fs::path file;
  } runs[] = {
      {"html", program + "html " + db_ + " " + note, {}},
      {"mime", program + "mime " + db_ + " " + note, {}},
      {"ics", program + "ics " + db_ + " " + note, {}},
      {"epub", program + "epub " + db_ + " " + note + " " + quoted(book.string()), book},
      {"exporthtml", program + "exporthtml " + db_ + " " + note + " " + quoted(page.string()), page},
      {"collect eml", program + "collect " + db_ + " eml " + quoted((work_ / "eml").string()), {}},
  };
  for (const auto& r : runs) {
    // Adds the command's name to any failure in this pass, as the checks are the same for all of
    // them.
    SCOPED_TRACE(r.name);
    Outcome out = run(work_, r.command);
    EXPECT_EQ(1, out.code) << out.err;
    // Record number and byte offset belong to this fixture and have to be changed along with it.
    // The note id is expected from collect too, although its command line names no note.
    EXPECT_NE(std::string::npos, out.err.find("is damaged at record 20 (byte 442)")) << out.err;
    EXPECT_NE(std::string::npos, out.err.find("NoteID=")) << out.err;
    EXPECT_EQ(std::string::npos, out.out.find("Content-Type: text/html")) << out.out;
    // Nothing at all reaches standard output: no calendar without its body.
    if (std::string(r.name) == "ics") EXPECT_EQ("", out.out);
    // A command that writes to a named file must not leave a partly written one behind when it
    // fails.
    if (!r.file.empty()) {
      EXPECT_FALSE(fs::exists(r.file)) << r.file;
    }
  }
}

}  // namespace

}  // namespace tools_qxconvert_test
