/*
 * Whole or fail on bodies whose records all load but whose structure would
 * cut the output: a table begun and never ended, or an end that closes no
 * table, is refused by the render with one log line naming the record,
 * while an edit keeps those records as they stand; a text group holding
 * more than one paragraph gives all of its text. The mutants that once
 * broke the rule (tests/fixtures/mutants) are replayed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/walk_fixture.h"
#include "platform/standin/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "support/command_run.h"
#include "support/fixture_files.h"
#include "support/test_env.h"

namespace records_whole_or_fail_structure_test {

namespace {

using qxcdkit::RecordBuilder;

const char kKnown[] = "ZQXKNOWNPARAGRAPH";

class WholeOrFailStructureTest : public qxrecords::WalkFixture {
 protected:
  std::string render(STATUS* status) {
    OmbryRTChunk* c = chunk("Everything");
    EXPECT_NE(nullptr, c);
    if (c == nullptr) return "";
    char* html = c->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr);
    *status = c->status;
    std::string page = html != nullptr ? html : "";
    if (html != nullptr) OmbryDeallocatePtr(session.get(), html);
    return page;
  }
};

struct Unbalanced {
  const char* name;
  void (*build)(RecordBuilder&);
  const char* logged;  // the record and the cause the log line names
};

const Unbalanced kUnbalanced[] = {
    {"table never ended",
     [](RecordBuilder& b) { b.paragraph().text("Before").tableBegin().tableCell(0, 0).paragraph().text(kKnown); },
     "at record 3 (byte 16), a table begun there is never ended"},
    {"nested table never ended",
     [](RecordBuilder& b) {
       b.paragraph().text("Before").tableBegin().tableCell(0, 0).tableBegin(0, 0, SIG_CDNESTEDTABLEBEGIN).tableCell(0, 0, 0, 1440, SIG_CDNESTEDTABLECELL);
       b.paragraph().text(kKnown).tableEnd();
     },
     "at record 3 (byte 16), a table begun there is never ended"},
    {"table end closing no table",
     [](RecordBuilder& b) { b.paragraph().text("Before").tableEnd().paragraph().text(kKnown); },
     "at record 3 (byte 16), a table end there closes no table"},
};

TEST_F(WholeOrFailStructureTest, UnbalancedTablesAreRefusedWithTheRecordNamed) {
  for (const Unbalanced& c : kUnbalanced) {
    SCOPED_TRACE(c.name);
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    c.build(b);
    store(b);
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    const std::string stored = storedBody();
    qxtest::LogCapture log;
    STATUS st = NOERROR;
    const std::string page = render(&st);
    EXPECT_EQ(ERR_CD_STRUCTURE, st) << page;
    EXPECT_EQ(std::string::npos, page.find("Before")) << page;
    bool named = false;
    for (const std::string& line : log.lines())
      if (line.find(c.logged) != std::string::npos) named = true;
    EXPECT_TRUE(named) << (log.lines().empty() ? std::string("no log line") : log.lines().front());

    // An edit writes the records back as they stand and keeps them all,
    // or fails and leaves the body as stored.
    OmbryRTChunk* e = chunk("Everything");
    ASSERT_NE(nullptr, e);
    e->HighlightText("e", 1);
    if (e->status == NOERROR) EXPECT_NE(std::string::npos, storedBody().find(kKnown)) << storedBody();
    else EXPECT_EQ(stored, storedBody());
  }
}

TEST_F(WholeOrFailStructureTest, BalancedTablesStillRender) {
  std::vector<BYTE> body = qxtest::readFixture("repro/table-plain.cd");
  RecordBuilder after;
  after.paragraph().text(kKnown);
  body.insert(body.end(), after.bytes().begin(), after.bytes().end());
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()));
  STATUS st = 1;
  const std::string page = render(&st);
  EXPECT_EQ(NOERROR, st);
  for (const char* text : {"keep me", kKnown}) EXPECT_NE(std::string::npos, page.find(text)) << text << page;
}

/* A text group (a link's text) that holds a second paragraph: the run after
 * the first is rendered, not passed over to the group's end. */
TEST_F(WholeOrFailStructureTest, TextGroupKeepsEveryParagraph) {
  const struct {
    const char* name;
    void (*build)(RecordBuilder&);
  } cases[] = {
      {"second paragraph in a link's text",
       [](RecordBuilder& b) {
         b.paragraph().begin(SIG_CDV4HOTSPOTBEGIN);
         b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x1008, std::string("https://example.org/\0", 21));
         b.begin(SIG_CDTEXT).text("link").paragraph().text(kKnown).paragraph().color(0, 0, 255).end(SIG_CDTEXT);
         b.hotspotEnd(SIG_CDV4HOTSPOTEND).end(SIG_CDV4HOTSPOTEND).text(" after");
       }},
      {"run after a colour in a text group",
       [](RecordBuilder& b) {
         b.paragraph().begin(SIG_CDTEXT).text("first").color(0, 0, 255).text(kKnown).end(SIG_CDTEXT).text(" after");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    c.build(b);
    store(b);
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    STATUS st = 1;
    const std::string page = render(&st);
    EXPECT_EQ(NOERROR, st);
    EXPECT_NE(std::string::npos, page.find(kKnown)) << page;
    EXPECT_NE(std::string::npos, page.find(" after")) << page;
  }
}

/* An edit writes back every byte a record holds past the fields it knows (a
 * later version's fields, or bytes that damage framed inside it). The kept
 * mutant in mutants/hidden is one whose paragraph record's length was
 * raised to take the known paragraph's first bytes, so that the rest frame
 * as a record of an unknown kind that holds the next paragraph too: framed
 * as the platform frames it, the body holds neither as text, and no reader
 * can tell; an edit loses none of those bytes. */
TEST_F(WholeOrFailStructureTest, EditsKeepTheBytesPastARecordsKnownFields) {
  RecordBuilder built;
  built.paragraph().text("hello");
  built.bytesAsIs({0x81, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});  // a paragraph record 8 bytes long
  built.bytesAsIs({0xCD, 0xFF, 12, 0, 0, 0, 0, 0, 'W', 'X', 'Y', 'Z'});  // a pass-through end 4 bytes long
  built.text("after");
  const std::vector<BYTE> hidden = qxtest::readFixture("mutants/hidden/paragraph-claims-the-next-records.cd");
  // (Texts without an "e", which the highlighting cuts apart.)
  const struct {
    const char* name;
    std::vector<BYTE> body;
    std::vector<std::string> kept;
  } bodies[] = {
      {"records longer than their fields", built.bytes(), {"ABCDEFGH", "WXYZ", "llo", "aft"}},
      {"a paragraph record that claims the next", hidden,
       {"XKNOWNPARAGRAPH", "pass-through: this paragraph must surviv", "Last lin"}},
  };
  for (const auto& b : bodies) {
    for (const bool highlight : {true, false}) {
      SCOPED_TRACE(std::string(b.name) + (highlight ? ", highlighted" : ", a page imported"));
      NSFItemDelete(note, "Body", 4);
      ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, b.body.data(), (DWORD)b.body.size()));
      delete item;
      item = newItem("Body");
      item->IsConnected = 1;
      OmbryRTChunk* e = chunk("Everything");
      ASSERT_NE(nullptr, e);
      int st = NOERROR;
      if (highlight) {
        e->HighlightText("e", 1);
        st = e->status;
      } else {
        char page[] = "<p>Imported words</p>";
        char properties[] = "";
        st = e->AlterRichText(QX_OP_APPEND_HTML, 3, 0, 0, 0, page, properties, nullptr, nullptr);
        if (st == NOERROR) st = e->error;
      }
      ASSERT_EQ(NOERROR, st);
      std::string stored;
      for (const auto& v : qxtest::ItemValues(note, "Body")) stored.append(v.begin(), v.end());
      for (const std::string& text : b.kept) EXPECT_NE(std::string::npos, stored.find(text)) << text;
      if (!highlight) EXPECT_NE(std::string::npos, stored.find("Imported words"));
    }
  }
}

/* Each kept mutant through the render, the MIME export (over sentinel
 * bytes), a highlighting edit and a conversion into the note read back:
 * the known paragraph is in the output, or the road fails and leaves what
 * it writes to as it was. */
TEST_F(WholeOrFailStructureTest, KeptMutantsAreWholeOrFail) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(QX_FIXTURES_DIR) / "mutants"))
    if (e.path().extension() == ".cd") names.push_back(e.path().filename().string());
  ASSERT_GE(names.size(), 2u);
  const std::string mimePath = (fs::path(tempDir) / "mutant.eml").string();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<BYTE> body = qxtest::readFixture("mutants/" + name);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size()));
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    const std::string stored = storedBody();
    ASSERT_NE(std::string::npos, stored.find(kKnown));

    STATUS st = NOERROR;
    const std::string page = render(&st);
    EXPECT_TRUE(page.find(kKnown) != std::string::npos || st != NOERROR) << page;

    FILE* f = fopen(mimePath.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("SENTINEL", f);
    fclose(f);
    st = item->ExportToMIME(mimePath.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    const std::string message = qxtest::readAll(mimePath);
    if (st == NOERROR) EXPECT_NE(std::string::npos, message.find(kKnown)) << message;
    else EXPECT_EQ("SENTINEL", message);

    OmbryRTChunk* e = chunk("Everything");
    ASSERT_NE(nullptr, e);
    e->HighlightText("e", 1);
    if (e->status == NOERROR) EXPECT_NE(std::string::npos, storedBody().find(kKnown)) << storedBody();
    else EXPECT_EQ(stored, storedBody());

    // Converted into the note, its parts read back whole; else the note
    // keeps its rich text.
    const std::vector<std::vector<BYTE>> before = itemValues("Body");
    st = item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    if (st == NOERROR) {
      f = fopen(mimePath.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fclose(f);
      EXPECT_EQ(NOERROR, item->ExportToMIME(mimePath.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
      EXPECT_NE(std::string::npos, qxtest::readAll(mimePath).find(kKnown));
    } else {
      EXPECT_EQ(before, itemValues("Body"));
    }
  }
}

}  // namespace

}  // namespace records_whole_or_fail_structure_test
