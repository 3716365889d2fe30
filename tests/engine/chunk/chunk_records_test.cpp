/*
 * The records the chunk's link, hotspot, layer, field, graphic and
 * attachment methods leave in the stored item, through whole walks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfobject.h"

namespace chunk_chunk_records_test {

namespace {

using qxrecords::WalkFixture;

// Each test starts from a stored Body of one paragraph, "one", with target as the chunk "Text 1"
// over it. A test calls one or more of target's append methods and then reads the stored item back
// through the helpers below, as raw bytes, record signatures, attachment names or a single record.
class ChunkActiveRecordsTest : public WalkFixture {
 protected:
  void SetUp() override {
    WalkFixture::SetUp();
    qxcdkit::RecordBuilder b;
    b.paragraph().text("one");
    store(b);
    target = chunk("Text 1");
    ASSERT_NE(nullptr, target);
  }
  /* Every stored value of the Body, as one byte string. */
  std::string bodyBytes() const {
    // The values are joined with nothing between them, and with their sizes, so zero bytes inside
    // a record don't cut the string short.
    std::string out;
    for (const auto& value : itemValues("Body")) out.append(reinterpret_cast<const char*>(value.data()), value.size());
    return out;
  }
  bool bodyHolds(const std::string& text) const { return bodyBytes().find(text) != std::string::npos; }
  bool holdsSignature(WORD signature) {
    for (WORD s : storedSignatures())
      if (s == signature) return true;
    return false;
  }
  bool holdsAttachment(const char* name) {
    // Only the status of the lookup counts as the answer; stored is just the room the call
    // requires.
    char stored[QX_ATTACHMENT_NAME_ROOM];
    return ExternalFileNameFromInternal(note, name, 0, stored) == NOERROR;
  }
  std::string file(const char* name, const std::string& bytes) {
    const std::string path = tempDir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  /* The first stored record of the signature, host form. */
  record_storage* firstOf(WORD signature) {
    // Anything loaded earlier is let go first, so the walk sees the item as it is now. The record
    // returned belongs to this new load and must be read before the next release.
    releaseLoaded();
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == signature) return n;
    return nullptr;
  }
  OmbryRTChunk* target = nullptr;
};

TEST_F(ChunkActiveRecordsTest, AURLLinkIsWrittenAroundItsText) {
  ASSERT_EQ(NOERROR, target->AppendLink("Site", 4, "http://example.org/a", nullptr, nullptr, nullptr, 0, nullptr, 0,
                                        nullptr, 0));
  EXPECT_TRUE(bodyHolds("http://example.org/a"));
  EXPECT_TRUE(bodyHolds("Site"));
}

TEST_F(ChunkActiveRecordsTest, AHotspotWithoutACaptionShowsActionHotspotAndCarriesItsCode) {
  // The caption pointer isn't null here, but its length is 0, and the length decides: the default
  // caption is stored and "ignored" is not.
  ASSERT_EQ(NOERROR, target->AppendHotspot("FORMULA ACTION", "1+1", 3, nullptr, "ignored", 0));
  EXPECT_TRUE(holdsSignature(SIG_CDV4HOTSPOTBEGIN));
  EXPECT_TRUE(bodyHolds("Action Hotspot"));
  EXPECT_FALSE(bodyHolds("ignored"));

  // Both lengths count characters, 7 for "Print 1" and 5 for "Press". LotusScript code is stored
  // wrapped in a Click sub, unlike the formula above.
  ASSERT_EQ(NOERROR, target->AppendHotspot("BUTTON LOTUSSCRIPT", "Print 1", 7, nullptr, "Press", 5));
  EXPECT_TRUE(bodyHolds("Sub Click(Source As Button)\nPrint 1\nEnd Sub"));
}

TEST_F(ChunkActiveRecordsTest, ALayerWithEmptyPositionsIs250By150) {
  // An empty string and a null pointer both stand for a position not given.
  ASSERT_EQ(NOERROR, target->AppendLayer("", nullptr, "", nullptr, 3, nullptr, nullptr, nullptr, 0));
  record_storage* box = firstOf(SIG_CDBOXSIZE);
  ASSERT_NE(nullptr, box);
  // The number lies LENGTH_VALUE_LENGTH bytes into the width field, so that offset is added before
  // the double is read.
  EXPECT_EQ(250.0, qxp::getF64(box->data, CDBOXSIZE_WIDTH + LENGTH_VALUE_LENGTH));
  EXPECT_EQ(150.0, qxp::getF64(box->data, CDBOXSIZE_HEIGHT + LENGTH_VALUE_LENGTH));
}

/* A layer made with a background colour renders its text inside its box,
 * as the same layer without one does. */
TEST_F(ChunkActiveRecordsTest, ALayerWithABackgroundColourHoldsItsText) {
  ASSERT_EQ(NOERROR, target->AppendLayer("10px", "10px", "", nullptr, 3, "BackgroundColor=Red Text='In the box'",
                                         nullptr, nullptr, 0));
  releaseLoaded();
  OmbryRTChunk* all = chunk("Everything");
  ASSERT_NE(nullptr, all);
  char* text = all->GenerateHTML("", "HTML", "", 0, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, text);
  // The HTML is copied first because the returned block has to be given back through the session.
  const std::string html = text;
  OmbryDeallocatePtr(session.get(), text);
  const size_t box = html.find("background-color");
  ASSERT_NE(std::string::npos, box) << html;
  const size_t inside = html.find("In the box");
  ASSERT_NE(std::string::npos, inside) << html;
  EXPECT_LT(box, inside) << html;
  // Order alone would also accept text placed after the box. With no closing div between the
  // colour and the text, the text is still inside the element that has the colour.
  EXPECT_EQ(std::string::npos, html.substr(box, inside - box).find("</div>")) << html;
}

TEST_F(ChunkActiveRecordsTest, AFieldWithEveryTextNullIsOneEditableTextFieldUntitled) {
  ASSERT_EQ(NOERROR, target->AppendField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                         nullptr, 0, nullptr, nullptr));
  int fields = 0;
  for (WORD s : storedSignatures()) fields += s == SIG_CDFIELD ? 1 : 0;
  EXPECT_EQ(1, fields);
  EXPECT_TRUE(bodyHolds("Untitled"));
  EXPECT_TRUE(NSFItemIsPresent(note, "Untitled", 8));
  // The work blocks used while the field was built must all be released when the call returns.
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) EXPECT_EQ(NULLHANDLE, target->internal->work_handles[i]);
}

TEST_F(ChunkActiveRecordsTest, AnAttachedGraphicRefersToItsFreeName) {
  // The length 14 is given because the data contains zero bytes; built from the pointer alone, the
  // string would end after 7.
  const std::string gif = file("logo.gif", std::string("GIF89a\x20\x00\x10\x00\x00\x00\x00\x3B", 14));
  // The name logo.gif is taken beforehand, which forces the graphic onto a generated name that
  // keeps the extension.
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, gif.c_str(), "logo.gif", 0));
  ASSERT_EQ(NOERROR, target->AppendGraphic("FILE", gif.c_str(), "Attach=yes"));
  EXPECT_TRUE(holdsAttachment("Att0.gif"));
  EXPECT_TRUE(bodyHolds("Att0.gif"));
}

TEST_F(ChunkActiveRecordsTest, AFileAttachmentBesideOneOfItsNameTakesTheNextFreeName) {
  const std::string pdf = file("report.pdf", "%PDF-1.4 report");
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, pdf.c_str(), "report.pdf", 0));
  ASSERT_EQ(NOERROR, target->AppendFileAttachment(pdf.c_str(), nullptr, 0, nullptr));
  EXPECT_TRUE(holdsAttachment("Att0.pdf"));
  // The body holds both names, the file's own and the one it is attached under.
  EXPECT_TRUE(bodyHolds("report.pdf"));
  EXPECT_TRUE(bodyHolds("Att0.pdf"));

  // Already attached: the name as it is, nothing new attached.
  const size_t files = qxtest::ItemValues(note, "$FILE").size();
  // The count of $FILE items taken before the call shows whether this option kept a second copy
  // from being attached.
  ASSERT_EQ(NOERROR, target->AppendFileAttachment(pdf.c_str(), nullptr, 0, "AlreadyAttached=Yes"));
  EXPECT_EQ(files, qxtest::ItemValues(note, "$FILE").size());
  // The options of the call must leave no link properties behind in the session.
  EXPECT_EQ(nullptr, session->internal->link_properties);
}

}  // namespace

}  // namespace chunk_chunk_records_test
