/*
 * Tests of the links between the documents of one collection export: a
 * document whose Body holds a doclink to another document of the same
 * collection, exported one file per document (capsules 0 and 2, with and
 * without a subdirectory or a prefix of its own) and as one capsule. Every
 * relative href of every file written must name a written file or an
 * anchor of its target, and the doclink must name its target's own file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "qxplenimar/collection.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace collections_mime_export_links_test {

namespace {

namespace fs = std::filesystem;

/* The collection export checker sits beside the message checker. */
std::string collectionChecker() {
  return (fs::path(CHECK_MESSAGE_SCRIPT).parent_path() / "check_collection_export.py").string();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

/* The values of one attribute (href, name or id) in quotes of either kind. */
std::vector<std::string> attributeValues(const std::string& text, const char* attribute) {
  const std::regex pattern(std::string("\\b") + attribute + "\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')",
                           std::regex::icase);
  std::vector<std::string> values;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern); m != std::sregex_iterator(); ++m)
    values.push_back((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
  return values;
}

bool hasAnchor(const std::string& text, const std::string& anchor) {
  for (const char* attribute : {"name", "id"})
    for (const std::string& v : attributeValues(text, attribute))
      if (v == anchor) return true;
  return false;
}

/* Every relative href of the pages that names no written file beside its
 * page, or no anchor of its target. */
std::vector<std::string> brokenLinks(const std::vector<std::string>& pages) {
  const std::regex external("^[a-zA-Z][a-zA-Z0-9+.-]*:");
  std::vector<std::string> broken;
  for (const std::string& page : pages) {
    const std::string text = qxtest::readAll(page);
    for (const std::string& href : attributeValues(text, "href")) {
      if (std::regex_search(href, external)) continue;
      const size_t hash = href.find('#');
      const std::string file = href.substr(0, hash);
      const fs::path target = file.empty() ? fs::path(page) : fs::path(page).parent_path() / file;
      if (href.empty() || !fs::is_regular_file(target) ||
          (hash != std::string::npos && !hasAnchor(qxtest::readAll(target), href.substr(hash + 1))))
        broken.push_back(page + ": " + href);
    }
  }
  return broken;
}

class MimeExportLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    const std::string tag = qxtest::testTag("mimel-");
    name = tag + ".nsf";
    NSFDbDelete(name.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(name.c_str(), "Links", &db));
    dir = fs::path(qxtest::dataDir()) / tag;
    fs::remove_all(dir);
    fs::create_directories(dir);
    // B and C first, so that A's Body can link them.
    b = saveDoc("Doc B", {});
    c = saveDoc("Doc C", {});
    a = saveDoc("Doc A", {b, c});
  }
  void TearDown() override {
    delete collection;
    if (db != NULLHANDLE) NSFDbClose(db);
    NSFDbDelete(name.c_str());
    fs::remove_all(dir);
  }

  struct Saved {
    ORIGINATORID oid{};
    std::string unid;
  };

  /* A saved memo whose Body holds its text and a doclink to each target. */
  Saved saveDoc(const std::string& subject, const std::vector<Saved>& targets) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Form", "Memo", MAXWORD));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD));
    qxcdkit::RecordBuilder body;
    body.paragraph().text("Body of " + subject);
    for (const Saved& t : targets) body.text(" see ").linkExport2(notelinkTo(t), std::string("\0\0\0", 3));
    EXPECT_EQ(NOERROR, body.appendToNote(note, "Body"));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    Saved saved;
    NSFNoteGetInfo(note, _NOTE_OID, &saved.oid);
    NSFNoteClose(note);
    char text[33];
    snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", (unsigned)saved.oid.File.Innards[1],
             (unsigned)saved.oid.File.Innards[0], (unsigned)saved.oid.Note.Innards[1],
             (unsigned)saved.oid.Note.Innards[0]);
    saved.unid = text;
    return saved;
  }
  /* A document link's 40 bytes: replica, some view, the document's UNID. */
  static std::vector<BYTE> notelinkTo(const Saved& t) {
    std::vector<BYTE> out(ODS_NOTELINK_SIZE, 0);
    qxp::putU32(out.data(), 0, 0x89ABCDEF);
    qxp::putU32(out.data(), 4, 0x01234567);
    for (int i = 0; i < 4; ++i) qxp::putU32(out.data(), 8 + 4 * i, 0x22220001 + i);
    qxp::putU32(out.data(), 24, t.oid.File.Innards[0]);
    qxp::putU32(out.data(), 28, t.oid.File.Innards[1]);
    qxp::putU32(out.data(), 32, t.oid.Note.Innards[0]);
    qxp::putU32(out.data(), 36, t.oid.Note.Innards[1]);
    return out;
  }

  OmbryCollection* gather() {
    delete collection;
    collection = new OmbryCollection(session.get());
    EXPECT_EQ(3, collection->AddByFormula("", name.c_str(), nullptr, nullptr));
    return collection;
  }
  /* The files written under the run's directory, as paths. */
  static std::vector<std::string> written(const fs::path& under) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(under))
      if (e.is_regular_file()) found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  /* Faults the checker finds in the messages' HTML parts. */
  qxtest::Outcome checkParts(const std::vector<std::string>& files) {
    std::vector<std::string> args = {collectionChecker(), "parts"};
    args.insert(args.end(), files.begin(), files.end());
    return qxtest::runProgram(dir / "runs", "python3", args);
  }

  std::unique_ptr<LSXLsiSession> session;
  std::string name;
  DBHANDLE db = NULLHANDLE;
  fs::path dir;
  OmbryCollection* collection = nullptr;
  Saved a, b, c;
};

TEST_F(MimeExportLinksTest, DoclinksBetweenPagesNameTheFilesWritten) {
  const struct {
    const char* properties;
    const char* path;      // under the run's directory
    const char* aFile;     // A's page, the UNID standing as "%"
    const char* bHref;     // the href A's page gives B
    size_t pages;
  } cases[] = {
      {"Capsule=0", "docs.html", "docs_%.html", "docs_%.html", 3},
      {"Capsule=2", "docs.html", "docs_%.html", "docs_%.html", 4},
      {"", "docs.htm", "docs_%.htm", "docs_%.htm", 4},
      {"Capsule=0", "docs.xhtml", "docs_%.xhtml", "docs_%.xhtml", 3},
      {"Capsule=0 CollectionPrefix=pre", "docs.html", "pre_%.html", "pre_%.html", 3},
      {"Capsule=2 UseSubdirectory=Yes", "docs.html", "docs/%.html", "%.html", 4},
      {"Capsule=0 UseSubdirectory=Yes", "docs.html", "docs/%.html", "%.html", 3},
  };
  int run = 0;
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.properties) + " " + t.path);
    const fs::path out = dir / ("run" + std::to_string(++run));
    fs::create_directories(out);
    gather()->ExportToHTML((out / t.path).string().c_str(), "HTML", t.properties, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, collection->Status);
    std::vector<std::string> pages;  // beside them the link icons
    for (const std::string& f : written(out))
      if (endsWith(f, ".html") || endsWith(f, ".htm") || endsWith(f, ".xhtml")) pages.push_back(f);
    EXPECT_EQ(t.pages, pages.size());
    EXPECT_EQ(std::vector<std::string>{}, brokenLinks(pages));

    std::string aFile = t.aFile, bHref = t.bHref;
    aFile.replace(aFile.find('%'), 1, a.unid);
    bHref.replace(bHref.find('%'), 1, b.unid);
    const std::string page = qxtest::readAll(out / aFile);
    ASSERT_NE(std::string::npos, page.find("Body of Doc A")) << aFile;
    EXPECT_NE(std::string::npos, page.find("<a href=\"" + bHref + "\"")) << page;
  }
}

TEST_F(MimeExportLinksTest, OneCapsuleLinksTheDocumentsAnchors) {
  gather()->ExportToHTML((dir / "one.html").string().c_str(), "HTML", "Capsule=1", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, collection->Status);
  std::vector<std::string> pages;
  for (const std::string& f : written(dir))
    if (endsWith(f, ".html")) pages.push_back(f);
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(std::vector<std::string>{}, brokenLinks(pages));
  // A's links go to the anchors standing before B and C.
  const std::string text = qxtest::readAll(pages[0]);
  const size_t bodyA = text.find("Body of Doc A");
  ASSERT_NE(std::string::npos, bodyA);
  for (const char* target : {"Body of Doc B", "Body of Doc C"}) {
    const size_t body = text.find(target);
    ASSERT_NE(std::string::npos, body) << target;
    const size_t anchor = text.rfind("<a name='capsuleDoc", body);
    ASSERT_NE(std::string::npos, anchor) << target;
    const std::string number = text.substr(anchor + 19, text.find('\'', anchor + 19) - anchor - 19);
    EXPECT_NE(std::string::npos, text.find("<a href=\"#capsuleDoc" + number + "\"", bodyA)) << text;
  }
}

TEST_F(MimeExportLinksTest, ArchivesPerDocumentLinkTheArchivesWritten) {
  for (const char* format : {"mht", "eml"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir / format;
    fs::create_directories(out);
    const std::string path = (out / (std::string("docs.") + format)).string();
    const char* properties = "Capsule=2 ExpFrom=archive@acme.example ExpTo=archive@acme.example";
    if (std::string(format) == "mht") {
      gather()->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, properties, 0, nullptr, nullptr,
                                   nullptr);
    } else {
      gather()->ExportToMailArchive(path.c_str(), nullptr, "HTML", nullptr, 0, properties, 0, nullptr, nullptr,
                                    nullptr);
    }
    EXPECT_EQ(0, collection->Status);
    const std::vector<std::string> files = written(out);
    EXPECT_EQ(4u, files.size());
    const qxtest::Outcome parts = checkParts(files);
    EXPECT_EQ(0, parts.code) << parts.out << parts.err;
  }
}

}  // namespace

}  // namespace collections_mime_export_links_test
