/* Layers and section begins: positions and boxes, backgrounds, the layer's
 * paragraph, section bars and their styles, and refusals. */
#include "engine/construct/layers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/generator_fixture.h"
#include "engine/construct/generators.h"
#include "engine/construct/lengths.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/osmem.h"

namespace construct_layers_test {

namespace {

using qxcdkit::HostImage;
using qxrecords::hostRecord;

// Runs GenerateLayer and GenerateSectionBegin against an item and reads the resulting records
// back, by signature or byte for byte. Both fixtures take their process, session, note and item
// from GeneratorFixture, and tests steer the generators through that state: cached body records
// for paragraph numbers, scratch text for hiding, the link property string for sections. Records
// pile up within a test, so one that generates repeatedly notes the count first and then looks at
// what was added. Failure cases check the returned status together with what reached the item.
class LayerTest : public qxconstructtest::GeneratorFixture {
 protected:
  // The argument at is the offset of a whole length value inside the record; the offset of its
  // number is added here, and unit() below does the same for the unit byte. Callers therefore pass
  // a field such as CDPOSITIONING_TOP unchanged.
  double length(record_storage* r, size_t at) { return qxp::getF64(r->data, at + LENGTH_VALUE_LENGTH); }
  BYTE unit(record_storage* r, size_t at) { return qxp::getU8(r->data, at + LENGTH_VALUE_UNITS); }
};

// With neither options nor a position text the layer still gets a full set of records: default
// position, a box of 100 by 100 pixels and one paragraph with an empty text.
TEST_F(LayerTest, WithoutOptions) {
  qxcdkit::RecordBuilder body;
  qxcdkit::Pab pab;
  pab.id = 12;
  body.paragraph().pabDefinition(pab).pabReference(12).text("old");
  ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
  // The paragraph numbering depends on these records: the body already uses id 12, so the layer's
  // own definition and reference must both get 13, and last_pab_id must end there too.
  item->internal->cached_records = load();
  loaded.clear();
  ASSERT_EQ(NOERROR, GenerateLayer(7, process.get(), nullptr, nullptr));
  EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDLAYER, SIG_CDPOSITIONING, SIG_CDBOXSIZE, SIG_CDPARAGRAPH,
                               SIG_CDPABDEFINITION, SIG_CDPABREFERENCE, SIG_CDTEXT, SIG_CDEND}),
            writtenSignatures());
  record_storage* pos = first(SIG_CDPOSITIONING);
  HostImage expected(SIG_CDPOSITIONING, CDPOSITIONING_SIZE);
  // The first argument of GenerateLayer, 7, comes back as the z-index. Comparing the whole record
  // also catches a stray value in any field that is not set here.
  expected.u8(CDPOSITIONING_SCHEME, 1).u32(CDPOSITIONING_ZINDEX, 7);
  EXPECT_EQ(hostRecord(expected), bytesOf(pos));
  record_storage* box = first(SIG_CDBOXSIZE);
  EXPECT_EQ(100.0, length(box, CDBOXSIZE_WIDTH));
  EXPECT_EQ(LENGTH_UNIT_PIXELS, unit(box, CDBOXSIZE_HEIGHT));
  EXPECT_EQ(100.0, length(box, CDBOXSIZE_HEIGHT));
  EXPECT_EQ(13, qxp::getU16(first(SIG_CDPABDEFINITION)->data, CDPABDEFINITION_PABID));
  EXPECT_EQ(13, qxp::getU16(first(SIG_CDPABREFERENCE)->data, CDPABREFERENCE_PABID));
  // Eight bytes are the four-byte record header and the four-byte font id, so the run holds no
  // characters.
  EXPECT_EQ(8u, first(SIG_CDTEXT)->length);
  EXPECT_EQ(1, item->Modified);
  EXPECT_EQ(13, process->last_pab_id);
}

TEST_F(LayerTest, PositionTextAndOptionsThatWin) {
  // The position text is read in the order top, left, width, height: 10 and 20 go to the
  // positioning record, 300 and 200 to the box.
  ASSERT_EQ(NOERROR, GenerateLayer(1, process.get(), "Scheme=Relative", "10px;20px;300px;200px"));
  record_storage* pos = first(SIG_CDPOSITIONING);
  EXPECT_EQ(2, qxp::getU8(pos->data, CDPOSITIONING_SCHEME));
  EXPECT_EQ(10.0, length(pos, CDPOSITIONING_TOP));
  EXPECT_EQ(LENGTH_UNIT_PIXELS, unit(pos, CDPOSITIONING_TOP));
  EXPECT_EQ(20.0, length(pos, CDPOSITIONING_LEFT));
  record_storage* box = first(SIG_CDBOXSIZE);
  EXPECT_EQ(300.0, length(box, CDBOXSIZE_WIDTH));
  EXPECT_EQ(200.0, length(box, CDBOXSIZE_HEIGHT));

  // The first layer's records stay in the item, so first() would find those again. Everything from
  // this index on belongs to the second layer.
  size_t from = written().size();
  // Because the empty field does not use up a place, the text gives top 10px, left 20px and width
  // 300px. The options then replace top with 5px and width with 50%, while left keeps the value
  // from the text.
  ASSERT_EQ(NOERROR, GenerateLayer(1, process.get(), "top=5px BrowserLeftOffset=2.5 width=50%", "10px;;20px;300px"));
  auto n = written();
  std::vector<record_storage*> mine(n.begin() + from, n.end());
  record_storage* pos2 = nullptr;
  record_storage* box2 = nullptr;
  for (record_storage* r : mine) {
    if (r->signature == SIG_CDPOSITIONING) pos2 = r;
    if (r->signature == SIG_CDBOXSIZE) box2 = r;
  }
  EXPECT_EQ(5.0, length(pos2, CDPOSITIONING_TOP));
  EXPECT_EQ(20.0, length(pos2, CDPOSITIONING_LEFT));  // the empty field is skipped
  EXPECT_EQ(2.5, qxp::getF64(pos2->data, CDPOSITIONING_BROWSERLEFT));
  EXPECT_EQ(50.0, length(box2, CDBOXSIZE_WIDTH));
  EXPECT_EQ(LENGTH_UNIT_PERCENT, unit(box2, CDBOXSIZE_WIDTH));
}

TEST_F(LayerTest, Backgrounds) {
  // A colour alone takes one record of its own. Only an image brings the nested group that the
  // cases below look for.
  ASSERT_EQ(NOERROR, GenerateLayer(1, process.get(), "background-color=RED", nullptr));
  EXPECT_EQ(1u, all(SIG_CDBACKGROUNDCOLOR).size());
  EXPECT_TRUE(all(SIG_CDBACKGROUNDPROPERTIES).empty());
  EXPECT_EQ(1u, all(SIG_CDBEGIN).size());  // the layer's only: no background group

  // Both spellings of the image property are accepted. A repeat word that is not recognised, such
  // as sideways, still produces a group, with repeat value 4.
  struct {
    const char* properties;
    BYTE repeat;
  } cases[] = {{"BackgroundImage=a.gif BackgroundRepeat=horizontal", 3},
               {"background-image=a.gif BackgroundRepeat=sideways", 4},
               {"background-image=a.gif BackgroundRepeat=once", 1}};
  std::vector<BYTE> firstHref;
  for (const auto& c : cases) {
    size_t from = written().size();
    ASSERT_EQ(NOERROR, GenerateLayer(1, process.get(), c.properties, nullptr)) << c.properties;
    auto n = written();
    std::vector<WORD> sig;
    for (size_t i = from; i < n.size(); i++) sig.push_back(n[i]->signature);
    // The layer's opening records (begin, layer, positioning, box size) fill places 0 to 3, so the
    // background group sits at 4 to 7. That puts the resource at from + 5 and the properties at
    // from + 6.
    std::vector<WORD> group(sig.begin() + 4, sig.begin() + 8);
    EXPECT_EQ(std::vector<WORD>({SIG_CDBEGIN, SIG_CDRESOURCE, SIG_CDBACKGROUNDPROPERTIES, SIG_CDEND}), group)
        << c.properties;
    record_storage* props = n[from + 6];
    EXPECT_EQ(c.repeat, qxp::getU8(props->data, CDBACKGROUNDPROPERTIES_REPEAT)) << c.properties;
    record_storage* href = n[from + 5];
    // The length counts the five characters of a.gif without a terminator.
    EXPECT_EQ(5, qxp::getU16(href->data, CDRESOURCE_LENGTH1));
    EXPECT_EQ(19, qxp::getU16(href->data, CDRESOURCE_CLASS));
    if (firstHref.empty()) {
      firstHref = bytesOf(href);
    } else {
      // The repeat word and the spelling of the property must not leak into the resource record,
      // so it has to be identical in all cases.
      EXPECT_EQ(firstHref, bytesOf(href)) << c.properties;
    }
  }
}

TEST_F(LayerTest, HideFormulaAndLongBackgroundNames) {
  // Scratch text that is present while the layer is generated yields a hide record and sets the
  // 0x0800 flag in the paragraph definition. The length is put back to 0 after the call so that
  // the text is not picked up again.
  session->scratch_text_length = 3;
  memcpy(session->scratch_text, "abc", 3);
  std::string name(4000, 'n');
  std::string props = "BackgroundImage='" + name + "' BackgroundServer='" + name + "' BackgroundFilePath='" + name +
                      "' TempOption=65537 LayerHTMLClass='" + name + "' Text='hello' TextFont=Bold";
  ASSERT_EQ(NOERROR, GenerateLayer(1, process.get(), props.c_str(), nullptr));
  session->scratch_text_length = 0;
  record_storage* def = first(SIG_CDPABDEFINITION);
  EXPECT_TRUE(qxp::getU16(def->data, CDPABDEFINITION_FLAGS) & 0x0800);
  record_storage* hide = first(SIG_CDPABHIDE);
  ASSERT_NE(nullptr, hide);
  EXPECT_EQ(18u, hide->length);
  EXPECT_EQ(qxp::getU16(def->data, CDPABDEFINITION_PABID), process->last_generated_pab);
  record_storage* href = first(SIG_CDRESOURCE);
  ASSERT_NE(nullptr, href);
  // The three names of 4000 characters are stored in full behind a fixed part of 36 bytes, giving
  // 12036; nothing is cut short.
  EXPECT_EQ(36u + 12000, href->length);
  EXPECT_EQ(1u, qxp::getU32(href->data, CDRESOURCE_FLAGS));
  EXPECT_EQ(CDIDNAME_TEXT + 4000u, first(SIG_CDIDNAME)->length);
  // The layer's own text is the last text record written, and TextFont=Bold shows up as the lowest
  // attribute bit of its font id.
  record_storage* text = all(SIG_CDTEXT).back();
  EXPECT_EQ("hello", std::string(text->data + CDTEXT_TEXT, 5));
  EXPECT_TRUE(qxp::getU8(text->data, CDTEXT_FONTID + FONTID_ATTRIB) & 0x01);
}

TEST_F(LayerTest, AFailedRecordIsReportedAndTheLayerStillCloses) {
  // The ID name's block is the first memory the layer asks for.
  qxp::failNextAllocations(1);
  // The error is remembered, not acted on at once: the ID name is missing, but the later records
  // and the closing end record are still written, which keeps begin and end records balanced.
  EXPECT_EQ(ERR_MEMORY, GenerateLayer(1, process.get(), "LayerHTMLClass=c", nullptr));
  qxp::failNextAllocations(0);
  EXPECT_EQ(nullptr, first(SIG_CDIDNAME));
  EXPECT_NE(nullptr, first(SIG_CDPOSITIONING));
  EXPECT_EQ(SIG_CDEND, writtenSignatures().back());
}

class SectionTest : public qxconstructtest::GeneratorFixture {
 protected:
  // Passes the title and properties through the process and session, where GenerateSectionBegin
  // looks for them. The property pointer is cleared again after the call so that the session does
  // not keep a pointer to the caller's string; the title pointer stays set.
  STATUS section(const char* title, const char* properties) {
    process->text1 = const_cast<char*>(title);
    session->internal->link_properties = const_cast<char*>(properties);
    STATUS st = GenerateSectionBegin(process.get(), nullptr, 0x00FF0000);
    session->internal->link_properties = nullptr;
    return st;
  }
  record_storage* lastOf(WORD signature) { return all(signature).back(); }
};

TEST_F(SectionTest, WithoutPropertyString) {
  ASSERT_EQ(NOERROR, section("Title", nullptr));
  // Two begin records stand against one end record: the inner pair encloses the bar and its
  // colour, while the outer one stays open for the section's contents until GenerateSectionEnd
  // writes its end.
  EXPECT_EQ(std::vector<WORD>({SIG_CDPARAGRAPH, SIG_CDPABDEFINITION, SIG_CDPABREFERENCE, SIG_CDTEXT, SIG_CDBEGIN,
                               SIG_CDV4HOTSPOTBEGIN, SIG_CDBEGIN, SIG_CDBAR, SIG_CDCOLOR, SIG_CDEND, SIG_CDTEXT,
                               SIG_CDPARAGRAPH, SIG_CDPABREFERENCE, SIG_CDTEXT}),
            writtenSignatures());
  record_storage* bar = first(SIG_CDBAR);
  // The initial flag 0x04000000 plus style 1 in the top four bits: 1 << 28 is 0x10000000.
  EXPECT_EQ(0x14000000u, qxp::getU32(bar->data, CDBAR_FLAGS));
  EXPECT_EQ("Title", std::string(bar->data + CDBAR_TITLE));
  EXPECT_TRUE(all(SIG_CDDATAFLAGS).empty());
  record_storage* hotspot = first(SIG_CDV4HOTSPOTBEGIN);
  EXPECT_EQ(12, qxp::getU16(hotspot->data, HOTSPOTBEGIN_TYPE));
  EXPECT_EQ(8u, qxp::getU32(hotspot->data, HOTSPOTBEGIN_FLAGS));
  auto refs = all(SIG_CDPABREFERENCE);
  // Only one paragraph definition is written; the paragraph after the bar refers to the same one
  // as the title's.
  EXPECT_EQ(qxp::getU16(refs[0]->data, CDPABREFERENCE_PABID), qxp::getU16(refs[1]->data, CDPABREFERENCE_PABID));
  ASSERT_EQ(NOERROR, GenerateSectionEnd(process.get(), SIG_CDV4HOTSPOTEND, 0));
  EXPECT_EQ(SIG_CDEND, writtenSignatures().back());
}

TEST_F(SectionTest, BorderStyles) {
  // The expected bar flags are built from the table. PostReply, for instance, gives 0x04000000 | 7
  // << 28 | 0x8010 = 0x74008010. A value of 0 still demands a data flags record, one that holds
  // zero; only -1 means that none may be added.
  struct {
    const char* properties;
    DWORD style;
    DWORD flags;  /* beyond the initial flags and the style */
    long value;   /* -1: no CDDATAFLAGS */
  } cases[] = {{"BorderStyle=Gradient", 7, 0, 0},
               {"BorderStyle=PostReply", 7, 0x8010, 0x13},
               {"BorderStyle=#9", 7, 0x2, 2},
               {"BorderStyle=#12", 7, 0x2, -1},
               {"BorderStyle=#0", 0, 0x8002, -1},
               {"BorderStyle=twoLines", 5, 0, -1},
               {"BorderStyle=Other Expanded=yes ExpandReading=Auto-Collapse", 1, 0x102, -1}};
  for (const auto& c : cases) {
    // All cases write to the same item, so counts taken before the call show whether this case
    // added a record, and lastOf() then picks that one.
    size_t bars = all(SIG_CDBAR).size();
    size_t flagsRecords = all(SIG_CDDATAFLAGS).size();
    ASSERT_EQ(NOERROR, section("t", c.properties)) << c.properties;
    ASSERT_EQ(bars + 1, all(SIG_CDBAR).size());
    EXPECT_EQ(0x04000000u | (c.style << 28) | c.flags, qxp::getU32(lastOf(SIG_CDBAR)->data, CDBAR_FLAGS))
        << c.properties;
    if (c.value < 0) {
      EXPECT_EQ(flagsRecords, all(SIG_CDDATAFLAGS).size()) << c.properties;
    } else {
      ASSERT_EQ(flagsRecords + 1, all(SIG_CDDATAFLAGS).size()) << c.properties;
      HostImage expected(SIG_CDDATAFLAGS, CDDATAFLAGS_ONE_SIZE);
      expected.u16(CDDATAFLAGS_COUNT, 1).u16(CDDATAFLAGS_ELEMTYPE, 128).u32(CDDATAFLAGS_FLAGS, (DWORD)c.value);
      EXPECT_EQ(hostRecord(expected), bytesOf(lastOf(SIG_CDDATAFLAGS))) << c.properties;
    }
  }
}

TEST_F(SectionTest, EmptyTitleAndTheWalkAtText) {
  qxcdkit::RecordBuilder body;
  body.text("x");
  ASSERT_EQ(NOERROR, body.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  // The walk over the body is made to stand on a text record. The section then ends with its
  // paragraph reference, without the trailing text seen in WithoutPropertyString.
  process->current_record = GetNextCDRecord(context, nullptr);
  ASSERT_EQ(SIG_CDTEXT, process->current_record->signature);
  ASSERT_EQ(NOERROR, section("", nullptr));
  record_storage* bar = first(SIG_CDBAR);
  // The record states its true length of 15, while its buffer holds 16 because CD records are
  // padded to an even size.
  EXPECT_EQ(15, qxp::getU16(bar->data, CD_WORD_LENGTH));
  EXPECT_EQ(16u, bar->length);
  EXPECT_EQ(SIG_CDPABREFERENCE, writtenSignatures().back());
}

TEST_F(SectionTest, ColoursAndAnOverlongTitle) {
  ASSERT_EQ(NOERROR, section("t", "BorderColor=BLUE"));
  record_storage* color = first(SIG_CDCOLOR);
  EXPECT_EQ(255, qxp::getU8(color->data, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
  EXPECT_NE(0, qxp::getU16(first(SIG_CDBAR)->data, CDBAR_COLOR));

  size_t before = written().size();
  // The title alone is as long as the largest record, so no room is left for the bar's fixed
  // fields. The section is refused with both a status and a chunk error, and no record is left
  // behind.
  std::string title(CD_RECORD_MAX, 't');
  EXPECT_EQ(ERR_GENERAL, section(title.c_str(), nullptr));
  EXPECT_EQ(ENGERR_GENERAL, chunk->error);
  EXPECT_EQ(before, written().size());
}

TEST_F(SectionTest, TitleFontAndDefaultColour) {
  const BYTE font[4] = {4, 1, 2, 14};
  process->text1 = const_cast<char*>("t");
  // Called directly because section() passes no font and a fixed colour.
  ASSERT_EQ(NOERROR, GenerateSectionBegin(process.get(), font, 0x00112233));
  record_storage* bar = first(SIG_CDBAR);
  EXPECT_EQ(0, memcmp(font, bar->data + CDBAR_FONTID, 4));
  record_storage* color = first(SIG_CDCOLOR);
  // The colour argument holds red in its lowest byte and blue in its third, so 0x00112233 has red
  // 0x33 and blue 0x11.
  EXPECT_EQ(0x33, qxp::getU8(color->data, CDCOLOR_VALUE + COLOR_VALUE_RED));
  EXPECT_EQ(0x11, qxp::getU8(color->data, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
  // The template ends in the default font.
  const BYTE* t = RTItemTextTemplate(item);
  EXPECT_EQ(1, t[CDTEXT_FONTID + FONTID_FACE]);
  EXPECT_EQ(10, t[CDTEXT_FONTID + FONTID_SIZE]);
}

}  // namespace

}  // namespace construct_layers_test
