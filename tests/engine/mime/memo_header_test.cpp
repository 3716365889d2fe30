/*
 * Tests of the memo header of a mail note: the logo and spacer files beside
 * the output (made once, named safely), the recipient rows, the date, the
 * head, the bound on the output, and markup that stays well formed for any
 * subject and sender.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/construct/graphics.h"
#include "engine/session/attachments.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "export_fixture.h"
#include "support/char_references.h"
#include "support/text_canary.h"

namespace qxexport {
namespace mime_memo_header_test {
namespace {

// The tests change items of one mail note, have WrapMailFields build the header block in a buffer,
// and search the returned HTML for exact markup. SetUp fills in subject, sender, recipient, date
// and body, so a test replaces or deletes just the items it is about. Those changes add up within
// a test, because setItems touches only the items it is given. The logo test first stores the GIF
// bytes below as image resources of the database, then looks at the files that header() leaves in
// the work directory.
const std::vector<BYTE> kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};

class MemoHeaderTest : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    qxmime::setItems(note, {{"Subject", {"Plans"}}, {"From", {"CN=Alice Smith/O=Acme"}},
                            {"SendTo", {"CN=Bob/O=Acme"}}, {"PostedDate", {"12/14/2026 09:30:00 AM"}}});
    textBody("body");
  }
  /* An image resource of the mail database. */
  void imageResource(const char* name) {
    // The image goes into a temporary item as CD records, is read back as a record chain, and the
    // graphic record found there becomes the resource.
    qxcdkit::RecordBuilder b;
    b.image(1, 1, 1, kGif);
    ASSERT_EQ(NOERROR, b.appendToNote(note, "Pic"));
    bodycontext_info* records = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, note, "Pic");
    ASSERT_NE(nullptr, records);
    record_storage* graphic = GetNextCDRecord(records, nullptr);
    while (graphic != nullptr && graphic->signature != SIG_CDGRAPHIC) graphic = GetNextCDRecord(records, graphic);
    ASSERT_NE(nullptr, graphic);
    EXPECT_EQ(NOERROR, GenerateImageResourceFromCDRecords(session.get(), name, graphic, db, 1));
    // The graphic points into the chain, so the chain may go only after the resource is made; its
    // contents are cleaned up before its memory is freed.
    CleanupBodyContext(session.get(), records);
    OmbryDeallocatePtr(session.get(), records);
    // Removing the item lets the next call start with an empty "Pic" instead of finding the
    // earlier image first.
    NSFItemDelete(note, "Pic", 3);
  }
  std::string header(const char* basePath = "", int withHead = 0, DWORD room = 65000) {
    // The 16 extra bytes are guards: WrapMailFields is told only about room, so a changed '#' from
    // index room onwards shows an overrun. With room 1, indexes 1 to 16 are checked.
    std::string out(room + 16, '#');
    // A call that writes nothing then gives an empty string, not a run of '#'.
    out[0] = '\0';
    EXPECT_EQ(NOERROR, item->WrapMailFields(basePath, out.data(), nullptr, withHead, room));
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ('#', out[i]) << "written past the room at " << i;
    return std::string(out.c_str());
  }
};

TEST_F(MemoHeaderTest, TheLogoFileIsMadeOnceBesideTheOutput) {
  imageResource("StdNotesLtr25");
  imageResource("Calendar - Spacer One");
  fs::create_directories(work / "out");
  header((work / "out" / "page.htm").c_str());
  ASSERT_TRUE(fs::exists(work / "out" / "StdNotesLtr25.gif"));
  EXPECT_EQ(kGif.size(), fs::file_size(work / "out" / "StdNotesLtr25.gif"));
  EXPECT_TRUE(fs::exists(work / "out" / "spacer.gif"));
  EXPECT_NE(std::string::npos, header().find("background=\"StdNotesLtr25.gif\""));

  // An existing file is left alone.
  std::ofstream(work / "out" / "StdNotesLtr25.gif", std::ios::trunc) << "mine";
  header((work / "out" / "page.htm").c_str());
  // The four bytes would have become the 14 of the image had the second call written the file
  // again.
  EXPECT_EQ("mine", readFile(work / "out" / "StdNotesLtr25.gif"));

  // A base path without "/" is a directory; an empty one the current
  // directory.
  fs::create_directories(work / "dir");
  header("dir");
  EXPECT_TRUE(fs::exists(work / "dir" / "StdNotesLtr25.gif"));
  header("");
  EXPECT_TRUE(fs::exists(work / "StdNotesLtr25.gif"));
}

TEST_F(MemoHeaderTest, TheLogoNameIsKeptOnlyWhenItIsASafeFileName) {
  // Each row pairs a Logo value with the file name expected in the markup. A plain name without an
  // extension gains ".gif"; a path, a quote or ".." makes the header fall back to the default
  // logo.
  const struct {
    const char* logo;
    const char* file;
  } cases[] = {{"Acme.png", "Acme.png"},
               {"AcmeLogo", "AcmeLogo.gif"},
               {"../../etc/x", "StdNotesLtr25.gif"},
               {"a\" onload=\"x", "StdNotesLtr25.gif"},
               {"a..b", "StdNotesLtr25.gif"}};
  for (const auto& c : cases) {
    qxmime::setItems(note, {{"Logo", {c.logo}}});
    const std::string html = header();
    EXPECT_NE(std::string::npos, html.find(std::string("background=\"") + c.file + "\"")) << c.logo;
    // The name is written both as an attribute and inside a style's url(), so both places must
    // show the same choice.
    EXPECT_NE(std::string::npos, html.find(std::string("url(") + c.file + ")")) << c.logo;
  }
}

TEST_F(MemoHeaderTest, RowsFollowTheRecipients) {
  NSFItemDelete(note, "SendTo", 6);
  std::string html = header();
  EXPECT_NE(std::string::npos, html.find(">to:</span>")) << "the To rows stay";
  EXPECT_NE(std::string::npos, html.find(">To:</span>"));
  // The search is case sensitive: "Cc:" matches neither "cc:" nor "Bcc:".
  EXPECT_EQ(std::string::npos, html.find("Cc:"));

  // The "undisclosed-recipients:;" placeholder counts as no copy recipient, so the Cc rows stay
  // away although CopyTo has a value.
  qxmime::setItems(note, {{"CopyTo", {"undisclosed-recipients:;"}}, {"INetBlindCopyTo", {"carol@example.org"}}});
  html = header();
  // This text would also match inside "Bcc:&nbsp;", so the check relies on the Bcc row not being
  // written that way.
  EXPECT_EQ(std::string::npos, html.find("cc:&nbsp;"));
  EXPECT_EQ(std::string::npos, html.find(">Cc:<"));
  EXPECT_NE(std::string::npos, html.find(">Bcc:<"));
  EXPECT_NE(std::string::npos, html.find("carol@example.org"));

  qxmime::setItems(note, {{"CopyTo", {"CN=Bob/O=Acme"}}});
  html = header();
  EXPECT_NE(std::string::npos, html.find("cc:&nbsp;"));
  EXPECT_NE(std::string::npos, html.find(">Cc:<"));
}

TEST_F(MemoHeaderTest, WithoutADateTheCellShowsToday) {
  NSFItemDelete(note, "PostedDate", 10);
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char today[32];
  // tm_mon counts from 0 and tm_year from 1900: month 11, day 14, year 126 prints as 12/14/2026.
  snprintf(today, sizeof today, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
           local.tm_year + 1900);
  EXPECT_NE(std::string::npos, header().find(today));
}

TEST_F(MemoHeaderTest, TheHeadOpensTheBodyAndTheOutputIsBounded) {
  const std::string html = header("", 1);
  EXPECT_EQ(0u, html.find("<head><title>Plans</title></head><body>"));
  // The body is left open for the caller to add the message and close it.
  EXPECT_EQ(std::string::npos, html.find("</body>"));

  // Escaped as "&lt;", the 3000 characters need 12000 bytes, more than the largest room below, so
  // every round has to cut the output.
  qxmime::setItems(note, {{"Subject", {std::string(3000, '<')}}, {"SendTo", std::vector<std::string>(40, "\"x\"<y@z>")}});
  for (DWORD room : {1u, 7u, 100u, 2000u, 9000u}) {
    const std::string cut = header("", 1, room);
    // Strictly less leaves a byte for the terminator; room 1 therefore allows only an empty
    // string.
    EXPECT_LT(cut.size(), room);
    // A cut can only damage the end of the text, so looking at the last '&' is enough.
    const size_t amp = cut.rfind('&');
    if (amp != std::string::npos) EXPECT_NE(std::string::npos, cut.find(';', amp)) << "an entity is never cut";
  }

  FILE* f = tmpfile();
  std::string out(65000, '\0');
  // Given a FILE, the block goes there and the buffer serves only on the way.
  EXPECT_EQ(NOERROR, item->WrapMailFields("", out.data(), f, 0, (DWORD)out.size()));
  EXPECT_EQ('\0', out[0]) << "the output is emptied again";
  EXPECT_NE(std::string::npos, qxmime::fileText(f).find("memoReadTable"));
  fclose(f);
}

TEST_F(MemoHeaderTest, HostileSubjectAndSenderKeepTheMarkupValid) {
  if (!have("tidy")) GTEST_SKIP() << "no tidy";
  qxmime::setItems(note, {{"Subject", {"a<b & \"c\""}}, {"From", {"<x@y>"}}});
  const std::string html = header("", 1);
  EXPECT_EQ(std::string::npos, html.find("a<b"));
  EXPECT_EQ(std::string::npos, html.find("<x@y>"));
  const fs::path page = work / "memo.html";
  // The block already opens the body, so the page adds only what comes before the head and after
  // the header.
  std::ofstream(page) << "<!DOCTYPE html><html>" << html << "<p>body</p></body></html>";
  int status = 0;
  const std::string messages = shell("tidy -e -q '" + page.string() + "'", &status);
  // tidy ends with 1 for warnings and 2 for errors, so warnings are accepted.
  EXPECT_LT(status, 2) << messages;
  EXPECT_EQ(std::string::npos, messages.find("Error:")) << messages;
}

/* Names beyond ASCII: the block holds only ASCII, since it goes into pages
 * of every set and its callers pass it on as platform text, and the
 * sender's and the recipients' names read back whole, also where a
 * character's stored form has a '<', '"' or zero trail byte. */
TEST_F(MemoHeaderTest, NamesBeyondAsciiAreReferencesAndReadBackWhole) {
  const std::string sender = qxtest::CanaryUtf8();
  std::string recipient;
  for (const qxtest::TrailCharacter& t : qxtest::CanaryTrailCharacters()) recipient += t.utf8;
  // The literal is split after \x9F because the following "e" is a hex digit and would be read as
  // part of the escape.
  recipient = "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8 \xE4\xBC\x9A " + recipient;
  qxmime::setItems(note, {{"From", {qxtest::CanaryLmbcs(sender) + " <renee@example.org>"}},
                          {"SendTo", {qxtest::CanaryLmbcs(recipient) + " <bob@example.org>"}},
                          {"CopyTo", {qxtest::CanaryLmbcs(recipient + " cc") + " <dov@example.org>"}}});
  const std::string html = header("", 1);
  for (size_t i = 0; i < html.size(); ++i)
    ASSERT_LT((unsigned char)html[i], 0x80u) << "a byte beyond ASCII at " << i << ": " << html.substr(i, 40);
  // The closing tag straight after the name shows that nothing was lost at its end and that the
  // address is not displayed there.
  EXPECT_NE(std::string::npos, html.find(qxtest::NumericReferences(sender) + "</strong>")) << html;
  EXPECT_NE(std::string::npos, html.find(qxtest::NumericReferences(recipient))) << html;
  // The plain recipient is a prefix of this name; the " cc" suffix proves that the Cc row was
  // written too.
  EXPECT_NE(std::string::npos, html.find(qxtest::NumericReferences(recipient + " cc"))) << html;
}

}  // namespace
}  // namespace mime_memo_header_test
}  // namespace qxexport
