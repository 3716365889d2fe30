#include <string>
#include <vector>

#include "engine/session/qxtext.h"
#include "engine/session/record_fixture.h"
#include "html/cleaner/markweave.h"

namespace qxrecords {
namespace cleaner_body_input_test {
namespace {

using qxcdkit::RecordBuilder;

class BodyInputTest : public RecordFixture {
 protected:
  std::string readBody(bodycontext_info* context) {
    int saved = CharEncoding;
    CharEncoding = ENC_LATIN1;
    _instream* s = OpenInputFromBodyContext(context, 7);
    CharEncoding = saved;
    EXPECT_EQ(7, s->argument);
    std::string out;
    for (int c; (c = ReadChar(s)) != -1;) out += (char)c;
    MemFree(s);
    return out;
  }
};

TEST_F(BodyInputTest, ParagraphsBetweenRunsReadAsOneSpace) {
  RecordBuilder b;
  b.text("ab").paragraph().text("cd");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context);
  EXPECT_EQ("ab cd", readBody(context));
  EXPECT_EQ(nullptr, context->current_record);
}

TEST_F(BodyInputTest, AParagraphAtTheOpeningReadsNothing) {
  RecordBuilder b;
  b.paragraph().text("ab").text("cd", {}, SIG_CDTEXT_FFE4);
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  EXPECT_EQ("abcd", readBody(load()));
}

TEST_F(BodyInputTest, FileSegmentsAreRead) {
  RecordBuilder b;
  std::vector<BYTE> segment(12, 0);  // the segment header behind the record header
  for (char ch : std::string("xyz")) segment.push_back((BYTE)ch);
  b.raw(0x0060, segment);
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load();
  ASSERT_NE(nullptr, context);
  auto chain = nodes(context);
  ASSERT_EQ(1u, chain.size());
  ASSERT_EQ(23u, chain[0]->length);
  EXPECT_EQ("xyz", readBody(context));
}

TEST_F(BodyInputTest, ShortRecordsAndStrayBlocksReadAsNoText) {
  RecordBuilder b;
  b.text("ab").text("cd");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  bodycontext_info* context = load(0, 1);  // text blocks pointing into the records
  auto chain = nodes(context);
  ASSERT_EQ(2u, chain.size());
  // A record that claims less than its header, and a text block pointing
  // past its record, give no text.
  chain[0]->length = 6;
  recordextra_text stray{chain[1]->data + chain[1]->length - 1, 50, 0};
  void* savedExtra = RecordExtra(chain[1]);
  WORD savedFlags = chain[1]->flags;
  ASSERT_TRUE(SetRecordExtra(chain[1], &stray));
  chain[1]->flags &= ~RECORD_FLAG_OWNS_TEXT;
  EXPECT_EQ("", readBody(context));
  SetRecordExtra(chain[1], savedExtra);
  chain[1]->flags = savedFlags;
  chain[0]->length = 10;
}

/* A text run is LMBCS: each character is read as its code point, and a
 * trail byte that is '<', '{' or '\\' is no markup. */
TEST_F(BodyInputTest, TextRunsAreReadByTheirCharacters) {
  RecordBuilder b;
  // café マボソ (ソ is 10 83 5C), U+3C22 (14 3C 22), then markup.
  b.text(qxtext::Utf8ToLmbcs("caf\xC3\xA9 \xE3\x83\x9E\xE3\x83\x9C\xE3\x82\xBD\xE3\xB0\xA2") + "<b>");
  ASSERT_EQ(NOERROR, b.appendToNote(note, "Body"));
  int saved = CharEncoding;
  CharEncoding = ENC_LATIN1;
  _instream* s = OpenInputFromBodyContext(load(), 0);
  CharEncoding = saved;
  std::vector<int> read;
  for (int c; (c = ReadChar(s)) != -1;) read.push_back(c);
  MemFree(s);
  EXPECT_EQ((std::vector<int>{'c', 'a', 'f', 0xE9, ' ', 0x30DE, 0x30DC, 0x30BD, 0x3C22, '<', 'b', '>'}), read);
}

TEST_F(BodyInputTest, NoBodyReadsAsTheEnd) {
  _instream* s = OpenInputFromBodyContext(nullptr, 0);
  EXPECT_EQ(-1, ReadChar(s));
  MemFree(s);
}

}  // namespace
}  // namespace cleaner_body_input_test
}  // namespace qxrecords
