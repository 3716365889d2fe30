/*
 * Tests of the record step's reads and replacement of a target's text and
 * scripts: the text read with and without joining (9), the replacement of
 * the text (10) and the script of the first event part (61, 63). The font
 * read through the text stream (13) is tested with the text stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/session/qxtext.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"

namespace records_text_actions_test {

namespace {

using qxcdkit::HostImage;
using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

class TextActionsTest : public WalkFixture {
 protected:
  /* The text code 9 leaves, number 2 and the separator as given. */
  std::string getText(const char* definition, DWORD all, const char* separator) {
    session->scratch_text_length = 0;
    session->scratch_text[0] = '\0';
    OmbryRTChunk* c = chunk(definition);
    EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_GET_TEXT, 0, all, 0, 0, const_cast<char*>(separator), nullptr,
                                        nullptr, nullptr));
    return std::string(session->scratch_text, session->scratch_text_length);
  }
  /* The script that code 61 or 63 leaves. */
  std::string script(WORD code) {
    session->scratch_text_length = 0;
    EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
    return std::string(session->scratch_text, session->scratch_text_length);
  }
  static HostImage blobPart(WORD signature, WORD owner, WORD length, const std::string& data) {
    HostImage part(signature, CDBLOBPART_SIZE);
    part.u16(CDBLOBPART_OWNERSIG, owner).u16(CDBLOBPART_LENGTH, length).u16(CDBLOBPART_BLOBMAX, length);
    part.append(data);
    return part;
  }
};

TEST_F(TextActionsTest, GetTextReadsTheFirstRunOrJoinsThemAll) {
  RecordBuilder b;
  b.paragraph().text("").text("a").text("b").paragraph().text("c");
  store(b);
  EXPECT_EQ("a, b, c", getText("Everything", 2, ", "));
  EXPECT_EQ("a", getText("Everything", 0, ", ")) << "an empty run does not count";
  EXPECT_EQ("abc", getText("Everything", 1, nullptr));
}

TEST_F(TextActionsTest, GetTextStopsAtTheScratchTextsLimit) {
  RecordBuilder b;
  for (int i = 0; i < 70; ++i) b.text(std::string(1000, (char)('a' + i % 26)));
  store(b);
  const std::string text = getText("Everything", 1, ", ");
  EXPECT_EQ(65340u, text.size());
  EXPECT_EQ('\0', session->scratch_text[65340]);
  EXPECT_EQ(", ", text.substr(1000, 2));
}

TEST_F(TextActionsTest, GetTextStopsAfterTheLastWholeCharacter) {
  // 65340 bytes would end inside the next three-byte character: the text
  // stops before it.
  RecordBuilder b;
  const std::string run = qxtext::Utf8ToLmbcs("会議ab");  // 3 + 3 + 2 bytes
  std::string all;
  for (int i = 0; i < 9000; ++i) all += run;
  b.text(all.substr(0, 30000 - 30000 % run.size())).text(all.substr(0, 36000 - 36000 % run.size()));
  store(b);
  const std::string text = getText("Everything", 1, nullptr);
  EXPECT_LE(text.size(), 65340u);
  EXPECT_GT(text.size(), 65340u - 3);
  EXPECT_EQ(std::string::npos, qxtext::LmbcsToUtf8(text).find("\xEF\xBF\xBD")) << "no character cut";
}

TEST_F(TextActionsTest, SetTextLeavesOneRunAndCopiesAnEmptyRunAfterIt) {
  RecordBuilder b;
  b.paragraph().text("a").text("b").text("c").text("").paragraph().text("after");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  char text[] = "new";
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_SET_TEXT, 0, 3, 0, 0, text, nullptr, nullptr, nullptr));
  const std::string dump = storedBody();
  EXPECT_NE(std::string::npos, dump.find("\"new\"")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("\"a\"")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("\"after\"")) << dump;
  // The body still ends with a text run.
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXT, SIG_CDTEXT, SIG_CDPARAGRAPH, SIG_CDTEXT}),
            storedSignatures());
}

TEST_F(TextActionsTest, SetTextWithoutAColourWritesNoEnvelope) {
  RecordBuilder b;
  b.paragraph().text("old");
  store(b);
  char text[] = "new";
  char font[] = "+BOLD";
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_SET_TEXT, 0, 3, 0, 0, text, font, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDTEXT}), storedSignatures());

  char red[] = "RED";
  EXPECT_EQ(NOERROR, chunk("Everything")->AlterRichText(QX_OP_SET_TEXT, 0, 3, 0, 0, text, red, nullptr, nullptr));
  EXPECT_EQ((std::vector<WORD>{SIG_CDPARAGRAPH, SIG_CDBEGIN, SIG_CDTEXT, SIG_CDCOLOR, SIG_CDEND, SIG_CDTEXT}),
            storedSignatures());
}

TEST_F(TextActionsTest, TheScriptOfTheFirstEventPartIsRead) {
  RecordBuilder b;
  b.paragraph().text("x");
  b.record(blobPart(SIG_CDBLOBPART, 0x1234, 5, "wrong"));
  b.record(blobPart(SIG_CDBLOBPART, SIG_CDEVENT, 5, "first"));
  b.record(blobPart(SIG_CDBLOBPART, SIG_CDEVENT, 6, "second"));
  b.record(blobPart(SIG_CDCLIENT_BLOBPART, SIG_CDCLIENT_EVENT, 6, "client"));
  store(b);
  EXPECT_EQ("first", script(QX_OP_EVENT_SCRIPT));
  EXPECT_EQ("client", script(QX_OP_CLIENT_SCRIPT));
  EXPECT_EQ("", script(QX_OP_CLIENT_SCRIPT_NONE));
  EXPECT_EQ("", script(QX_OP_EVENT_SCRIPT_NONE));
}

/* The part's own length word may claim more than the record holds. */
TEST_F(TextActionsTest, AScriptIsReadOnlyFromWhatThePartHolds) {
  RecordBuilder b;
  b.paragraph().text("x");
  b.record(blobPart(SIG_CDBLOBPART, SIG_CDEVENT, 65000, "abc"));
  b.record(blobPart(SIG_CDCLIENT_BLOBPART, SIG_CDCLIENT_EVENT, 0xFFFF, "de"));
  store(b);
  EXPECT_EQ("abc", script(QX_OP_EVENT_SCRIPT));
  EXPECT_EQ("de", script(QX_OP_CLIENT_SCRIPT));
}

}  // namespace

}  // namespace records_text_actions_test
