/*
 * A memo exported to an .eml file with its names resolved through the
 * directory: the header lines name internet addresses and the message
 * passes a strict reader (tests/support/check_message.py).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mime_fixture.h"
#include "writer_fixture.h"

namespace mime_memo_export_test {

namespace {

// Builds a note in the writer fixture, exports it to an .eml file and judges that file twice. The
// test first searches the text for header lines and body, then check() runs the Python script on
// the file. SetUp needs the base fixture first, then the directory and ini settings that the name
// lookup reads during the export.
class MemoExport : public qxwriter::WriterFixture {
 protected:
  void SetUp() override {
    qxwriter::WriterFixture::SetUp();
    qxmime::buildDirectory();
    qxtest::writeNotesIni({"$TarvoTempDirectory=" + tempDir, "QUILResolveINET=2", "QUILJournalGroups=0",
                           "ServerName=mail1/Acme"});
  }
  static int check(const std::string& file) {
    std::string script = std::string(QX_FIXTURES_DIR) + "/../support/check_message.py";
    std::string command = "python3 '" + script + "' '" + file + "' 2>&1";
    // The result is 0 only when the script ran and ended with 0.
    return system(command.c_str());
  }
};

TEST_F(MemoExport, ResolvedNamesPassAStrictReader) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "Quarterly figures", MAXWORD));
  plainBody({"The figures are attached as promised.", "Regards, Alice"});
  const std::string file = path("memo.eml");
  ASSERT_EQ(NOERROR, item->ExportToMIME(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr));
  const std::string text = qxwriter::readText(file);
  // The newlines on both sides pin the whole line, so a display name beside the address would not
  // match.
  EXPECT_NE(text.find("\nTo: bob@acme.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFrom: alice@acme.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nSender: alice@acme.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("The figures are attached as promised."), std::string::npos);
  EXPECT_EQ(check(file), 0) << text;
}

}  // namespace

}  // namespace mime_memo_export_test
