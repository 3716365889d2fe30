/*
 * Whole or fail, on mutated bodies: every item of the real fixtures and the
 * fault bodies, each with a known paragraph placed right after a mutated
 * record in the same item value, through the render, the MIME export, the
 * EPUB and HTML file exports, the collection exports (JSON, EPUB, HTML
 * pages) of a database holding it, an append into another note, a
 * highlighting edit and a page imported into it. Each road either fails
 * with the body's damage logged and changes nothing it writes to (a
 * collection leaves the document out), or gives the known paragraph in
 * what it wrote (books unzipped, pages read whole).
 *
 * The mutations are of the kinds that reach the readers' damage paths:
 * lengths that do not frame the record, signatures swapped between records
 * of one header kind, records cut short of their fixed part, begin and end
 * records out of balance, and a link, hotspot or table begun and never
 * ended. A kind that never reaches a damage path fails the test: such
 * mutants prove nothing. The seed is fixed; QX_MUTANTS sets the count (500
 * by default, 150 under the sanitizers).
 *
 * Each road's counts are printed, per kind. QX_MUTANT_DUMP=DIR writes each
 * mutant that breaks the rule into DIR.
 */
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/walk_fixture.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtchunk.h"
#include "support/command_run.h"
#include "support/body_mutants.h"
#include "support/fixture_files.h"
#include "support/record_frames.h"
#include "support/sanitizer.h"

namespace records_whole_or_fail_mutation_test {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;
using qxcdkit::RecordBuilder;

const char kKnown[] = "ZQXKNOWNPARAGRAPH";

/* One record of an undamaged stream. */
using Frame = qxtest::RecordFrame;
std::vector<Frame> frames(const Bytes& bytes) { return qxtest::RecordFrames(bytes); }

Bytes knownParagraph() {
  RecordBuilder b;
  b.paragraph().text(kKnown).paragraph();
  return b.bytes();
}

using Kind = qxtest::MutantKind;
constexpr int kKinds = qxtest::kMutantKinds;
const char* const* const kKindNames = qxtest::kMutantKindNames;

/* The body with a record mutated by the kind and the known paragraph
 * right after the mutation. */
Bytes mutate(const Bytes& body, const std::vector<Frame>& f, Kind kind, std::mt19937& rng) {
  return qxtest::MutateBody(body, f, kind, rng, knownParagraph());
}

using Known = qxtest::KnownParagraph;
Known knownIn(const Bytes& mutant) { return qxtest::KnownParagraphIn(mutant, kKnown); }

/* Quoted-printable soft breaks joined; base64 lines read too. */
std::string decodedMessage(const std::string& message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '=' && i + 1 < message.size() && (message[i + 1] == '\n' || message[i + 1] == '\r')) {
      i += message[i + 1] == '\r' ? 2 : 1;
      continue;
    }
    out += message[i];
  }
  return out;
}

/* What a browser shows of a page, roughly: its text without comments and
 * tags. Pass-through HTML can hide the known paragraph (inside a comment or
 * a tag it opened); a book, which cleans the markup, is then not held to
 * show it either. */
std::string visibleText(const std::string& page) {
  std::string out;
  for (size_t i = 0; i < page.size();) {
    if (page.compare(i, 4, "<!--") == 0) {
      const size_t end = page.find("-->", i + 4);
      i = end == std::string::npos ? page.size() : end + 3;
    } else if (page[i] == '<') {
      const size_t end = page.find('>', i + 1);
      i = end == std::string::npos ? page.size() : end + 1;
    } else {
      out += page[i++];
    }
  }
  return out;
}

/* The bytes of every entry of a zip file, one after another; empty when it
 * does not open as one. */
std::string zipText(const std::string& path) {
  std::string all;
  unzFile u = unzOpen(path.c_str());
  if (u == nullptr) return all;
  for (int st = unzGoToFirstFile(u); st == UNZ_OK; st = unzGoToNextFile(u)) {
    if (unzOpenCurrentFile(u) != UNZ_OK) continue;
    char buffer[8192];
    int n = 0;
    while ((n = unzReadCurrentFile(u, buffer, sizeof buffer)) > 0) all.append(buffer, (size_t)n);
    unzCloseCurrentFile(u);
  }
  unzClose(u);
  return all;
}

/* The bytes of every file under dir. */
std::string folderText(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) all += qxtest::readAll(e.path());
  return all;
}

void writeSentinel(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("SENTINEL", f);
  fclose(f);
}

class WholeOrFailMutationTest : public qxrecords::WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    otherPath = "mutants" + std::to_string(getpid()) + ".nsf";
    NSFDbDelete(otherPath.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(otherPath.c_str(), "Mutants", &otherDb));
    ASSERT_EQ(NOERROR, NSFNoteCreate(otherDb, &other));
    // The collection exports gather the saved documents of a database of
    // their own: one memo, its Body the mutant.
    collectionPath = "mutantset" + std::to_string(getpid()) + ".nsf";
    NSFDbDelete(collectionPath.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(collectionPath.c_str(), "Mutant set", &collectionDb));
    ASSERT_EQ(NOERROR, NSFNoteCreate(collectionDb, &memo));
    NSFItemSetText(memo, "Form", "Memo", MAXWORD);
    NSFItemSetText(memo, "Subject", "Mutant", MAXWORD);
  }
  void TearDown() override {
    if (memo != NULLHANDLE) NSFNoteClose(memo);
    if (collectionDb != NULLHANDLE) NSFDbClose(collectionDb);
    NSFDbDelete(collectionPath.c_str());
    if (other != NULLHANDLE) NSFNoteClose(other);
    if (otherDb != NULLHANDLE) NSFDbClose(otherDb);
    NSFDbDelete(otherPath.c_str());
    WalkFixture::TearDown();
  }

  void storeBody(const Bytes& bytes) {
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, bytes.data(), (DWORD)bytes.size()));
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
  }
  static std::string valuesText(NOTEHANDLE n, const char* name) {
    std::string all;
    for (const auto& v : qxtest::ItemValues(n, name)) all.append(v.begin(), v.end());
    return all;
  }

  /* One road's answer: kept (the known paragraph in its output), refused
   * (a status, with its output or note as it was), or broken. */
  struct Tally {
    int kept = 0, refused = 0;
    std::vector<std::string> broken;
    int brokenOfKind[kKinds] = {};
  };

  std::string otherPath;
  DBHANDLE otherDb = NULLHANDLE;
  NOTEHANDLE other = NULLHANDLE;
  std::string collectionPath;
  DBHANDLE collectionDb = NULLHANDLE;
  NOTEHANDLE memo = NULLHANDLE;
};

std::vector<std::string> bodyFiles() {
  std::vector<std::string> names;
  for (const char* dir : {"cd", "repro"}) {
    for (const auto& e : fs::directory_iterator(fs::path(QX_FIXTURES_DIR) / dir))
      if (e.path().extension() == ".cd") names.push_back(std::string(dir) + "/" + e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(WholeOrFailMutationTest, EveryRoadIsWholeOrFailsOnMutatedBodies) {
  const char* countText = getenv("QX_MUTANTS");
  // The sanitized run takes the first 150 of the same mutants.
  const long count = countText != nullptr && atol(countText) > 0 ? atol(countText) : QXTEST_ADDRESS_SANITIZER ? 150 : 500;
  std::vector<Bytes> bodies;
  std::vector<std::vector<Frame>> framed;
  std::vector<std::string> names;
  for (const std::string& name : bodyFiles()) {
    Bytes b = qxtest::readFixture(name);
    std::vector<Frame> f = frames(b);
    // Long bodies are cut to their first records: the mutation and the
    // known paragraph are near the start, and the walk stays short.
    if (f.size() > 150) {
      b.resize(f[150].at);
      f.resize(150);
    }
    if (f.size() < 2) continue;
    bodies.push_back(b);
    framed.push_back(f);
    names.push_back(name);
  }
  ASSERT_FALSE(bodies.empty());
  std::mt19937 rng(20261218);
  const fs::path dir = fs::path(tempDir) / "mutants";
  fs::create_directories(dir);
  const std::string mimePath = (dir / "out.eml").string();
  const std::string bookPath = (dir / "out.epub").string();
  const std::string pagePath = (dir / "out.html").string();
  const std::string jsonPath = (dir / "set.json").string();
  const std::string setBookPath = (dir / "set.epub").string();
  const fs::path setPages = dir / "pages";
  int reached[kKinds] = {};
  int made[kKinds] = {};
  int hidden[kKinds] = {};
  Tally render, mime, epubFile, htmlFile, setJson, setEpub, setHtml, append, highlight, import;
  RecordBuilder targetBody;
  targetBody.text("Target text");
  for (long i = 0; i < count; ++i) {
    const size_t which = rng() % bodies.size();
    const Kind kind = (Kind)(i % kKinds);
    const Bytes mutant = mutate(bodies[which], framed[which], kind, rng);
    const std::string label = names[which] + " #" + std::to_string(i) + " " + kKindNames[kind];
    ++made[kind];
    if (knownIn(mutant) == Known::kHidden) {
      ++hidden[kind];
      continue;
    }
    storeBody(mutant);
    qxtest::LogCapture log;
    const std::string stored = valuesText(note, "Body");
    const char* dumpDir = getenv("QX_MUTANT_DUMP");
    auto broke = [&](Tally& t, const std::string& what) {
      t.broken.push_back(what);
      ++t.brokenOfKind[kind];
      if (dumpDir == nullptr) return;
      std::string file = names[which] + "-" + std::to_string(i) + ".cd";
      std::replace(file.begin(), file.end(), '/', '_');
      FILE* d = fopen((fs::path(dumpDir) / file).c_str(), "wb");
      if (d != nullptr) {
        fwrite(mutant.data(), 1, mutant.size(), d);
        fclose(d);
      }
    };

    // The render.
    OmbryRTChunk* c = chunk("Everything");
    ASSERT_NE(nullptr, c) << label;
    char* html = c->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr);
    const STATUS rendered = c->status;
    const std::string page = html != nullptr ? html : "";
    if (html != nullptr) OmbryDeallocatePtr(session.get(), html);
    const bool pageHides = rendered == NOERROR && page.find(kKnown) != std::string::npos &&
                           visibleText(page).find(kKnown) == std::string::npos;
    if (page.find(kKnown) != std::string::npos) ++render.kept;
    else if (rendered != NOERROR) ++render.refused;
    else broke(render, label);

    // The MIME export, over sentinel bytes at its file.
    {
      FILE* f = fopen(mimePath.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fputs("SENTINEL", f);
      fclose(f);
      const STATUS st = item->ExportToMIME(mimePath.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      const std::string message = decodedMessage(qxtest::readAll(mimePath));
      if (st == NOERROR && message.find(kKnown) != std::string::npos) ++mime.kept;
      else if (st != NOERROR && message == "SENTINEL") ++mime.refused;
      else broke(mime, label + " (status " + std::to_string(st) + ")");
    }

    // The single-note book and page, over sentinel bytes.
    for (const bool book : {true, false}) {
      const std::string& path = book ? bookPath : pagePath;
      writeSentinel(path);
      if (book) item->ExportToEPub(path.c_str(), "XHTML", "", 0, nullptr);
      else item->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
      const STATUS st = item->ResultStatus();
      const std::string written = qxtest::readAll(path);
      const std::string text = book ? zipText(path) : written;
      Tally& t = book ? epubFile : htmlFile;
      if (st == NOERROR && (text.find(kKnown) != std::string::npos || (book && pageHides))) ++t.kept;
      else if (st != NOERROR && written == "SENTINEL") ++t.refused;
      else broke(t, label + " (status " + std::to_string(st) + ")");
    }

    // The collection exports of a database that holds the mutant: the
    // document is written whole, or left out with a failing status.
    {
      NSFItemDelete(memo, "Body", 4);
      ASSERT_EQ(NOERROR, NSFItemAppend(memo, 0, "Body", 4, TYPE_COMPOSITE, mutant.data(), (DWORD)mutant.size()));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(memo, 0));
      auto set = std::make_unique<OmbryCollection>(session.get());
      ASSERT_EQ(1u, set->AddByFormula("", collectionPath.c_str(), nullptr, "")) << label;
      auto judge = [&](Tally& t, const std::string& text, bool book) {
        const bool failed = set->Status != NOERROR || set->Error != 0;
        if (!failed && (text.find(kKnown) != std::string::npos || (book && pageHides))) ++t.kept;
        else if (failed) ++t.refused;
        else broke(t, label);
        set->Status = NOERROR;
        set->Error = 0;
      };
      set->Status = NOERROR;
      set->Error = 0;
      set->ExportToJSON(jsonPath.c_str(), "HTML", nullptr, nullptr, "", 0, nullptr);
      judge(setJson, qxtest::readAll(jsonPath), false);
      set->ExportToEPub(setBookPath.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr);
      judge(setEpub, zipText(setBookPath), true);
      fs::remove_all(setPages);
      fs::create_directories(setPages);
      set->ExportToHTML((setPages / "set.html").c_str(), "HTML", "", 0, nullptr, nullptr, nullptr);
      judge(setHtml, folderText(setPages), false);
    }

    // An append into another note.
    {
      NSFItemDelete(other, "Body", 4);
      ASSERT_EQ(NOERROR, targetBody.appendToNote(other, "Body"));
      const std::string before = valuesText(other, "Body");
      OmbryRTItem* target = new OmbryRTItem(session.get());
      ASSERT_EQ(NOERROR, target->CreateBackend(other, "Body", 0));
      OmbryRTChunk* t = target->DefineChunk("Everything");
      ASSERT_NE(nullptr, t);
      const WORD st = t->AppendRTItem(item);
      const std::string after = valuesText(other, "Body");
      delete target;
      if (st == NOERROR && after.find(kKnown) != std::string::npos) ++append.kept;
      else if (st != NOERROR && after == before) ++append.refused;
      else broke(append, label + " (status " + std::to_string(st) + ")");
    }

    // A highlighting edit of the body itself.
    {
      storeBody(mutant);
      OmbryRTChunk* e = chunk("Everything");
      ASSERT_NE(nullptr, e);
      e->HighlightText("e", 1);
      const STATUS st = e->status;
      const std::string after = valuesText(note, "Body");
      if (st == NOERROR && after.find(kKnown) != std::string::npos) ++highlight.kept;
      else if (st != NOERROR && after == stored) ++highlight.refused;
      else broke(highlight, label + " (status " + std::to_string(st) + ")");
    }
    // An import of a page into the body itself.
    {
      storeBody(mutant);
      OmbryRTChunk* e = chunk("Everything");
      ASSERT_NE(nullptr, e);
      char imported[] = "<p>Imported words</p>";
      char properties[] = "";
      int st = e->AlterRichText(QX_OP_APPEND_HTML, 3, 0, 0, 0, imported, properties, nullptr, nullptr);
      if (st == NOERROR && e->error != 0) st = e->error;
      const std::string after = valuesText(note, "Body");
      if (st == NOERROR && after.find(kKnown) != std::string::npos && after.find("Imported words") != std::string::npos)
        ++import.kept;
      else if (st != NOERROR && after == stored) ++import.refused;
      else broke(import, label + " (status " + std::to_string(st) + ")");
    }
    if (!log.lines().empty() || rendered != NOERROR) ++reached[kind];
  }
  for (int k = 0; k < kKinds; ++k) {
    EXPECT_GT(reached[k], 0) << kKindNames[k] << ": no mutant of " << made[k] << " reached a damage path";
    std::printf("%-22s %5d mutants, %5d met damage, %5d hid the paragraph\n", kKindNames[k], made[k], reached[k],
                hidden[k]);
  }
  const struct {
    const char* road;
    const Tally* tally;
  } roads[] = {{"render", &render},       {"MIME", &mime},           {"EPUB", &epubFile},
               {"HTML file", &htmlFile},      {"set JSON", &setJson},    {"set EPUB", &setEpub},
               {"set HTML", &setHtml},    {"append", &append},       {"highlight", &highlight},
               {"import", &import}};
  for (const auto& r : roads) {
    std::printf("%-10s kept %5d refused %5d broken %zu\n", r.road, r.tally->kept, r.tally->refused,
                r.tally->broken.size());
    for (int k = 0; k < kKinds; ++k)
      if (r.tally->brokenOfKind[k] != 0) std::printf("  %-22s %5d broken\n", kKindNames[k], r.tally->brokenOfKind[k]);
    std::string first;
    for (size_t i = 0; i < r.tally->broken.size() && i < 10; ++i) first += "\n  " + r.tally->broken[i];
    EXPECT_TRUE(r.tally->broken.empty()) << r.road << ": " << r.tally->broken.size() << " broke the rule" << first;
  }
}

}  // namespace

}  // namespace records_whole_or_fail_mutation_test
