/*
 * Tests of the append of another source's records into a running
 * operation: the leading paragraph break, paragraph ids shifted or mapped
 * onto equal definitions, the scratch definition ahead of a bare
 * reference, faces through the merged font table, doclinks made
 * self-contained, fields regenerated once, margins fitted to a cell, an
 * inline image's wrap flag, the attachment and OLE copies, and what an
 * append gives back on every exit.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/construct/generator_fixture.h"
#include "engine/records/body_shape.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/composite.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfobject.h"
#include "support/design_notes.h"

namespace records_chunk_append_test {

namespace {

using qxcdkit::RecordBuilder;

/* A $Links or $FormLinks item of one NOTELINK per entry. */
void linkTable(NOTEHANDLE n, const char* name, int count) {
  // The value is a two-byte count followed by NOTELINK_SIZE bytes per entry, the rest zeroed.
  // Entry i starts with 0x1000 + i, so a resolved link tells which entry it came from: 0x1001 is
  // entry 1.
  std::vector<BYTE> value(2 + count * NOTELINK_SIZE, 0);
  qxp::putU16(value.data(), 0, (WORD)count);
  for (int i = 0; i < count; ++i) qxp::putU32(value.data(), 2 + i * NOTELINK_SIZE, 0x1000u + (DWORD)i);
  // An ASSERT in a void helper leaves only the helper. The calling test goes on, with the failure
  // recorded.
  ASSERT_EQ(NOERROR, NSFItemAppend(n, 0, name, (WORD)strlen(name), TYPE_NOTELINK_LIST, value.data(),
                                   (DWORD)value.size()));
}

// The fixture adds a second note, the source, in the same database as the target note. A test
// stores records there with sourceBody, runs append, and compares shape with an expected string: P
// is a paragraph break, D and R are a definition and a reference with their id, and quotes hold
// text. Several tests call TearDown and SetUp themselves to start again with an empty target.
class ChunkAppendTest : public qxconstructtest::GeneratorFixture {
 protected:
  // The base runs first because the source note is created in the database it opens.
  void SetUp() override {
    GeneratorFixture::SetUp();
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &source));
  }
  // The source is closed before the base lets go of the database it belongs to.
  void TearDown() override {
    if (source != NULLHANDLE) NSFNoteClose(source);
    GeneratorFixture::TearDown();
  }
  /* The source note's item "Source" and the session pointing at it. */
  void sourceBody(const RecordBuilder& b) {
    // An empty builder stores no item but still points the session at the source. A test that
    // needs an item of zero length adds it itself.
    if (!b.bytes().empty()) ASSERT_EQ(NOERROR, b.appendToNote(source, "Source"));
    _internal_SESS* s = session->internal;
    s->append_db = db;
    s->append_note = source;
    snprintf(s->append_item_name, sizeof s->append_item_name, "Source");
  }
  // The base is the highest id to keep clear of when paragraph ids are shifted; it goes straight
  // to AppendChunk, while the action and number2 travel in the process record.
  STATUS append(DWORD action, WORD base, LONG number2 = 0) {
    process->action = action;
    process->number2 = number2;
    return AppendChunk(process.get(), base);
  }
  // Reads the records being written, not the item's loaded records, so a body loaded by targetBody
  // never shows up in the string.
  std::string shape() { return qxrecords::shapeOf(item->internal->records_being_written); }
  // The left margin is what makes two definitions equal or different in these tests, as the first
  // line follows it and the id is not part of the look.
  static qxcdkit::Pab pab(WORD id, WORD left = 1440) {
    qxcdkit::Pab p;
    p.id = id;
    p.leftMargin = p.firstLineLeft = left;
    return p;
  }
  /* Stores the target's Body and loads it as the item's records. */
  void targetBody(const RecordBuilder& b) {
    // The body has to be in the note before it is read back, since the load takes the records from
    // the stored item.
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
    *RTItemLoadedRecords(item) = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  }
  NOTEHANDLE source = NULLHANDLE;
};

// Whether a break is added depends on both the action and the first record. The same definition
// gets a P from the chunk action and none from the item action.
TEST_F(ChunkAppendTest, LeadingParagraphBreakByFirstRecordAndSource) {
  struct Case {
    const char* name;
    DWORD action;
    bool opensWithBreak;
    bool opensWithDefinition;
    const char* expected;
  } cases[] = {
      {"definition, other chunk gets one break", QX_OP_APPEND_RTCHUNK, false, true, "P D1 R1 'x'"},
      {"definition, session item gets none", QX_OP_APPEND_RTITEM, false, true, "D1 R1 'x'"},
      {"break, no extra one", QX_OP_APPEND_RTCHUNK, true, false, "P R1 'x'"},
      {"text, no break", QX_OP_APPEND_RTCHUNK, false, false, "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each case tears down first. The framework's own
    // TearDown then matches the last SetUp.
    TearDown();
    SetUp();
    RecordBuilder b;
    if (c.opensWithBreak) b.paragraph();
    if (c.opensWithDefinition) b.pabDefinition(pab(1)).pabReference(1);
    // No definition of id 1 exists in this case. The expected shape has none added either, because
    // the break and not the reference opens the source.
    if (c.opensWithBreak) b.pabReference(1);
    b.text("x");
    sourceBody(b);
    OmbryRTItem other(session.get());
    ASSERT_EQ(NOERROR, other.ConnectBackend(source, "Source", 0));
    OmbryRTChunk otherChunk(session.get(), &other);
    process->other_chunk = &otherChunk;
    // With zero as the first record the whole source is expected, as records are numbered from 1
    // when a range is set.
    session->internal->target_first_record = 0;
    EXPECT_EQ(NOERROR, append(c.action, 0));
    EXPECT_EQ(c.expected, shape());
    // The chunk is a local of this pass, so the pointer is taken out before the object is
    // destroyed and the next pass tears down the fixture.
    process->other_chunk = nullptr;
  }
}

TEST_F(ChunkAppendTest, EmptySourceAppendsNothing) {
  // The item is added by hand with no bytes, because sourceBody stores nothing for an empty
  // builder.
  ASSERT_EQ(NOERROR, NSFItemAppend(source, 0, "Source", 6, TYPE_COMPOSITE, nullptr, 0));
  sourceBody(RecordBuilder());
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 20));
  EXPECT_EQ("", shape());
}

TEST_F(ChunkAppendTest, BaseZeroKeepsIdsAndBaseNShiftsNewIdsByNPlusOne) {
  RecordBuilder b;
  b.pabDefinition(pab(3, 2000)).pabReference(3).text("a");
  sourceBody(b);
  // Base zero means no shift at all, not a shift by one: id 3 stays 3.
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  EXPECT_EQ("D3 R3 'a'", shape());
  // Without the restart the second append would add its records behind those of the first.
  TearDown();
  SetUp();
  sourceBody(b);
  // The new id is the old one plus the base plus one: 3 + 40 + 1 = 44, in the definition and in
  // its reference alike.
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 40));
  EXPECT_EQ("D44 R44 'a'", shape());
}

TEST_F(ChunkAppendTest, DefinitionEqualToOneOfTheTargetTakesItsId) {
  RecordBuilder t;
  t.pabDefinition(pab(7, 2000)).pabReference(7).text("target");
  targetBody(t);
  RecordBuilder b;
  // Definition 2 has the left margin 2000 of the target's definition 7, so it and its reference
  // become 7. Definition 3 has no equal and is shifted to 3 + 10 + 1 = 14.
  b.pabDefinition(pab(2, 2000)).pabReference(2).text("a").paragraph().pabDefinition(pab(3, 3000)).pabReference(3);
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 10));
  EXPECT_EQ("D7 R7 'a' P D14 R14", shape());
}

TEST_F(ChunkAppendTest, ManyDefinitionsEachGetAShiftedId) {
  // Far more than a table of 100 pairs: every one still moves above the
  // target's ids, so none takes another paragraph's look.
  RecordBuilder b;
  // Margins run from 101 to 250, so no two definitions are equal and none can share an id. Ids 1
  // to 150 become 202 to 351, all above the base of 200.
  for (WORD id = 1; id <= 150; ++id) b.pabDefinition(pab(id, (WORD)(100 + id))).pabReference(id).text("t");
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 200));
  for (record_storage* r : all(SIG_CDPABDEFINITION)) EXPECT_GT(qxp::getU16(r->data, CDPABDEFINITION_PABID), 200);
  for (record_storage* r : all(SIG_CDPABREFERENCE)) EXPECT_GT(qxp::getU16(r->data, CDPABREFERENCE_PABID), 200);
  EXPECT_EQ(nullptr, process->map_PABID_from) << "the pairs go with the append";
}

TEST_F(ChunkAppendTest, ReferenceToADefinitionBeforeTheRangeGetsACopyFirst) {
  RecordBuilder b;
  b.pabDefinition(pab(1, 2000)).pabReference(1).text("a").paragraph().pabReference(1).text("b");
  sourceBody(b);
  OmbryRTItem other(session.get());
  ASSERT_EQ(NOERROR, other.ConnectBackend(source, "Source", 0));
  OmbryRTChunk otherChunk(session.get(), &other);
  process->other_chunk = &otherChunk;
  // Counted from 1, the source is definition 1, reference 2, 'a' 3, break 4, reference 5 and 'b'
  // 6. The range 5 to 6 therefore leaves out the definition that its reference needs.
  session->internal->target_first_record = 5;  // the second reference
  session->internal->target_last_record = 6;
  // The copied definition and the reference both get 1 + 30 + 1 = 32. The leading break comes from
  // the chunk action, though the range opens with a reference.
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTCHUNK, 30));
  EXPECT_EQ("P D32 R32 'b'", shape());
  process->other_chunk = nullptr;
}

TEST_F(ChunkAppendTest, SourceOpeningWithAReferenceGetsTheScratchDefinition) {
  RecordBuilder b;
  b.pabReference(4).text("x");
  sourceBody(b);
  // The scratch definition takes the id of the reference it precedes. That id stays 4 in spite of
  // the base of 9, so the two still match.
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 9));
  EXPECT_EQ("D4 R4 'x'", shape());
  EXPECT_EQ(1440, qxp::getU16(first(SIG_CDPABDEFINITION)->data, CDPABDEFINITION_LEFTMARGIN));
}

TEST_F(ChunkAppendTest, FacesFollowTheMergedTableAndBuiltInFacesNever) {
  RecordBuilder targetFonts, sourceFonts;
  // Both tables use face 5 for different fonts, so copying the number unchanged would turn Courier
  // text into Arial.
  targetFonts.fontTable({{5, 0, "Arial"}});
  sourceFonts.fontTable({{5, 0, "Courier"}});
  ASSERT_EQ(NOERROR, targetFonts.appendToNote(note, "$Fonts"));
  ASSERT_EQ(NOERROR, sourceFonts.appendToNote(source, "$Fonts"));
  qxcdkit::Font courier, builtin;
  courier.face = 5;
  // Face 3 appears in neither table, so it has nothing to be translated through and must come out
  // unchanged.
  builtin.face = 3;
  RecordBuilder b;
  b.text("c", courier).text("b", builtin);
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  std::vector<BYTE> faces;
  // The face is the first byte of the font id; the other bytes are left out of the comparison.
  for (record_storage* r : all(SIG_CDTEXT)) faces.push_back((BYTE)r->data[CDTEXT_FONTID]);
  ASSERT_EQ(2u, faces.size());
  EXPECT_GT(faces[0], 5) << "Courier took a new face in the target";
  EXPECT_EQ(3, faces[1]);
  EXPECT_EQ(0, session->internal->font_merge_count) << "the translation is emptied after the append";
}

TEST_F(ChunkAppendTest, TranslationTableIsEmptyAfterAFailedAppend) {
  RecordBuilder targetFonts, sourceFonts;
  // The clash on face 5 gives the append a translation to keep, so a count of zero afterwards
  // shows that the failing exit empties the table too.
  targetFonts.fontTable({{5, 0, "Arial"}});
  sourceFonts.fontTable({{5, 0, "Courier"}});
  ASSERT_EQ(NOERROR, targetFonts.appendToNote(note, "$Fonts"));
  ASSERT_EQ(NOERROR, sourceFonts.appendToNote(source, "$Fonts"));
  linkTable(source, "$Links", 1);
  RecordBuilder b;
  b.text("x").link2(9);  // beyond the table: the append fails
  sourceBody(b);
  EXPECT_NE(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  EXPECT_EQ(0, session->internal->font_merge_count);
}


TEST_F(ChunkAppendTest, DoclinkOfADocumentResolvesThroughLinks) {
  linkTable(source, "$Links", 2);
  RecordBuilder b;
  // Link indexes count from zero, so 1 picks the second of the two entries, the one starting with
  // 0x1001.
  b.link2(1, "shown");
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  record_storage* link = first(SIG_CDLINKEXPORT2);
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(0x1001u, qxp::getU32(link->data, CDLINKEXPORT2_NOTELINK));
  // The text follows the fixed part without relying on a closing zero, so exactly five characters
  // are compared.
  EXPECT_EQ("shown", std::string(link->data + CDLINKEXPORT2_TEXT, 5));
  EXPECT_EQ(nullptr, first(SIG_CDLINK2));
}

TEST_F(ChunkAppendTest, DoclinkBeyondTheTableEndsTheAppendWith257) {
  linkTable(source, "$Links", 1);
  RecordBuilder b;
  // With one entry in the table only index 0 exists, so index 4 has nothing to resolve to.
  b.link2(4);
  sourceBody(b);
  EXPECT_EQ(ERR_GENERAL, append(QX_OP_APPEND_RTITEM, 0));
}

TEST_F(ChunkAppendTest, RecordsReadPastTheirLengthAreRefused) {
  linkTable(source, "$Links", 1);
  // Only the session is set up here. The records below go directly to AppendChunk_OneCDRecord,
  // because they are malformed and need exact lengths.
  sourceBody(RecordBuilder());
  process->action = QX_OP_APPEND_RTITEM;
  // The append helper is not used in this test, so the action and the source note that the record
  // step works with are set by hand.
  process->append_note = source;
  // A CDLINK2 of its header only: no link index to read.
  char link[4] = {};
  qxp::putU16(link, CD_SIGNATURE, SIG_CDLINK2);
  // The length in the header agrees with the buffer, so the refusal must come from the missing
  // link index and not from a wrong length.
  qxp::putU16(link, CD_WORD_LENGTH, 4);
  EXPECT_EQ(ERR_GENERAL, AppendChunk_OneCDRecord(link, SIG_CDLINK2, sizeof link, process.get()));
  // An OLE placeholder whose name would run past it.
  char ole[CDOLEBEGIN_SIZE + 4] = {};
  qxp::putU16(ole, CD_SIGNATURE, SIG_CDOLEBEGIN);
  qxp::putU16(ole, CD_WORD_LENGTH, sizeof ole);
  // Four bytes follow the fixed part while the name claims 400, so a reader that believed the
  // field would run far past the buffer.
  qxp::putU16(ole, CDOLEBEGIN_ATTACHNAMELENGTH, 400);
  EXPECT_EQ(ERR_GENERAL, AppendChunk_OneCDRecord(ole, SIG_CDOLEBEGIN, sizeof ole, process.get()));
  // A note-link resource whose link index lies past its end.
  char resource[CDRESOURCE_SIZE] = {};
  qxp::putU16(resource, CD_SIGNATURE, SIG_CDRESOURCE);
  qxp::putU16(resource, CD_WORD_LENGTH, sizeof resource);
  qxp::putU16(resource, CDRESOURCE_TYPE, CDRESOURCE_TYPE_NOTELINK);
  // The record is nothing but its fixed part. A server hint of 30 puts whatever follows the hint
  // outside it.
  qxp::putU16(resource, CDRESOURCE_SERVERHINT, 30);
  EXPECT_EQ(ERR_GENERAL, AppendChunk_OneCDRecord(resource, SIG_CDRESOURCE, sizeof resource, process.get()));
}

TEST_F(ChunkAppendTest, FormBodyDoclinkResolvesThroughFormLinksAndTheFormIsClosed) {
  const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Memo", "");
  ASSERT_NE(0u, id);
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &form));
  // Index 1 is beyond the single $Links entry and within the two of $FormLinks. The result 0x1001
  // can therefore come only from $FormLinks, although both tables number their entries alike.
  linkTable(form, "$Links", 1);
  linkTable(form, "$FormLinks", 2);
  RecordBuilder b;
  b.link2(1).text("f");
  ASSERT_EQ(NOERROR, b.appendToNote(form, "$Body"));
  // The form is saved and closed first, since the append finds it by name in the database and
  // opens its own handle.
  ASSERT_EQ(NOERROR, NSFNoteUpdate(form, 0));
  NSFNoteClose(form);
  char name[] = "Memo";
  process->text1 = name;
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_FORM_BODY, 0));
  record_storage* link = first(SIG_CDLINKEXPORT2);
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(0x1001u, qxp::getU32(link->data, CDLINKEXPORT2_NOTELINK)) << "the second $FormLinks entry";
}

TEST_F(ChunkAppendTest, FieldFromAnotherNoteReappearsAsOneGroup) {
  RecordBuilder b;
  // The builder's raw call adds the four-byte header itself, so the body passed in is
  // CDEXTFIELD_SIZE less 4.
  b.begin(SIG_CDFIELD).raw(SIG_CDEXTFIELD, std::vector<BYTE>(CDEXTFIELD_SIZE - 4, 0)).field("Amount");
  b.idName("amountId").embeddedControl(0).end(SIG_CDFIELD);
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  // One of each record means that the group was rebuilt once from its parts, and that the parts
  // were not also copied as they came by.
  EXPECT_EQ(1u, all(SIG_CDFIELD).size());
  EXPECT_EQ(1u, all(SIG_CDIDNAME).size());
  EXPECT_EQ(1u, all(SIG_CDEMBEDDEDCTL).size()) << "the control is written once";
  EXPECT_EQ(1u, all(SIG_CDBEGIN).size());
  EXPECT_EQ(1u, all(SIG_CDEND).size());
  // The parts of a group are kept in these blocks until it is complete. A handle still set here
  // would be a block that the append did not give back.
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) EXPECT_EQ(NULLHANDLE, chunk->internal->work_handles[i]);
}

TEST_F(ChunkAppendTest, BlocksOfAGroupWithoutItsFieldDoNotFeedTheNext) {
  RecordBuilder b;
  b.begin(SIG_CDFIELD).embeddedControl(2).end(SIG_CDFIELD);  // a group without its CDFIELD
  // The second group has no control of its own, so a control in the output could only be left over
  // from the first.
  b.begin(SIG_CDFIELD).field("Plain").end(SIG_CDFIELD);
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  EXPECT_TRUE(all(SIG_CDEMBEDDEDCTL).empty()) << "the first group's control went with its CDEND";
  EXPECT_EQ(1u, all(SIG_CDFIELD).size());
}

TEST_F(ChunkAppendTest, ParagraphInACellTakesTheCellsMargins) {
  // Both nonzero flag values are expected to move the left margin by the same 480, and zero by
  // nothing.
  for (WORD flags : {0, 0x0400, 0x1000}) {
    SCOPED_TRACE(flags);
    TearDown();
    SetUp();
    // A table open at the writer, in its first cell.
    RecordBuilder open;
    // No table end is written, so the writer still stands in the first cell when the append
    // starts.
    open.tableBegin(100).tableCell(0, 0, 400, 3000);
    // The records pass through a stored item so that they come back in the loaded form that the
    // writer's copy call takes.
    ASSERT_EQ(NOERROR, open.appendToNote(note, "Scratch"));
    OmbryRTItem scratch(session.get());
    ASSERT_EQ(NOERROR, scratch.ConnectBackend(note, "Scratch", 0));
    bodycontext_info* records = StoreItemsAndRecords(&scratch, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    ASSERT_NE(nullptr, records);
    for (record_storage* r = GetNextCDRecord(records, nullptr); r != nullptr; r = GetNextCDRecord(records, r))
      ASSERT_EQ(NOERROR, CopyCDUpdated(r->data, r->signature, r->length, &process->output));
    // The contents are released first and then the block that held them; the second call alone
    // would lose what the block points to.
    CleanupBodyContext(session.get(), records);
    OmbryDeallocatePtr(session.get(), records);
    const cdoutput_info& out = process->output;
    // The limits are read from the writer before the append, at the level of the innermost open
    // table. Left is the cell's left plus the table's left, and right is the cell's right less the
    // table's left.
    const WORD left = (WORD)(out.cell_left[out.level] + out.table_left[out.level] + (flags != 0 ? 480 : 0));
    const WORD right = (WORD)(out.cell_right[out.level] - out.table_left[out.level]);

    qxcdkit::Pab p = pab(1, 0);
    p.flags = flags;
    // Left 0 and right 9000 would show up below if the definition were copied without being
    // fitted.
    p.rightMargin = 9000;
    RecordBuilder b;
    b.pabDefinition(p).pabReference(1).text("in cell");
    sourceBody(b);
    EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
    // The last definition is the one just appended, whatever the writer wrote before it.
    record_storage* def = all(SIG_CDPABDEFINITION).back();
    EXPECT_EQ(left, qxp::getU16(def->data, CDPABDEFINITION_LEFTMARGIN));
    EXPECT_EQ(left, qxp::getU16(def->data, CDPABDEFINITION_FIRSTLINELEFT));
    EXPECT_EQ(right, qxp::getU16(def->data, CDPABDEFINITION_RIGHTMARGIN));
  }
}

TEST_F(ChunkAppendTest, WrapTextOnAnInlineImageSetsTheWrapFlag) {
  struct Case {
    const char* properties;
    BYTE wrap;
  } cases[] = {{"WrapText=Wrap ImageWidth=40", 0x02}, {"WrapText=None", 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    TearDown();
    SetUp();
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "logo.gif", "i");
    ASSERT_NE(0u, id);
    NOTEHANDLE resource = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &resource));
    RecordBuilder b;
    b.image(1, 10, 10, std::vector<BYTE>(20, 1));
    ASSERT_EQ(NOERROR, b.appendToNote(resource, "$ImageData"));
    // The image resource must be saved before the append, which looks it up by the name in text1.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(resource, 0));
    NSFNoteClose(resource);
    char name[] = "logo.gif";
    process->text1 = name;
    process->properties = c.properties;
    ASSERT_EQ(NOERROR, append(QX_OP_RESOURCE, 0));
    record_storage* graphic = first(SIG_CDGRAPHIC);
    ASSERT_NE(nullptr, graphic);
    // Only bit 0x02 is compared, so other flags of the graphic cannot decide the result.
    EXPECT_EQ(c.wrap, qxp::getU8(graphic->data, CDGRAPHIC_FLAGS) & 0x02);
    EXPECT_EQ(1, qxp::getU8(graphic->data, CDGRAPHIC_VERSION));
  }
}

TEST_F(ChunkAppendTest, MissingDesignElementFailsAndLeavesNothingOpen) {
  char name[] = "NoSuchForm";
  process->text1 = name;
  // The lookup fails before there is a source, so nothing may be written and no font translation
  // may be left behind.
  EXPECT_NE(NOERROR, append(QX_OP_APPEND_FORM_BODY, 0));
  EXPECT_EQ("", shape());
  EXPECT_EQ(0, session->internal->font_merge_count);
}

TEST_F(ChunkAppendTest, OwnItemIsReadFromItsLoadedRecordsAndLeftInPlace) {
  RecordBuilder t;
  t.pabDefinition(pab(1)).pabReference(1).text("mine");
  targetBody(t);
  // The pointer and the shape are kept from before the append. Comparing both shows that the
  // loaded records were neither replaced nor changed by being read as a source.
  bodycontext_info* before = *RTItemLoadedRecords(item);
  const std::string shapeBefore = qxrecords::shapeOf(before);
  _internal_SESS* s = session->internal;
  s->append_db = item->database;
  s->append_note = item->note;
  // The name is given in capitals while the item was stored as "Body", so the item has to be
  // recognised as its own without regard to case.
  snprintf(s->append_item_name, sizeof s->append_item_name, "BODY");
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  EXPECT_EQ(before, *RTItemLoadedRecords(item));
  EXPECT_EQ(shapeBefore, qxrecords::shapeOf(before));
  EXPECT_EQ("D1 R1 'mine'", shape());
}

TEST_F(ChunkAppendTest, SectionTargetEndsWithScratchDefinitionAndReference) {
  RecordBuilder b;
  b.text("x");
  sourceBody(b);
  // The same text without this target type ends at 'x', as in the plain text case of the first
  // test. The closing definition and reference come from the type.
  chunk->target_type = 4;
  process->pab_seen = 1;
  // Text alone brings no paragraph, so the current one is set by hand. Its id 1 is the one the
  // closing pair carries.
  qxp::putU16(process->pabreference_template, CDPABREFERENCE_PABID, 1);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  EXPECT_EQ("'x' D1 R1", shape());
}

TEST_F(ChunkAppendTest, AttachmentIsCopiedUnderItsNameThroughAGeneratedTemporaryFile) {
  // The payload lies beside the temporary directory and not in it, so that the count at the end
  // sees only files made by the append.
  const std::string path = tempDir + "/../payload.txt";
  FILE* f = fopen(path.c_str(), "wb");
  fputs("payload", f);
  fclose(f);
  // On disk only a generated name is used, whatever the record names.
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(source, "$FILE", 5, path.c_str(), "Report.txt", 0));
  RecordBuilder b;
  // The record's name differs from the stored "Report.txt" in case. The attachment must still be
  // found, and the copy takes the record's spelling. The name ends with a zero byte, which is part
  // of the data.
  std::string data = "REPORT.TXT";
  data.push_back('\0');
  b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, data).text("file").hotspotEnd();
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  BLOCKID itemId{};
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &itemId, nullptr, nullptr, nullptr));
  char stored[MAXPATH + 1] = {};
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, itemId, nullptr, stored, sizeof stored));
  EXPECT_STREQ("REPORT.TXT", stored) << "the record's name";
  // Names starting with a dot are skipped, which leaves out the directory's own entries "." and
  // "..".
  int files = 0;
  if (DIR* d = opendir(tempDir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++files;
    closedir(d);
  }
  EXPECT_EQ(0, files) << "the temporary copy is removed";
  remove(path.c_str());
}

TEST_F(ChunkAppendTest, OLEObjectNameIsComparedAtEqualLength) {
  const std::string path = tempDir + "/../ole.bin";
  FILE* f = fopen(path.c_str(), "wb");
  fputs("ole", f);
  fclose(f);
  const BYTE classId[16] = {};
  ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(source, path.c_str(), "Obj10", "ten", "Source", classId, 1, 0));
  // The object has been taken into the note by now, so the file is no longer needed.
  remove(path.c_str());
  // The placeholder names "Obj1": the object "Obj10" is not it.
  std::vector<BYTE> placeholder(CDOLEBEGIN_SIZE - 4 + 4, 0);
  // The body handed to raw lacks the four-byte header, so each field lies 4 lower than its offset
  // in the full record.
  qxp::putU16(placeholder.data(), CDOLEBEGIN_ATTACHNAMELENGTH - 4, 4);
  memcpy(placeholder.data() + CDOLEBEGIN_SIZE - 4, "Obj1", 4);
  RecordBuilder b;
  b.raw(SIG_CDOLEBEGIN, placeholder);
  sourceBody(b);
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_RTITEM, 0));
  // Comparing only the four characters of "Obj1" would match the start of "Obj10" and copy the
  // object. A missing match is not a failure, so the append still succeeds.
  EXPECT_FALSE(NSFItemIsPresent(note, "$OLEOBJINFO", 11));
}


TEST_F(ChunkAppendTest, FontIdPositionsByRecordType) {
  char record[64] = {};
  // The value sits at offset 20, where a field keeps its font id. A text record keeps it at 4, and
  // a paragraph break has none, so it answers zero even from a filled buffer.
  qxp::putU32(record, 20, 0x0A000105);
  EXPECT_EQ(0x0A000105u, RecordWithFontID(SIG_CDFIELD, record));
  UpdateRecordWithFontID(SIG_CDTEXT, record, 0x0B000206);
  EXPECT_EQ(0x0B000206u, qxp::getU32(record, 4));
  EXPECT_EQ(0u, RecordWithFontID(SIG_CDPARAGRAPH, record));
}

TEST_F(ChunkAppendTest, UnknownActionDoesNothingAndMissingChunkIs1028) {
  EXPECT_EQ(NOERROR, append(QX_OP_APPEND_TEXT, 0));
  process->chunk = nullptr;
  EXPECT_EQ(ERR_NOT_FOUND, append(QX_OP_APPEND_RTITEM, 0));
  // The chunk is put back before the fixture is torn down.
  process->chunk = chunk;
}

TEST_F(ChunkAppendTest, RenderedNoteShowsEachFieldsValueAndKeywordControls) {
  for (WORD flags : {(WORD)0, (WORD)0x8000}) {
    SCOPED_TRACE(flags);
    TearDown();
    SetUp();
    const NOTEID id = qxtest::saveDesignNote(db, NOTE_CLASS_FORM, "Order", "");
    ASSERT_NE(0u, id);
    NOTEHANDLE form = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &form));
    RecordBuilder b;
    b.text("Colour: ").begin(SIG_CDFIELD).field("Colour").end(SIG_CDFIELD);
    ASSERT_EQ(NOERROR, b.appendToNote(form, "$Body"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(form, 0));
    NSFNoteClose(form);
    // The value is in the source note and the layout in the form, so "green" can reach the output
    // only if the two are brought together by field name.
    ASSERT_EQ(NOERROR, NSFItemSetText(source, "Colour", "green", MAXWORD));
    _internal_SESS* s = session->internal;
    s->append_db = db;
    s->append_note = source;
    snprintf(s->append_form_name, sizeof s->append_form_name, "Order");
    if (flags != 0) {
      // Patch the stored field's flags to radio buttons.
      NOTEHANDLE f = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &f));
      // The old body is removed first; otherwise the new records would be added as a further item
      // of the same name.
      NSFItemDelete(f, "$Body", 5);
      RecordBuilder r;
      r.text("Colour: ").begin(SIG_CDFIELD);
      std::vector<BYTE> fieldBytes;
      {
        // The field is built alone so that CDFIELD_FLAGS counts from the start of the bytes.
        // Within the whole body the offset would have to include the records before it.
        RecordBuilder one;
        one.field("Colour");
        fieldBytes = one.bytes();
      }
      // Flags word of the canonical CDFIELD (same offset on disk).
      qxp::putU16(fieldBytes.data(), CDFIELD_FLAGS, flags);
      r.bytesAsIs(fieldBytes).end(SIG_CDFIELD);
      ASSERT_EQ(NOERROR, r.appendToNote(f, "$Body"));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(f, 0));
      NSFNoteClose(f);
    }
    EXPECT_EQ(NOERROR, append(QX_RENDERED_NOTE_APPEND, 0));
    std::vector<std::string> texts;
    // Text starts behind the fixed part and fills the rest of the record, so its length is the
    // record's length less CDTEXT_SIZE.
    for (record_storage* r : all(SIG_CDTEXT)) texts.emplace_back(r->data + CDTEXT_SIZE, r->length - CDTEXT_SIZE);
    // A radio field without choices is a control that shows the value as
    // text too.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "green"), texts.end()) << "the note's value of the field";
    // The hotspot end serves as the sign of a keyword control: it must appear for the radio field
    // and must not for the plain one.
    EXPECT_EQ(flags != 0, !all(SIG_CDV4HOTSPOTEND).empty());
  }
}

}  // namespace

}  // namespace records_chunk_append_test
