/*
 * End-to-end test of the EPUB export of a collection: the real rich-text
 * bodies of tests/fixtures/cd/ stored with qxdb as memos, gathered and
 * exported by `qxconvert collect DB epub OUT PROPERTIES` under several
 * options, and each book checked by unzip -t, zipinfo ("mimetype" first and
 * stored, no entry name absolute or with a ".." part) and epubcheck (no
 * errors). Pass-through markup from a web site keeps its links to pages
 * of the book and only the text of its links to pages that are not in it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/standin/cdrecords.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/output_checkers.h"
#include "support/test_env.h"

namespace tools_collection_epub_test {

namespace {

namespace fs = std::filesystem;

using qxtest::Outcome;
using qxtest::quoted;
using qxtest::run;

// `command -v` is a shell builtin that exits 0 only when the shell finds the tool, so a machine
// without it skips the checks that need it instead of failing them.
bool have(const fs::path& work, const std::string& tool) { return run(work, "command -v " + tool).code == 0; }

// The name becomes the suffix of the gtest case name and part of the folder and database names, so
// it has to be unique and made of letters and digits. The properties go to the exporter unchanged.
struct Options {
  const char* name;
  const char* properties;
};

// Each parameter gets its own folder and a fresh database of three memos, so no option set sees
// the output of another.
class CollectionEpubTest : public ::testing::TestWithParam<Options> {
 protected:
  void SetUp() override {
    // The process id keeps two runs of the same case apart when they share a data folder.
    const std::string name = std::string(GetParam().name) + "-" + std::to_string(getpid());
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "collection-epub" / name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "collection-epub-" + name + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    // The first subject holds "&" and "<more>", which would break the XHTML and the package file
    // if they were written unescaped. The memos are stored out of alphabetical order (beta, Alpha,
    // gamma).
    const struct {
      const char* file;
      const char* subject;
    } memos[] = {{"AboutDocument.Body.cd", "beta about & <more>"},
                 {"Main.page.Body.cd", "Alpha main"},
                 {"Profile.form.Body.cd", "gamma profile"}};
    for (const auto& m : memos) {
      const fs::path description = work_ / (std::string(m.file) + ".txt");
      // The stream is a temporary, destroyed at the end of this statement, so the description is
      // flushed and closed before qxdb opens it. A named stream would have to be closed first.
      std::ofstream(description) << "Form text Memo\nSubject text " << m.subject << "\nBody richtext-file "
                                 << qxtest::fixturePath(std::string("cd/") + m.file) << "\n";
      Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
      // A fatal failure in SetUp keeps gtest from running the test body, so no book is ever
      // checked against a partly filled database. TearDown still removes the folder.
      ASSERT_EQ(0, r.code) << r.err;
    }
  }
  void TearDown() override { fs::remove_all(work_); }
  fs::path work_;
  std::string db_;
};

// The checks go from cheap to costly: the export itself, the zip structure, then epubcheck. A skip
// at a later stage does not hide an expectation that failed earlier, since gtest still reports the
// test as failed.
TEST_P(CollectionEpubTest, TheBookPassesEpubcheck) {
  const fs::path out = work_ / "book.epub";
  Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db_, "epub", out.string(), GetParam().properties});
  ASSERT_EQ(0, r.code) << r.out << r.err;
  ASSERT_TRUE(fs::exists(out));
  if (!have(work_, "zipinfo") || !have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  Outcome test = run(work_, "unzip -t " + quoted(out.string()));
  EXPECT_EQ(0, test.code) << test.out << test.err;
  // With -1, zipinfo prints bare entry names, one a line, in the order of the archive, which is
  // what lets the first and last entries be checked.
  Outcome list = run(work_, "zipinfo -1 " + quoted(out.string()));
  ASSERT_EQ(0, list.code);
  std::istringstream names(list.out);
  std::vector<std::string> entries;
  for (std::string line; std::getline(names, line);) entries.push_back(line);
  ASSERT_FALSE(entries.empty());
  // The EPUB container format wants "mimetype" first, so that a reader can recognise the file from
  // its leading bytes.
  EXPECT_EQ(entries.front(), "mimetype");
  EXPECT_EQ(entries.back(), "EPUB/toc.ncx");
  for (const std::string& name : entries) {
    EXPECT_NE(name[0], '/') << name;
    // The added slashes make ".." match only as a whole path part: "../a" becomes "/../a/" and
    // "a/.." becomes "/a/../", both caught, while "a..b" becomes "/a..b/" and passes.
    EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
    EXPECT_EQ(name.find(':'), std::string::npos) << name;
  }
  Outcome info = run(work_, "zipinfo " + quoted(out.string()));
  // The long listing opens with header lines. Entry lines of regular files begin with the "-" of
  // their permissions, so the first "\n-" leads to the first entry, already known to be
  // "mimetype".
  const size_t first = info.out.find("\n-");
  ASSERT_NE(std::string::npos, first) << info.out;
  // The line is cut from just after the newline found above up to the next one. Without a next
  // newline the length is still huge and substr takes the rest.
  const std::string line = info.out.substr(first + 1, info.out.find('\n', first + 1) - first - 1);
  EXPECT_NE(std::string::npos, line.find(" stor ")) << info.out;
  // The size column must read 20, the length of "application/epub+zip". A trailing newline in the
  // entry would make it 21.
  EXPECT_NE(std::string::npos, line.find(" 20 ")) << info.out;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = qxtest::epubcheck(out);
  EXPECT_EQ(0, check.code) << check.out << check.err;
  // Both streams are searched besides the exit code, so a reported error counts wherever it is
  // printed. The search is case-sensitive: a summary that says "errors" in small letters does not
  // match.
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

// The sets cover no options, the contents left out, a theme with two category levels, markup
// characters in title texts, and the contents moved behind the first document. Values with blanks
// stand in single quotes inside the property string.
INSTANTIATE_TEST_SUITE_P(
    Options, CollectionEpubTest,
    ::testing::Values(Options{"Defaults", ""}, Options{"NoContents", "IncludeTOC=No"},
                      Options{"ThemeWithCategories", "UseTheme=Yes Category1=Form Category2=Subject"},
                      Options{"EscapedTexts", "TitlePage='Tom & Jerry <1>' BookProducedBy='A&B <c>'"},
                      Options{"ContentsAfterOne", "TOCPositionAfter=1 Category1=Form"}),
    [](const auto& info) { return std::string(info.param.name); });

// The database starts empty here, because each test builds the records of its own memos and stores
// them with putMemo.
class CollectionEpubLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One database per test: the data folder keeps them.
    const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                             std::to_string(getpid());
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "collection-epub" / ("links-" + name));
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "collection-epub-links-" + name + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
  }
  void TearDown() override { fs::remove_all(work_); }
  /* A memo with the records as its Body; its UNID. */
  std::string putMemo(const std::string& subject, const std::vector<unsigned char>& body) {
    // The subject doubles as file name and as search key in the listing, so it must be valid in a
    // file name and must not occur in the line of an earlier memo.
    const fs::path file = work_ / (subject + ".cd"), description = work_ / (subject + ".txt");
    // Binary mode keeps record bytes that happen to equal a newline from being translated on
    // platforms that do so.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), (long)body.size());
    std::ofstream(description) << "Form text Memo\nSubject text " << subject << "\nBody richtext-file "
                               << file.string() << "\n";
    Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, put.code) << put.err;
    // The UNID is read from the listing, as the second word of the first line that holds the
    // subject.
    Outcome list = run(work_, std::string(QXDB_PROGRAM) + " list " + db_);
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find(subject) != std::string::npos) {
        std::istringstream words(line);
        std::string id, unid;
        words >> id >> unid;
        return unid;
      }
    // ASSERT macros cannot be used in a function that returns a value. The failure is recorded and
    // "" returned, and the callers' checks of the result then stop the test.
    ADD_FAILURE() << "no " << subject << " in\n" << list.out;
    return "";
  }
  fs::path work_;
  std::string db_;
};

/* Links of pass-through markup and URL hotspots: those to pages of the
 * book, written before the page or after it (without a place in them that
 * cannot be checked), to places of the page and to web sites stay links;
 * those to pages of the site the markup came from or to places the page
 * lacks keep their text and lose the link. Table attributes HTML5 lacks
 * become style. epubcheck finds no error. */
TEST_F(CollectionEpubLinksTest, LinksToNothingInTheBookKeepTheirTextOnly) {
  // The two target memos are stored before the one that links to them, since its markup has to
  // spell out their UNIDs: a page's file name is the UNID followed by ".xhtml".
  qxcdkit::RecordBuilder first, third;
  first.text("A page of the book").paragraph();
  third.text("Another page of the book").paragraph();
  const std::string before = putMemo("First", first.bytes());
  const std::string after = putMemo("Third", third.bytes());
  ASSERT_EQ(32u, before.size());
  ASSERT_EQ(32u, after.size());
  // The first character of a page's name written as an escape.
  char escaped[4];
  // Four bytes hold "%", two hex digits and the terminator. A UNID starting with "A" gives "%41",
  // one starting with "5" gives "%35".
  snprintf(escaped, sizeof escaped, "%%%02X", (unsigned char)before[0]);
  // Pages lie in EPUB/xhtml/, so "../../" with a real page name points at the root of the book,
  // where that page is not, and the link must go. "../xhtml/" with the escaped name leads back to
  // the page and must stay.
  const std::string markup =
      "<p id=\"top\"><a href=\"index.js\">Script page</a> <a href=\"/\">Home page</a> "
      "<a href=\"page.html\">Other page</a> <a href=\"../xhtml/folder/page.html?x=1\">Deep page</a> "
      "<a href=\"../../" + before + ".xhtml\">Climbing page</a> "
      "<a href=\"#top\">Top</a> <a href=\"#nowhere\">Nowhere</a> <a href=\"http://example.org/\">Web page</a> "
      "<a href=\"" + before + ".xhtml\">Earlier page</a> <a href=\"./" + after + ".xhtml#x\">Later page</a> "
      "<a href=\"../xhtml/" + escaped + before.substr(1) + ".xhtml\">Escaped page</a></p>"
      "<table border=\"0\" width=\"80%\" summary=\"s\"><tr valign=\"TOP\"><td align=\"LEFT\" abbr=\"c\">Cell</td>"
      "</tr></table><table border=\"3\"><tr><td>Framed</td></tr></table>";
  qxcdkit::RecordBuilder b;
  b.text("Before the markup").paragraph();
  // The markup is plain text set between an HTML begin and an HTML end record, which is what makes
  // it pass-through markup.
  b.record(qxcdkit::HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE)).text(markup);
  b.record(qxcdkit::HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE)).paragraph();
  b.urlLink("page2.html", "Url page").text(" and ").urlLink("www.example.com", "Site").paragraph();
  ASSERT_FALSE(putMemo("Links", b.bytes()).empty());

  const fs::path out = work_ / "book.epub";
  Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db_, "epub", out.string(), ""});
  ASSERT_EQ(0, r.code) << r.out << r.err;
  if (!have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  // The single quotes keep the shell from expanding the pattern, so unzip matches it against the
  // entry names. The pages arrive as one text, nav.xhtml among them, so the searches below cover
  // the whole book.
  Outcome pages = run(work_, "unzip -p " + quoted(out.string()) + " 'EPUB/xhtml/*.xhtml'");
  ASSERT_EQ(0, pages.code) << pages.err;
  const std::string& text = pages.out;
  // A dropped link leaves a bare anchor with no href around its text, not the text alone.
  for (const char* kept : {"Script page", "Home page", "Other page", "Deep page", "Climbing page", "Nowhere"})
    EXPECT_NE(std::string::npos, text.find(std::string("<a>") + kept + "</a>")) << kept << "\n" << text;
  for (const char* kept : {"Cell", "Url page"}) EXPECT_NE(std::string::npos, text.find(kept)) << kept << "\n" << text;
  // These strings may occur on no page. The style forms that replace the attributes do not trip
  // the search: "text-align: left;" has a colon where "align=" has an equals sign.
  for (const char* gone : {"index.js", "href=\"/\"", "page.html", "page2.html", "../../", "#nowhere", "#x\"", "valign=",
                                 "align=", "summary=", "abbr=", "border=\"0\"", "width=\"80%\""})
    EXPECT_EQ(std::string::npos, text.find(gone)) << gone << "\n" << text;
  // Kept links stay as spelled, the escape included, except that "#x" is cut from the later page's
  // link. Attribute values change on the way: "LEFT" and "TOP" become lower-case style values, and
  // a border of 3 becomes 1.
  for (const std::string& link : {std::string("href=\"#top\""), std::string("href=\"http://example.org/\""),
                                 "href=\"" + before + ".xhtml\"", "href=\"./" + after + ".xhtml\"",
                                 "href=\"../xhtml/" + std::string(escaped) + before.substr(1) + ".xhtml\"",
                                 std::string("href=\"http://www.example.com\""), std::string("text-align: left;"),
                                 std::string("vertical-align: top;"), std::string("width: 80%;"),
                                 std::string("<table border=\"1\"><tr><td>Framed")})
    EXPECT_NE(std::string::npos, text.find(link)) << link << "\n" << text;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = qxtest::epubcheck(out);
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

/* Images the book does not hold (a relative file of an imported page, a
 * resource of the site the markup came from) are left out, their
 * alternate text or file name in their place; a URL hotspot keeps its
 * text inside its link. epubcheck finds no error (no missing resource). */
TEST_F(CollectionEpubLinksTest, ImagesTheBookLacksLeaveTheirTextInTheirPlace) {
  // The first image has an alternate text, which must show. The second has none, so its file name
  // stands in, without the query: "PM.jpg?OpenImageResource" leaves "PM.jpg".
  const std::string markup =
      "<p>Before <img src=\"red.png\" alt=\"Red square\"><img src=\"PM.jpg?OpenImageResource\"> after</p>";
  qxcdkit::RecordBuilder b;
  b.text("Before the markup").paragraph();
  b.record(qxcdkit::HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE)).text(markup);
  b.record(qxcdkit::HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE)).paragraph();
  b.urlLink("http://www.example.com/", "Site").paragraph();
  ASSERT_FALSE(putMemo("Images", b.bytes()).empty());

  const fs::path out = work_ / "book.epub";
  Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db_, "epub", out.string(), ""});
  ASSERT_EQ(0, r.code) << r.out << r.err;
  if (!have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  Outcome pages = run(work_, "unzip -p " + quoted(out.string()) + " 'EPUB/xhtml/*.xhtml'");
  ASSERT_EQ(0, pages.code) << pages.err;
  const std::string& text = pages.out;
  for (const char* kept : {"Red square", "PM.jpg"}) EXPECT_NE(std::string::npos, text.find(kept)) << kept << "\n" << text;
  for (const char* gone : {"red.png", "OpenImageResource"})
    EXPECT_EQ(std::string::npos, text.find(gone)) << gone << "\n" << text;
  // The assertion must come before the cut, because substr throws when its start is npos.
  const size_t link = text.find("<a href=\"http://www.example.com/\"");
  ASSERT_NE(std::string::npos, link) << text;
  // Only the stretch from the anchor to its closing tag is searched, so "Site" elsewhere in the
  // book cannot satisfy the check.
  const std::string linked = text.substr(link, text.find("</a>", link) - link);
  EXPECT_NE(std::string::npos, linked.find("Site")) << text;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = qxtest::epubcheck(out);
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

/* XML text with its character references undone, as a reader sees it. */
std::string shownText(const std::string& xml) {
  std::string out;
  for (size_t at = 0; at < xml.size();) {
    // An "&" with no ";" anywhere after it is copied as an ordinary character.
    const size_t end = xml[at] == '&' ? xml.find(';', at) : std::string::npos;
    if (end == std::string::npos) {
      out += xml[at++];
      continue;
    }
    const std::string name = xml.substr(at + 1, end - at - 1);
    // A name not listed below leaves the code at 0 and puts a NUL byte in the result, so a title
    // holding such a reference does not match.
    unsigned long code = 0;
    if (name == "amp") code = '&';
    else if (name == "lt") code = '<';
    else if (name == "gt") code = '>';
    else if (name == "quot") code = '"';
    else if (name == "apos") code = '\'';
    else if (name.size() > 1 && name[0] == '#')
      code = name[1] == 'x' ? std::stoul(name.substr(2), nullptr, 16) : std::stoul(name.substr(1));
    // The code point is written as UTF-8 to compare with the titles' bytes. "&#1046;" is 0x416:
    // 0xC0 | 0x10 gives D0 and 0x80 | 0x16 gives 96, the letter repeated in the long title.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Four bytes serve code points from 0x10000 up: 0x1F601 becomes F0 9F 98 81, as in the mixed
      // title.
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    // Reading goes on after the ";", so each reference is undone once. A title escaped twice,
    // "&amp;lt;", comes out as "&lt;" and fails the comparison.
    at = end + 1;
  }
  return out;
}

/* A one-document book is titled by its document: the package title, the
 * NCX and the contents show that title in every script, whole, or its
 * first 62 characters, under every Charset= (which decides how the title
 * is stored, never what the reader sees). */
TEST_F(CollectionEpubLinksTest, TitlesShowWholeCharactersOfEveryScript) {
  // The title mixes characters of one to four UTF-8 bytes. Its 33 characters are under the limit
  // of 62, so it must show whole.
  const std::string mixed = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 caf\xC3\xA9 \xE4\xBC\x9A\xE8\xAD\xB0 "
                            "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                            "\xF0\x9F\x98\x81 \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC";
  // Each letter takes two bytes, so the cut must count characters: 62 of them are 124 bytes, while
  // a cut at 62 bytes would leave 31.
  std::string seventy, sixtyTwo;
  for (int i = 0; i < 70; ++i) seventy += "\xD0\x96";
  for (int i = 0; i < 62; ++i) sixtyTwo += "\xD0\x96";
  const struct {
    const char* name;
    std::string subject;
    std::string shown;
  } cases[] = {{"mixed", mixed, mixed}, {"long", seventy, sixtyTwo}};
  const char* const properties[] = {"", "Charset=UTF-8", "Charset=windows-1251", "Charset=XHTML"};
  if (!have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  int n = 0;
  for (const auto& c : cases) {
    // Each title gets a database of its own, because the book takes its document's title only when
    // it holds that one document.
    const std::string db = "titles-" + std::to_string(++n) + "-" + db_;
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db).code);
    const fs::path description = work_ / ("titles-" + std::to_string(n) + ".txt");
    std::ofstream(description) << "Form text Memo\nSubject text " << c.subject << "\nBody text x\n";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " put " + db + " " + quoted(description.string())).code);
    for (const char* props : properties) {
      SCOPED_TRACE(std::string(c.name) + " under '" + props + "'");
      const fs::path out = work_ / ("titles-" + std::to_string(n) + ".epub");
      // Without this, a book left by the previous property string could pass for the output of
      // this one.
      fs::remove(out);
      Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db, "epub", out.string(), props});
      ASSERT_EQ(0, r.code) << r.out << r.err;
      // The exit code of unzip is not looked at: a missing entry yields text without the title,
      // and the searches below fail.
      const auto entry = [&](const char* name) { return run(work_, "unzip -p " + quoted(out.string()) + " " + name).out; };
      const std::string package = entry("EPUB/content.opf"), ncx = entry("EPUB/toc.ncx"), nav = entry("EPUB/xhtml/nav.xhtml");
      EXPECT_NE(std::string::npos, shownText(package).find("<dc:title>" + c.shown + "</dc:title>")) << package;
      // The line ends and indentation tie the match to the document title. The next check wants
      // the same text followed by a content element, which ties it to a navigation entry.
      EXPECT_NE(std::string::npos, shownText(ncx).find("<docTitle>\r\n    <text>" + c.shown + "</text>")) << ncx;
      EXPECT_NE(std::string::npos, shownText(ncx).find("<text>" + c.shown + "</text>\r\n      </navLabel>\r\n      <content src=\"xhtml/")) << ncx;
      EXPECT_NE(std::string::npos, shownText(nav).find(".xhtml\">" + c.shown + "</a>")) << nav;
    }
  }
}

}  // namespace

}  // namespace tools_collection_epub_test
