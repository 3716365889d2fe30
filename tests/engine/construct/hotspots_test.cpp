/* Hotspots, buttons, embedded controls, image-map areas and file hotspots. */
#include "engine/construct/hotspots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "engine/construct/generators.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsfnote.h"
#include "support/image_check.h"

namespace construct_hotspots_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;

// Drives the hotspot generators directly and checks the CD records they write, byte by byte. A
// test lays formula, script or view name in the session's scratch text, calls a generator through
// a helper, then finds records by signature and reads fields at fixed offsets. Since one test may
// call a generator several times, a start index hides the records of earlier calls. The image-map
// tests also need a loaded picture as the current record, and the file tests need a real file on
// disk. Refusals are checked in two places, the returned status and the chunk's error, along with
// the absence of any new record.
class HotspotTest : public qxconstructtest::GeneratorFixture {
 protected:
  /* Puts the hotspot data where the chunk's hotspot operation leaves it. */
  void data(const std::string& bytes, size_t offset = HOTSPOT_DATA_OFFSET) {
    // Nothing here checks the size of the buffer, so offset plus data must fit in scratch_text.
    // The length set below counts the data bytes alone, without the offset in front of them.
    memcpy(session->scratch_text + offset, bytes.data(), bytes.size());
    session->scratch_text_length = (WORD)bytes.size();
  }
  STATUS hotspot(WORD type, DWORD flags, const char* properties, const std::string& display = "Go") {
    // Type and flags go both into the session and into the arguments, so the two agree as they
    // would after the chunk's own hotspot operation. Properties may be null, as the script button
    // and popup tests show.
    session->internal->hotspot_type = type;
    session->internal->hotspot_flags = flags;
    return GenerateHotspot(type, flags, display.data(), (WORD)display.size(), properties, 0, process.get());
  }
  // first() gives null for a signature that was not written, and neither this nor u32 checks for
  // it. Use them for records the generator is sure to have produced.
  WORD u16(WORD signature, size_t at) { return qxp::getU16(first(signature)->data, at); }
  DWORD u32(WORD signature, size_t at) { return qxp::getU32(first(signature)->data, at); }
  /* Later reads see only what is written from here on. */
  void reset() { from = GeneratorFixture::written().size(); }
  // Hides the base fixture's written(), which lists everything since the test began. reset()
  // therefore calls the base one by its qualified name: with 5 records skipped and 7 in all, this
  // version would return 2, and storing that as the new start would bring old records back into
  // view.
  std::vector<record_storage*> written() {
    auto all = GeneratorFixture::written();
    // The clamp keeps the start iterator valid if the full list is ever shorter than the stored
    // index; the result is then empty.
    return std::vector<record_storage*>(all.begin() + (long)std::min(from, all.size()), all.end());
  }
  std::vector<WORD> writtenSignatures() {
    std::vector<WORD> out;
    for (record_storage* r : written()) out.push_back(r->signature);
    return out;
  }
  // Finds the earliest match after the last reset. Signatures that occur more than once in a
  // sequence, such as SIG_CDBEGIN and SIG_CDEND in an image map, have to be reached by index
  // instead.
  record_storage* first(WORD signature) {
    for (record_storage* r : written())
      if (r->signature == signature) return r;
    return nullptr;
  }
  // Index into the base fixture's full list, not into the shortened one. It starts at zero for
  // each test because the framework builds a new fixture object every time.
  size_t from = 0;
};

// Widths are given in inches and stored in twips, 1440 to the inch. So 0.1 is raised to 0.25 and
// stored as 360, 30 is lowered to 22.75 and stored as 32760, and 1.5 gives 2160. Without a width
// the default of 2 inches gives 2880.
TEST_F(HotspotTest, ButtonWidthIsClampedInInches) {
  struct {
    const char* properties;
    WORD twips;
    const char* message;
  } cases[] = {{"ButtonWidth=0.1", 360, "TARVO: Minimum button width of 0.25 used."},
               {"ButtonWidth=30", 32760, "TARVO: Maximum button width of 22.75 used."},
               {"ButtonWidth=1.5", 2160, nullptr},
               {"Width=1.5", 2160, nullptr},
               {"", 2880, nullptr}};
  data("formula");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    reset();
    // Cleared for each case, or a message left by the case before could satisfy the comparison.
    session->message1[0] = '\0';
    ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_FORMULA, c.properties));
    EXPECT_EQ(c.twips, u16(SIG_CDBUTTON, CDBUTTON_WIDTH));
    // A null message means the text is not looked at; it does not claim that the generator stayed
    // silent.
    if (c.message != nullptr) {
      EXPECT_STREQ(c.message, session->message1);
    }
  }
}

// A range check alone would not catch these values: NaN compares false against both bounds and
// would slip through, and infinity would be clamped to 22.75 inches, 32760 twips, instead of
// taking the default of 2880.
TEST_F(HotspotTest, AWidthThatIsNoFiniteNumberCountsAsAbsent) {
  const char* const kDefault = "TARVO: Default button width of 2 used.";
  struct {
    const char* properties;
    WORD twips;
    const char* message;
  } cases[] = {{"ButtonWidth=nan", 2880, kDefault},
               {"ButtonWidth=-nan", 2880, kDefault},
               {"ButtonWidth=inf", 2880, kDefault},
               {"ButtonWidth=-inf", 2880, kDefault},
               {"ButtonWidth=wide", 2880, kDefault},
               // The other name of the width is read as when the first is absent.
               {"ButtonWidth=NaN Width=1.5", 2160, ""}};
  data("formula");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    reset();
    session->message1[0] = '\0';
    ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_FORMULA, c.properties));
    EXPECT_EQ(c.twips, u16(SIG_CDBUTTON, CDBUTTON_WIDTH));
    // Compared in every case here. The last one expects an empty string, which shows that the
    // default was not used when Width=1.5 could supply the value.
    EXPECT_STREQ(c.message, session->message1);
  }
}

// Both sizes are unusable, so both defaults apply: 3.5 inches wide is 5040 twips at offset 12, and
// 2 inches high is 2880 at offset 14. There is one message buffer, and what remains in it at the
// end is the text about the height.
TEST_F(HotspotTest, AnEmbeddedControlSizeThatIsNoFiniteNumberTakesTheDefault) {
  ASSERT_EQ(NOERROR, GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, &process->output));  // the caller's
  session->message1[0] = '\0';
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_EMBEDDED_CONTROL, 0, "Width=nan Height=inf", ""));
  EXPECT_EQ(5040, u16(SIG_CDPLACEHOLDER, 12));
  EXPECT_EQ(2880, u16(SIG_CDPLACEHOLDER, 14));
  EXPECT_STREQ("TARVO: Default embedded control height of 2 used.", session->message1);
}

// ButtonFit values are matched without regard to case, as "fixed" shows, and an unknown value
// leaves the flags at 0 rather than failing. ButtonWrap=yes adds no bit, while Max together with
// ButtonWrap=no gives 0x0002.
TEST_F(HotspotTest, ButtonFitClearsTheFitBitsThenSetsOne) {
  struct {
    const char* properties;
    WORD flags;
  } cases[] = {{"ButtonFit=Minimum", 0x0400}, {"ButtonFit=fixed", 0x0200}, {"ButtonFit=FitContent", 0x0800},
               {"ButtonFit=Other", 0}, {"ButtonFit=Max ButtonWrap=no", 0x0002}, {"ButtonWrap=yes", 0}};
  data("formula");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    reset();
    ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_FORMULA, c.properties, "Press"));
    EXPECT_EQ(c.flags, u16(SIG_CDBUTTON, CDBUTTON_FLAGS));
    record_storage* button = first(SIG_CDBUTTON);
    // The label follows the fixed part directly and is counted without a terminating zero: "Press"
    // adds exactly 5 bytes.
    EXPECT_EQ(CDBUTTON_SIZE + 5, qxp::getU16(button->data, CD_WORD_LENGTH));
    EXPECT_EQ("Press", std::string(button->data + CDBUTTON_SIZE, 5));
  }
}

TEST_F(HotspotTest, EmbeddedControlHeightHasAMinimum) {
  // An embedded control does not open its own hotspot but does close it. The begin record written
  // here pairs with the SIG_CDEND that the generator writes last in the sequence below.
  ASSERT_EQ(NOERROR, GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, &process->output));  // the caller's
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_EMBEDDED_CONTROL, 0, "Height=0.1", ""));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDPLACEHOLDER, SIG_CDV4HOTSPOTEND, SIG_CDEND}), writtenSignatures());
  // The minimum is 240 twips, a sixth of an inch, which the message rounds to 0.167. A height of
  // 0.1 would have been 144. The width is absent and so takes its default of 3.5 inches, 5040
  // twips.
  EXPECT_EQ(240, u16(SIG_CDPLACEHOLDER, 14));
  EXPECT_EQ(5040, u16(SIG_CDPLACEHOLDER, 12));
  EXPECT_EQ(0x4408u, u32(SIG_CDPLACEHOLDER, 8));
  EXPECT_STREQ("TARVO: Minimum embedded control height of 0.167 used.", session->message1);
}

// Three runs over the same 8 bytes of data: signing declined by the property, signing asked for
// but refused, and signing that works. A refusal is no error; the record is then the same as in
// the first run.
TEST_F(HotspotTest, FormulaActionIsSignedOnlyWhenAskedAndAble) {
  data("compiled");
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_ACTION, HOTSPOT_FLAG_FORMULA, "Sign=No"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDV4HOTSPOTBEGIN, SIG_CDTEXT, SIG_CDV4HOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ(0x10u | 0xC, u32(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_FLAGS));
  // The bare record takes 16 bytes and the formula follows it at once, so its 8 bytes make 24.
  EXPECT_EQ(16 + 8, u16(SIG_CDV4HOTSPOTBEGIN, CD_WORD_LENGTH));
  EXPECT_EQ("compiled", std::string(first(SIG_CDV4HOTSPOTBEGIN)->data + HOTSPOTBEGIN_SIZE, 8));

  reset();  // the default stand-in refuses to sign: unsigned
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_ACTION, HOTSPOT_FLAG_FORMULA, "Sign=yes"));
  EXPECT_EQ(0x1Cu, u32(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_FLAGS));
  EXPECT_EQ(16 + 8, u16(SIG_CDV4HOTSPOTBEGIN, CD_WORD_LENGTH));

  reset();
  // The signature is set outside the fixture and would outlive this test, so it is taken back
  // right after the call and other tests go on seeing a refusal.
  qxp::setHotSpotSignature("SIGNATURE", 9);
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_ACTION, HOTSPOT_FLAG_FORMULA, "Sign=Yes"));
  qxp::setHotSpotSignature(nullptr, 0);
  record_storage* begin = first(SIG_CDV4HOTSPOTBEGIN);
  // Signing adds bit 0x10000 to the 0x1C of the unsigned runs.
  EXPECT_EQ(0x1001Cu, u32(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_FLAGS));
  // The data length still counts the formula alone. The signature comes behind it as a 2-byte
  // length and then its bytes, which only the record's total length covers: 16 + 8 + 2 + 9 = 35. A
  // reader has to use both lengths to find it.
  EXPECT_EQ(8, u16(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_DATALENGTH));
  EXPECT_EQ(16 + 8 + 2 + 9, qxp::getU16(begin->data, CD_WORD_LENGTH));
  EXPECT_EQ(9, qxp::getU16(begin->data, HOTSPOTBEGIN_SIZE + 8));
  EXPECT_EQ("SIGNATURE", std::string(begin->data + HOTSPOTBEGIN_SIZE + 10, 9));
}

// Unlike a formula, a script is not stored in the hotspot's begin record, which stays at its bare
// 16 bytes with a data length of 0. An event record gives the script's length, 8 for "alert(1)",
// and a blob part behind it carries the text.
TEST_F(HotspotTest, JavaScriptButtonCarriesItsScriptInABlob) {
  data("alert(1)");
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_JAVASCRIPT, nullptr));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDV4HOTSPOTBEGIN, SIG_CDEVENT, SIG_CDBLOBPART, SIG_CDBUTTON,
                               SIG_CDV4HOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ(16, u16(SIG_CDV4HOTSPOTBEGIN, CD_WORD_LENGTH));
  EXPECT_EQ(0, u16(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_DATALENGTH));
  EXPECT_EQ(0x20000Cu, u32(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_FLAGS));
  EXPECT_EQ(1, u16(SIG_CDEVENT, CDEVENT_EVENTTYPE));
  EXPECT_EQ(4, u16(SIG_CDEVENT, CDEVENT_ACTIONTYPE));
  EXPECT_EQ(8u, u32(SIG_CDEVENT, CDEVENT_ACTIONLENGTH));
  // A blob part names the signature of the record it belongs to; that is what tells the event's
  // script from the client event's copy in the second run.
  EXPECT_EQ(SIG_CDEVENT, u16(SIG_CDBLOBPART, CDBLOBPART_OWNERSIG));
  EXPECT_EQ("alert(1)", std::string(first(SIG_CDBLOBPART)->data + CDBLOBPART_DATA, 8));
  EXPECT_EQ(2880, u16(SIG_CDBUTTON, CDBUTTON_WIDTH));

  reset();
  // CommonJavaScript=Yes adds a second event and blob pair under the client signatures, placed
  // after the first pair and before the button.
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_JAVASCRIPT, "CommonJavaScript=Yes ButtonWidth=2"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDV4HOTSPOTBEGIN, SIG_CDEVENT, SIG_CDBLOBPART, SIG_CDCLIENT_EVENT,
                               SIG_CDCLIENT_BLOBPART, SIG_CDBUTTON, SIG_CDV4HOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ(SIG_CDCLIENT_EVENT, u16(SIG_CDCLIENT_BLOBPART, CDBLOBPART_OWNERSIG));
  EXPECT_EQ(4, u16(SIG_CDCLIENT_EVENT, CDEVENT_ACTIONTYPE));
  EXPECT_EQ(2880, u16(SIG_CDBUTTON, CDBUTTON_WIDTH)) << "a script button takes no width";
}

// These types use the CDHOTSPOT signatures, not the V4 ones of buttons and actions. The generator
// adds 0xC to the flags it is given, so 0x40010 is written as 0x4001C.
TEST_F(HotspotTest, PopupsAndComputedText) {
  data("formula");
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_POPUP, 0x40010, nullptr, "shown"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDHOTSPOTBEGIN, SIG_CDTEXT, SIG_CDHOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ(0x4001Cu, u32(SIG_CDHOTSPOTBEGIN, HOTSPOTBEGIN_FLAGS));
  EXPECT_EQ(CDTEXT_SIZE, first(SIG_CDTEXT)->length) << "computed text starts empty";

  reset();
  // With no flags set the display text is kept, so the text record is 5 bytes longer than its
  // fixed part. In the computed case above, the same "shown" was dropped.
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_MOUSEOVER, 0, nullptr, "shown"));
  EXPECT_EQ(22, u16(SIG_CDHOTSPOTBEGIN, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(CDTEXT_SIZE + 5, first(SIG_CDTEXT)->length);
}

// Both types put a resource record in front of the hotspot, saying what is embedded: the view by
// its name, the editor's form by identifiers taken from the properties. Target and class records
// appear only in the first run, whose properties ask for them.
TEST_F(HotspotTest, EmbeddedViewAndEditor) {
  data("MyView");
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_EMBEDDED_VIEW, 0, "Target=_blank HotspotHTMLClass=v", ""));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDRESOURCE_FF71, SIG_CDV4HOTSPOTBEGIN, SIG_CDTARGET,
                               SIG_CDPLACEHOLDER, SIG_CDEMBEDDEDVIEW, SIG_CDIDNAME, SIG_CDV4HOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ(3, u16(SIG_CDRESOURCE_FF71, CDRESOURCE_TYPE));
  EXPECT_EQ(6, u16(SIG_CDRESOURCE_FF71, CDRESOURCE_LENGTH1));
  EXPECT_EQ("MyView", std::string(first(SIG_CDRESOURCE_FF71)->data + 36, 6));
  EXPECT_EQ(7, u16(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_DATALENGTH)) << "the name and a zero byte";
  EXPECT_EQ("_blank", std::string(first(SIG_CDTARGET)->data + CDTARGET_SIZE, 6));
  EXPECT_EQ(2u, u32(SIG_CDEMBEDDEDVIEW, 4));

  reset();
  // Each group of 16 hex digits is stored as two 32-bit values with the low half first. REPID
  // 89ABCDEF01234567 therefore reads back as 0x01234567 and then 0x89ABCDEF, and the note's first
  // value is 0x89ABCDEF, the end of the first 16 UNID digits.
  const std::string props =
      "UNID=0123456789ABCDEF0123456789ABCDEF REPID=89ABCDEF01234567 HideActionBar=No";
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_EMBEDDED_EDITOR, 0, props.c_str(), "hello"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDRESOURCE_FF71, SIG_CDV4HOTSPOTBEGIN, SIG_CDPLACEHOLDER,
                               SIG_CDEMBEDDEDEDITCTL, SIG_CDV4HOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  record_storage* href = first(SIG_CDRESOURCE_FF71);
  EXPECT_EQ(68, qxp::getU16(href->data, CD_WORD_LENGTH));
  EXPECT_EQ(0x01234567u, qxp::getU32(href->data, CDRESOURCE_DATA + NOTELINK_REPLICA));
  EXPECT_EQ(0x89ABCDEFu, qxp::getU32(href->data, CDRESOURCE_DATA + NOTELINK_REPLICA + 4));
  EXPECT_EQ(0x89ABCDEFu, qxp::getU32(href->data, CDRESOURCE_DATA + NOTELINK_NOTE));
  EXPECT_EQ(0u, qxp::getU32(href->data, CDRESOURCE_DATA + NOTELINK_VIEW)) << "no VIEWID=";
  EXPECT_EQ(0x5u, u32(SIG_CDEMBEDDEDEDITCTL, 4));
  // The display text is counted at offset 8 and stored from offset 64.
  EXPECT_EQ(5, u16(SIG_CDEMBEDDEDEDITCTL, 8));
  EXPECT_EQ("hello", std::string(first(SIG_CDEMBEDDEDEDITCTL)->data + 64, 5));
}

// Sizes are checked before anything is written, because a refusal halfway would leave a begin
// record without its end. The first two cases are too long through their display text, the other
// three through their data. For the action, 16 bytes of fixed part plus CD_RECORD_MAX - 10 is 6
// over the limit. For the view it is the resource record that is too long: its name starts at 36,
// which gives CD_RECORD_MAX + 16, while the hotspot's begin record would still fit.
TEST_F(HotspotTest, RecordsTooLongForTheWritePathAreRefusedBeforeAnyRecord) {
  const std::string big(CD_RECORD_MAX, 'x');
  struct {
    WORD type;
    DWORD flags;
    const char* properties;
    std::string display;
    size_t data;
  } cases[] = {{HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_FORMULA, "", big, 4},
               {HOTSPOT_TYPE_EMBEDDED_EDITOR, 0, "", big, 4},
               {HOTSPOT_TYPE_ACTION, HOTSPOT_FLAG_FORMULA, "", "Go", CD_RECORD_MAX - 10},
               {HOTSPOT_TYPE_BUTTON, HOTSPOT_FLAG_JAVASCRIPT, "", "Go", CD_RECORD_MAX - 10},
               {HOTSPOT_TYPE_EMBEDDED_VIEW, 0, "Target=_top", "", CD_RECORD_MAX - 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    reset();
    // Reset for each case, so that the error found afterwards was set by this call and not by an
    // earlier one.
    chunk->error = 0;
    data(std::string(c.data, 'd'));
    EXPECT_EQ(ERR_GENERAL, hotspot(c.type, c.flags, c.properties, c.display));
    EXPECT_EQ(ENGERR_GENERAL, chunk->error);
    EXPECT_TRUE(written().empty());
  }
}

// Data that is too long is refused, but a signature that is too long is merely left out and the
// call succeeds. The signature's own 2-byte length has to be counted too, which is why it is part
// of the subtraction below.
TEST_F(HotspotTest, ASignatureIsGivenOnlyTheRoomTheRecordHasLeft) {
  // Data that leaves 5 bytes: a 9-byte signature does not fit, so the
  // hotspot stays unsigned and within the write path's limit.
  data(std::string(CD_RECORD_MAX - HOTSPOTBEGIN_SIZE - 2 - 5, 'd'));
  qxp::setHotSpotSignature("SIGNATURE", 9);
  ASSERT_EQ(NOERROR, hotspot(HOTSPOT_TYPE_ACTION, HOTSPOT_FLAG_FORMULA, "Sign=Yes"));
  qxp::setHotSpotSignature(nullptr, 0);
  EXPECT_EQ(0u, u32(SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_FLAGS) & HOTSPOT_FLAG_SIGNED);
  EXPECT_LE(first(SIG_CDV4HOTSPOTBEGIN)->length, (DWORD)CD_RECORD_MAX);
}

/* ---- image maps ---- */

class ImageHotspotTest : public HotspotTest {
 protected:
  /* A picture, optionally followed by a map of one rectangle, loaded. */
  void picture(bool withMap) {
    RecordBuilder b;
    b.graphic().imageHeader(1, 10, 10, 4, 1).imageSegment({1, 2, 3, 4});
    if (withMap) {
      HostImage map(SIG_CDMAPELEMENT, CDMAPELEMENT_NAME);
      // The state a map is in after its first rectangle, the same 1, 2, 1, 1 that the generator
      // writes itself. Offset 12 counts rectangles and holds the next number to use; offset 10
      // does so for the default shape.
      map.u16(10, 1).u16(12, 2).u16(14, 1).u16(16, 1);
      // A rectangle carries 16 bytes of coordinates behind the fixed part.
      HostImage area(SIG_CDAREAELEMENT, CDAREAELEMENT_SIZE + 16);
      area.u16(CDAREAELEMENT_SHAPE, 1);
      b.begin(SIG_CDMAPELEMENT).record(map).begin(SIG_CDAREAELEMENT).record(area).end(SIG_CDAREAELEMENT).end(
          SIG_CDMAPELEMENT);
    }
    b.paragraph();
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    bodycontext_info* context = load();
    // The area generator works from the current record, so the picture's image segment has to be
    // current. There is no break: with several segments the last one would be kept.
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == SIG_CDIMAGESEGMENT) process->current_record = n;
  }
  // Passes null for whatever a test does not vary. The fourth argument of the generator ends up in
  // the id name record and the fifth in the target record, as the formula test shows.
  STATUS area(const char* shape, const char* url = nullptr) {
    return GenerateImageHotspot(shape, nullptr, url, nullptr, nullptr, 1, 1, nullptr, 0, process.get());
  }
};

TEST_F(ImageHotspotTest, AFirstRectangleOpensAMap) {
  picture(false);
  ASSERT_EQ(NOERROR, area("rect left=1 top=2 width=10 height=20", "http://x"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDMAPELEMENT, SIG_CDBEGIN, SIG_CDAREAELEMENT, SIG_CDRESOURCE,
                               SIG_CDEND, SIG_CDEND}),
            writtenSignatures());
  // Begin and end records each occur twice, so they are picked by position. The ends must close in
  // reverse order: the area at index 5, then the map at index 6.
  auto n = written();
  EXPECT_EQ(SIG_CDMAPELEMENT, qxp::getU16(n[0]->data, CDBEGIN_SIGNATURE));
  EXPECT_EQ(1, qxp::getU16(n[0]->data, CDBEGIN_VERSION));
  const std::vector<WORD> counters = {u16(SIG_CDMAPELEMENT, 10), u16(SIG_CDMAPELEMENT, 12),
                                      u16(SIG_CDMAPELEMENT, 14), u16(SIG_CDMAPELEMENT, 16)};
  EXPECT_EQ(std::vector<WORD>({1, 2, 1, 1}), counters);
  EXPECT_EQ(1, u16(SIG_CDAREAELEMENT, CDAREAELEMENT_SHAPE));
  EXPECT_EQ(CDAREAELEMENT_SIZE + 16, u16(SIG_CDAREAELEMENT, CD_WORD_LENGTH));
  EXPECT_EQ(1, u16(SIG_CDRESOURCE, CDRESOURCE_TYPE));
  EXPECT_EQ(SIG_CDMAPELEMENT, qxp::getU16(n[6]->data, CDBEGIN_SIGNATURE));
  EXPECT_EQ(SIG_CDAREAELEMENT, qxp::getU16(n[5]->data, CDBEGIN_SIGNATURE));
}

// The new area has to come before the map's end record, so the existing part is written out again
// in front of it. The rectangle counter goes from 2 to 3 and the one at offset 14 keeps its 1. No
// URL is given, hence no resource record.
TEST_F(ImageHotspotTest, ASecondRectangleReemitsTheMapWithOneMore) {
  picture(true);
  ASSERT_EQ(NOERROR, area("rect"));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDMAPELEMENT, SIG_CDBEGIN, SIG_CDAREAELEMENT, SIG_CDEND,
                               SIG_CDBEGIN, SIG_CDAREAELEMENT, SIG_CDEND}),
            writtenSignatures())
      << "the old map up to its end, then the new area; the map's own end stays where it is";
  EXPECT_EQ(3, u16(SIG_CDMAPELEMENT, 12));
  EXPECT_EQ(1, u16(SIG_CDMAPELEMENT, 14));
}

TEST_F(ImageHotspotTest, AFormulaAreaAndWithoutACurrentRecord) {
  picture(false);
  // Image areas read the scratch text from its very start, not from HOTSPOT_DATA_OFFSET as the
  // other hotspots do.
  data("@formula", 0);
  session->internal->hotspot_script_kind = 1;
  ASSERT_EQ(NOERROR, GenerateImageHotspot("default", nullptr, nullptr, "spot", "_top", 1, 1, "CommonJavaScript=Yes",
                                          0, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDMAPELEMENT, SIG_CDBEGIN, SIG_CDAREAELEMENT, SIG_CDIDNAME,
                               SIG_CDEVENT, SIG_CDCLIENT_EVENT, SIG_CDTARGET, SIG_CDEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ(2, u16(SIG_CDMAPELEMENT, 10)) << "the default shape's counter";
  EXPECT_EQ(CDAREAELEMENT_SIZE, u16(SIG_CDAREAELEMENT, CD_WORD_LENGTH)) << "no coordinates";
  // The action type follows the script kind set above: 1 for a formula, where a script button has
  // 4. The formula sits directly behind the event's fixed part, without a blob part.
  EXPECT_EQ(1, u16(SIG_CDEVENT, CDEVENT_ACTIONTYPE));
  EXPECT_EQ("@formula", std::string(first(SIG_CDEVENT)->data + CDEVENT_SIZE, 8));
  EXPECT_EQ(4, u16(SIG_CDIDNAME, CDIDNAME_IDLENGTH));

  reset();
  process->current_record = nullptr;
  EXPECT_EQ(ERR_NOT_FOUND, area("rect"));
  EXPECT_TRUE(written().empty());

  // A picture is made current again, so the failure that follows is due to the length of the URL
  // and not to a missing record.
  picture(false);
  const std::string url(CD_RECORD_MAX, 'u');
  chunk->error = 0;
  EXPECT_EQ(ERR_GENERAL, area("rect", url.c_str()));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_TRUE(written().empty());
}

/* ---- file hotspots ---- */

class FileHotspotTest : public HotspotTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, since the path is built under its tempDir.
    HotspotTest::SetUp();
    std::filesystem::create_directories(tempDir + "/docs");
    path = tempDir + "/docs/report.pdf";
    FILE* f = fopen(path.c_str(), "wb");
    // 3000 copies of 40 bytes make 120000 bytes that would shrink a lot. The later check for
    // compression 0 thus shows a choice to store the file as it is, not data that could not be
    // compressed.
    for (int i = 0; i < 3000; ++i) fputs("%PDF repeated text that compresses well ", f);
    fclose(f);
  }
  std::string path;
};

TEST_F(FileHotspotTest, ShowsTheIconAndTheBaseNameOfThePath) {
  ASSERT_EQ(NOERROR, GenerateFileHotspot(path.c_str(), "stored.pdf", nullptr, 0, nullptr, process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDHOTSPOTBEGIN, SIG_CDGRAPHIC, SIG_CDIMAGEHEADER, SIG_CDIMAGESEGMENT,
                               SIG_CDTEXT, SIG_CDHOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  record_storage* begin = first(SIG_CDHOTSPOTBEGIN);
  EXPECT_EQ(HOTSPOT_TYPE_FILE, qxp::getU16(begin->data, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(0x8u, qxp::getU32(begin->data, HOTSPOTBEGIN_FLAGS));
  // The stored name and the file name follow one another, each with its zero byte: 11 + 11 = 22.
  // The explicit count is needed because a plain C string would stop at the first zero.
  EXPECT_EQ(std::string("stored.pdf\0report.pdf\0", 22), std::string(begin->data + HOTSPOTBEGIN_SIZE, 22));
  record_storage* caption = first(SIG_CDTEXT);
  EXPECT_EQ(" - report.pdf", std::string(caption->data + CDTEXT_TEXT, caption->length - CDTEXT_TEXT));

  // The attachment is stored as it is.
  WORD compression = 9;
  // The variable starts at 9, so a 0 afterwards must have been filled in by the call.
  EXPECT_EQ(NOERROR, FileCompressionFromInternal(nullptr, note, "stored.pdf", &compression));
  EXPECT_EQ(0, compression);

  // The icon: a GIF89a of 23 by 32, its header telling its real size.
  record_storage* header = first(SIG_CDIMAGEHEADER);
  record_storage* segment = first(SIG_CDIMAGESEGMENT);
  const WORD size = qxp::getU16(segment->data, CDIMAGESEGMENT_DATASIZE);
  EXPECT_EQ(size, qxp::getU32(header->data, CDIMAGEHEADER_DATASIZE));
  EXPECT_EQ(23, qxp::getU16(header->data, CDIMAGEHEADER_WIDTH));
  EXPECT_EQ(32, qxp::getU16(header->data, CDIMAGEHEADER_HEIGHT));
  const std::string icon = tempDir + "/icon.gif";
  FILE* f = fopen(icon.c_str(), "wb");
  // The image bytes begin behind the segment's fixed part; written out alone they must form a
  // complete GIF file.
  fwrite(segment->data + CDIMAGESEGMENT_SIZE, 1, size, f);
  fclose(f);
  EXPECT_EQ("GIF image data, version 89a, 23 x 32", qxtest::describeFile(icon));
  qxtest::DecodedImage image;
  ASSERT_TRUE(qxtest::decodeImage(icon, &image));
  EXPECT_EQ(23, image.width);
}

// A graphic that no import filter handles is skipped without an error, and the standard icon does
// not take its place. UseText wins over the display name "Report" and gets no " - " in front.
// AlreadyAttached=Yes leaves the file unattached although it exists at the path.
TEST_F(FileHotspotTest, UseGraphicWithoutAFilterLeavesNoPicture) {
  ASSERT_EQ(NOERROR, GenerateFileHotspot(path.c_str(), "report.pdf", "Report", 0,
                                         "AlreadyAttached=Yes UseGraphic=picture.bmp UseText=Read", process.get()));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDHOTSPOTBEGIN, SIG_CDTEXT, SIG_CDHOTSPOTEND, SIG_CDEND}),
            writtenSignatures());
  EXPECT_EQ("Read", std::string(first(SIG_CDTEXT)->data + CDTEXT_TEXT, 4));
  WORD compression = 0;
  EXPECT_NE(NOERROR, FileCompressionFromInternal(nullptr, note, "report.pdf", &compression)) << "not attached";
}

TEST_F(FileHotspotTest, UseGraphicWithAFilterFailsInTheImport) {
  // This entry makes a filter for .BMP known, so the same property that was skipped in the test
  // above now leads to an import attempt, and its failure ends the call.
  qxtest::writeNotesIni({"EDITIMP7=Bitmap Image,0,_IBMP,,.BMP,"});
  qxtest::LogCapture log;
  EXPECT_EQ(ERR_GENERAL, GenerateFileHotspot(path.c_str(), "report.pdf", nullptr, 0,
                                             "AlreadyAttached=Yes UseGraphic=picture.bmp", process.get()));
  EXPECT_EQ(ENGERR_OPERATION, chunk->error);
  EXPECT_TRUE(log.contains("Import functionality unavailable"));
  EXPECT_FALSE(log.contains("no CD file append")) << "the append is never reached";
}

// Attaching comes before the first record, so a missing file leaves no hotspot pointing at
// nothing.
TEST_F(FileHotspotTest, AFailedAttachIsLoggedAndReturned) {
  qxtest::LogCapture log;
  const std::string missing = tempDir + "/none.pdf";
  EXPECT_EQ(ERR_NOEXIST, GenerateFileHotspot(missing.c_str(), "none.pdf", nullptr, 0, nullptr, process.get()));
  EXPECT_TRUE(log.contains("Failed to attach '" + missing + "'"));
  EXPECT_TRUE(written().empty());
}

// The display name alone fills CD_RECORD_MAX, leaving no room for the fixed part and the stored
// name. Checking this ahead of the attach keeps a refused hotspot from leaving a file in the note
// that nothing refers to.
TEST_F(FileHotspotTest, NamesTooLongForOneRecordAreRefusedBeforeAttaching) {
  const std::string display(CD_RECORD_MAX, 'n');
  EXPECT_EQ(ERR_GENERAL, GenerateFileHotspot(path.c_str(), "r.pdf", display.c_str(), 0, nullptr, process.get()));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_TRUE(written().empty());
  WORD compression = 0;
  EXPECT_NE(NOERROR, FileCompressionFromInternal(nullptr, note, "r.pdf", &compression)) << "nothing attached";
}

}  // namespace

}  // namespace construct_hotspots_test
