/*
 * Messages written by python's email package, imported from their mailbox
 * files and read back: the text of each is python's own get_content() of
 * the part, up to white space, the line breaks and blanks of the HTML form
 * and the byte-order mark.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/mime/mime_import.h"
#include "mime_input_fixture.h"
#include "platform/standin/nls.h"
#include "support/command_run.h"
#include "support/test_env.h"

namespace qxmime {
namespace mime_mime_input_messages_test {
namespace {

namespace fs = std::filesystem;

const fs::path kMessages = fs::path(QX_FIXTURES_DIR) / "mime_input";

/* Text with the differences that do not count taken out: "<br />",
 * "&nbsp;", the byte-order mark, and white space runs made one blank. */
std::string normalised(std::string text) {
  for (const char* drop : {"<br />", "\xEF\xBB\xBF"}) {
    for (size_t at = text.find(drop); at != std::string::npos; at = text.find(drop, at)) text.erase(at, strlen(drop));
  }
  for (size_t at = text.find("&nbsp;"); at != std::string::npos; at = text.find("&nbsp;", at))
    text.replace(at, 6, " ");
  std::string out;
  bool blank = true;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!blank) out.push_back(' ');
      blank = true;
    } else {
      out.push_back(c);
      blank = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

/* python's get_content() of the message's part of the subtype, in UTF-8. */
std::string pythonContent(const fs::path& file, const char* subtype) {
  // Each test's output files go into a folder of its own, in the process's
  // data directory, never into the source tree.
  const fs::path work = fs::path(qxtest::dataDir()) / "python_out" / std::to_string(getpid()) /
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(work);
  const std::string command =
      "python3 -c \"import sys,email\nfrom email import policy\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=policy.default)\n"
      "p=m.get_body((sys.argv[2],))\nsys.stdout.buffer.write(p.get_content().encode('utf-8'))\" " +
      qxtest::quoted(file.string()) + " " + subtype;
  const qxtest::Outcome o = qxtest::run(work, command);
  EXPECT_EQ(0, o.code) << o.err;
  return o.out;
}

std::string utf8Of(const std::string& lmbcs) {
  std::string out(lmbcs.size() * 3 + 8, '\0');
  const WORD n =
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), (WORD)lmbcs.size(), out.data(), (WORD)out.size());
  out.resize(n);
  return out;
}

class MimeMessagesTest : public MimeInputFixture {
 protected:
  /* The message imported and its text extracted, back in UTF-8. */
  std::string importAndExtract(const char* name, const char* type, BOOL* plain) {
    EXPECT_EQ(NOERROR, ImportMIMEFile(session.get(), db, note, (kMessages / name).c_str()));
    replacementproperties[0] = '\0';
    char* text = nullptr;
    DWORD length = 0;
    EXPECT_EQ(NOERROR, ExtractMimePart(note, "Body", type, &text, &length, plain, session.get()));
    std::string out(text != nullptr ? text : "", length);
    delete[] text;
    if (strstr(replacementproperties, "CharEncoding='raw'") != nullptr) {
      // LMBCS in pieces, so that the translation's 16-bit lengths hold.
      std::string utf8;
      for (size_t at = 0; at < out.size();) {
        size_t n = std::min<size_t>(8000, out.size() - at);
        utf8 += utf8Of(out.substr(at, n));
        at += n;
      }
      out = utf8;
    }
    return out;
  }
};

TEST_F(MimeMessagesTest, QuotedPrintableLatin1HtmlReadsAsPythonReadsIt) {
  BOOL plain = 2;
  const std::string text = importAndExtract("qp_latin1_html.mbox", "text/html", &plain);
  EXPECT_EQ(FALSE, plain);
  EXPECT_STREQ("CharEncoding='raw' ", replacementproperties);
  EXPECT_EQ(normalised(pythonContent(kMessages / "qp_latin1_html.mbox", "html")), normalised(text));
}

TEST_F(MimeMessagesTest, Base64Utf8HtmlWithAByteOrderMarkReadsAsPythonReadsIt) {
  BOOL plain = 2;
  const std::string text = importAndExtract("base64_utf8_bom_html.mbox", "text/html", &plain);
  EXPECT_EQ(FALSE, plain);
  EXPECT_EQ(0u, text.find("<html>"));
  EXPECT_EQ(normalised(pythonContent(kMessages / "base64_utf8_bom_html.mbox", "html")), normalised(text));
}

TEST_F(MimeMessagesTest, PlainSevenBitTextServesAnHtmlRequestAsPlain) {
  BOOL plain = 2;
  const std::string text = importAndExtract("text_only_7bit.mbox", "text/html", &plain);
  EXPECT_EQ(TRUE, plain);
  EXPECT_NE(std::string::npos, text.find("<br />"));
  EXPECT_NE(std::string::npos, text.find("&nbsp;&nbsp;&nbsp;indented"));
  EXPECT_EQ(normalised(pythonContent(kMessages / "text_only_7bit.mbox", "plain")), normalised(text));
}

TEST_F(MimeMessagesTest, ABodyAbove64KbIsReadWhole) {
  BOOL plain = 2;
  const std::string text = importAndExtract("big_html_body.mbox", "text/html", &plain);
  EXPECT_GT(text.size(), 64u * 1024);
  EXPECT_EQ(FALSE, plain);
  EXPECT_EQ(normalised(pythonContent(kMessages / "big_html_body.mbox", "html")), normalised(text));
}

}  // namespace
}  // namespace mime_mime_input_messages_test
}  // namespace qxmime
