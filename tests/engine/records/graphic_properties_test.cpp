/*
 * A graphic's properties and storage at the record (codes 29-32, 39, 40,
 * 50-53, 56, 67, 68, 73): the readings for the first graphic of a target,
 * the size and pixel-flag writers, the unique name, the move of an image
 * into a CD storage attachment and back, and its bytes into a zip entry.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/records/image_fixture.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace records_graphic_properties_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using Bytes = std::vector<BYTE>;

// Checks what the chunk reports and changes for graphics by composing bodies from CD records,
// storing them and reading properties, records and attachments back. Small builders add a graphic,
// a storage link or an image resource to a body, some with a false length. The fixture reads
// properties through the chunk but stored records through a separate load, so a writer is judged
// by what reached the note. Moving an image to storage turns its segments into a link and an
// attachment, and moving it inline must restore the same body. The zip tests at the end pass an
// open archive to the chunk and check the finished file with unzip.
Bytes gifLike(WORD width, WORD height, size_t size) { return qxrecords::gifBytes(width, height, size); }

// Adds only the graphic record, with no image behind it, so a reading has just these fields to go
// by. The builder is returned so that calls can be chained.
RecordBuilder& graphic(RecordBuilder& b, WORD width, WORD height, WORD resize, BYTE flags) {
  return b.record(HostImage(SIG_CDGRAPHIC, CDGRAPHIC_SIZE)
                      .u16(CDGRAPHIC_DESTWIDTH, width)
                      .u16(CDGRAPHIC_DESTHEIGHT, height)
                      .u16(CDGRAPHIC_RESIZE, resize)
                      .u8(CDGRAPHIC_VERSION, 2)
                      .u8(CDGRAPHIC_FLAGS, flags));
}

/* A CDSTORAGELINK of the type naming the reference; length < 0: its own. */
RecordBuilder& storageLink(RecordBuilder& b, WORD type, const std::string& reference, long length = -1) {
  // A length of 0 or more is stored as given, even if it exceeds the reference, so a test can
  // claim more bytes than the record holds. The appended bytes are the reference itself either
  // way.
  return b.record(HostImage(SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE)
                      .u16(CDSTORAGELINK_TYPE, type)
                      .u16(CDSTORAGELINK_LENGTH, (WORD)(length >= 0 ? length : (long)reference.size()))
                      .append(reference));
}

/* An image resource reference (type 3, class 19) with its replica ID. */
RecordBuilder& imageResource(RecordBuilder& b, const std::string& name, bool formula, std::string_view server = {},
                             std::string_view file = {}, long length = -1) {
  // The variable part holds the server hint, the file hint, eight bytes of replica ID and then the
  // name. A reader has to step over both hints and the ID to reach the name, while the first
  // length counts the name alone.
  b.record(HostImage(SIG_CDRESOURCE, CDRESOURCE_SIZE)
               .u32(CDRESOURCE_FLAGS, formula ? CDRESOURCE_FLAG_FORMULA : 0)
               .u16(CDRESOURCE_TYPE, CDRESOURCE_TYPE_NAMEDELEMENT)
               .u16(CDRESOURCE_CLASS, CDRESOURCE_CLASS_IMAGE)
               .u16(CDRESOURCE_LENGTH1, (WORD)(length >= 0 ? length : (long)name.size()))
               .u16(CDRESOURCE_SERVERHINT, (WORD)server.size())
               .u16(CDRESOURCE_FILEHINT, (WORD)file.size())
               .append(server)
               .append(file)
               .append("REPLICA!", 8)
               .append(name));
  return b;
}

class GraphicPropertiesTest : public qxrecords::ImageFixture {
 protected:
  // The buffer starts out empty, so a property that writes nothing reads as "". One byte is held
  // back from the size passed on, which leaves room for a terminator.
  std::string text(const char* property, const char* definition = "Everything") {
    char out[QX_MESSAGE_BUFFER_SIZE] = "";
    chunk(definition)->GetPropertyText(property, out, sizeof out - 1);
    return out;
  }
  /* Runs a code on the chunk with number 2 and the texts. */
  int alter(WORD code, LONG number2, const char* text1 = nullptr, char* text2 = nullptr,
            const char* definition = "Graphic 1") {
    // The call takes writable text, so it gets a local copy that lives until the call returns. A
    // null text1 is passed on as null, not as an empty text.
    std::string t1 = text1 != nullptr ? text1 : "";
    return chunk(definition)->AlterRichText(code, 0, (DWORD)number2, 0, 0, text1 != nullptr ? t1.data() : nullptr,
                                            text2, nullptr, nullptr);
  }
  /* The stored records of the signature, in host form, by a fresh load. */
  std::vector<std::string> storedRecords(WORD signature) {
    std::vector<std::string> out;
    // A null context gives an empty list, so a caller that expects records must check the count.
    // Each record is copied by its length, which keeps NUL bytes inside it.
    bodycontext_info* c = load();
    for (record_storage* n = c != nullptr ? c->first_record : nullptr; n != nullptr; n = n->next)
      if (n->signature == signature) out.emplace_back(n->data, (size_t)n->length);
    return out;
  }
  std::vector<std::string> attachmentNames() {
    std::vector<std::string> out;
    BLOCKID it{};
    // Walks the note's $FILE items. Each step continues from the block just found and overwrites
    // it with the next one, and the first status other than NOERROR ends the walk, so a note
    // without attachments gives an empty list.
    STATUS st = NSFItemInfo(note, "$FILE", 5, &it, nullptr, nullptr, nullptr);
    for (; st == NOERROR; st = NSFItemInfoNext(note, it, "$FILE", 5, &it, nullptr, nullptr, nullptr)) {
      char name[300] = {};
      qxp::attachmentInfo(note, it, nullptr, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }
};

// One row of the readings table: the body is added after an opening paragraph, then the property
// is read from the "Everything" chunk and compared as text.
struct Reading {
  const char* what;
  std::function<void(RecordBuilder&)> body;
  const char* property;
  const char* expected;
};

TEST_F(GraphicPropertiesTest, ReadingsAnswerForTheFirstGraphic) {
  const Bytes gif = gifLike(200, 100, 300);
  // Twips are reported in inches with three decimals: 2880 / 1440 is "2.000". A resized graphic
  // with flag 0x01 reports its number unchanged, as pixels. Without a resize the size comes from
  // the image header, and the ratio is width over height: 200 / 100 is "2.0000". Where the header
  // says 0 x 0, the width of 200 is found in the GIF data. Rows with two images expect the values
  // of the first one.
  const Reading cases[] = {
      {"resized, twips", [](RecordBuilder& b) { graphic(b, 0, 2880, 1, 0); }, "GraphicHeight", "2.000"},
      {"resized, twips", [](RecordBuilder& b) { graphic(b, 0, 2880, 1, 0); }, "GraphicUnit", "inches"},
      {"resized, pixels", [](RecordBuilder& b) { graphic(b, 0, 120, 1, 0x01); }, "GraphicHeight", "120"},
      {"resized, pixels", [](RecordBuilder& b) { graphic(b, 0, 120, 1, 0x01); }, "GraphicUnit", "pixels"},
      {"pixel flag", [](RecordBuilder& b) { graphic(b, 0, 120, 1, 0x03); }, "ImageInPixels", "TRUE"},
      {"no pixel flag", [](RecordBuilder& b) { graphic(b, 0, 120, 1, 0x02); }, "ImageInPixels", "FALSE"},
      {"unresized over a header", [&](RecordBuilder& b) { b.image(1, 200, 100, gif); }, "GraphicHeight", "100"},
      {"unresized over a header", [&](RecordBuilder& b) { b.image(1, 200, 100, gif); }, "GraphicWidth", "200"},
      {"unresized over a header", [&](RecordBuilder& b) { b.image(1, 200, 100, gif); }, "GraphicRatio", "2.0000"},
      {"unresized over a header", [&](RecordBuilder& b) { b.image(1, 200, 100, gif); }, "GraphicUnit", "pixels"},
      {"size from the data", [&](RecordBuilder& b) { b.graphic().imageHeader(1, 0, 0, 300, 1).imageSegment(gif); },
       "GraphicWidth", "200"},
      {"GIF", [&](RecordBuilder& b) { b.image(1, 200, 100, gif); }, "GraphicFormat", "GIF"},
      {"JPEG", [&](RecordBuilder& b) { b.image(2, 200, 100, gif); }, "GraphicFormat", "JPEG"},
      {"PNG", [&](RecordBuilder& b) { b.image(3, 200, 100, gif); }, "GraphicFormat", "PNG"},
      {"bitmap", [](RecordBuilder& b) { b.graphic().bitmap(2, 2, 1, {0, 1, 1, 0}); }, "GraphicFormat", "Notes Bitmap"},
      {"JPEG formula resource",
       [](RecordBuilder& b) { imageResource(b.graphic().imageHeader(2, 0, 0, 0, 0), "@x", true); }, "GraphicFormat",
       "JPEG Image Resource (formula)"},
      {"GIF resource", [](RecordBuilder& b) { imageResource(b.graphic().imageHeader(1, 0, 0, 0, 0), "a.gif", false); },
       "GraphicFormat", "GIF Image Resource"},
      {"GIF at a URL", [](RecordBuilder& b) { storageLink(b.graphic().imageHeader(1, 0, 0, 0, 0), 4, "http://x/a"); },
       "GraphicFormat", "GIF URL reference"},
      {"JPEG at a URL", [](RecordBuilder& b) { storageLink(b.graphic().imageHeader(2, 0, 0, 0, 0), 4, "http://x/a"); },
       "GraphicFormat", "JPEG URL reference"},
      {"other at a URL", [](RecordBuilder& b) { storageLink(b.graphic().imageHeader(7, 0, 0, 0, 0), 4, "http://x"); },
       "GraphicFormat", "Unknown URL reference"},
      {"no graphic", [](RecordBuilder& b) { b.text("t"); }, "GraphicFormat", "Undetermined"},
      {"no graphic", [](RecordBuilder& b) { b.text("t"); }, "GraphicHeight", ""},
      {"text first", [](RecordBuilder& b) { b.graphic().imageHeader(1, 0, 0, 0, 0).text("t"); }, "GraphicFormat", "GIF"},
      {"inline bitmap", [](RecordBuilder& b) { b.graphic().bitmap(2, 2, 1, {0, 1, 1, 0}); }, "GraphicStorage",
       "Inline"},
      {"inline image", [&](RecordBuilder& b) { b.image(1, 200, 100, gif); }, "GraphicStorage", "Inline"},
      {"attachment", [](RecordBuilder& b) { storageLink(b.graphic(), 1, "Graphic").bitmapHeader(2, 2, 1, 0, 0); },
       "GraphicStorage", "Storage Link Attachment"},
      {"URL", [](RecordBuilder& b) { storageLink(b.graphic(), 4, "http://x"); }, "GraphicStorage", "Storage Link URL"},
      {"other link", [](RecordBuilder& b) { storageLink(b.graphic(), 2, "x"); }, "GraphicStorage", "Storage Link"},
      {"resource", [](RecordBuilder& b) { imageResource(b.graphic().imageHeader(1, 0, 0, 0, 0), "a.gif", false); },
       "GraphicStorage", "Image Resource"},
      {"formula", [](RecordBuilder& b) { imageResource(b.graphic().imageHeader(1, 0, 0, 0, 0), "@a", true); },
       "GraphicStorage", "Image Resource (formula)"},
      {"URL resource", [](RecordBuilder& b) { b.graphic().resourceUrl("http://x"); }, "GraphicStorage", "Unknown"},
      {"nothing", [](RecordBuilder& b) { b.graphic().text("t"); }, "GraphicStorage", "Undetermined"},
      {"resource name past the hints",
       [](RecordBuilder& b) { imageResource(b.graphic().imageHeader(1, 0, 0, 0, 0), "logo.gif", false, "srv", "db.nsf"); },
       "GraphicOffset", "logo.gif"},
      {"two images", [&](RecordBuilder& b) { b.image(1, 200, 100, gif).text("x").image(2, 40, 30, gif); },
       "GraphicHeight", "100"},
      {"two images", [&](RecordBuilder& b) { b.image(1, 200, 100, gif).text("x").image(2, 40, 30, gif); },
       "GraphicFormat", "GIF"},
      {"two images", [&](RecordBuilder& b) { b.image(1, 200, 100, gif).text("x").image(2, 40, 30, gif); },
       "GraphicStorage", "Inline"},
  };
  for (const Reading& c : cases) {
    // Several rows share a description, so the property is added to tell them apart in a failure.
    SCOPED_TRACE(std::string(c.what) + " " + c.property);
    RecordBuilder b;
    b.paragraph();
    c.body(b);
    restore(b);
    EXPECT_EQ(c.expected, text(c.property));
  }
}

TEST_F(GraphicPropertiesTest, TheStoredPositionNamesTheGraphic) {
  RecordBuilder b;
  b.paragraph().text("x").image(2, 20, 10, gifLike(20, 10, 100));
  store(b);
  OmbryRTChunk* c = chunk("Graphic 1");
  // Exists() is asked before held() is used, because the loop below edits the records the chunk's
  // context already holds.
  ASSERT_EQ(NOERROR, c->Exists() != 0 ? NOERROR : ERR_NOT_FOUND);
  // Where the loader found the graphic: set as if it lay at 0xA3C of the
  // second stored item.
  for (record_storage* n = held()->first_record; n != nullptr; n = n->next)
    if (n->signature == SIG_CDGRAPHIC) *static_cast<recordextra_image*>(RecordExtra(n)) = recordextra_image{0xA3C, 1};
  // Cleared before each operation, so the text compared afterwards cannot be left over from an
  // earlier one.
  session->message1[0] = '\0';
  ASSERT_EQ(NOERROR, c->AlterRichText(QX_OP_GRAPHIC_NAME, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char tail[17];
  // The name ends in sixteen hexadecimal digits from the note's originator ID: eight for the
  // second word, then eight for the first. The buffer of 17 holds them and the terminator.
  snprintf(tail, sizeof tail, "%.8lX%.8lX", (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  EXPECT_EQ(std::string("_2_000001000A3C") + tail, session->message1);

  session->message1[0] = '\0';
  ASSERT_EQ(NOERROR, c->AlterRichText(QX_OP_GRAPHIC_OFFSET, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  // The item index counts from 0, so the second item is 1; the offset follows in lower-case
  // hexadecimal.
  EXPECT_STREQ("1.a3c", session->message1);
}

TEST_F(GraphicPropertiesTest, ResourceNamesOutsideTheirRecordAreRefused) {
  for (const WORD code : {QX_OP_GRAPHIC_OFFSET, QX_OP_GRAPHIC_NAME}) {
    SCOPED_TRACE(code);
    RecordBuilder b;
    // The record claims a name of 400 bytes but carries the five of "a.gif". Both operations must
    // return an error and not read past the record's end.
    imageResource(b.paragraph().graphic().imageHeader(1, 0, 0, 0, 0), "a.gif", false, {}, {}, 400);
    restore(b);
    EXPECT_EQ(ERR_NOT_FOUND, alter(code, 0));
  }
}

TEST_F(GraphicPropertiesTest, SizeAndPixelWritersChangeEveryGraphic) {
  // Expected values after one write. Writing a height or width changes that side only, sets
  // version 2 and clears the flags, so the number counts as twips. The value 0 also clears the
  // resize field, and 720 sets it. The pixel writer touches nothing but flag 0x01: any value other
  // than 0, such as 5, sets it, while version 1 and flag 0x02 stay.
  struct Case {
    WORD code;
    LONG value;
    WORD width, height, resize;
    BYTE version, flags;
  };
  // Both graphics start 100 x 50, resized, Flags 0x03, Version 1.
  const Case cases[] = {
      {QX_OP_GRAPHIC_HEIGHT_WRITE, 0, 100, 0, 0, 2, 0},     {QX_OP_GRAPHIC_WIDTH_WRITE, 0, 0, 50, 0, 2, 0},
      {QX_OP_GRAPHIC_HEIGHT_WRITE, 720, 100, 720, 1, 2, 0}, {QX_OP_GRAPHIC_WIDTH_WRITE, 300, 300, 50, 1, 2, 0},
      {QX_OP_IMAGE_IN_PIXELS_WRITE, 0, 100, 50, 1, 1, 0x02}, {QX_OP_IMAGE_IN_PIXELS_WRITE, 5, 100, 50, 1, 1, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.value);
    RecordBuilder b;
    for (int i = 0; i < 2; ++i) {
      // For the pixel writer the flags start at 0x02, so that setting 0x01 is seen as a change to
      // 0x03. The size writers start from 0x03 and must clear both bits.
      b.paragraph().record(HostImage(SIG_CDGRAPHIC, CDGRAPHIC_SIZE)
                               .u16(CDGRAPHIC_DESTWIDTH, 100)
                               .u16(CDGRAPHIC_DESTHEIGHT, 50)
                               .u16(CDGRAPHIC_RESIZE, 1)
                               .u8(CDGRAPHIC_VERSION, 1)
                               .u8(CDGRAPHIC_FLAGS, c.code == QX_OP_IMAGE_IN_PIXELS_WRITE ? 0x02 : 0x03));
      b.text("t");
    }
    restore(b);
    // The chunk covers the whole body, so both graphics have to change, not just the first.
    ASSERT_EQ(NOERROR, alter(c.code, c.value, nullptr, nullptr, "Everything"));
    const std::vector<std::string> graphics = storedRecords(SIG_CDGRAPHIC);
    // Checked as a fatal assertion, since the loop below would pass without testing anything if no
    // graphic were found.
    ASSERT_EQ(2u, graphics.size());
    for (const std::string& g : graphics) {
      EXPECT_EQ(c.width, qxp::getU16(g.data(), CDGRAPHIC_DESTWIDTH));
      EXPECT_EQ(c.height, qxp::getU16(g.data(), CDGRAPHIC_DESTHEIGHT));
      EXPECT_EQ(c.resize, qxp::getU16(g.data(), CDGRAPHIC_RESIZE));
      EXPECT_EQ(c.version, (BYTE)g[CDGRAPHIC_VERSION]);
      EXPECT_EQ(c.flags, (BYTE)g[CDGRAPHIC_FLAGS]);
    }
  }
}

TEST_F(GraphicPropertiesTest, StorageThenInlineGivesTheImageBack) {
  RecordBuilder b;
  b.paragraph().text("before").image(1, 200, 100, gifLike(200, 100, 25000)).text("after");
  restore(b);
  // Taken before the first change: the body after the return trip must equal it exactly, the text
  // on both sides included.
  const std::string original = storedBody();

  ASSERT_EQ(1, chunk("Graphic 1")->SetPropertyText("GraphicStorage", "storage", 0));
  const std::string linked = storedBody();
  EXPECT_NE(original, linked);
  // The attachment takes the name "Graphic", the image segments leave the body and a single link
  // record stands in their place.
  EXPECT_EQ((std::vector<std::string>{"Graphic"}), attachmentNames());
  EXPECT_EQ(0u, storedRecords(SIG_CDIMAGESEGMENT).size());
  EXPECT_EQ(1u, storedRecords(SIG_CDSTORAGELINK).size());
  EXPECT_EQ("Storage Link Attachment", text("GraphicStorage", "Graphic 1"));

  ASSERT_EQ(1, chunk("Graphic 1")->SetPropertyText("GraphicStorage", "inline", 0));
  EXPECT_EQ(original, storedBody());
  // Moving the image back also removes the attachment, so no copy stays behind in the note.
  EXPECT_TRUE(attachmentNames().empty());
}

TEST_F(GraphicPropertiesTest, AnImageAtTheItemsEndIsStoredWhole) {
  RecordBuilder b;
  // Nothing follows the bitmap, so the search for the image's last record meets the end of the
  // item instead of another record. All 16 pixels use index 1, the second of the two colours.
  b.paragraph().text("before").graphic().bitmap(4, 4, 8, std::vector<BYTE>(16, 1), {0, 0, 0, 255, 0, 0});
  restore(b);
  const std::string original = storedBody();
  // The words are given here in capitals and below in mixed case, and both are understood.
  ASSERT_EQ(NOERROR, alter(QX_OP_GRAPHIC_STORAGE_WRITE, 0, "STORAGE"));
  EXPECT_EQ(0u, storedRecords(SIG_CDBITMAPSEGMENT).size());
  EXPECT_EQ(0u, storedRecords(SIG_CDCOLORTABLE).size());
  EXPECT_EQ(1u, attachmentNames().size());
  ASSERT_EQ(NOERROR, alter(QX_OP_GRAPHIC_STORAGE_WRITE, 0, "Inline"));
  // The writer closes a body that ends in an image with an empty text run.
  const std::string back = storedBody();
  // Only the beginning is compared, because the body comes back longer than it was.
  EXPECT_EQ(original, back.substr(0, original.size()));
  EXPECT_NE(std::string::npos, back.find("text=\"\"", original.size())) << back;
}

TEST_F(GraphicPropertiesTest, InlineRefusesWhatItCannotRead) {
  {
    SCOPED_TRACE("no attachment of the name");
    RecordBuilder b;
    // The link names "Graphic", but the note has no attachment at all. The change fails and the
    // body stays as it was, with the link still in place.
    storageLink(b.paragraph().graphic(), 1, "Graphic").bitmapHeader(2, 2, 1, 0, 0);
    restore(b);
    const std::string before = storedBody();
    EXPECT_EQ(ERR_NOT_FOUND, alter(QX_OP_GRAPHIC_STORAGE_WRITE, 0, "inline"));
    EXPECT_EQ(before, storedBody());
  }
  {
    SCOPED_TRACE("a reference longer than its record");
    RecordBuilder b;
    // The link claims 600 bytes for a seven-letter name. It is refused with the same status as a
    // missing attachment, and again nothing is changed.
    storageLink(b.paragraph().graphic(), 1, "Graphic", 600).bitmapHeader(2, 2, 1, 0, 0);
    restore(b);
    const std::string before = storedBody();
    EXPECT_EQ(ERR_NOT_FOUND, alter(QX_OP_GRAPHIC_STORAGE_WRITE, 0, "inline"));
    EXPECT_EQ(before, storedBody());
  }
}

/* Readying the images for an export (ConvertBitmaps, ExportGraphic): a
 * link whose attachment cannot be read stays as stored and is named; the
 * images after it are still made inline. */
TEST_F(GraphicPropertiesTest, ReadyingAnExportKeepsALinkItCannotReadAndGoesOn) {
  RecordBuilder b;
  // This first graphic is the link that cannot be read. It stands before the good image, so
  // stopping at the first failure would leave the second one in storage.
  storageLink(b.paragraph().graphic(), 1, "Missing").bitmapHeader(2, 2, 1, 0, 0);
  b.paragraph().text("between").image(1, 200, 100, gifLike(200, 100, 3000)).text("after");
  restore(b);
  // The body is recorded while the second image is still inline, so it is also the state expected
  // after the export has been made ready.
  const std::string original = storedBody();
  ASSERT_EQ(1, chunk("Graphic 2")->SetPropertyText("GraphicStorage", "storage", 0));
  const std::vector<std::string> links = storedRecords(SIG_CDSTORAGELINK);
  // Both links exist now, in body order: links[0] is the unreadable one, links[1] belongs to the
  // image just moved. Only the second has an attachment.
  ASSERT_EQ(2u, links.size());
  EXPECT_EQ(1u, attachmentNames().size());

  qxtest::LogCapture log;
  // The export operation passed as the first number is what makes the change pass over a bad link.
  // The last check of this test runs the same change through alter(), which passes 0 there, and
  // gets ERR_NOT_FOUND.
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_GRAPHIC_STORAGE_WRITE, QX_OP_EXPORT_GRAPHIC, 0, 0, 0,
                                                         const_cast<char*>("inline"), nullptr, nullptr, nullptr));
  EXPECT_EQ(original, storedBody());
  EXPECT_EQ(std::vector<std::string>{links[0]}, storedRecords(SIG_CDSTORAGELINK));
  // The second image is inline again and its attachment is gone, although the first link failed.
  EXPECT_TRUE(attachmentNames().empty());
  EXPECT_TRUE(log.contains("attachment 'Missing' (record"));
  // Set as a property, the same link still fails the change.
  EXPECT_EQ(ERR_NOT_FOUND, alter(QX_OP_GRAPHIC_STORAGE_WRITE, 0, "inline"));
}

TEST_F(GraphicPropertiesTest, AWritersMarkOnCachedRecordsIsNoRemoval) {
  RecordBuilder b;
  b.paragraph().text("before").image(1, 20, 10, gifLike(20, 10, 100)).text("after");
  restore(b);
  ASSERT_NE(nullptr, chunk("Everything"));
  // Exists() comes before held(), whose records the loop then marks; without loaded records there
  // would be nothing to mark.
  ASSERT_EQ(1, chunk("Everything")->Exists());
  ASSERT_NE(nullptr, held());
  // The writer's bit on every cached node, as a chain it made carries it.
  for (record_storage* n = held()->first_record; n != nullptr; n = n->next) n->flags |= RECORD_FLAG_BEFORE_REFERENCE;
  const std::string before = storedBody();
  // The word is neither "storage" nor "inline", so the operation succeeds without moving an image.
  // The body must come out the same although every cached record carries the mark.
  ASSERT_EQ(NOERROR, alter(QX_OP_GRAPHIC_STORAGE_WRITE, 0, "neither", nullptr, "Everything"));
  EXPECT_EQ(before, storedBody());
}

// Adds an open archive to the fixture. A test adds an image with addImage() and, if it wants to
// look at the result, calls finish() once and reads the file with unzip.
class ImageToZipTest : public GraphicPropertiesTest {
 protected:
  void SetUp() override {
    GraphicPropertiesTest::SetUp();
    // The fixture owns this object, and it is built on the session, so TearDown deletes it before
    // the base class is torn down.
    zip = new zipstorage(session.get());
    ASSERT_EQ(0, OmbryStartZip(zip, 0, nullptr));
  }
  void TearDown() override {
    if (zip != nullptr) {
      // An archive that a test did not finish still has its handle and is stopped here before it
      // is deleted. The null check above covers a SetUp that failed before the object was made.
      if (zip->zip_handle != nullptr) OmbryStopZip(zip);
      delete zip;
    }
    GraphicPropertiesTest::TearDown();
  }
  /* Runs code 73 with the entry name; the entries it counted. */
  int addImage(const char* name, STATUS* status) {
    OmbryRTChunk* c = chunk("Graphic 1");
    // The count belongs to the session and is set to 0 first, so the value returned is what this
    // one call added.
    session->internal->found_count = 0;
    std::string entry = name;
    *status = (STATUS)c->AlterRichText(QX_OP_IMAGE_TO_ZIP, 0, 0, 0, 0, entry.data(), reinterpret_cast<char*>(zip),
                                       nullptr, nullptr);
    return session->internal->found_count;
  }
  /* Finishes the archive and writes it to a file of the test's own. */
  std::string finish() {
    // The archive is stopped before its buffer is read, so that the file includes what closing
    // adds at the end. The write uses the counted length because the data is binary.
    EXPECT_EQ(0, OmbryStopZip(zip));
    const std::string path = tempDir + "/image" + std::to_string(getpid()) + ".zip";
    std::ofstream(path, std::ios::binary).write(zip->buffer, zip->used);
    return path;
  }
  zipstorage* zip = nullptr;
};

TEST_F(ImageToZipTest, AGifOfThreeSegmentsIsOneDeflatedEntry) {
  // Two full segments and 777 bytes more force a third, so the entry has to be put together from
  // several records.
  const Bytes gif = gifLike(64, 32, 2 * CDIMAGESEGMENT_DATA_MAX + 777);
  RecordBuilder b;
  b.paragraph().image(1, 64, 32, gif);
  restore(b);
  STATUS status = 0;
  EXPECT_EQ(1, addImage("images/a.gif", &status));
  EXPECT_EQ(NOERROR, status);
  const std::string path = finish();
  // The test run of unzip checks the archive and its checksums; the listing then shows that the
  // entry was compressed, and the last run compares its content byte by byte.
  EXPECT_EQ(0, qxtest::runProgram(tempDir, "unzip", {"-tq", path}).code);
  const std::string listing = qxtest::runProgram(tempDir, "unzip", {"-v", path}).out;
  EXPECT_NE(std::string::npos, listing.find("Defl")) << listing;
  const std::string bytes = qxtest::runProgram(tempDir, "unzip", {"-p", path, "images/a.gif"}).out;
  EXPECT_EQ(std::string(gif.begin(), gif.end()), bytes);
}

TEST_F(ImageToZipTest, APngPassesOverItsSecondHeader) {
  Bytes png(900, 0x33);
  memcpy(png.data(), "\x89PNG\r\n\x1a\n", 8);
  RecordBuilder b;
  b.paragraph().image(3, 10, 10, png);
  restore(b);
  // Starts at a value other than NOERROR, so the check below fails if the status is never set.
  STATUS status = 1;
  EXPECT_EQ(1, addImage("p.png", &status));
  EXPECT_EQ(NOERROR, status);
  const std::string path = finish();
  EXPECT_EQ(std::string(png.begin(), png.end()), qxtest::runProgram(tempDir, "unzip", {"-p", path, "p.png"}).out);
}

/* A PNG as the image import stores it: the header's count is the size over
 * a whole segment rounded down, record 82 holds the image's own count. */
class PngSizesToZipTest : public ImageToZipTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PngSizesToZipTest, APngIsWholeWhateverTheFirstHeaderCounts) {
  const size_t size = GetParam();
  Bytes png(size);
  // The filler varies along the image, so segments that were swapped or repeated would change the
  // result. The PNG signature then overwrites the first eight bytes.
  for (size_t i = 0; i < size; ++i) png[i] = (BYTE)(i * 31 + i / 251);
  memcpy(png.data(), "\x89PNG\r\n\x1a\n", 8);
  // The true count is rounded up, while the first header below gets the count rounded down. With
  // one byte more than a full segment they are 2 and 1; with one byte less they are 1 and 0. A
  // writer that trusted the first header would lose the last segment or the whole image.
  const DWORD segments = (DWORD)((size + CDIMAGESEGMENT_DATA_MAX - 1) / CDIMAGESEGMENT_DATA_MAX);
  RecordBuilder b;
  b.paragraph().graphic().imageHeader(3, 10, 10, (DWORD)size, (DWORD)(size / CDIMAGESEGMENT_DATA_MAX));
  b.imageHeader2(4, (DWORD)size, segments);
  // Each pass takes a full segment, and the last takes what is left, so no empty segment is
  // written when the size is an exact multiple.
  for (size_t at = 0; at < size; at += CDIMAGESEGMENT_DATA_MAX)
    b.imageSegment(Bytes(png.begin() + at, png.begin() + std::min(size, at + CDIMAGESEGMENT_DATA_MAX)));
  b.text("after");
  restore(b);
  STATUS status = 1;
  EXPECT_EQ(1, addImage("p.png", &status));
  EXPECT_EQ(NOERROR, status);
  const std::string path = finish();
  const std::string out = qxtest::runProgram(tempDir, "unzip", {"-p", path, "p.png"}).out;
  // The size is compared on its own, so a failure shows both numbers; the content check below
  // gives only true or false and does not print the binary data.
  EXPECT_EQ(size, out.size());
  EXPECT_TRUE(std::string(png.begin(), png.end()) == out);
}

// The sizes lie one byte below, at and one byte above one and five full segments, where the
// rounded-down and rounded-up counts differ or agree.
INSTANTIATE_TEST_SUITE_P(AroundWholeSegments, PngSizesToZipTest,
                         ::testing::Values(CDIMAGESEGMENT_DATA_MAX - 1, CDIMAGESEGMENT_DATA_MAX,
                                           CDIMAGESEGMENT_DATA_MAX + 1, 5 * CDIMAGESEGMENT_DATA_MAX - 1,
                                           5 * CDIMAGESEGMENT_DATA_MAX, 5 * CDIMAGESEGMENT_DATA_MAX + 1, 57803));

TEST_F(ImageToZipTest, ABitmapAddsNothing) {
  RecordBuilder b;
  // A platform bitmap has no image header or image segments. The call still succeeds, but it
  // counts nothing and leaves the archive's item list empty.
  b.paragraph().graphic().bitmap(2, 2, 1, {0, 1, 1, 0});
  restore(b);
  STATUS status = 1;
  EXPECT_EQ(0, addImage("a.gif", &status));
  EXPECT_EQ(NOERROR, status);
  EXPECT_EQ(nullptr, zip->items);
}

TEST_F(ImageToZipTest, AnImageShortOfItsSegmentsClosesItsEntry) {
  const Bytes part = gifLike(8, 8, 500);
  RecordBuilder b;
  // The header promises 1500 bytes in three segments, but a text record follows after the first
  // 500 bytes. The entry must be closed with what was found, or unzip would reject the archive.
  b.paragraph().graphic().imageHeader(1, 8, 8, 1500, 3).imageSegment(part).text("x");
  restore(b);
  STATUS status = 1;
  EXPECT_EQ(1, addImage("short.gif", &status));
  EXPECT_EQ(NOERROR, status);
  const std::string path = finish();
  EXPECT_EQ(0, qxtest::runProgram(tempDir, "unzip", {"-tq", path}).code);
  EXPECT_EQ(std::string(part.begin(), part.end()), qxtest::runProgram(tempDir, "unzip", {"-p", path, "short.gif"}).out);
}

TEST_F(ImageToZipTest, ASegmentLongerThanItsRecordIsRefused) {
  RecordBuilder b;
  b.paragraph().graphic().imageHeader(1, 8, 8, 100, 1);
  // The segment claims 5000 bytes while its record has room for 10. It is refused before an entry
  // is counted, so no bytes from beyond the record reach the archive.
  b.record(HostImage(SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE + 10).u16(CDIMAGESEGMENT_DATASIZE, 5000));
  restore(b);
  STATUS status = 0;
  EXPECT_EQ(0, addImage("bad.gif", &status));
  EXPECT_EQ(ERR_NOT_FOUND, status);
}

}  // namespace

}  // namespace records_graphic_properties_test
