/*
 * End-to-end tests of qxconvert collect: three real rich-text bodies stored
 * as memos (titles holding "&" and "<"), exported as HTML pages in each
 * capsule mode and as XHTML, and as web and mail archives. Every page must
 * pass tidy without errors and every relative link must name a written
 * file or anchor; every message must pass the message checker with each
 * cid: and Content-Location it refers to present.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/standin/nsf.h"
#include "support/command_run.h"
#include "support/output_checkers.h"
#include "support/test_env.h"
#include "tools/scratch_database.h"

namespace tools_collection_export_test {

namespace {

namespace fs = std::filesystem;
using qxtest::Outcome;

const char kCheckScript[] = CHECK_COLLECTION_SCRIPT;

class CollectionExportRun : public qxtest::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    makeDatabase("collect-");
    if (HasFatalFailure()) return;
    const char* files[] = {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"};
    int n = 0;
    for (const char* f : files) {
      ++n;
      const fs::path desc = work / ("memo" + std::to_string(n) + ".desc");
      std::ofstream(desc) << "Form text Memo\nSubject text Memo " << n << " & <" << n << ">\nBody richtext-file "
                          << QX_FIXTURES_DIR << "/cd/" << f << "\n";
      const Outcome out = run(QXDB_PROGRAM, {"put", db, desc.string()});
      ASSERT_EQ(0, out.code) << out.out << out.err;
    }
  }

  /* Exports into a fresh directory; the files written there. */
  std::vector<std::string> collect(const std::string& format, const std::string& name, const std::string& properties) {
    const fs::path dir = work / (format + "-" + std::to_string(++runs));
    fs::create_directories(dir);
    const Outcome out = run(QXCONVERT_PROGRAM, {"collect", db, format, (dir / name).string(), properties});
    EXPECT_EQ(0, out.code) << format << " " << properties << ": " << out.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    return files;
  }

  int runs = 0;
};

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(CollectionExportRun, HtmlPagesPassTidyAndEveryLinkNamesAWrittenFileOrAnchor) {
  const struct {
    const char* format;
    const char* name;
    const char* properties;
    size_t pages;  // HTML files written
  } cases[] = {
      {"html", "docs.html", "Capsule=0", 3},
      {"html", "docs.html", "Capsule=1", 1},
      {"html", "docs.html", "Capsule=2", 4},
      {"html", "docs.html", "", 4},
      {"xhtml", "docs.xhtml", "Capsule=2", 4},
      {"html", "docs.html", "Capsule=2 Category1=Form Category2=Subject", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.properties);
    std::vector<std::string> files = collect(c.format, c.name, c.properties);
    std::vector<std::string> pages;
    for (const std::string& f : files)
      if (endsWith(f, ".html") || endsWith(f, ".xhtml")) pages.push_back(f);
    EXPECT_EQ(c.pages, pages.size());
    if (qxtest::outputCheckersRun()) {
      for (const std::string& page : pages) {
        const Outcome tidy = run("tidy", {"-e", "-q", page});
        EXPECT_LT(tidy.code, 2) << page << ": " << tidy.err;
      }
      std::vector<std::string> args = {kCheckScript, "links"};
      args.insert(args.end(), pages.begin(), pages.end());
      const Outcome links = run("python3", args);
      EXPECT_EQ(0, links.code) << links.out << links.err;
    }
    if (std::string(c.properties) == "Capsule=1") {
      // The capsule's bar is an image file beside it.
      bool bar = false;
      for (const std::string& f : files) bar = bar || endsWith(f, "/capsulenavbar.jpg");
      EXPECT_TRUE(bar);
      const std::string text = qxtest::readAll(pages[0]);
      EXPECT_NE(std::string::npos, text.find("href=\"#capsuleDoc3\"")) << text;
      EXPECT_NE(std::string::npos, text.find("Memo 1 &amp; &lt;1&gt;")) << "a title escaped once";
    }
  }
}

// XHTML is read by XML readers: every page, the contents included, closes
// what it opens, names no entity XML does not know and repeats no
// attribute (a wiki link's title beside its ID-name record's).
TEST_F(CollectionExportRun, EveryXhtmlPageIsWellFormedXml) {
  const fs::path desc = work / "wiki.desc";
  std::ofstream(desc) << "Form text Memo\nSubject text Wiki\nBody richtext-file " << QX_FIXTURES_DIR
                      << "/repro/wiki-links.cd\n";
  const Outcome put = run(QXDB_PROGRAM, {"put", db, desc.string()});
  ASSERT_EQ(0, put.code) << put.err;
  for (const char* capsule : {"Capsule=0", "Capsule=1", "Capsule=2"}) {
    SCOPED_TRACE(capsule);
    std::vector<std::string> args = {kCheckScript, "xml"};
    for (const std::string& f : collect("xhtml", "docs.xhtml", capsule))
      if (endsWith(f, ".xhtml")) args.push_back(f);
    ASSERT_GT(args.size(), 2u);
    const Outcome parsed = run("python3", args);
    EXPECT_EQ(0, parsed.code) << parsed.out << parsed.err;
  }
}

// Pass-through HTML is copied into the page as it stands: an attribute
// given twice, an end tag that matches nothing, a head and an open meta in
// the body. Every XHTML road still writes XML, showing the text, links and
// images the HTML road shows.
TEST_F(CollectionExportRun, PassThroughMarkupLeavesEveryXhtmlRoadXml) {
  const std::string own = db;
  db = qxtest::testTag("passthru-") + ".nsf";
  NSFDbDelete(db.c_str());
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", db}).code);
  for (const char* body : {"passthru-dup-attr", "passthru-after-button", "passthru-open-head"}) {
    const fs::path desc = work / (std::string(body) + ".desc");
    std::ofstream(desc) << "Form text Memo\nSubject text " << body << "\nBody richtext-file " << QX_FIXTURES_DIR
                        << "/repro/" << body << ".cd\n";
    const Outcome put = run(QXDB_PROGRAM, {"put", db, desc.string()});
    ASSERT_EQ(0, put.code) << put.err;
  }
  const struct {
    const char* format;
    const char* name;
    const char* properties;
    const char* pages;  // the suffix of the XHTML files
  } cases[] = {
      {"xhtml", "docs.xhtml", "Capsule=0", ".xhtml"},
      {"xhtml", "docs.xhtml", "Capsule=1", ".xhtml"},
      {"xhtml", "docs.xhtml", "Capsule=2", ".xhtml"},
      {"json", "docs.json", "RTFieldsToFiles=Yes", ".htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.properties);
    const std::vector<std::string> files = collect(c.format, c.name, c.properties);
    std::vector<std::string> args = {kCheckScript, "xml"};
    if (std::string(c.format) == "json") {
      for (const auto& e : fs::recursive_directory_iterator(fs::path(files[0]).parent_path()))
        if (endsWith(e.path().string(), c.pages)) args.push_back(e.path().string());
      EXPECT_EQ(5u, args.size());
    } else {
      for (const std::string& f : files)
        if (endsWith(f, c.pages)) args.push_back(f);
      EXPECT_GT(args.size(), 2u);
    }
    const Outcome parsed = run("python3", args);
    EXPECT_EQ(0, parsed.code) << parsed.out << parsed.err;
    if (std::string(c.format) != "xhtml" || std::string(c.properties) == "Capsule=2") continue;
    // The same documents through the HTML road: the same text, links and images.
    const std::vector<std::string> html = collect("html", "docs.html", c.properties);
    ASSERT_FALSE(html.empty());
    const Outcome same = run("python3", {kCheckScript, "sametext", fs::path(html[0]).parent_path().string(),
                                         fs::path(files[0]).parent_path().string()});
    EXPECT_EQ(0, same.code) << same.out << same.err;
  }
  NSFDbDelete(db.c_str());
  db = own;
}

// The gathering options of the properties choose the documents written.
TEST_F(CollectionExportRun, GatheringOptionsChooseTheDocuments) {
  const struct {
    const char* properties;
    size_t documents;
    const char* absent;  // a subject not written
  } cases[] = {
      {"", 3, ""},
      {"MaxToAdd=2", 2, "Memo 3"},
      {"SkipInitial=1", 2, "Memo 1"},
      {"SkipInitial=1 MaxToAdd=1", 1, "Memo 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    std::vector<std::string> files;
    for (const std::string& f : collect("json", "docs.json", c.properties))
      if (endsWith(f, ".json")) files.push_back(f);
    ASSERT_EQ(1u, files.size());
    const std::string text = qxtest::readAll(files[0]);
    size_t n = 0;
    for (size_t at = text.find("\"UNID\""); at != std::string::npos; at = text.find("\"UNID\"", at + 1)) ++n;
    EXPECT_EQ(c.documents, n) << text.substr(0, 400);
    if (c.absent[0] != '\0') EXPECT_EQ(std::string::npos, text.find(std::string(c.absent) + " ")) << c.absent;
  }
  // A count that is no whole number is refused and nothing written.
  for (const char* bad : {"SkipInitial=x", "MaxToAdd=abc", "MaxToAdd=-1", "MaxToAdd=2x"}) {
    SCOPED_TRACE(bad);
    fs::remove(work / "x.json");
    const Outcome refused = run(QXCONVERT_PROGRAM, {"collect", db, "json", (work / "x.json").string(), bad});
    EXPECT_EQ(2, refused.code);
    const std::string option(bad, strchr(bad, '=') + 1);
    EXPECT_NE(std::string::npos, refused.err.find(option + " takes a count of documents")) << refused.err;
    EXPECT_FALSE(fs::exists(work / "x.json"));
  }
  // Options that gather none of the documents are not told as an empty
  // database.
  const Outcome none = run(QXCONVERT_PROGRAM, {"collect", db, "json", (work / "x.json").string(), "MaxToAdd=0"});
  EXPECT_EQ(0, none.code) << none.err;
  EXPECT_EQ(std::string::npos, none.err.find("holds no documents")) << none.err;
  EXPECT_NE(std::string::npos, none.err.find("no document of " + db + " was gathered: the result is empty"))
      << none.err;
}

TEST_F(CollectionExportRun, ArchivesPassTheMessageCheckerWithEveryPartTheyReferTo) {
  const std::string sender = " ExpFrom=archive@acme.example ExpTo=archive@acme.example";
  for (const char* format : {"mht", "eml"}) {
    for (const char* capsule : {"Capsule=1", "Capsule=2"}) {
      SCOPED_TRACE(std::string(format) + " " + capsule);
      std::vector<std::string> files = collect(format, std::string("docs.") + format, capsule + sender);
      EXPECT_EQ(std::string(capsule) == "Capsule=1" ? 1u : 4u, files.size());
      if (qxtest::outputCheckersRun()) {
        // One checker run over every file: its report names each file at fault.
        std::vector<std::string> args = {CHECK_MESSAGE_SCRIPT};
        args.insert(args.end(), files.begin(), files.end());
        const Outcome checked = run("python3", args);
        EXPECT_EQ(0, checked.code) << checked.out << checked.err;
        args = {kCheckScript, "parts"};
        args.insert(args.end(), files.begin(), files.end());
        const Outcome parts = run("python3", args);
        EXPECT_EQ(0, parts.code) << parts.out << parts.err;
      }
      if (std::string(capsule) == "Capsule=1") {
        const std::string text = qxtest::readAll(files[0]);
        EXPECT_NE(std::string::npos, text.find("Content-ID: <_a_capsulenavbar>"));
        EXPECT_NE(std::string::npos, text.find("src=\"cid:_a_capsulenavbar\""));
      }
    }
  }
  // With the bar inlined no part carries it.
  std::vector<std::string> files = collect("mht", "inline.mht", "Capsule=1 DataImages=Max" + sender);
  ASSERT_EQ(1u, files.size());
  const std::string text = qxtest::readAll(files[0]);
  EXPECT_NE(std::string::npos, text.find("data:image/jpeg;base64,"));
}

/* Titles beyond ASCII: every format's contents page shows them as they
 * were written, never a character reference as text. */
TEST_F(CollectionExportRun, ContentsPagesShowAccentedSymbolAndCjkTitlesAsWritten) {
  const std::string own = db;
  db = qxtest::testTag("titles-") + ".nsf";
  NSFDbDelete(db.c_str());
  ASSERT_EQ(0, run(QXDB_PROGRAM, {"create", db}).code);
  const char* titles[] = {"caf\xC3\xA9 \xE2\x80\x93 R&D", "Price \xE2\x89\xA5 5 \xE2\x82\xAC \xC2\xA9",
                          "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A"};
  const fs::path list = work / "titles.txt";
  std::ofstream names(list);
  for (const char* title : titles) {
    names << title << "\n";
    const fs::path desc = work / "titled.desc";
    std::ofstream(desc) << "Form text Memo\nSubject text " << title << "\nBody richtext-file " << QX_FIXTURES_DIR
                        << "/cd/AboutDocument.Body.cd\n";
    const Outcome out = run(QXDB_PROGRAM, {"put", db, desc.string()});
    ASSERT_EQ(0, out.code) << out.out << out.err;
  }
  names.close();
  const std::string sender = " ExpFrom=archive@acme.example ExpTo=archive@acme.example";
  const struct {
    const char* format;
    const char* name;
    std::string properties;
  } cases[] = {
      {"html", "docs.html", "Capsule=1"},          {"html", "docs.html", "Capsule=2"},
      {"xhtml", "docs.xhtml", "Capsule=2"},        {"mht", "docs.mht", "Capsule=1" + sender},
      {"mht", "docs.mht", "Capsule=2" + sender},   {"eml", "docs.eml", "Capsule=1" + sender},
      {"eml", "docs.eml", "Capsule=2" + sender},   {"epub", "docs.epub", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.properties);
    std::vector<std::string> args = {kCheckScript, "titles", list.string()};
    for (const std::string& f : collect(c.format, c.name, c.properties))
      if (!endsWith(f, ".gif") && !endsWith(f, ".jpg")) args.push_back(f);
    if (!qxtest::outputCheckersRun()) continue;
    const Outcome shown = run("python3", args);
    EXPECT_EQ(0, shown.code) << shown.out << shown.err;
  }
  NSFDbDelete(db.c_str());
  db = own;
}

TEST_F(CollectionExportRun, FailuresGiveAStatusTextAndExitOne) {
  const fs::path dir = work / "fail";
  fs::create_directories(dir);
  Outcome out = run(QXCONVERT_PROGRAM, {"collect", "no-such.nsf", "html", (dir / "x.html").string()});
  EXPECT_EQ(1, out.code);
  EXPECT_NE(std::string::npos, out.err.find("no-such.nsf")) << out.err;
  // A name the format refuses.
  out = run(QXCONVERT_PROGRAM, {"collect", db, "mht", (dir / "x.Eml").string()});
  EXPECT_EQ(1, out.code);
  EXPECT_NE(std::string::npos, out.err.find("error 20017")) << out.err;
  EXPECT_TRUE(fs::is_empty(dir));
  out = run(QXCONVERT_PROGRAM, {"collect", db, "pdf", (dir / "x.pdf").string()});
  EXPECT_EQ(2, out.code);
}

}  // namespace

}  // namespace tools_collection_export_test
