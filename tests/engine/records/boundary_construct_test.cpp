/*
 * Tests of the constructs at a target's edges that no chunk method of this
 * build reaches whole: cell colours, row labels, cell and graphic
 * attribute records, and the collapsible-section wrapper.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "support/test_env.h"

namespace records_boundary_construct_test {

namespace {

using qxrecords::shapeOf;
using qxrecords::WalkFixture;

// The tests here store a small body, run one operation on a chunk of it, and then read the body
// back from the note, either as one shape text or as the raw records of one signature. Operations
// marked as not built go through run(), which lifts the mark for that call.
class BoundaryConstructTest : public WalkFixture {
 protected:
  void TearDown() override {
    // Puts the mark back even when a test ends between lifting and restoring it.
    LiftNotBuiltMarkForTests(0);
    WalkFixture::TearDown();
  }
  void storePlain() {
    // Tests call this repeatedly in loops, so the body of the previous round goes first; 4 is the
    // length of the name. The fresh body reads "P D5 R5 'one' P 'two'", and the expected shapes
    // below are this text with the new records inserted.
    NSFItemDelete(note, "Body", 4);
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    pab.id = 5;
    b.paragraph().pabDefinition(pab).pabReference(5).text("one").paragraph().text("two");
    store(b);
  }
  std::string shape() {
    // Records loaded before the edit are dropped, so the shape describes what the note holds now.
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? shapeOf(context) : "(none)";
  }
  std::vector<std::string> recordsOf(WORD signature) {
    std::vector<std::string> out;
    releaseLoaded();
    bodycontext_info* context = load();
    // Each record is copied with its explicit length, so zero bytes inside it are kept and the
    // strings stay valid after the loaded records are released.
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = GetNextCDRecord(context, n))
      if (n->signature == signature) out.emplace_back(n->data, (size_t)n->length);
    return out;
  }
  /* The code on the chunk with its not-built mark lifted. */
  int run(OmbryRTChunk* c, WORD code, DWORD n1, DWORD n2, const char* text1, const char* text2) {
    LiftNotBuiltMarkForTests(code);
    // The casts are needed because AlterRichText takes plain char pointers.
    const int st = c->AlterRichText(code, n1, n2, 0, 0, const_cast<char*>(text1), const_cast<char*>(text2), nullptr,
                                    nullptr);
    LiftNotBuiltMarkForTests(0);
    return st;
  }
};

TEST_F(BoundaryConstructTest, AnImageAreaOutsideAnyGraphicLandsOnceAtTheStop) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_SET_IMAGE_HOTSPOT, 0, 0, 0, 7, nullptr, const_cast<char*>("Default"),
                                      nullptr, nullptr));
  // The inner construct FFF5 is opened after FFF4 and closed before it. Comparing the whole shape
  // also shows that the area is written once and that the text around it is unchanged.
  EXPECT_EQ("P D5 R5 'one' BFFF4 FFF4 BFFF5 FFF5 EFFF5 EFFF4 P 'two'", shape());
}

TEST_F(BoundaryConstructTest, ACellColourLandsOnceBehindTheTarget) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  // The red part is the lowest byte: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF, as
  // checked below.
  session->internal->cell_color = 0x00FF8040;
  EXPECT_EQ(NOERROR, run(c, QX_OP_CELL_COLOR_WRITE, 0, 0, nullptr, nullptr));
  // D3 is the signature of the colour record in hexadecimal, not a paragraph definition with id 3;
  // shapeOf writes both in the same way. The count of colour records below settles which one it
  // is.
  EXPECT_EQ("P D5 R5 'one' D3 P 'two'", shape());
  const auto colors = recordsOf(SIG_CDTABLECELL_COLOR);
  ASSERT_EQ(1u, colors.size());
  // The casts to BYTE matter where char is signed: 0x80 would otherwise compare as -128.
  EXPECT_EQ(0x40, (BYTE)colors[0][CDCOLOR_VALUE + COLOR_VALUE_RED]);
  EXPECT_EQ(0x80, (BYTE)colors[0][CDCOLOR_VALUE + COLOR_VALUE_GREEN]);
  EXPECT_EQ(0xFF, (BYTE)colors[0][CDCOLOR_VALUE + COLOR_VALUE_BLUE]);
}

TEST_F(BoundaryConstructTest, ARowLabelIsCutTo127BytesAndAShortOneCopiedWhole) {
  struct Case {
    size_t length;
    size_t kept;
  };
  // 200 bytes lie beyond the limit and 10 well below it, so both the cut and the plain copy are
  // run.
  for (const Case k : {Case{200, 127}, Case{10, 10}}) {
    storePlain();
    OmbryRTChunk* c = chunk("Text 1");
    ASSERT_NE(nullptr, c);
    const std::string label(k.length, 'L');
    EXPECT_EQ(NOERROR, run(c, QX_OP_ROW_LABEL_WRITE, 0, (DWORD)k.length, label.c_str(), nullptr));
    const auto labels = recordsOf(SIG_CDTABLELABEL);
    ASSERT_EQ(1u, labels.size());
    // The record has the same size for either label, since the label sits in a fixed field.
    ASSERT_EQ((size_t)CDTABLELABEL_SIZE, labels[0].size());
    // The label is read up to its first zero byte, so this also proves that a cut label is still
    // terminated.
    EXPECT_EQ(std::string(k.kept, 'L'), std::string(labels[0].c_str() + CDTABLELABEL_LABEL));
  }
}

TEST_F(BoundaryConstructTest, AltTextAndACentredCaptionAreWrittenInOrderWithoutIdNameOrBorder) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  // The quotes let the caption contain a space. Neither an id name nor a border is asked for, and
  // the full shape below shows that no such record is written.
  EXPECT_EQ(NOERROR, run(c, QX_OP_TARGET_PROPERTIES_WRITE, 15, 0,
                         "AltText=Logo Caption='The logo' CaptionPosition=Center", nullptr));
  EXPECT_EQ("P D5 R5 'one' FFCA FF76 P 'two'", shape());
  const auto captions = recordsOf(SIG_CDCAPTION);
  ASSERT_EQ(1u, captions.size());
  EXPECT_EQ(1, captions[0][CDCAPTION_POSITION]);
  EXPECT_EQ(8, qxp::getU16(captions[0].data(), CDCAPTION_LENGTH));
  // The substring runs to the end of the record, so the caption is stored with its 8 bytes and no
  // terminator or padding.
  EXPECT_EQ("The logo", captions[0].substr(CDCAPTION_TEXT));
  // The caption's fixed part starts zero-filled, not from the run it follows.
  EXPECT_EQ(std::string(CDCAPTION_TEXT - CDCAPTION_FONTID, '\0'), captions[0].substr(CDCAPTION_FONTID, 24));
}

TEST_F(BoundaryConstructTest, TheWordOuterAsksForABorderForAGraphicButNotForASection) {
  // Type 15 is the graphic and type 4 the section; the property string is the same for both, so
  // the type alone decides about the border.
  for (const DWORD type : {15u, 4u}) {
    storePlain();
    OmbryRTChunk* c = chunk("Text 1");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(NOERROR, run(c, QX_OP_TARGET_PROPERTIES_WRITE, type, 0, "Outer", nullptr));
    EXPECT_EQ(type == 15 ? 1u : 0u, recordsOf(SIG_CDBORDERINFO).size()) << type;
  }
}

TEST_F(BoundaryConstructTest, IdNamesThatDoNotFitAreRefusedAndNothingIsWritten) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  const std::string value(1500, 'v');
  // The three values alone come to 4500 bytes.
  const std::string properties = "GraphicHTMLID=" + value + " GraphicHTMLClass=" + value + " GraphicHTMLStyle=" + value;
  EXPECT_EQ(ERR_GENERAL, run(c, QX_OP_TARGET_PROPERTIES_WRITE, 15, 0, properties.c_str(), nullptr));
  // The failure is reported twice, as the returned status and in the chunk's own error field, and
  // the two use different constants.
  EXPECT_EQ(ENGERR_GENERAL, c->error);
  EXPECT_EQ(before, storedBody());
  // One that fits is written.
  EXPECT_EQ(NOERROR, run(c, QX_OP_TARGET_PROPERTIES_WRITE, 29, 0, "LayerHTMLID=top LayerHTMLName=n", nullptr));
  const auto idNames = recordsOf(SIG_CDIDNAME);
  ASSERT_EQ(1u, idNames.size());
  EXPECT_EQ(3, qxp::getU16(idNames[0].data(), CDIDNAME_IDLENGTH));
  EXPECT_EQ(1, qxp::getU16(idNames[0].data(), CDIDNAME_NAMELENGTH));
  // The id "top" and the name "n" add 3 + 1 = 4 bytes behind the fixed part, with nothing between
  // or after them.
  EXPECT_EQ(CDIDNAME_TEXT + 4u, idNames[0].size());
}

TEST_F(BoundaryConstructTest, ACellIdNameTooLongForARecordIsRefused) {
  NSFItemDelete(note, "Body", 4);
  qxcdkit::RecordBuilder b;
  b.paragraph().text("before").tableBegin().tableCell(0, 0).text("a").tableCell(1, 0).text("b").tableEnd();
  store(b);
  const std::string before = storedBody();
  OmbryRTChunk* row = chunk("Table 1; Row 1");
  ASSERT_NE(nullptr, row);
  // Makes sure the chunk really is a table row before the cell operation is tried on it.
  ASSERT_EQ(5, row->target_type);
  // An id of the maximum record length cannot fit, because the record's fixed part needs room as
  // well.
  const std::string id(CD_RECORD_MAX, 'i');
  EXPECT_EQ(ERR_GENERAL, run(row, QX_OP_HTML_VALUE_WRITE, 2, 0, nullptr, id.c_str()));
  EXPECT_EQ(ENGERR_GENERAL, row->error);
  EXPECT_EQ(before, storedBody());
  EXPECT_EQ(NOERROR, run(row, QX_OP_HTML_VALUE_WRITE, 2, 0, nullptr, "cell7"));
  const auto idNames = recordsOf(SIG_CDTABLECELL_IDNAME);
  ASSERT_EQ(1u, idNames.size());
  EXPECT_EQ(5, qxp::getU16(idNames[0].data(), CDIDNAME_IDLENGTH));
}

TEST_F(BoundaryConstructTest, ASectionWrapClosesBehindTheTargetWhateverThePositionMode) {
  std::string shapes[2];
  // The mode is also the index into shapes, so its values have to stay 0 and 1.
  for (DWORD mode : {0u, 1u}) {
    storePlain();
    OmbryRTChunk* c = chunk("Text 1");
    ASSERT_NE(nullptr, c);
    c->position_mode = mode;
    EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_WRAP_IN_SECTION, 0, 0, 0, 0, const_cast<char*>("Title"), nullptr,
                                        nullptr, nullptr));
    shapes[mode] = shape();
  }
  // With both shapes equal, the checks below on one of them hold for both modes.
  EXPECT_EQ(shapes[0], shapes[1]);
  // After the target: the section's end, a break, a reference, an empty run.
  const std::string& s = shapes[1];
  // The searches start at the target's text, so records the wrap puts ahead of it cannot satisfy
  // them.
  const size_t one = s.find("'one'");
  ASSERT_NE(std::string::npos, one) << s;
  // AE is a record shown by its signature and EAE the CDEND that names it. The id after R is left
  // open, as the test does not depend on which one is taken.
  EXPECT_NE(std::string::npos, s.find("AE EAE P R", one)) << s;
  EXPECT_NE(std::string::npos, s.find("'' P 'two'", one)) << s;
}

}  // namespace

namespace {

/* A link added at the target shows its display text and closes every
 * hotspot it opens; an icon link (no text) opens none. */
TEST_F(BoundaryConstructTest, AppendedLinksShowTheirTextAndCloseWhatTheyOpen) {
  struct row {
    const char* text;
    const char* reference;
    // The number of hotspot begin records expected, and likewise of end records, so an unclosed
    // hotspot fails the row.
    size_t hotspots;
  };
  const row rows[] = {
      {"Example site", "https://example.com/", 1},
      {"Second memo", "85255E01001356A8", 1},
      {"", "85255E01001356A8", 0},
  };
  for (const row& t : rows) {
    storePlain();
    OmbryRTChunk* c = chunk("Text 1");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(NOERROR, c->AppendLink(t.text, (WORD)strlen(t.text), t.reference, nullptr, nullptr, nullptr, 0,
                                     nullptr, 0, nullptr, 0))
        << t.reference;
    const std::string body = shape();
    // An icon link has no display text to look for, so this check is skipped for it.
    if (*t.text != '\0') EXPECT_NE(std::string::npos, body.find(std::string("'") + t.text + "'")) << body;
    EXPECT_EQ(t.hotspots, recordsOf(SIG_CDV4HOTSPOTBEGIN).size()) << t.text << ": " << body;
    EXPECT_EQ(t.hotspots, recordsOf(SIG_CDV4HOTSPOTEND).size()) << t.text << ": " << body;
    // A reference starting with 'h' is the web address and already counts as one, so it must leave
    // no link record. The other two rows must leave exactly one.
    EXPECT_EQ(1u, recordsOf(SIG_CDLINKEXPORT2).size() + (t.reference[0] == 'h' ? 1u : 0u)) << body;
  }
}

}  // namespace

}  // namespace records_boundary_construct_test
