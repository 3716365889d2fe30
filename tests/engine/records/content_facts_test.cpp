/*
 * The statistics, digests and element facts of a target (codes 77-83,
 * 85-87, 2304, 2305) through the chunk's methods and properties.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/composite.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"
#include "qxplenimar/md5.h"
#include "support/test_env.h"

namespace records_content_facts_test {

namespace {

using qxcdkit::Pab;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// The size is passed with the pointer, so zero bytes inside the data count too. The result is the
// digest as text, which the tests compare with what a property returns.
std::string md5(const std::string& bytes) {
  char out[QX_MD5_TEXT_SIZE] = "";
  MD5HashFromBuffer(bytes.data(), (unsigned)bytes.size(), out);
  return out;
}

// Each test builds records with a RecordBuilder, stores them as the Body item and asks the chunk
// named "Everything" for one fact about them. A fact comes back as a property value, as a method's
// result or as text in session->message1, and several tests take two of these ways and expect the
// same answer.
class ContentFactsTest : public WalkFixture {
 protected:
  /* A new body for a new item: a reading walk leaves the item holding the
   * records it loaded. */
  void restore(const RecordBuilder& b) {
    // The delete is repeated until it reports an error, so no Body item of an earlier case is left
    // to be read along with the new one.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    // The old object is freed and the fixture's pointer replaced at once. The new item is marked
    // as connected by hand before store writes the records through it.
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    store(b);
  }
  std::string text(const char* property, const char* definition = "Everything") {
    // The array starts zeroed and one byte less than its size is passed, so a value that fills the
    // buffer still ends in a NUL.
    char out[QX_MESSAGE_BUFFER_SIZE] = "";
    chunk(definition)->GetPropertyText(property, out, sizeof out - 1);
    return out;
  }
  double number(const char* property, const char* definition = "Everything") {
    return chunk(definition)->GetPropertyNumber(property);
  }
  // The digest is left in session->message1, which the next call overwrites. Returning a string
  // takes a copy, so a test can hold one digest while it computes another.
  std::string richTextDigest() {
    EXPECT_EQ(NOERROR, chunk("Everything")->GetRichTextMD5(nullptr));
    return session->message1;
  }
  // A failed ASSERT here leaves this helper but not the test that called it, so the test goes on
  // without the attachment and fails at its own checks.
  void attach(const std::string& name, const std::string& content) {
    const std::string path = tempDir + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole content is on disk when the file is attached.
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, 5, path.c_str(), name.c_str(), 0));
  }
};

// Words are runs of letters and digits within one text record. "e-mail 2x" has 9 bytes and the
// words e, mail and 2x; "caf\xe9s ok" has 8 bytes and the words caf, s and ok.
TEST_F(ContentFactsTest, WordsCharactersAndBytesOfTheTextRuns) {
  const struct {
    std::vector<std::string> runs;
    DWORD bytes, characters, words;
  } cases[] = {
      {{"e-mail 2x"}, 9, 9, 3},
      {{"wo", "rd"}, 4, 4, 2},  // a word split over two runs counts twice
      {{"", "  "}, 2, 2, 0},
      {{"caf\xe9s ok"}, 8, 8, 3},  // a byte above 0x7F separates words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runs[0]);
    RecordBuilder b;
    b.paragraph();
    // Each string becomes a text record of its own. That is what makes "wo" and "rd" two words,
    // while their bytes and characters simply add up to 4.
    for (const std::string& r : c.runs) b.text(r);
    restore(b);
    OmbryRTChunk* everything = chunk("Everything");
    // The argument picks the statistic: 1 for bytes, 2 for characters, 3 for words.
    EXPECT_EQ(c.bytes, everything->GetRichTextStat(1));
    EXPECT_EQ(c.characters, everything->GetRichTextStat(2));
    EXPECT_EQ(c.words, everything->GetRichTextStat(3));
    // The same counts are read as properties, so the method and the property must agree for each
    // case.
    EXPECT_EQ(c.words, number("Words"));
    EXPECT_EQ(c.bytes, number("TextLen"));
    EXPECT_EQ(0.0, number("ForbiddenContent"));
  }
}

// The expected value is the published MD5 of "abc", not one computed here, so an error shared by
// the engine and the md5 helper would still show.
TEST_F(ContentFactsTest, TheTextDigestIsTheDigestOfTheRunsText) {
  RecordBuilder b;
  b.paragraph().text("abc");
  store(b);
  EXPECT_EQ(NOERROR, chunk("Everything")->GetTextMD5(nullptr));
  EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", session->message1);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", text("TextMD5"));
}

TEST_F(ContentFactsTest, TheRichTextDigestIgnoresParagraphDefinitionNumbers) {
  // A hide-when formula larger than a message buffer: the digest covers
  // every byte of it.
  std::vector<BYTE> formula(9000, 'f');
  // The id goes into the definition, the reference, the hide record and the formula reference, so
  // bodies 1 and 7 differ in four records. Their left margins differ too, 1441 against 1447. The
  // lambda holds the formula by reference and changes its last byte for each body.
  auto body = [&](WORD id, BYTE last) {
    Pab pab;
    pab.id = id;
    pab.leftMargin = (WORD)(1440 + id);  // the definitions themselves are left out
    formula.back() = last;
    RecordBuilder b;
    b.paragraph().pabDefinition(pab).pabReference(id).pabHide(id, formula).text("same");
    b.record(qxcdkit::HostImage(SIG_CDPABFORMULAREF, 6).u16(2, id).u16(4, id));
    return b;
  };
  restore(body(1, 'x'));
  const std::string first = richTextDigest();
  EXPECT_EQ(32u, first.size());
  // Same formula, other id: the digest must not move.
  restore(body(7, 'x'));
  EXPECT_EQ(first, richTextDigest());
  restore(body(7, 'y'));
  EXPECT_NE(first, richTextDigest()) << "the formula's last byte counts";
  EXPECT_EQ(NOERROR, chunk("Everything")->GetRichTextMD5(nullptr));
  EXPECT_EQ(std::string(session->message1), text("RichTextMD5"));
}

// The image is cut into records by the builder, but the digest is taken over the image bytes
// alone, as the md5 helper computes it over the same 30000 bytes. The texts x and y on either side
// must not enter it.
TEST_F(ContentFactsTest, TheGraphicDigestIsThatOfTheImageBytes) {
  std::vector<BYTE> png(30000);
  // The bytes are a plain pattern, 0, 7, 14 and so on modulo 256, not a real PNG. The digest and
  // the length need no valid image.
  for (size_t i = 0; i < png.size(); ++i) png[i] = (BYTE)(i * 7);
  RecordBuilder b;
  b.paragraph().text("x").image(3, 10, 10, png).text("y");
  store(b);
  EXPECT_EQ(md5(std::string(png.begin(), png.end())), text("GraphicMD5"));
  EXPECT_EQ(png.size(), number("GraphicLen")) << "the PNG's second header holds the same size";

  RecordBuilder bitmap;
  bitmap.paragraph().bitmap(8, 2, 1, std::vector<BYTE>(16, 1));
  restore(bitmap);
  // A bitmap yields no graphic digest, although its rows do count in GraphicLen, as the last case
  // of the length test shows.
  EXPECT_EQ("", text("GraphicMD5"));
}

// Something is the wider test: a table or a graphic counts for it but not as text, while a
// non-empty run counts for both. Records that are present but show nothing, such as empty runs,
// paragraphs or a colour envelope, count for neither.
TEST_F(ContentFactsTest, ContainsSomethingAndContainsText) {
  const struct {
    const char* what;
    // Each case adds its records to a builder that already holds the opening paragraph.
    std::function<void(RecordBuilder&)> body;
    double something, text;
  } cases[] = {
      {"empty runs and breaks", [](RecordBuilder& b) { b.text("").paragraph().pabReference(1).text(""); }, 0, 0},
      {"a colour envelope around nothing",
       [](RecordBuilder& b) { b.begin(SIG_CDTEXT).color(1, 2, 3).end(SIG_CDTEXT); }, 0, 0},
      {"one text", [](RecordBuilder& b) { b.text("").text("t"); }, 1, 1},
      {"a table", [](RecordBuilder& b) { b.tableBegin().tableCell(0, 0).tableEnd(); }, 1, 0},
      {"a graphic", [](RecordBuilder& b) { b.image(1, 2, 2, std::vector<BYTE>(10, 1)); }, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder b;
    b.paragraph();
    c.body(b);
    restore(b);
    EXPECT_EQ(c.something, number("ContainsSomething"));
    EXPECT_EQ(c.text, number("ContainsText"));
  }
}

// The first file hotspot has no data and so names no attachment. The search must go on to the
// second one instead of ending with an empty digest.
TEST_F(ContentFactsTest, TheAttachmentDigestSkipsAFileHotspotWithoutData) {
  attach("second.txt", "the second file");
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0).text("empty").hotspotEnd();
  // The data holds two names, the attachment's and the one shown, with a NUL between them. The
  // length 20 is 10 + 1 + 9 and has to be given, since a string built from the literal alone would
  // end at that NUL.
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, std::string("second.txt\0shown.txt", 20)).text("s").hotspotEnd();
  store(b);
  EXPECT_EQ(md5("the second file"), text("AttachmentMD5"));
}

TEST_F(ContentFactsTest, TheCompressionOfTheLastFileHotspotIsNamed) {
  attach("stored.txt", "stored bytes");
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, std::string("stored.txt\0shown.txt", 20)).hotspotEnd();
  store(b);
  // The old text makes sure that the "None" checked below was written by this call.
  strcpy(session->message1, "old");
  // With 0 as the second argument the first name, stored.txt, is looked up. It was attached with
  // encoding 0, hence "None".
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_COMPRESSION, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                                        nullptr));
  EXPECT_STREQ("None", session->message1);
  // With 2621 the name shown is the one looked up: no such attachment.
  chunk("Everything")->AlterRichText(QX_OP_COMPRESSION, 2621, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ("Unknown", session->message1);
}

// Hotspot type 14 is the one that names a subform. SubformName passes over the type 1 hotspot
// before it, while ResourceName gives that first hotspot's data even though the subform follows.
TEST_F(ContentFactsTest, ResourceAndSubformNames) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, "not a subform").hotspotEnd();
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 14, 0, std::string("Footer\0", 7)).hotspotEnd();
  store(b);
  EXPECT_EQ("Footer", text("SubformName"));
  EXPECT_EQ("not a subform", text("ResourceName"));

  RecordBuilder named;
  // The resource also carries a server and a database, and the property must return neither of
  // them but the element's name.
  named.paragraph().resource(CDRESOURCE_TYPE_NAMEDELEMENT, 0, "srv", "db.nsf", std::vector<BYTE>(8, 1), "logo.gif",
                             -1, SIG_CDRESOURCE_FF71);
  restore(named);
  EXPECT_EQ("logo.gif", text("ResourceName"));

  // A name longer than a message buffer is cut to what it holds.
  RecordBuilder longName;
  longName.paragraph().resource(CDRESOURCE_TYPE_NAMEDELEMENT, 0, "", "", std::vector<BYTE>(8, 1),
                                std::string(5000, 'n'), -1, SIG_CDRESOURCE_FF71);
  restore(longName);
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_RESOURCE_NAME, 2656, 0, 0, 0, nullptr, nullptr, nullptr,
                                                        nullptr));
  // Of the 5000 letters one byte less than the buffer arrives, the last byte being the terminating
  // NUL.
  EXPECT_EQ(QX_MESSAGE_BUFFER_SIZE - 1u, strlen(session->message1));
}

// Flag 0x10 marks the hotspot's data as a compiled formula instead of a plain name, so the name
// has to be turned back into source before it can be shown.
TEST_F(ContentFactsTest, AFormulaSubformNameIsShownAsItsSource) {
  FORMULAHANDLE h = NULLHANDLE;
  WORD length = 0;
  ASSERT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, "\"Sub\" + \"1\"", 11, &h, &length, nullptr, nullptr, nullptr,
                                       nullptr, nullptr));
  // The compiled bytes are copied while the handle is locked. The pointer is not valid after the
  // unlock, and the memory is gone after the free.
  std::string compiled(static_cast<const char*>(OSLockObject(h)), length);
  OSUnlockObject(h);
  OSMemFree(h);
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 14, 0x10, compiled).hotspotEnd();
  store(b);
  // This is the condition of the case: with no evaluation note the property gives the formula's
  // source after "Formula: ", not its result Sub1.
  ASSERT_EQ(NULLHANDLE, item->evaluation_note);
  EXPECT_EQ("Formula: \"Sub\" + \"1\"", text("SubformName"));
}

TEST_F(ContentFactsTest, RecordLengths) {
  RecordBuilder b;
  Pab pab;
  b.paragraph().pabDefinition(pab).pabReference(1).text("abcd");
  store(b);
  // Every record: 2 + the definition + 4 + 12.
  const double all = number("Bytes");
  EXPECT_EQ(all, number("RichTextLen"));
  // The paragraph, the reference and the text make 2 + 4 + 12 = 18 bytes, so a larger total shows
  // that the definition was counted.
  EXPECT_GT(all, 18.0);
  _internal_SESS* s = session->internal;
  // The length comes back in this session field. It is cleared first so that the 18 below can only
  // come from the call.
  s->target_first_record = 0;
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_RICHTEXT_LENGTH, 2653, 1, 0, 0, nullptr, nullptr,
                                                        nullptr, nullptr));
  EXPECT_EQ(18u, s->target_first_record) << "without the definition";
}

/* The data size of an image is counted once: a second header right after
 * the first gives it in the first one's place. */
TEST_F(ContentFactsTest, GraphicLengthCountsEachImageOnce) {
  // A header of 100 followed by a second header of 300 gives 300, not 400, while two images of 100
  // and 50 give 150. A second header on its own still counts. The bitmap case expects 2 although
  // 16 bytes are passed, so its length is not simply the size of the data handed in.
  const struct {
    const char* what;
    std::function<void(RecordBuilder&)> body;
    double length;
  } cases[] = {
      {"header alone", [](RecordBuilder& b) { b.imageHeader(1, 2, 2, 100, 1); }, 100},
      {"header and second header", [](RecordBuilder& b) { b.imageHeader(3, 2, 2, 100, 1).imageHeader2(4, 300, 1); },
       300},
      {"second header alone", [](RecordBuilder& b) { b.imageHeader2(4, 300, 1); }, 300},
      {"two images", [](RecordBuilder& b) { b.imageHeader(1, 2, 2, 100, 1).text("x").imageHeader(1, 2, 2, 50, 1); },
       150},
      {"bitmap rows", [](RecordBuilder& b) { b.bitmap(8, 2, 1, std::vector<BYTE>(16, 1)); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder b;
    b.paragraph();
    c.body(b);
    restore(b);
    EXPECT_EQ(c.length, number("GraphicLen"));
  }
}

}  // namespace

}  // namespace records_content_facts_test
