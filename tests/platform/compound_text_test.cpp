/*
 * Tests of the compound-text stand-in: a document rendered through a form
 * (fields in place, rich-text fields as their records, wrapped fields),
 * the stored form, splitting of large results, failures on request and
 * the life of a context.
 */
#include "platform/standin/compound_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "platform/nsf_fixture.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/handles.h"
#include "platform/standin/osmem.h"

namespace platform_compound_text_test {

using qxtest::NsfTest;

namespace {

/* One record of an item: its name and key fields. */
struct Shown {
  // Taken from cdRecordName, so a signature outside the conversion table still gives a name to
  // compare.
  std::string name;
  // The description made by describeRecord. Tests look in it for text="..." and take what stands
  // before that as the font.
  std::string fields;
};

// Sets up three notes with fixed parts: document_ supplies the items, form_ the layout in its
// $Body item, and target_ receives the result in Body. TearDown also checks that the test left no
// compound-text context open.
class CompoundTextTest : public NsfTest {
 protected:
  void SetUp() override {
    NsfTest::SetUp();
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &document_));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &form_));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &target_));
    // The count is taken before the test body runs, so TearDown compares with what was open then
    // and does not rely on zero.
    liveContexts_ = qxp::liveHandleCount(qxp::HandleKind::CompoundText);
  }
  void TearDown() override {
    EXPECT_EQ(liveContexts_, qxp::liveHandleCount(qxp::HandleKind::CompoundText)) << "a context was left open";
    NSFNoteClose(document_);
    NSFNoteClose(form_);
    NSFNoteClose(target_);
    NsfTest::TearDown();
  }

  /* Every item value of the name (type word dropped), one vector each. */
  std::vector<std::vector<BYTE>> values(NOTEHANDLE note, const char* name) {
    std::vector<std::vector<BYTE>> out;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS st = NSFItemInfo(note, name, (WORD)strlen(name), &item, &type, &value, &length);
    while (st == NOERROR) {
      EXPECT_EQ(TYPE_COMPOSITE, type);
      // The value lies in a memory pool that has an address only while locked. Its bytes are
      // therefore copied out before the unlock below.
      const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
      // The length includes the two-byte type word, so the copy starts at 2 but still ends at p +
      // length. A value of 2 bytes gives an empty vector.
      out.emplace_back(p + 2, p + length);
      OSUnlockObject(value.pool);
      // The call reads the current item and writes the next one, so the two are kept apart and
      // swapped afterwards. Any status other than NOERROR ends the loop, which is how the last
      // item is noticed.
      BLOCKID next{};
      st = NSFItemInfoNext(note, item, name, (WORD)strlen(name), &next, &type, &value, &length);
      item = next;
    }
    return out;
  }

  // Joins the records of all items of the name into one list, in item order. Each item is parsed
  // from its own start, so a record cut in two by a split would count as damage. Damage fails the
  // test and returns the records read so far.
  std::vector<Shown> records(NOTEHANDLE note, const char* name) {
    std::vector<Shown> out;
    for (const auto& v : values(note, name)) {
      size_t at = 0;
      while (at < v.size()) {
        WORD sig;
        DWORD length;
        BYTE kind;
        if (!qxp::cdReadCanonicalHeader(v.data() + at, (DWORD)(v.size() - at), &sig, &length, &kind)) {
          ADD_FAILURE() << "damaged record at " << at;
          return out;
        }
        out.push_back({qxp::cdRecordName(sig), qxcdkit::describeRecord(v.data() + at, length)});
        // Steps over the pad byte that follows a record of odd length.
        at += length + (length & 1);
      }
    }
    return out;
  }

  // Runs the whole life of a context: create, add the rendered document, close into target_. The
  // first failing status is returned, so a test can tell which of the calls refused.
  STATUS render(NOTEHANDLE form) {
    DHANDLE ctx = NULLHANDLE;
    STATUS st = CompoundTextCreate(target_, "Body", &ctx);
    if (st != NOERROR) return st;
    st = CompoundTextAddRenderedNote(ctx, document_, form, 0);
    if (st == NOERROR) st = CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0);
    // A failed add or close must not leave the context behind, or the count in TearDown would be
    // off. The status of the discard is dropped in favour of the first error.
    if (st != NOERROR) CompoundTextDiscard(ctx);
    return st;
  }

  NOTEHANDLE document_ = NULLHANDLE;
  NOTEHANDLE form_ = NULLHANDLE;
  NOTEHANDLE target_ = NULLHANDLE;
  size_t liveContexts_ = 0;
};

TEST_F(CompoundTextTest, FieldsOfTheFormShowTheDocumentsItems) {
  // Given to the field Name only; the text that takes the field's place has to carry it.
  qxcdkit::Font bold{1, 1, 0, 12};
  qxcdkit::RecordBuilder formBody;
  // Covers the ways a field can turn out: Name becomes a text run, Missing has no item and leaves
  // nothing, Tags loses the begin and end records around it, and Body is replaced by the
  // document's own records.
  formBody.paragraph()
      .text("Name: ")
      .field("Name", TYPE_TEXT, bold)
      .paragraph()
      .field("Missing")
      .begin(SIG_CDFIELD)
      .field("Tags", TYPE_TEXT)
      .end(SIG_CDFIELD)
      .paragraph()
      .field("Body", TYPE_COMPOSITE);
  ASSERT_EQ(NOERROR, formBody.appendToNote(form_, "$Body"));
  ASSERT_EQ(NOERROR, NSFItemSetText(document_, "Name", "Ann", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(document_, "Tags", "red", 3, TRUE));
  ASSERT_EQ(NOERROR, NSFItemAppendTextList(document_, "Tags", "blue", 4, TRUE));
  qxcdkit::RecordBuilder docBody;
  docBody.paragraph().text("inner rich text");
  ASSERT_EQ(NOERROR, docBody.appendToNote(document_, "Body"));
  // An item already in the target, to show that the result takes its place and is not added beside
  // it.
  ASSERT_EQ(NOERROR, qxcdkit::RecordBuilder().paragraph().text("old").appendToNote(target_, "Body"));

  ASSERT_EQ(NOERROR, render(form_));

  std::vector<Shown> got = records(target_, "Body");
  std::vector<std::string> names;
  for (const Shown& s : got) names.push_back(s.name);
  // In order: the first paragraph with its label and Ann, the second with only the tags, then the
  // third paragraph followed by the two records of the document's Body.
  EXPECT_EQ((std::vector<std::string>{"CDPARAGRAPH", "CDTEXT", "CDTEXT", "CDPARAGRAPH", "CDTEXT", "CDPARAGRAPH",
                                      "CDPARAGRAPH", "CDTEXT"}),
            names);
  // The checks below index up to 7, so a wrong count has to end the test here.
  ASSERT_EQ(8u, got.size());
  EXPECT_NE(std::string::npos, got[2].fields.find("text=\"Ann\"")) << got[2].fields;
  // A run made with the same font gives the expected font description, so the test need not spell
  // out its format. Only the part before the text is compared, because the texts differ.
  qxcdkit::RecordBuilder expectFont;
  expectFont.text("x", bold);
  EXPECT_EQ(got[2].fields.substr(0, got[2].fields.find(" text=")),
            qxcdkit::describeRecord(expectFont.bytes().data(), (DWORD)expectFont.bytes().size())
                .substr(0, got[2].fields.find(" text=")));
  EXPECT_NE(std::string::npos, got[4].fields.find("text=\"red, blue\"")) << got[4].fields;
  EXPECT_NE(std::string::npos, got[7].fields.find("text=\"inner rich text\"")) << got[7].fields;
  EXPECT_EQ(1u, values(target_, "Body").size());  // the old item was replaced
}

TEST_F(CompoundTextTest, WithoutAFormTheDocumentsStoredFormIsRendered) {
  ASSERT_EQ(NOERROR, qxcdkit::RecordBuilder().paragraph().field("Name").appendToNote(document_, "$Body"));
  ASSERT_EQ(NOERROR, NSFItemSetText(document_, "Name", "Bo", MAXWORD));
  // With no form given, the layout comes from the $Body item of the document itself, so one note
  // is both layout and data.
  ASSERT_EQ(NOERROR, render(NULLHANDLE));
  std::vector<Shown> got = records(target_, "Body");
  ASSERT_EQ(2u, got.size());
  EXPECT_NE(std::string::npos, got[1].fields.find("text=\"Bo\""));
}

TEST_F(CompoundTextTest, LargeResultsAreSplitBetweenRecords) {
  qxcdkit::RecordBuilder body;
  const std::string run(1000, 'x');
  // Each round adds a 2-byte paragraph and a text record of 8 + 1000 bytes. That is 1010 bytes a
  // round and 121200 in all, too much for two items of at most 49022 bytes.
  for (int i = 0; i < 120; ++i) body.paragraph().text(run);
  ASSERT_EQ(NOERROR, body.appendToNote(form_, "$Body"));
  ASSERT_EQ(NOERROR, render(form_));
  std::vector<std::vector<BYTE>> items = values(target_, "Body");
  ASSERT_EQ(3u, items.size());
  size_t total = 0;
  for (const auto& v : items) {
    // values() has dropped the type word, so its 2 bytes are added back before the stored size is
    // held against the limit.
    EXPECT_LE(v.size() + 2, 49022u);
    total += v.size();
  }
  // Equal totals show that the split neither loses nor repeats bytes. The 240 records below show
  // that it does not cut one in two.
  EXPECT_EQ(body.bytes().size(), total);
  EXPECT_EQ(240u, records(target_, "Body").size());
}

TEST_F(CompoundTextTest, FailuresAndMisuse) {
  ASSERT_EQ(NOERROR, qxcdkit::RecordBuilder().paragraph().appendToNote(form_, "$Body"));
  DHANDLE ctx = NULLHANDLE;
  EXPECT_EQ(ERR_BAD_ARGUMENT, CompoundTextCreate(target_, "", &ctx));
  EXPECT_EQ(ERR_BAD_HANDLE, CompoundTextCreate(NULLHANDLE, "Body", &ctx));
  // Neither refused create has written to the handle.
  EXPECT_EQ(NULLHANDLE, ctx);

  // Each call fails once on request and does nothing else.
  qxp::failNextCompoundText(qxp::CompoundTextCall::Create, 4321);
  EXPECT_EQ(4321, render(form_));
  qxp::failNextCompoundText(qxp::CompoundTextCall::AddRenderedNote, 4322);
  EXPECT_EQ(4322, render(form_));
  qxp::failNextCompoundText(qxp::CompoundTextCall::Close, 4323);
  EXPECT_EQ(4323, render(form_));
  // The forced failure of close came after content had been added, and still nothing reached the
  // target.
  EXPECT_FALSE(NSFItemIsPresent(target_, "Body", 4));
  EXPECT_EQ(NOERROR, render(form_));
  EXPECT_TRUE(NSFItemIsPresent(target_, "Body", 4));

  // A form without a body; the file and buffer forms of close.
  NOTEHANDLE empty = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &empty));
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, render(empty));
  NSFNoteClose(empty);
  ASSERT_EQ(NOERROR, CompoundTextCreate(target_, "Body", &ctx));
  DWORD size = 0;
  // A size pointer asks for another form of close. The refusal leaves the context alive, which is
  // why the discard below succeeds.
  EXPECT_EQ(ERR_NOT_SUPPORTED, CompoundTextClose(ctx, nullptr, &size, nullptr, 0));
  EXPECT_EQ(NOERROR, CompoundTextDiscard(ctx));
  // From here on ctx is a stale handle and not a null one, and each of the calls has to refuse it.
  EXPECT_EQ(ERR_BAD_HANDLE, CompoundTextDiscard(ctx));
  EXPECT_EQ(ERR_BAD_HANDLE, CompoundTextAddRenderedNote(ctx, document_, form_, 0));
  EXPECT_EQ(ERR_BAD_HANDLE, CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0));
}

TEST_F(CompoundTextTest, ADamagedFormGivesAStatusAndKeepsTheContext) {
  qxcdkit::RecordBuilder body;
  body.paragraph().bytesAsIs({0x85, 0xFF, 0x40, 0x00, 0x01});  // a text record longer than the value
  ASSERT_EQ(NOERROR, body.appendToNote(form_, "$Body"));
  DHANDLE ctx = NULLHANDLE;
  ASSERT_EQ(NOERROR, CompoundTextCreate(target_, "Body", &ctx));
  EXPECT_EQ(ERR_CD_STRUCTURE, CompoundTextAddRenderedNote(ctx, document_, form_, 0));
  // The failed add has not used up the context, so it can still be closed in the normal way.
  EXPECT_EQ(NOERROR, CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0));
  std::vector<std::vector<BYTE>> items = values(target_, "Body");
  ASSERT_EQ(1u, items.size());
  // The sound paragraph in front of the damaged record is missing as well: a failed add
  // contributes nothing. Close still writes the item, with nothing after its type word.
  EXPECT_TRUE(items[0].empty());
}

}  // namespace

TEST_F(CompoundTextTest, TextRunsAndParagraphsJoinRenderedDocuments) {
  ASSERT_EQ(NOERROR, qxcdkit::RecordBuilder().paragraph().text("doc").appendToNote(form_, "$Body"));
  // The two middle bytes stay 0, which gives 0x0A000001 and corresponds to Font{1, 0, 0, 10} in
  // the comparison at the end.
  const DWORD marker = 1u | (10u << 24);  // face 1, size 10
  DHANDLE ctx = NULLHANDLE;
  ASSERT_EQ(NOERROR, CompoundTextCreate(target_, "Body", &ctx));
  const std::string head = "[<a name='x'>\r\n</a>]";
  // The delimiter "\r\n" splits the text in two, and each piece gets a paragraph of its own.
  ASSERT_EQ(NOERROR, CompoundTextAddTextExt(ctx, 0xFFFFFFFFu, marker, head.data(), (DWORD)head.size(), "\r\n", 0, 0));
  ASSERT_EQ(NOERROR, CompoundTextAddRenderedNote(ctx, document_, form_, 0));
  const std::string tail = "[</div>]";
  // Starts a new paragraph before its text, unlike the large text added next, which goes on in the
  // same one.
  ASSERT_EQ(NOERROR, CompoundTextAddParagraphExt(ctx, 0xFFFFFFFFu, marker, tail.data(), (DWORD)tail.size(), 0));
  // 70000 characters and the 8 fixed bytes do not fit the 16-bit length of a text record, so this
  // becomes two runs.
  const std::string big(70000, 'y');
  ASSERT_EQ(NOERROR, CompoundTextAddTextExt(ctx, 0xFFFFFFFFu, marker, big.data(), (DWORD)big.size(), nullptr, 0, 0));
  // Refused calls change nothing.
  EXPECT_EQ(ERR_NOT_SUPPORTED, CompoundTextAddTextExt(ctx, 3, marker, "z", 1, "\r\n", 0, 0));
  EXPECT_EQ(ERR_BAD_ARGUMENT, CompoundTextAddParagraphExt(ctx, 0xFFFFFFFFu, marker, nullptr, 4, 0));
  // The AddText failure also applies to the paragraph call, so one switch covers both ways of
  // adding text.
  qxp::failNextCompoundText(qxp::CompoundTextCall::AddText, ERR_MEMORY);
  EXPECT_EQ(ERR_MEMORY, CompoundTextAddParagraphExt(ctx, 0xFFFFFFFFu, marker, "z", 1, 0));
  ASSERT_EQ(NOERROR, CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(ERR_BAD_HANDLE, CompoundTextAddTextExt(ctx, 0xFFFFFFFFu, marker, "z", 1, nullptr, 0, 0));

  std::vector<Shown> got = records(target_, "Body");
  std::vector<std::string> names;
  for (const Shown& s : got) names.push_back(s.name);
  // Two paragraphs come from the split head, one from the form and one from the tail. The last two
  // text records are the large text, with no paragraph before them.
  EXPECT_EQ((std::vector<std::string>{"CDPARAGRAPH", "CDTEXT", "CDPARAGRAPH", "CDTEXT", "CDPARAGRAPH", "CDTEXT",
                                      "CDPARAGRAPH", "CDTEXT", "CDTEXT", "CDTEXT"}),
            names);
  ASSERT_EQ(10u, got.size());
  EXPECT_NE(std::string::npos, got[1].fields.find("text=\"[<a name='x'>\"")) << got[1].fields;
  EXPECT_NE(std::string::npos, got[3].fields.find("text=\"</a>]\"")) << got[3].fields;
  EXPECT_NE(std::string::npos, got[5].fields.find("text=\"doc\"")) << got[5].fields;
  EXPECT_NE(std::string::npos, got[7].fields.find("text=\"[</div>]\"")) << got[7].fields;
  qxcdkit::RecordBuilder expectFont;
  expectFont.text("x", qxcdkit::Font{1, 0, 0, 10});
  const std::string expected =
      qxcdkit::describeRecord(expectFont.bytes().data(), (DWORD)expectFont.bytes().size());
  EXPECT_EQ(expected.substr(0, expected.find(" text=")), got[7].fields.substr(0, got[7].fields.find(" text=")));
}

}  // namespace platform_compound_text_test
