/*
 * An item whose owner reads no stored form of it (the collection export's
 * contents page) has the writers render the records it holds as they
 * stand: the output is the one a commit and reload would give, and the
 * note keeps no stored copy. Records that read differently once stored
 * (images, tables) are committed and loaded as for any other item.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "export_fixture.h"
#include "platform/standin/nsfitem.h"
#include "qxplenimar/rtchunk.h"

namespace mime_held_render_test {

namespace {

using qxcdkit::RecordBuilder;
using qxexport::readFile;
namespace fs = std::filesystem;

/* The stored length of the note's Body (0 when there is none). */
DWORD storedLength(NOTEHANDLE note) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "Body", 4, &item, &type, &value, &length) != NOERROR) return 0;
  return length;
}

/* A written file with the lines that carry the time of writing or the
 * file's name masked. */
std::string timeless(const std::string& text) {
  return std::regex_replace(text, std::regex("(^|\n)(Date: |From |Subject: )[^\n]*"), "$1$2-");
}

class HeldRenderTest : public qxexport::ExportFixture {
 protected:
  /* A new blank Body held in memory, with a heading, the source's records,
   * and a line with a link after them, as the contents page is built. */
  void buildHeld(const RecordBuilder& source, bool renderHeld) {
    NSFItemDelete(note, "Body", 4);
    NSFItemDelete(note, "Source", 6);
    ASSERT_EQ(NOERROR, source.appendToNote(note, "Source"));
    delete item;
    item = new OmbryRTItem(session.get());
    ASSERT_EQ(NOERROR, item->CreateBackend(note, "Body", 1));
    item->CacheRecords = 1;
    item->internal->render_held = renderHeld ? 1 : 0;
    blank = storedLength(note);
    OmbryRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(nullptr, chunk);
    chunk->AppendParagraph("Justify='Center' Below='Double' ", "Bold 14pt", nullptr, 0);
    chunk->AppendText("Contents", 8, "Bold 14pt");
    OmbryRTItem from(session.get());
    ASSERT_EQ(NOERROR, from.CreateBackend(note, "Source", 0));
    ASSERT_EQ(NOERROR, chunk->AppendRTItem(&from));
    chunk->AppendParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
    chunk->AppendLink("First", 5, "first.mht", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    chunk->AppendNewLines(1, 0);
    delete chunk;
    ASSERT_NE(nullptr, *RTItemLoadedRecords(item));
  }

  void write(bool mime, const std::string& file) {
    if (mime) {
      EXPECT_EQ(NOERROR, item->SaveAsMimeInternal(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr,
                                                  nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, 1));
    } else {
      item->SaveAsHTMLInternal(file.c_str(), "HTML", "", 0, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr,
                               1, nullptr, nullptr, nullptr);
      EXPECT_EQ(NOERROR, item->status);
    }
  }

  DWORD blank = 0;
};

TEST_F(HeldRenderTest, HeldRecordsRenderAsCommittedOnesWithoutAStoredCopy) {
  qxcdkit::Pab pab;
  pab.id = 1;
  std::vector<BYTE> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  struct Case {
    const char* name;
    RecordBuilder source;
    bool held;  // rendered from what the item holds, the note untouched
    const char* shown;
  };
  Case cases[] = {
      {"text and links", RecordBuilder().paragraph().text("Front words").urlLink("http://x.test/", "a link"), true,
       "href=\"http://x.test/\""},
      {"an image", RecordBuilder().paragraph().text("Picture").image(1, 1, 1, gif), false, "<img"},
      {"a table",
       RecordBuilder().pabDefinition(pab).paragraph().pabReference(1).tableBegin().tableCell(0, 0)
           .pabReference(1).text("A").paragraph().tableCell(0, 1).pabReference(1).text("B").paragraph().tableEnd(),
       false, "<table"},
  };
  for (Case& c : cases) {
    for (bool mime : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (mime ? " MIME" : " HTML"));
      // One name in two folders: images beside the page are named after it.
      const std::string page = mime ? "page.mht" : "page.htm";
      fs::create_directories(work / "held");
      fs::create_directories(work / "committed");
      buildHeld(c.source, true);
      write(mime, "held/" + page);
      // The held path leaves the records with the item and the note blank;
      // the others are committed for the render, as for any item.
      EXPECT_EQ(c.held, storedLength(note) == blank);
      EXPECT_NE(nullptr, *RTItemLoadedRecords(item));
      // The same item asking for nothing: committed and loaded again.
      item->internal->render_held = 0;
      write(mime, "committed/" + page);
      EXPECT_NE(blank, storedLength(note));
      const std::string held = readFile(work / "held" / page);
      EXPECT_NE(std::string::npos, held.find("Contents"));
      EXPECT_NE(std::string::npos, held.find(c.shown));
      EXPECT_NE(std::string::npos, held.find("first.mht"));
      EXPECT_EQ(timeless(readFile(work / "committed" / page)), timeless(held));
    }
  }
}

TEST_F(HeldRenderTest, WithoutTheOwnersAskingHeldRecordsAreCommittedFirst) {
  // CacheRecords alone keeps the writers' rule: what the item holds goes
  // into the note before it is rendered.
  for (bool mime : {true, false}) {
    SCOPED_TRACE(mime ? "MIME" : "HTML");
    buildHeld(RecordBuilder().paragraph().text("Front words"), false);
    write(mime, mime ? "page.mht" : "page.htm");
    EXPECT_NE(blank, storedLength(note));
  }
}

}  // namespace

}  // namespace mime_held_render_test
