/*
 * Tests of what a chunk does with its definition and its item: zooming in
 * and out, sub-chunks, the navigation moves and their probes, the MIME
 * funnel, and the event-raising calls of the renderer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace chunk_chunk_operations_test {

namespace {

using qxrecords::WalkFixture;

class ChunkOperationsTest : public WalkFixture {
 protected:
  // Stores two paragraphs of text and no table. Table definitions still parse, but probes for one
  // find nothing, which the navigation tests rely on.
  void SetUp() override {
    WalkFixture::SetUp();
    qxcdkit::RecordBuilder b;
    b.paragraph().text("Dear Bob").paragraph().text("Regards");
    store(b);
    walks = 0;
    // Installed after the body is stored, so the count starts at 0 and covers only the walks a
    // test causes.
    ControlBreak = countWalks;
  }
  // Static because ControlBreak takes a plain function, which cannot reach a fixture object. SetUp
  // therefore has to reset it.
  static inline int walks = 0;
  static WORD countWalks() {
    ++walks;
    return 0;
  }
};

TEST_F(ChunkOperationsTest, DefineChunkKeepsTheNormalisedText) {
  OmbryRTChunk* c = chunk("table 1");
  ASSERT_NE(nullptr, c);
  EXPECT_STREQ("Table 1", c->definition_text);
  EXPECT_EQ(1, c->target_type);
  // The simple flag is set for this single plain level. The row range below clears it.
  EXPECT_EQ(1u, c->internal->simple);
  OmbryRTChunk* rows = chunk("table 1;row 2-3");
  ASSERT_NE(nullptr, rows);
  EXPECT_STREQ("Table 1; Row 2-3", rows->definition_text);
  EXPECT_EQ(0u, rows->internal->simple);
  // A Row level needs a plain Table before it, so Inside Table refuses the definition as a whole
  // and no chunk is made.
  EXPECT_EQ(nullptr, chunk("inside table 1;row 2-3"));
}

TEST_F(ChunkOperationsTest, ZoomInAppendsLevelsAndZoomOutRestoresTheOuterDefinition) {
  OmbryRTChunk* c = chunk("Table 1");
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(1, c->ZoomIn("Row 2"));
  EXPECT_STREQ("Table 1; Row 2", c->definition_text);
  EXPECT_EQ(5, c->target_type);
  // A second zoom adds to the first one, but the saved definition stays the outermost. The one
  // ZoomOut below therefore drops both levels and returns to Table 1.
  ASSERT_EQ(1, c->ZoomIn("Column 3"));
  EXPECT_STREQ("Table 1; Row 2; Column 3", c->definition_text);
  EXPECT_EQ(6, c->target_type);
  c->ZoomOut();
  EXPECT_STREQ("Table 1", c->definition_text);
  EXPECT_EQ(1, c->target_type);
  // An empty saved definition means the chunk is not zoomed, and next being null shows that the
  // added levels are gone.
  EXPECT_EQ(nullptr, c->saved_definition);
  EXPECT_EQ(nullptr, GetChunkDefFromChunk(c)->next);

  // A sub-definition that does not parse changes nothing.
  EXPECT_EQ(0, c->ZoomIn("Wibble 3"));
  EXPECT_STREQ("Table 1", c->definition_text);
  EXPECT_EQ(nullptr, c->saved_definition);
  // ZoomOut on a chunk that is not zoomed has nothing to restore and leaves the definition as it
  // is.
  c->ZoomOut();
  EXPECT_STREQ("Table 1", c->definition_text);
  // A Row level needs a plain Table before it.
  OmbryRTChunk* inside = chunk("Inside Table 1");
  EXPECT_EQ(0, inside->ZoomIn("Row 2"));
}

/* ZoomOut re-parses the kept text: it gives back the same chunk for every
 * definition, never a wider one. */
TEST_F(ChunkOperationsTest, ZoomOutRestoresChunksWhoseTextsNeedCare) {
  // Texts that could parse differently the second time: a keyword of two words run together, a
  // double quote inside the match text, both kinds of quote between bars, and a font clause before
  // the number.
  const char* cases[] = {"HorizontalRule 2", "Text 'say \"hi\"' 1", "Text |a'b\"c| 2", "Text Font 'Bold' 3"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    OmbryRTChunk* c = chunk(text);
    ASSERT_NE(nullptr, c);
    // Copied as a string, because ZoomIn and ZoomOut change the text that definition_text refers
    // to.
    const std::string outer = c->definition_text;
    const WORD type = c->target_type;
    ASSERT_EQ(1, c->ZoomIn("Text 2"));
    c->ZoomOut();
    EXPECT_EQ(outer, c->definition_text);
    EXPECT_EQ(type, c->target_type);
    EXPECT_NE(nullptr, GetChunkDefFromChunk(c));
  }
}

TEST_F(ChunkOperationsTest, DefineSubChunkCopiesTheLevelsWithTheirMatchTexts) {
  OmbryRTChunk* c = chunk("Text Starts 'Dear' 1");
  ASSERT_NE(nullptr, c);
  OmbryRTChunk* sub = c->DefineSubChunk("Text 1");
  ASSERT_NE(nullptr, sub);
  // The session's list holds the link member inside the chunk and puts the newest chunk first, so
  // the head is the address of sub's next.
  EXPECT_EQ(&sub->next, session->rtchunk_list);
  EXPECT_EQ(item, sub->item);
  // The definition is written out from its parsed form, which is why the single quotes around Dear
  // come back as double quotes.
  EXPECT_STREQ("Text Starts \"Dear\" 1; Text 1", sub->definition_text);
  chunkdef_info* copied = GetChunkDefFromChunk(sub);
  ASSERT_NE(nullptr, copied);
  EXPECT_NE(GetChunkDefFromChunk(c), copied);
  ASSERT_NE(nullptr, copied->match_text);
  EXPECT_NE(GetChunkDefFromChunk(c)->match_text, copied->match_text);  // its own copy
  EXPECT_STREQ("Dear", copied->match_text);
  EXPECT_EQ(CHUNK_MATCH_STARTS, copied->match_kind);
  // Deleting the sub-chunk must leave the outer match text readable. If both shared one copy, the
  // check below would read freed memory.
  delete sub;
  EXPECT_STREQ("Dear", GetChunkDefFromChunk(c)->match_text);

  OmbryRTChunk* table = chunk("Table 1");
  OmbryRTChunk* row = table->DefineSubChunk("Row 2");
  ASSERT_NE(nullptr, row);
  // A single row in a plain table counts as simple, unlike the range Row 2-3 tested above.
  EXPECT_EQ(1u, row->internal->simple);
  EXPECT_EQ(5, row->target_type);
  delete row;

  // The head is saved to show that a refused sub-definition leaves no half-made chunk in the
  // session's list.
  ombry_live_link<OmbryRTChunk>* head = session->rtchunk_list;
  EXPECT_EQ(nullptr, c->DefineSubChunk("Row 2"));
  EXPECT_EQ(head, session->rtchunk_list);
}

TEST_F(ChunkOperationsTest, NavigationMovesTheInnermostNumbers) {
  OmbryRTChunk* rows = chunk("Table 1; Row 2-3");
  ASSERT_NE(nullptr, rows);
  // The return is 0 because the body has no such table, but the definition has moved all the same.
  // Both ends of the range move by one: 2-3 becomes 3-4, and the previous target brings it back.
  EXPECT_EQ(0, rows->GetNextTarget(0));
  EXPECT_STREQ("Table 1; Row 3-4", rows->definition_text);
  EXPECT_EQ(1, walks);  // one probe
  EXPECT_EQ(0, rows->GetPreviousTarget(0));
  EXPECT_STREQ("Table 1; Row 2-3", rows->definition_text);

  OmbryRTChunk* single = chunk("Table 1");
  EXPECT_EQ(0, single->GetNextTarget(0));
  EXPECT_STREQ("Table 2", single->definition_text);  // a single number stays single
  EXPECT_EQ(0, single->GetPreviousTarget(0));
  // The second step back goes from Table 1 to Table 0. Here too the definition moves although
  // nothing is found.
  EXPECT_EQ(0, single->GetPreviousTarget(0));
  EXPECT_STREQ("Table 0", single->definition_text);

  // Without a table: the search ends at 0.
  OmbryRTChunk* last = chunk("Table 1");
  EXPECT_EQ(0, last->GetLastTarget(0));
  EXPECT_STREQ("Table 0", last->definition_text);

  // '*' has no numbers to move: no probe.
  walks = 0;
  OmbryRTChunk* all = chunk("Text *");
  EXPECT_EQ(0, all->GetNextTarget(0));
  EXPECT_EQ(0, all->GetPreviousTarget(0));
  EXPECT_EQ(0, all->GetLastTarget(0));
  EXPECT_STREQ("Text *", all->definition_text);
  EXPECT_EQ(0, walks);
}

TEST_F(ChunkOperationsTest, ExistsProbesOnceAndLeavesNoStatus) {
  OmbryRTChunk* c = chunk("Table 3");
  // The marker 7 stands for a hit from an earlier walk. If Exists did not clear it, the absent
  // table would be reported as found.
  session->internal->target_first_record = 7;  // a stale answer is cleared first
  EXPECT_EQ(0, c->Exists());
  // Not finding the target is an ordinary answer, so it must not remain as an error in the chunk's
  // status.
  EXPECT_EQ(0, c->status);
  EXPECT_EQ(1, walks);
}

TEST_F(ChunkOperationsTest, AlterMIMEWalksNothingAndSavesWithAutoSave) {
  OmbryRTChunk* c = chunk("Everything");
  // 99 is a marker. AlterMIME clears it although it walks no records.
  c->status = 99;
  EXPECT_EQ(NOERROR, c->AlterMIME(QX_OP_LINK_MATCHING, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, c->status);
  EXPECT_EQ(0, walks);
  EXPECT_EQ(0, updates);
  // The same call as before, now with AutoSave on: updates goes from 0 to 1, so saving depends on
  // the setting and not on a change to the text.
  item->AutoSave = 1;
  EXPECT_EQ(NOERROR, c->AlterMIME(QX_OP_LINK_MATCHING, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, updates);
}

TEST_F(ChunkOperationsTest, TheFunnelRestoresTheSimpleFlagAfterAOneShotDefinition) {
  OmbryRTChunk* c = chunk("Table 1");
  ASSERT_EQ(1u, c->internal->simple);
  // Row 2-3 is passed for this operation only. It makes the definition non-simple while the call
  // runs, after which the flag, the text and the level list must be back to plain Table 1.
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, "Row 2-3", nullptr));
  EXPECT_EQ(1u, c->internal->simple);
  EXPECT_STREQ("Table 1", c->definition_text);
  EXPECT_EQ(nullptr, GetChunkDefFromChunk(c)->next);
}

/* ---- event raising ---- */

struct LinkCall {
  int calls = 0;
  WORD kind = 0;
  std::string replicaText;
  WORD replicaLength = 0;
  TIMEDATE replica{};
  UNIVERSALNOTEID view{};
  UNIVERSALNOTEID note{};
  std::string text1;
  WORD length1 = 0;
};
// The callback is a plain function and has only this global to report through. The test resets it
// before its first call.
LinkCall lastLink;

// Copies what the pointers refer to, because the texts and identifiers may not last beyond the
// callback.
WORD recordLink(OmbryRTChunk*, WORD kind, const char* replicaText, WORD replicaLength, TIMEDATE* replica,
                UNIVERSALNOTEID* view, UNIVERSALNOTEID* note, const char* text1, WORD length1, const char*, WORD,
                const char*, WORD) {
  ++lastLink.calls;
  lastLink.kind = kind;
  // A null text is stored as an empty string, so the checks cannot tell the two apart.
  lastLink.replicaText = replicaText != nullptr ? replicaText : "";
  lastLink.replicaLength = replicaLength;
  // Read without a null test: the raising call has to pass identifiers even when their texts are
  // missing, as zero values.
  lastLink.replica = *replica;
  lastLink.view = *view;
  lastLink.note = *note;
  lastLink.text1 = text1 != nullptr ? text1 : "";
  lastLink.length1 = length1;
  // 42 differs from the 0 returned when no callback is set, so seeing it shows that the callback's
  // answer is handed back.
  return 42;
}

WORD actOnText(OmbryRTChunk*, const char*, WORD length) { return length; }
int exportNames(OmbryRTChunk*, const char*, const char*, const char*) { return 7; }

TEST_F(ChunkOperationsTest, WithoutCallbacksTheRaiseCallsReturnZero) {
  // This chunk has no definition, so the raise calls are tested without any target.
  OmbryRTChunk c(session.get(), item);
  EXPECT_EQ(0, c.RaiseActOnText("abc", 3));
  EXPECT_EQ(0, c.RaiseQueryExportNames("image", "a.gif", "x"));
  EXPECT_EQ(0, c.RaiseQueryLinkData(nullptr, 0, 3, "x", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, c.RaiseReplaceHTMLScripting("a", "b", "c", "d", "e"));
  c.internal->ActOnText = actOnText;
  c.internal->QueryExportNames = exportNames;
  EXPECT_EQ(3, c.RaiseActOnText("abc", 3));
  EXPECT_EQ(7, c.RaiseQueryExportNames("image", "a.gif", "x"));
}

TEST_F(ChunkOperationsTest, RaiseQueryLinkDataReadsTheIdentifierTexts) {
  OmbryRTChunk c(session.get(), item);
  c.internal->QueryLinkData = recordLink;
  lastLink = {};
  // The first two arguments do not reach the callback in any checked field; the replica text
  // reported is the fourth argument. One identifier text mixes upper and lower case to show that
  // both are read.
  EXPECT_EQ(42, c.RaiseQueryLinkData("ignored", 9, 3, "0123456789ABCDEF", "0123456789abcdef0123456789ABCDEF",
                                     "FEDCBA98765432100123456789abcdef", "hint", nullptr, "anchor"));
  EXPECT_EQ(1, lastLink.calls);
  EXPECT_EQ(3, lastLink.kind);
  // A 16-character replica text without ':' gives a zero id; the text still comes.
  EXPECT_EQ(0u, lastLink.replica.Innards[0]);
  EXPECT_EQ(0u, lastLink.replica.Innards[1]);
  EXPECT_EQ("0123456789ABCDEF", lastLink.replicaText);
  EXPECT_EQ(16, lastLink.replicaLength);
  // The first eight hex digits go to Innards[1] and the next eight to Innards[0]. The same order
  // then repeats for the Note half, using digits 17 to 32.
  EXPECT_EQ(0x01234567u, lastLink.view.File.Innards[1]);
  EXPECT_EQ(0x89ABCDEFu, lastLink.view.File.Innards[0]);
  EXPECT_EQ(0x01234567u, lastLink.view.Note.Innards[1]);
  EXPECT_EQ(0x89ABCDEFu, lastLink.view.Note.Innards[0]);
  EXPECT_EQ(0xFEDCBA98u, lastLink.note.File.Innards[1]);
  EXPECT_EQ("hint", lastLink.text1);
  // No length was passed for hint, so it is counted from the text: 4.
  EXPECT_EQ(4, lastLink.length1);

  // 31 characters: a zero identifier.
  EXPECT_EQ(42, c.RaiseQueryLinkData(nullptr, 0, 1, nullptr, nullptr, "FEDCBA98765432100123456789abcde", nullptr,
                                     nullptr, nullptr));
  // An identifier needs exactly 32 digits. One digit short gives zeros throughout, not a partly
  // filled value.
  EXPECT_EQ(0u, lastLink.note.File.Innards[1]);
  EXPECT_EQ(0u, lastLink.note.Note.Innards[0]);
  EXPECT_EQ(0, lastLink.replicaLength);

  // The long form: '_', a letter, then the two words, cut after 18 characters.
  EXPECT_EQ(42, c.RaiseQueryLinkData(nullptr, 0, 1, "_R0123456789ABCDEF:more", nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
  // The underscore, the letter and 16 digits make 18 characters, so :more is ignored. The first
  // eight digits again go to Innards[1].
  EXPECT_EQ(0x01234567u, lastLink.replica.Innards[1]);
  EXPECT_EQ(0x89ABCDEFu, lastLink.replica.Innards[0]);
}

}  // namespace

}  // namespace chunk_chunk_operations_test
