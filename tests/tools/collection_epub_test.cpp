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

bool have(const fs::path& work, const std::string& tool) { return run(work, "command -v " + tool).code == 0; }

struct Options {
  const char* name;
  const char* properties;
};

class CollectionEpubTest : public ::testing::TestWithParam<Options> {
 protected:
  void SetUp() override {
    const std::string name = std::string(GetParam().name) + "-" + std::to_string(getpid());
    work_ = fs::absolute(fs::path(qxtest::dataDir()) / "collection-epub" / name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    db_ = "collection-epub-" + name + ".nsf";
    ASSERT_EQ(0, run(work_, std::string(QXDB_PROGRAM) + " create " + db_).code);
    const struct {
      const char* file;
      const char* subject;
    } memos[] = {{"AboutDocument.Body.cd", "beta about & <more>"},
                 {"Main.page.Body.cd", "Alpha main"},
                 {"Profile.form.Body.cd", "gamma profile"}};
    for (const auto& m : memos) {
      const fs::path description = work_ / (std::string(m.file) + ".txt");
      std::ofstream(description) << "Form text Memo\nSubject text " << m.subject << "\nBody richtext-file "
                                 << qxtest::fixturePath(std::string("cd/") + m.file) << "\n";
      Outcome r = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
      ASSERT_EQ(0, r.code) << r.err;
    }
  }
  void TearDown() override { fs::remove_all(work_); }
  fs::path work_;
  std::string db_;
};

TEST_P(CollectionEpubTest, TheBookPassesEpubcheck) {
  const fs::path out = work_ / "book.epub";
  Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db_, "epub", out.string(), GetParam().properties});
  ASSERT_EQ(0, r.code) << r.out << r.err;
  ASSERT_TRUE(fs::exists(out));
  if (!have(work_, "zipinfo") || !have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  Outcome test = run(work_, "unzip -t " + quoted(out.string()));
  EXPECT_EQ(0, test.code) << test.out << test.err;
  Outcome list = run(work_, "zipinfo -1 " + quoted(out.string()));
  ASSERT_EQ(0, list.code);
  std::istringstream names(list.out);
  std::vector<std::string> entries;
  for (std::string line; std::getline(names, line);) entries.push_back(line);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "mimetype");
  EXPECT_EQ(entries.back(), "EPUB/toc.ncx");
  for (const std::string& name : entries) {
    EXPECT_NE(name[0], '/') << name;
    EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
    EXPECT_EQ(name.find(':'), std::string::npos) << name;
  }
  Outcome info = run(work_, "zipinfo " + quoted(out.string()));
  const size_t first = info.out.find("\n-");
  ASSERT_NE(std::string::npos, first) << info.out;
  const std::string line = info.out.substr(first + 1, info.out.find('\n', first + 1) - first - 1);
  EXPECT_NE(std::string::npos, line.find(" stor ")) << info.out;
  EXPECT_NE(std::string::npos, line.find(" 20 ")) << info.out;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = run(work_, qxtest::epubcheckCommand() + " " + quoted(out.string()));
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, CollectionEpubTest,
    ::testing::Values(Options{"Defaults", ""}, Options{"NoContents", "IncludeTOC=No"},
                      Options{"ThemeWithCategories", "UseTheme=Yes Category1=Form Category2=Subject"},
                      Options{"EscapedTexts", "TitlePage='Tom & Jerry <1>' BookProducedBy='A&B <c>'"},
                      Options{"ContentsAfterOne", "TOCPositionAfter=1 Category1=Form"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const fs::path file = work_ / (subject + ".cd"), description = work_ / (subject + ".txt");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), (long)body.size());
    std::ofstream(description) << "Form text Memo\nSubject text " << subject << "\nBody richtext-file "
                               << file.string() << "\n";
    Outcome put = run(work_, std::string(QXDB_PROGRAM) + " put " + db_ + " " + quoted(description.string()));
    EXPECT_EQ(0, put.code) << put.err;
    Outcome list = run(work_, std::string(QXDB_PROGRAM) + " list " + db_);
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find(subject) != std::string::npos) {
        std::istringstream words(line);
        std::string id, unid;
        words >> id >> unid;
        return unid;
      }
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
  qxcdkit::RecordBuilder first, third;
  first.text("A page of the book").paragraph();
  third.text("Another page of the book").paragraph();
  const std::string before = putMemo("First", first.bytes());
  const std::string after = putMemo("Third", third.bytes());
  ASSERT_EQ(32u, before.size());
  ASSERT_EQ(32u, after.size());
  // The first character of a page's name written as an escape.
  char escaped[4];
  snprintf(escaped, sizeof escaped, "%%%02X", (unsigned char)before[0]);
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
  b.record(qxcdkit::HostImage(SIG_CDHTMLBEGIN, CDHTMLBEGIN_SIZE)).text(markup);
  b.record(qxcdkit::HostImage(SIG_CDHTMLEND, CDHTMLBEGIN_SIZE)).paragraph();
  b.urlLink("page2.html", "Url page").text(" and ").urlLink("www.example.com", "Site").paragraph();
  ASSERT_FALSE(putMemo("Links", b.bytes()).empty());

  const fs::path out = work_ / "book.epub";
  Outcome r = qxtest::runProgram(work_, QXCONVERT_PROGRAM, {"collect", db_, "epub", out.string(), ""});
  ASSERT_EQ(0, r.code) << r.out << r.err;
  if (!have(work_, "unzip")) GTEST_SKIP() << "no unzip";
  Outcome pages = run(work_, "unzip -p " + quoted(out.string()) + " 'EPUB/xhtml/*.xhtml'");
  ASSERT_EQ(0, pages.code) << pages.err;
  const std::string& text = pages.out;
  for (const char* kept : {"Script page", "Home page", "Other page", "Deep page", "Climbing page", "Nowhere"})
    EXPECT_NE(std::string::npos, text.find(std::string("<a>") + kept + "</a>")) << kept << "\n" << text;
  for (const char* kept : {"Cell", "Url page"}) EXPECT_NE(std::string::npos, text.find(kept)) << kept << "\n" << text;
  for (const char* gone : {"index.js", "href=\"/\"", "page.html", "page2.html", "../../", "#nowhere", "#x\"", "valign=",
                                 "align=", "summary=", "abbr=", "border=\"0\"", "width=\"80%\""})
    EXPECT_EQ(std::string::npos, text.find(gone)) << gone << "\n" << text;
  for (const std::string& link : {std::string("href=\"#top\""), std::string("href=\"http://example.org/\""),
                                 "href=\"" + before + ".xhtml\"", "href=\"./" + after + ".xhtml\"",
                                 "href=\"../xhtml/" + std::string(escaped) + before.substr(1) + ".xhtml\"",
                                 std::string("href=\"http://www.example.com\""), std::string("text-align: left;"),
                                 std::string("vertical-align: top;"), std::string("width: 80%;"),
                                 std::string("<table border=\"1\"><tr><td>Framed")})
    EXPECT_NE(std::string::npos, text.find(link)) << link << "\n" << text;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = run(work_, qxtest::epubcheckCommand() + " " + quoted(out.string()));
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

/* Images the book does not hold (a relative file of an imported page, a
 * resource of the site the markup came from) are left out, their
 * alternate text or file name in their place; a URL hotspot keeps its
 * text inside its link. epubcheck finds no error (no missing resource). */
TEST_F(CollectionEpubLinksTest, ImagesTheBookLacksLeaveTheirTextInTheirPlace) {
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
  const size_t link = text.find("<a href=\"http://www.example.com/\"");
  ASSERT_NE(std::string::npos, link) << text;
  const std::string linked = text.substr(link, text.find("</a>", link) - link);
  EXPECT_NE(std::string::npos, linked.find("Site")) << text;
  if (!qxtest::outputCheckersRun()) GTEST_SKIP() << "output checkers off";
  if (!have(work_, "epubcheck") || !have(work_, "java")) GTEST_SKIP() << "no epubcheck";
  Outcome check = run(work_, qxtest::epubcheckCommand() + " " + quoted(out.string()));
  EXPECT_EQ(0, check.code) << check.out << check.err;
  EXPECT_EQ(std::string::npos, (check.out + check.err).find("ERROR")) << check.out << check.err;
}

}  // namespace

}  // namespace tools_collection_epub_test
