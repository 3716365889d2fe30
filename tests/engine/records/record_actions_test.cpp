/*
 * Tests of the record step's frame and its own actions: the skip-through
 * test, codes without an action, the code 88 seam, the attachment entry
 * names of code 76 and the records that code 2419 keeps for the renderer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/records/walk_fixture.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"

namespace records_record_actions_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

// Stores small rich text bodies, runs the record step over them and checks what it leaves in the
// body, the session's message buffer and the process frame. The first fixture goes through
// AlterRichText, so its tests see only the results of a whole call. The second sets up a
// chunkprocess_info by hand, loads the records and feeds them in one at a time, so that its tests
// can read the frame afterwards. There begin has to run before walk or node, because it fills the
// frame and the record list that both use, and TearDown gives back what begin loaded.
class RecordActionsTest : public WalkFixture {
 protected:
  /* The entry name that code 76 leaves for an attachment hotspot. */
  std::string entryName(const char* base, const std::string& data, STATUS* status = nullptr) {
    RecordBuilder b;
    b.text("x").hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 4, 0, data).text("icon").hotspotEnd();
    store(b);
    // The chunk is also kept in last, because a refused name shows in the chunk's error field as
    // well as in the status.
    OmbryRTChunk* c = last = chunk("Everything");
    // Emptied first, so that a call that writes no name returns "" and not the name of the
    // previous case.
    session->message1[0] = '\0';
    const STATUS st = c->AlterRichText(QX_OP_ATTACHMENTS_TO_ZIP, 0, 0, 0, 0, const_cast<char*>(base), nullptr,
                                       nullptr, nullptr);
    if (status != nullptr) *status = st;
    return session->message1;
  }
  OmbryRTChunk* last = nullptr;
};

TEST_F(RecordActionsTest, AttachmentEntryNames) {
  using namespace std::string_literals;
  // Each data string is the internal name, a NUL and the original path. The extension of the path
  // is added to the internal name, as in ATT1 and file.DOC giving ATT1.DOC, unless the name
  // already ends in it. The base goes in front with one "/", its own backslashes turned into
  // slashes, and an empty base adds no separator. The s suffix is needed: a plain literal would
  // end at the embedded NUL and lose the path.
  const struct {
    const char* base;
    std::string data;
    const char* entry;
  } cases[] = {
      {"", "ATT1\0C:\\dir\\file.DOC"s, "ATT1.DOC"},
      {"x", "ATT1\0C:\\dir\\file.DOC"s, "x/ATT1.DOC"},
      {"x\\", "ATT1\0C:\\dir\\file.DOC"s, "x/ATT1.DOC"},
      {"a\\b", "ATT1"s, "a/b/ATT1"},
      {"x", "REPORT.doc\0report.DOC"s, "x/REPORT.doc"},
      // Names in the platform's set: an extension equal without regard to
      // case (caf\u00e9 and CAF\u00c9) is not added again, and the "\"
      // trail byte of \u30bd is no separator.
      {"x", "NOTE.caf\x82\0note.CAF\x90"s, "x/NOTE.caf\x82"},
      {"x", "\x10\x83\x5C.txt"s, "x/\x10\x83\x5C.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Deletes until the call fails, so that no Body item of the previous case is left for the walk
    // to find.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    delete item;
    // The fixture's pointer is replaced at once, since the tests and the fixture go on using item
    // after the old object is deleted.
    item = newItem("Body");
    item->IsConnected = 1;
    EXPECT_EQ(c.entry, entryName(c.base, c.data));
  }
}

TEST_F(RecordActionsTest, AnEntryNameThatDoesNotFitIsRefused) {
  // The full entry would be the base, "/" and ATT1.DOC: QX_MESSAGE_BUFFER_SIZE - 3 + 1 + 8
  // characters, 6 more than the buffer's size.
  const std::string base(QX_MESSAGE_BUFFER_SIZE - 3, 'b');
  STATUS status = NOERROR;
  // The length 13 is given because the data holds a NUL: 4 bytes of name, the NUL and 8 bytes of
  // path.
  entryName(base.c_str(), std::string("ATT1\0C:\\f.DOC", 13), &status);
  EXPECT_EQ(ERR_GENERAL, status);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(20017, last->error);
}

TEST_F(RecordActionsTest, AnInternalNameWithoutItsNulIsReadOnlyWithinTheData) {
  // The data length says 4 bytes: the name is what they hold, nothing past.
  EXPECT_EQ("x/ATT1", entryName("x", "ATT1"));
}

TEST_F(RecordActionsTest, CodesWithoutAnActionCopyTheTargetUnchanged) {
  RecordBuilder b;
  b.paragraph().text("one").link2(1).text("two");
  store(b);
  // Taken before the call, so that the comparison covers the whole stored body and not just the
  // records a test would pick out.
  const std::string before = storedBody();
  OmbryRTChunk* c = chunk("Everything");
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_REFRESH_ATTACHMENT_ICON, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, storedBody());
  // A reading code without an action does nothing with the records.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_APPEND_HTML, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
}

/* The record step driven directly, record by record. */
class RecordStepFrameTest : public WalkFixture {
 protected:
  // Brings the frame to the state before the first record: body stored, frame initialised for the
  // code, chunk attached, records loaded. It returns void because the ASSERT_ macros can only be
  // used in such a function.
  void begin(WORD code, const char* definition, const RecordBuilder& body) {
    store(body);
    process = std::make_unique<chunkprocess_info>();
    ASSERT_EQ(NOERROR, InitChunkProcess(process.get(), session.get(), item, code));
    process->chunk = chunk(definition);
    ASSERT_NE(nullptr, process->chunk);
    // Both levels start at the head of the chunk's definition, as no target has been matched yet.
    process->first_level = process->current_level = process->chunk->internal->definition;
    records = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    ASSERT_NE(nullptr, records);
  }
  void TearDown() override {
    // The context's contents are released before the context itself, and both before the base
    // TearDown, because both calls need the session.
    if (records != nullptr) {
      CleanupBodyContext(session.get(), records);
      OmbryDeallocatePtr(session.get(), records);
    }
    // The renderer context is a local of the test body and is already destroyed here, so the chunk
    // must not keep its address while the fixture is taken down.
    if (process != nullptr && process->chunk != nullptr) process->chunk->internal->renderer_context = nullptr;
    WalkFixture::TearDown();
  }
  // Passes the records in stored order and stops at the first status other than NOERROR, which it
  // returns. The current record is set before each step, since the frame's node pointers are later
  // compared with the nodes of this same list.
  STATUS walk() {
    for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = n->next) {
      process->current_record = n;
      STATUS st = Process_OneCDRecord(n->data, n->signature, n->length, process.get());
      if (st != NOERROR) return st;
    }
    return NOERROR;
  }
  // Finds a record by its number, which counts from 1, and gives null when no record has it.
  record_storage* node(DWORD number) {
    for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = n->next)
      if (n->record_number == number) return n;
    return nullptr;
  }
  std::unique_ptr<chunkprocess_info> process;
  // A plain pointer, because it is released through the session in TearDown and not with delete.
  bodycontext_info* records = nullptr;
};

TEST_F(RecordStepFrameTest, TheRendererKeepsTheFirstRecordOfTheFirstTarget) {
  RecordBuilder b;
  // The records are numbered 1 to 5, so the two links that "Doclink *" matches are records 2 and
  // 4.
  b.text("a").link2(1).text("b").link2(2).text("c");
  begin(QX_OP_GENERATE_XML, "Doclink *", b);
  auto context = std::make_unique<xmlproperties_info>();
  std::vector<char> buffer(XML_BUFFER_SIZE);
  context->session = session.get();
  context->buffer = buffer.data();
  context->capacity = XML_BUFFER_SIZE;
  context->markup_mode = XML_MODE_TEXT;
  // Can only be set after begin, which creates the chunk.
  process->chunk->internal->renderer_context = context.get();
  // Each target's stop renders it into the context as plain text.
  EXPECT_EQ(NOERROR, walk());
  // first_record stays at the first link, while the other two pointers have moved on to the second
  // one.
  EXPECT_EQ(node(2), process->first_record);
  EXPECT_EQ(node(4), process->target_first_node);
  EXPECT_EQ(node(4), context->current_record);
}

TEST_F(RecordStepFrameTest, WithoutARendererContextCodeTwentyFourNineteenStoresNothing) {
  RecordBuilder b;
  b.text("a").link2(1).text("b");
  begin(QX_OP_GENERATE_XML, "Doclink *", b);
  EXPECT_EQ(NOERROR, walk());
  // The link is matched here too, but without a context to render into first_record keeps its
  // initial null.
  EXPECT_EQ(nullptr, process->first_record);
}

TEST_F(RecordStepFrameTest, AfterTheOneTargetOfASimpleDefinitionNoTableIsMatched) {
  RecordBuilder b;
  for (WORD t = 1; t <= 3; ++t) {
    b.tableBegin(t).tableCell(0, 0).text("cell" + std::to_string(t)).tableEnd();
  }
  begin(QX_OP_GET_TEXT, "Table 2", b);
  EXPECT_EQ(NOERROR, walk());
  // Matching is switched off once table 2 is done. The counter stops at 2, where a look at the
  // third table would have made it 3.
  EXPECT_EQ(1u, process->matching_off);
  EXPECT_EQ(2u, process->first_level->counter);  // table 3 was never offered
}

TEST_F(RecordStepFrameTest, SignatureLookups) {
  const WORD list[] = {163, 0xFFFB, 207};
  // The count bounds the search: 207 is the third entry, so it is found with a count of 3 and
  // missed with 2. A null list gives 0 whatever the count.
  EXPECT_EQ(1, WORDInArray(list, 3, 207));
  EXPECT_EQ(0, WORDInArray(list, 2, 207));
  EXPECT_EQ(0, WORDInArray(nullptr, 3, 163));
  for (WORD s : {0xFF74, 0xFF7E, 0xFFA9, 0xFFAD}) EXPECT_TRUE(EqualsValidHotspotBegin(s) && EqualsValidHotspotSignature(s));
  for (WORD s : {127, 170, 174}) EXPECT_TRUE(EqualsValidHotspotEnd(s) && EqualsValidHotspotSignature(s));
  EXPECT_FALSE(EqualsValidHotspotSignature(0xFF85));
  EXPECT_EQ(8, target_parameter_table[0].continuation_count);
  // Rows are addressed by position, so a row inserted before this one makes the check fail.
  EXPECT_EQ(211, target_parameter_table[44].continuation[7]);  // PreRTFieldParagraph
}

TEST_F(RecordStepFrameTest, RecordsUpToTheSkipThroughNumberAreDropped) {
  // modified is what the item's flag must read after a record is dropped: a dropped record counts
  // as a change for the first code, but not for the two highlight codes.
  const struct {
    WORD code;
    int modified;
  } cases[] = {{QX_OP_REFRESH_ATTACHMENT_ICON, 1}, {QX_OP_HIGHLIGHT, 0}, {QX_OP_HIGHLIGHT_TEXT, 0}};
  RecordBuilder b;
  b.text("a").text("b").text("c");
  begin(QX_OP_REFRESH_ATTACHMENT_ICON, "Everything", b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh frame for each case, so no state carries over. The chunk and the loaded records are
    // shared.
    chunkprocess_info frame{};
    ASSERT_EQ(NOERROR, InitChunkProcess(&frame, session.get(), item, c.code));
    frame.modifies = 1;
    frame.chunk = process->chunk;
    frame.skip_through = 2;
    // Cleared so that the flag shows only what this case's record did.
    item->Modified = 0;
    // Record 1 is not past the number 2, so it is dropped and the number stays in force. Record 3
    // is past it.
    record_storage* first = node(1);
    frame.current_record = first;
    EXPECT_EQ(NOERROR, ProcessChunkRecord(first->data, first->signature, first->length, &frame));
    EXPECT_EQ(c.modified, (int)item->Modified);
    EXPECT_EQ(2u, frame.skip_through);
    frame.modifies = 0;  // the next record is past the number: it resets it
    record_storage* third = node(3);
    frame.current_record = third;
    EXPECT_EQ(NOERROR, ProcessChunkRecord(third->data, third->signature, third->length, &frame));
    EXPECT_EQ(0u, frame.skip_through);
  }
}

}  // namespace

}  // namespace records_record_actions_test
