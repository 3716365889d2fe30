/*
 * Tests of the edits at a target's edges that the chunk methods do not
 * reach directly: paragraph restyling and its set-aside definitions, the
 * hide-when formula, pass-through HTML, the repair after a removal, and the
 * appends and imports.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "support/test_env.h"

namespace records_boundary_edits_test {

namespace {

using qxrecords::shapeOf;
using qxrecords::WalkFixture;

class BoundaryEditsTest : public WalkFixture {
 protected:
  void TearDown() override {
    if (process_ != nullptr) {
      ClearSetAsidePABDefinitions(session.get());
      CleanupBodyItems(&process_->output, 0);
      bodycontext_info** written = RTItemRecordsBeingWritten(item);
      if (*written != nullptr) {
        CleanupBodyContext(session.get(), *written);
        OmbryDeallocatePtr(session.get(), *written);
        *written = nullptr;
      }
    }
    process_.reset();
    WalkFixture::TearDown();
  }

  void storePlain() {
    NSFItemDelete(note, "Body", 4);
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    pab.id = 3;
    b.paragraph().pabDefinition(pab).pabReference(3).text("one").paragraph().text("two");
    store(b);
  }
  std::string shape() {
    releaseLoaded();
    bodycontext_info* context = load();
    return context != nullptr ? shapeOf(context) : "(none)";
  }

  /* A working record of a modifying walk of the code on the chunk, with the
   * stored body loaded; nothing is walked. */
  chunkprocess_info* working(WORD code, OmbryRTChunk* c) {
    process_ = std::make_unique<chunkprocess_info>();
    EXPECT_EQ(NOERROR, StartChunkProcess(process_.get(), session.get(), item, code));
    process_->chunk = c;
    process_->modifies = 1;
    bodycontext_info** loaded = RTItemLoadedRecords(item);
    if (*loaded == nullptr) *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    return process_.get();
  }
  std::string written() { return shapeOf(*RTItemRecordsBeingWritten(item)); }
  /* Hands one host-form record to the writer. */
  void write(const std::vector<BYTE>& record, WORD signature) {
    ASSERT_EQ(NOERROR, CopyCDUpdated(reinterpret_cast<const char*>(record.data()), signature, (DWORD)record.size(),
                                     &process_->output));
  }
  static std::vector<BYTE> hostRecord(WORD signature, size_t size) {
    std::vector<BYTE> r(size, 0);
    qxp::putU16(r.data(), CD_SIGNATURE, signature);
    if ((signature & 0xFF00) == 0xFF00) {
      qxp::putU16(r.data(), CD_WORD_LENGTH, (WORD)size);
    } else {
      r[CD_BYTE_LENGTH] = (BYTE)size;
    }
    return r;
  }
  STATUS start(std::vector<BYTE>& record, WORD signature) {
    return ProcessStartChunk(reinterpret_cast<char*>(record.data()), signature, (DWORD)record.size(), process_.get());
  }

  std::unique_ptr<chunkprocess_info> process_;
};

TEST_F(BoundaryEditsTest, AStyleChangeOnEverythingWritesNothing) {
  storePlain();
  const std::string before = shape();
  OmbryRTChunk* c = chunk("Everything");
  ASSERT_NE(nullptr, c);
  // The record half of the change is not built: the walk shows the edges'.
  EXPECT_EQ(NOERROR, WalkChunk(c, note, "Body", QX_OP_CHANGE_PARAGRAPH, 0, 0, 0, 0, const_cast<char*>("LEFTMARGIN=2"),
                               nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(before, shape());
}

TEST_F(BoundaryEditsTest, ARestyledDefinitionIsSetAsideAndItsSuccessorTakesAFreshId) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_CHANGE_PARAGRAPH, chunk("Text 1"));
  ASSERT_EQ(NOERROR, item->ParseParagraphString("LEFTMARGIN=2", nullptr, reinterpret_cast<char*>(p->paragraph_new),
                                                reinterpret_cast<char*>(p->paragraph_match), &p->flags_add,
                                                &p->flags_remove, &p->flags2_add, &p->flags2_remove, &p->flags3_add,
                                                &p->flags3_remove, p->list_wanted, p->list_unwanted,
                                                &p->shift_left_offset, &p->shift_right_offset,
                                                &p->shift_left_percent, &p->shift_right_percent, p->was_set));
  p->output.pab_counter = 7;
  p->last_pab_id = 10;
  for (int i = 0; i < 5; ++i) SetAsidePABDefinition(session.get(), (const char*)p->output.scratch_pabdef, 84, 0);
  auto run = hostRecord(SIG_CDTEXT, CDTEXT_SIZE);
  EXPECT_EQ(NOERROR, start(run, SIG_CDTEXT));
  // The old definition (taking the writer's last id) waits for the
  // references that still name it; the new one is the walk's last plus the
  // count plus 2.
  EXPECT_EQ(6u, session->internal->saved_record_count);
  EXPECT_EQ(7, qxp::getU16((const BYTE*)session->internal->saved_records[5], CDPABDEFINITION_PABID));
  EXPECT_EQ(17, p->restyled_pab_id);
  EXPECT_EQ("D17 R17", written());
  EXPECT_EQ(2880, qxp::getU16(p->output.scratch_pabdef, CDPABDEFINITION_LEFTMARGIN));
  EXPECT_EQ(1, item->Modified);
}

TEST_F(BoundaryEditsTest, TheThousandAndFirstRestyledDefinitionKeepsItsIdAndSaysSo) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_CHANGE_PARAGRAPH, chunk("Text 1"));
  p->output.pab_counter = 7;
  p->last_pab_id = 10;
  for (int i = 0; i < QX_SAVED_RECORDS_MAX; ++i)
    ASSERT_EQ(NOERROR, SetAsidePABDefinition(session.get(), (const char*)p->output.scratch_pabdef, 84, 0));
  session->message1[0] = '\0';
  auto run = hostRecord(SIG_CDTEXT, CDTEXT_SIZE);
  EXPECT_EQ(NOERROR, start(run, SIG_CDTEXT));
  EXPECT_STREQ("TARVO: Unable to save additional obsoleted PAB definitions.", session->message1);
  EXPECT_EQ(0, p->restyled_pab_id);
  EXPECT_EQ("D7 R7", written());
}

TEST_F(BoundaryEditsTest, RemovingTheFormulaOfADefinitionClearsHideIfInPlaceAndWritesNothing) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_HIDE_FORMULA_WRITE, chunk("Text 1"));
  session->scratch_text_length = 0;
  auto definition = hostRecord(SIG_CDPABDEFINITION, CDPABDEFINITION_SIZE);
  qxp::putU16(definition.data(), CDPABDEFINITION_FLAGS, 0x0900);
  EXPECT_EQ(NOERROR, start(definition, SIG_CDPABDEFINITION));
  EXPECT_EQ(0x0100, qxp::getU16(definition.data(), CDPABDEFINITION_FLAGS));
  EXPECT_EQ("", written());
  EXPECT_EQ(0u, p->last_pab_id);
}

TEST_F(BoundaryEditsTest, AFormulaHidesTheParagraphAndReplacesTheBreakWrittenBeforeATable) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_HIDE_FORMULA_WRITE, chunk("Table 1"));
  memcpy(session->scratch_text, "form", 4);
  session->scratch_text_length = 4;
  p->last_pab_id = 5;
  write(hostRecord(SIG_CDTEXT, CDTEXT_SIZE + 2), SIG_CDTEXT);
  write(hostRecord(SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE), SIG_CDPARAGRAPH);
  auto table = hostRecord(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE);
  EXPECT_EQ(NOERROR, start(table, SIG_CDTABLEBEGIN));
  EXPECT_EQ("'||' D7 H7 R7 ''", written());
  EXPECT_EQ(SIG_CDTEXT, cdoutput_previous_signature);
  EXPECT_EQ(7, p->hide_pab_id);
  EXPECT_EQ(1u, p->hide_record);
  EXPECT_EQ(6, p->last_pab_id);
  EXPECT_NE(0, qxp::getU16(p->output.scratch_pabdef, CDPABDEFINITION_FLAGS) & 0x0800);
  session->scratch_text_length = 0;
}

TEST_F(BoundaryEditsTest, BeforeAHotspotTheEmptyRunAndReferenceWrittenLastGiveWay) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_HIDE_FORMULA_WRITE, chunk("Hotspot 1"));
  session->scratch_text_length = 0;
  write(hostRecord(SIG_CDTEXT, CDTEXT_SIZE + 2), SIG_CDTEXT);
  write(hostRecord(SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE), SIG_CDPABREFERENCE);
  write(hostRecord(SIG_CDTEXT, CDTEXT_SIZE), SIG_CDTEXT);
  ASSERT_EQ(QX_TEXT_STATE_EMPTY, p->output.text_state);
  auto hotspot = hostRecord(SIG_CDV4HOTSPOTBEGIN, 16);
  EXPECT_EQ(NOERROR, start(hotspot, SIG_CDV4HOTSPOTBEGIN));
  // Without a formula no CDPABHIDE; the hidden paragraph takes their place.
  EXPECT_EQ("'||' D4 R4 ''", written());
}

TEST_F(BoundaryEditsTest, ACellColumnBeyondTheWritersSlotsCountsAsNoneRecorded) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_HIDE_FORMULA_WRITE, chunk("Text 1"));
  session->scratch_text_length = 0;
  cdoutput_info& out = p->output;
  qxp::putU16(out.scratch_pabdef, CDPABDEFINITION_LEFTMARGIN, 1000);
  // Level 1 holds a table; the slot past column 63 would be level 2's
  // column 6, and column 2 has a recorded definition.
  out.level = 1;
  out.in_table[1] = 1;
  BYTE* beyond = WritableColumnSlot(&out, 2, 6);
  qxp::putU16(beyond, CD_SIGNATURE, SIG_CDPABDEFINITION);
  qxp::putU16(beyond, CD_WORD_LENGTH, CDPABDEFINITION_SIZE);
  qxp::putU16(beyond, CDPABDEFINITION_LEFTMARGIN, 3000);
  BYTE* recorded = WritableColumnSlot(&out, 1, 2);
  memcpy(recorded, beyond, QX_PABDEF_HOST_SIZE);
  qxp::putU16(recorded, CDPABDEFINITION_LEFTMARGIN, 2000);

  const struct {
    BYTE column;
    WORD left;
  } cases[] = {{70, 1000}, {64, 1000}, {2, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    auto cell = hostRecord(SIG_CDTABLECELL, CDTABLECELL_SIZE);
    cell[CDTABLECELL_COLUMN] = c.column;
    out.column[1] = 0;
    EXPECT_EQ(NOERROR, start(cell, SIG_CDTABLECELL));
    EXPECT_EQ(c.column, out.column[1]);
    qxp::putU16(out.scratch_pabdef, CD_SIGNATURE, SIG_CDPABDEFINITION);
    // A cell start records the position only; the definition is replaced
    // at the first other record of the cell.
    auto run = hostRecord(SIG_CDTEXT, CDTEXT_SIZE + 2);
    EXPECT_EQ(NOERROR, start(run, SIG_CDTEXT));
    EXPECT_EQ(c.left, qxp::getU16(out.scratch_pabdef, CDPABDEFINITION_LEFTMARGIN));
    qxp::putU16(out.scratch_pabdef, CDPABDEFINITION_LEFTMARGIN, 1000);
  }
}

TEST_F(BoundaryEditsTest, PassThroughHtmlIsSwitchedAroundTheTargetOnlyWhereItChanges) {
  storePlain();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  const std::string before = shape();
  // Off for a target that is not pass-through HTML: nothing at either edge.
  // The record half of the switch is not built: the walk shows the edges'.
  EXPECT_EQ(NOERROR, WalkChunk(c, note, "Body", QX_OP_PASSTHRU_WRITE, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(before, shape());
  EXPECT_EQ(NOERROR, WalkChunk(c, note, "Body", QX_OP_PASSTHRU_WRITE, 1, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ("P D3 R3 HB 'one' HE P 'two'", shape());
}

TEST_F(BoundaryEditsTest, AfterARemovedHotspotNoReferenceAfterARemovedSectionABreakAndAReference) {
  NSFItemDelete(note, "Body", 4);
  qxcdkit::RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0).text("link").hotspotEnd(SIG_CDHOTSPOTEND);
  b.paragraph().raw(SIG_CDBAR, std::vector<BYTE>(8, 0)).text("title").hotspotEnd(SIG_CDHOTSPOTEND);
  store(b);
  chunkprocess_info* p = working(QX_OP_REMOVE, chunk("Text 1"));
  std::vector<record_storage*> n = nodes(*RTItemLoadedRecords(item));
  ASSERT_EQ(8u, n.size());
  for (size_t at : {3, 7}) {
    p->current_record = n[at];
    EXPECT_EQ(NOERROR, ProcessStopChunk(n[at]->data, n[at]->signature, n[at]->length, p));
  }
  EXPECT_EQ("P R1", written());
  // A table begin or file hotspot: a reference, then a break.
  auto table = hostRecord(SIG_CDTABLEBEGIN, CDTABLEBEGIN_SIZE);
  EXPECT_EQ(NOERROR, ProcessStopChunk(reinterpret_cast<char*>(table.data()), SIG_CDTABLEBEGIN,
                                      (DWORD)table.size(), p));
  // The second reference in a row names the same paragraph, in the first.
  EXPECT_EQ("P R1 P", written());
}

TEST_F(BoundaryEditsTest, AnImportOfAMissingImageFailsHonestly) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  // An image file is imported by the graphics import: a missing one is 259.
  EXPECT_EQ(ERR_NOEXIST, c->AlterRichText(QX_OP_APPEND_IMPORT, 0, 0, 0, 0, const_cast<char*>("logo.png"), nullptr,
                                          nullptr, nullptr));
  EXPECT_EQ(before, storedBody());
  // An HTML source of no known kind imports nothing.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_APPEND_HTML, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(BoundaryEditsTest, AppendsFromSourcesThatAreNotThereChangeNothing) {
  storePlain();
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Text 1");
  ASSERT_NE(nullptr, c);
  // No other chunk: 1028.
  EXPECT_EQ(ERR_NOT_FOUND, c->AlterRichText(QX_OP_APPEND_RTCHUNK, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, storedBody());
  // No design element of the name: the lookup's failure.
  for (WORD code : {QX_OP_APPEND_SUBFORM, QX_OP_APPEND_FORM_BODY, QX_OP_APPEND_PAGE_BODY}) {
    SCOPED_TRACE(code);
    EXPECT_NE(NOERROR, c->AlterRichText(code, 0, 0, 0, 0, const_cast<char*>("logo.png"), nullptr, nullptr, nullptr));
    EXPECT_EQ(before, storedBody());
  }
}

TEST_F(BoundaryEditsTest, ASortReplayAppendsTheNextKeptRowAtEachTargetRow) {
  storePlain();
  chunkprocess_info* p = working(QX_OP_SORT_REPLAY, chunk("Text 1"));
  sortitem_info rows[2] = {};
  rows[0].first_record = 4;
  rows[0].last_record = 5;
  rows[1].first_record = 6;
  rows[1].last_record = 7;
  p->sort_rows = rows;
  p->sort_row_count = 2;
  auto run = hostRecord(SIG_CDTEXT, CDTEXT_SIZE);
  EXPECT_EQ(NOERROR, start(run, SIG_CDTEXT));
  EXPECT_EQ(4u, p->append_first_record);
  EXPECT_EQ(5u, p->append_last_record);
  EXPECT_EQ(NOERROR, start(run, SIG_CDTEXT));
  EXPECT_EQ(6u, p->append_first_record);
  // No row left: the target row keeps nothing in its place.
  EXPECT_EQ(NOERROR, start(run, SIG_CDTEXT));
  EXPECT_EQ(2, p->replay_index);
  p->sort_rows = nullptr;
  p->sort_row_count = 0;
}

}  // namespace

}  // namespace records_boundary_edits_test
