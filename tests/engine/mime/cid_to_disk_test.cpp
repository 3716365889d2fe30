/*
 * Tests of a MIME body made ready for an HTML export: attachments to files
 * under the base path, the HTML part (or the plain text's HTML form) parsed
 * and committed back, and the cid: rewrite that this build does not have,
 * reported as such.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/session/attachments.h"
#include "mime_input_fixture.h"
#include "qxplenimar/rtitem.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace qxmime {
namespace {

namespace fs = std::filesystem;

/* Header and body texts of each part item, in order. */
struct StoredPart {
  DWORD flags;
  std::string headers;
  std::string body;
};

std::vector<StoredPart> storedParts(NOTEHANDLE note) {
  std::vector<StoredPart> out;
  for (const auto& value : qxtest::ItemValues(note, "Body")) {
    MIME_PART part{};
    void* at = const_cast<BYTE*>(value.data()) + 2;
    ODSReadMemory(&at, _MIME_PART, &part, 1);
    const char* texts = reinterpret_cast<const char*>(value.data()) + 2 + ODS_MIME_PART_SIZE;
    out.push_back({part.dwFlags, std::string(texts + part.wBoundaryLen, part.wHeadersLen),
                   std::string(texts + part.wBoundaryLen + part.wHeadersLen,
                               part.wByteCount - part.wBoundaryLen - part.wHeadersLen)});
  }
  return out;
}

class CidToDiskTest : public MimeInputFixture {
 protected:
  void SetUp() override {
    MimeInputFixture::SetUp();
    base = fs::absolute("cid_out") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base);
  }
  void TearDown() override {
    fs::remove_all(base);
    MimeInputFixture::TearDown();
  }
  STATUS convert(int* converted, WORD* itemStatus) {
    OmbryRTItem item(session.get());
    EXPECT_EQ(NOERROR, item.ConnectMimeBackend(note, "Body", 0, nullptr));
    const std::string path = base.string();
    const STATUS st = item.ConvertCIDToDisk(path.c_str(), converted);
    *itemStatus = item.status;
    return st;
  }

  fs::path base;
};

TEST_F(CidToDiskTest, TheHtmlPartIsCommittedWithItsCidReferencesAndTheRewriteReportedMissing) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n", "", MIME_PART_PROLOG));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\n\r\n",
                             "<html><body><p>Hello</p><img src=\"cid:logo@x\"></body></html>\r\n"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\nContent-ID: <logo@x>\r\n\r\n", "GIF89a"));
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n",
                             "inline notes"));
  qxtest::LogCapture log;
  int converted = 0;
  WORD itemStatus = 0;
  EXPECT_EQ(ERR_NOT_SUPPORTED, convert(&converted, &itemStatus));
  EXPECT_EQ(1, converted);
  EXPECT_EQ(ERR_NOT_SUPPORTED, itemStatus);
  EXPECT_TRUE(log.contains("AlterParsedHTML"));
  const auto parts = storedParts(note);
  ASSERT_EQ(4u, parts.size());
  EXPECT_NE(std::string::npos, parts[1].body.find("cid:logo@x"));
  EXPECT_NE(std::string::npos, parts[1].body.find("<p>Hello</p>"));
  EXPECT_FALSE(fs::exists(base / "logo@x"));
}

TEST_F(CidToDiskTest, AnInlineAttachmentIsWrittenBesideThePage) {
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n",
                             "inline notes"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<p>x</p>"));
  int converted = 0;
  WORD itemStatus = 0;
  convert(&converted, &itemStatus);
  EXPECT_TRUE(fs::exists(base / "notes.txt"));
}

TEST_F(CidToDiskTest, APlainTextBodyIsCommittedInItsHtmlForm) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "line one\r\nline two\r\n"));
  int converted = 0;
  WORD itemStatus = 0;
  EXPECT_EQ(ERR_NOT_SUPPORTED, convert(&converted, &itemStatus));
  EXPECT_EQ(1, converted);
  const auto parts = storedParts(note);
  ASSERT_EQ(1u, parts.size());
  EXPECT_NE(std::string::npos, parts[0].headers.find("text/html"));
  EXPECT_EQ(std::string::npos, parts[0].headers.find("text/plain"));
  EXPECT_NE(std::string::npos, parts[0].body.find("line one"));
  EXPECT_NE(std::string::npos, parts[0].body.find("<br"));
}

TEST_F(CidToDiskTest, AnHtmlPartReadFromItsFileObjectIsWrittenBackInline) {
  const std::string html = "<html><body><p>" + std::string(3000, 'w') + "</p></body></html>";
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(noteDb, note, "body.htm", html.data(), (int)html.size()));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\n\r\n", "body.htm", MIME_PART_BODY,
                             MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  int converted = 0;
  WORD itemStatus = 0;
  EXPECT_EQ(ERR_NOT_SUPPORTED, convert(&converted, &itemStatus));
  const auto parts = storedParts(note);
  ASSERT_EQ(1u, parts.size());
  EXPECT_EQ(0u, parts[0].flags & MIME_PART_BODY_IN_DBOBJECT);
  EXPECT_NE(std::string::npos, parts[0].body.find(std::string(3000, 'w')));
}

TEST_F(CidToDiskTest, ABodyWithoutTextIsLeftAlone) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\n\r\n", "GIF89a"));
  int converted = 5;
  WORD itemStatus = 0;
  EXPECT_EQ(ERR_NOT_FOUND, convert(&converted, &itemStatus));
  EXPECT_EQ(0, converted);
  ASSERT_EQ(1u, storedParts(note).size());
  EXPECT_EQ("GIF89a", storedParts(note)[0].body);
}

}  // namespace
}  // namespace qxmime
