/*
 * Whole messages judged from outside: a memo of Latin text with names the
 * directory resolves, exported to a .eml file and converted in note output
 * and then exported, must pass the strict message checker with the memo's
 * text in its HTML part.
 */
#include <cstdlib>
#include <fstream>

#include "engine/mime/mime_fixture.h"
#include "engine/mime/writer_fixture.h"
#include "platform/nls.h"
#include "qxplenimar/rtitem.h"

namespace mime_message_check_test {

namespace {

std::string lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 4, '\0');
  out.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(),
                         (WORD)out.size()));
  return out;
}

const char kLatin[] = "Caf\xC3\xA9 cr\xC3\xA8me na\xC3\xAFve fa\xC3\xA7" "ade \xC3\xA0 Z\xC3\xBCrich";

class MessageCheckTest : public qxwriter::WriterFixture {
 protected:
  void SetUp() override {
    qxwriter::WriterFixture::SetUp();
    qxmime::buildDirectory();
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0"});
  }
  /* The checker's verdict and, in html, the unescaped text of the HTML part. */
  int check(const std::string& file, std::string* html) {
    const std::string out = file + ".html";
    const std::string script =
        "import email,email.policy,html,sys\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=email.policy.default)\n"
        "p=[x for x in m.walk() if x.get_content_type()=='text/html']\n"
        "open(sys.argv[2],'w',encoding='utf-8').write(html.unescape(p[0].get_content()) if p else '')\n";
    std::ofstream(file + ".py") << script;
    const int verdict = std::system(("python3 '" + std::string(CHECK_MESSAGE_SCRIPT) + "' '" + file + "'").c_str());
    std::system(("python3 '" + file + ".py' '" + file + "' '" + out + "'").c_str());
    // The renderer wraps long lines: compare with single blanks.
    std::string text;
    for (char c : qxwriter::readText(out)) {
      const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
      if (blank && (text.empty() || text.back() == ' ')) continue;
      text += blank ? ' ' : c;
    }
    *html = text;
    return verdict;
  }
};

TEST_F(MessageCheckTest, ALatinMemoExportedToEmlPassesTheChecker) {
  plainBody({lmbcs(kLatin)});
  const std::string file = path("memo.eml");
  ASSERT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  const std::string text = qxwriter::readText(file);
  EXPECT_NE(std::string::npos, text.find("\nTo: bob@acme.example\n")) << text;
  std::string html;
  EXPECT_EQ(0, check(file, &html)) << text;
  EXPECT_NE(std::string::npos, html.find(kLatin)) << html;
}

TEST_F(MessageCheckTest, AMemoConvertedInNoteOutputThenExportedPassesTheChecker) {
  plainBody({lmbcs(kLatin)});
  ASSERT_EQ(NOERROR, item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  OmbryRTItem mime(session.get());
  ASSERT_EQ(NOERROR, mime.ConnectMimeBackend(note, "Body", 0, nullptr));
  const std::string file = path("converted.eml");
  ASSERT_EQ(NOERROR, mime.ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  const std::string text = qxwriter::readText(file);
  std::string html;
  EXPECT_EQ(0, check(file, &html)) << text;
  EXPECT_NE(std::string::npos, html.find(kLatin)) << html;
}

}  // namespace

}  // namespace mime_message_check_test
