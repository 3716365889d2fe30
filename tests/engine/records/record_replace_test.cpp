/*
 * Replacement inside records other than text runs (codes 2392, 2399) and
 * the find in text runs (2398): which texts each option bit reaches, how a
 * changed record grows, formulas compiled again, and every case in which
 * the record stays as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/formula.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace records_record_replace_test {

namespace {

using qxcdkit::RecordBuilder;
using qxrecords::WalkFixture;

constexpr DWORD kRuns = 0x01, kTexts = 0x02, kFormulas = 0x04, kHideWhen = 0x08, kUrls = 0x10;

class RecordReplaceTest : public WalkFixture {
 protected:
  /* The first stored record of the signature (host form), or empty. */
  std::vector<BYTE> first(WORD signature, int skip = 0) {
    // Drops the records of an earlier read, so that the result shows the body as now stored. The
    // bytes are returned as a copy and stay valid after the next release.
    releaseLoaded();
    bodycontext_info* context = load();
    // skip goes down only when the signature matches, so a skip of 1 means the second record of
    // that kind, whatever lies between.
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = n->next)
      if (n->signature == signature && skip-- == 0) return std::vector<BYTE>(n->data, n->data + n->length);
    return {};
  }
  // Gives the text runs in stored order and leaves out those that have a header but no text. A
  // replacement may split a run, so the tests compare the whole list.
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    releaseLoaded();
    bodycontext_info* context = load();
    for (record_storage* n = GetNextCDRecord(context, nullptr); n != nullptr; n = n->next)
      if (n->signature == SIG_CDTEXT && n->length > CDTEXT_SIZE) out.emplace_back(n->data + CDTEXT_SIZE, n->length - 8);
    return out;
  }
  // The replacement and its length come before the search text and its length in AlterRichText,
  // the reverse of this helper's order. Both lengths leave out the NUL.
  WORD replace(const char* search, const char* by, DWORD bits, WORD code = QX_OP_REPLACE_TEXT_QUICK) {
    return (WORD)chunk("Everything")->AlterRichText(code, (DWORD)strlen(by), (DWORD)strlen(search), bits, 0,
                                                      const_cast<char*>(by), const_cast<char*>(search), nullptr,
                                                      nullptr);
  }
  // Returns a copy of the compiled bytes, since the handle's memory is readable only while locked
  // and is freed here.
  static std::vector<BYTE> compiled(const char* text) {
    FORMULAHANDLE h = NULLHANDLE;
    WORD length = 0;
    EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, text, (WORD)strlen(text), &h, &length, nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
    std::vector<BYTE> out(p, p + length);
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
  }
  static std::string decompiled(const BYTE* formula) {
    DHANDLE h = NULLHANDLE;
    WORD length = 0;
    if (NSFFormulaDecompile(formula, FALSE, &h, &length) != NOERROR) return "(damaged)";
    std::string out(static_cast<const char*>(OSLockObject(h)), length);
    OSUnlockObject(h);
    OSMemFree(h);
    return out;
  }
  // Takes as many bytes as the record's own length field says, so a NUL inside the data is kept
  // and a pad byte after it is left out.
  static std::string data(const std::vector<BYTE>& hotspot) {
    return std::string(reinterpret_cast<const char*>(hotspot.data()) + HOTSPOTBEGIN_SIZE,
                       qxp::getU16(hotspot.data(), HOTSPOTBEGIN_DATALENGTH));
  }
};

TEST_F(RecordReplaceTest, APopupTextChangesOnlyWithTheTextsBitAndGrowsItsRecord) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0x10000, "a cat").text("the cat").hotspotEnd();
  store(b);
  // The text runs only: the pop-up's text stays.
  EXPECT_EQ(NOERROR, chunk("Everything")->ReplaceTextQuick("cat", 3, "tiger", 5, "TEXT"));
  EXPECT_EQ("a cat", data(first(SIG_CDV4HOTSPOTBEGIN)));
  // The changed word becomes a run of its own: "the cat" is now "the " and "tiger".
  EXPECT_EQ((std::vector<std::string>{"the ", "tiger"}), runs());
  // The texts of other records only: the runs stay.
  EXPECT_EQ(NOERROR, chunk("Everything")->ReplaceTextQuick("cat", 3, "tiger", 5, "NONTEXT"));
  const std::vector<BYTE> popup = first(SIG_CDV4HOTSPOTBEGIN);
  EXPECT_EQ("a tiger", data(popup));
  EXPECT_EQ(HOTSPOTBEGIN_SIZE + 8u, popup.size()) << "7 bytes of text and a pad byte";
  // The hotspot was stored with flag 0x10000, and the changed record no longer has it.
  EXPECT_EQ(0u, qxp::getU32(popup.data(), HOTSPOTBEGIN_FLAGS) & 0x10000);
  EXPECT_EQ((std::vector<std::string>{"the ", "tiger"}), runs());
}

TEST_F(RecordReplaceTest, AURLLinksURLChangesOnlyWithTheURLBit) {
  RecordBuilder b;
  b.paragraph().urlLink("http://a.org/", "site");
  store(b);
  EXPECT_EQ(NOERROR, replace("a.org", "bb.org", kTexts));
  // The length of 14 takes in the closing NUL, which is part of the hotspot's data: 13 characters
  // and the NUL. With bb.org it is one more, 15.
  EXPECT_EQ(std::string("http://a.org/\0", 14), data(first(SIG_CDV4HOTSPOTBEGIN)));
  EXPECT_EQ(NOERROR, replace("a.org", "bb.org", kUrls));
  EXPECT_EQ(std::string("http://bb.org/\0", 15), data(first(SIG_CDV4HOTSPOTBEGIN)));
  EXPECT_EQ(std::vector<std::string>{"site"}, runs());
}

TEST_F(RecordReplaceTest, AURLResourceChangesWithTheTextsOrTheURLBit) {
  for (DWORD bits : {kTexts, kUrls}) {
    SCOPED_TRACE(bits);
    // Removes the body of the first pass, which already holds bb.org, so that the second bit is
    // tried on the original URL.
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.paragraph().resource(CDRESOURCE_TYPE_URL, 0, "srv", "", {}, "http://a.org/").text("x");
    store(b);
    EXPECT_EQ(NOERROR, replace("a.org", "bb.org", bits));
    const std::vector<BYTE> r = first(SIG_CDRESOURCE);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(14, qxp::getU16(r.data(), CDRESOURCE_LENGTH1));
    // The 3 bytes skipped are "srv", which is stored ahead of the URL.
    EXPECT_EQ("http://bb.org/", std::string(reinterpret_cast<const char*>(r.data()) + CDRESOURCE_SIZE + 3, 14));
    // The record must keep an even length although its two strings come to 3 + 14 = 17 bytes.
    EXPECT_EQ(0u, r.size() & 1);
  }
}

TEST_F(RecordReplaceTest, AHideWhenFormulaIsCompiledAgainOrKeptWhenItNoLongerCompiles) {
  RecordBuilder b;
  b.paragraph().pabHide(1, compiled("Subject = \"cat\"")).text("x");
  store(b);
  // The bits for texts and for other formulas together do not reach a hide-when formula.
  EXPECT_EQ(NOERROR, replace("cat", "dog", kTexts | kFormulas));
  EXPECT_EQ("Subject = \"cat\"", decompiled(first(SIG_CDPABHIDE).data() + CDPABHIDE_SIZE)) << "not without 0x08";
  EXPECT_EQ(NOERROR, replace("cat", "tiger", kHideWhen));
  EXPECT_EQ("Subject = \"tiger\"", decompiled(first(SIG_CDPABHIDE).data() + CDPABHIDE_SIZE));
  const std::vector<BYTE> before = first(SIG_CDPABHIDE);
  // Takes away the closing quote, so the new source would be Subject = "tiger and cannot compile.
  // The call still returns NOERROR, and the record must be the same to the last byte.
  EXPECT_EQ(NOERROR, replace("\"tiger\"", "\"tiger", kHideWhen));
  EXPECT_EQ(before, first(SIG_CDPABHIDE));
}

TEST_F(RecordReplaceTest, ButtonLabelsAndTitlesChangeByTheirBits) {
  // The second title is a formula, after the bar's colour word.
  qxcdkit::HostImage formulaBar(SIG_CDBAR, CDBAR_SIZE + 2);
  // With the colour word flag set, two bytes stand between the fixed part and the title, which is
  // why this formula is read at CDBAR_SIZE + 2 and the plain title of the first bar at CDBAR_SIZE.
  formulaBar.u32(CDBAR_FLAGS, 0x2000 | CDBAR_FLAG_COLORWORD);
  const std::vector<BYTE> f = compiled("\"cat\" + \"s\"");
  formulaBar.append(f.data(), f.size());
  RecordBuilder b;
  b.paragraph().button("Send cat").bar(0, "cat title").record(formulaBar);
  store(b);
  // Only the formula title may change here, although the label and the plain title contain "cat"
  // as well.
  EXPECT_EQ(NOERROR, replace("cat", "dog", kFormulas));
  EXPECT_EQ("Send cat", std::string(reinterpret_cast<const char*>(first(SIG_CDBUTTON).data()) + CDBUTTON_SIZE, 8));
  EXPECT_STREQ("cat title", reinterpret_cast<const char*>(first(SIG_CDBAR).data()) + CDBAR_SIZE);
  EXPECT_EQ("\"dog\" + \"s\"", decompiled(first(SIG_CDBAR, 1).data() + CDBAR_SIZE + 2));

  EXPECT_EQ(NOERROR, replace("cat", "kitten", kTexts));
  const std::vector<BYTE> button = first(SIG_CDBUTTON);
  // Takes all that follows the fixed part, so the record must hold exactly the 11 characters, with
  // no NUL or pad byte counted in its length.
  EXPECT_EQ("Send kitten", std::string(reinterpret_cast<const char*>(button.data()) + CDBUTTON_SIZE,
                                       button.size() - CDBUTTON_SIZE));
  EXPECT_STREQ("kitten title", reinterpret_cast<const char*>(first(SIG_CDBAR).data()) + CDBAR_SIZE);
  EXPECT_EQ("\"dog\" + \"s\"", decompiled(first(SIG_CDBAR, 1).data() + CDBAR_SIZE + 2));
}

TEST_F(RecordReplaceTest, AChangedTabLabelIsCutTo127Characters) {
  RecordBuilder b;
  b.paragraph().tableLabel("ab" + std::string(100, 'x')).text("x");
  store(b);
  // The label has 102 characters. Replacing "ab" by 40 makes 140, and the cut to 127 leaves the 40
  // new ones and 87 of the 100 x.
  EXPECT_EQ(NOERROR, replace("ab", std::string(40, 'y').c_str(), kTexts));
  const std::vector<BYTE> label = first(SIG_CDTABLELABEL);
  // The record has a fixed size, so a longer label must not make it grow.
  ASSERT_EQ((size_t)CDTABLELABEL_SIZE, label.size());
  // Reads up to the NUL, so the cut label must still be terminated within its field.
  const std::string text(reinterpret_cast<const char*>(label.data()) + CDTABLELABEL_LABEL);
  EXPECT_EQ(std::string(40, 'y') + std::string(87, 'x'), text);
  EXPECT_EQ(0x0002, qxp::getU16(label.data(), CDTABLELABEL_FLAGS));
}

TEST_F(RecordReplaceTest, AResultThatDoesNotFitLeavesTheRecordAlone) {
  RecordBuilder b;
  b.paragraph().hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 1, 0, std::string(3000, 'a')).text("x").hotspotEnd();
  store(b);
  const std::vector<BYTE> before = first(SIG_CDV4HOTSPOTBEGIN);
  // Each of the 3000 letters would double, giving 6000. The replacement is dropped as a whole, not
  // applied to the part that fits, and the call still reports NOERROR.
  EXPECT_EQ(NOERROR, replace("a", "aa", kTexts));
  EXPECT_EQ(before, first(SIG_CDV4HOTSPOTBEGIN));
}

TEST_F(RecordReplaceTest, FindLeavesTheLastMatchOfARunInTheFirstBuffer) {
  RecordBuilder b;
  b.paragraph().text("a cat and a cot").text("nothing");
  store(b);
  OmbryRTChunk* c = chunk("Everything");
  // Has to be set before the call: it makes the "?" in "c?t" stand for any one character, so that
  // both "cat" and "cot" match.
  c->TextWildcards = 1;
  session->message1[0] = '\0';
  EXPECT_EQ(NOERROR, c->AlterRichText(QX_OP_FIND, 0, 3, 0, 0, nullptr, const_cast<char*>("c?t"), nullptr, nullptr));
  // "cot" is the later match in the first run and overwrites "cat". The second run has no match
  // and leaves the buffer as it is.
  EXPECT_STREQ("cot", session->message1);
  EXPECT_EQ(std::vector<std::string>({"a cat and a cot", "nothing"}), runs());
}

}  // namespace

}  // namespace records_record_replace_test
