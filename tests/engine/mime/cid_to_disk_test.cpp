/*
 * Tests of a MIME body made ready for an HTML export: attachments to files
 * under the base path, the HTML part (or the plain text's HTML form) parsed
 * and committed back with its cid: references pointed at image files
 * written there; and a message built by python's email package, imported,
 * converted and checked with tidy.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "engine/mime/mime_import.h"
#include "engine/session/attachments.h"
#include "support/command_run.h"
#include "mime_input_fixture.h"
#include "qxplenimar/rtitem.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace qxmime {
namespace mime_cid_to_disk_test {
namespace {

namespace fs = std::filesystem;

/* Header and body texts of each part item, in order. */
struct StoredPart {
  // Tells, among other things, whether the body lies in a file object
  // (MIME_PART_BODY_IN_DBOBJECT).
  DWORD flags;
  std::string headers;
  // What the item itself stores. For a body kept in a file object that is the name of the file,
  // not its contents.
  std::string body;
};

// Each value is a 2-byte item type, the fixed MIME_PART structure, then boundary, headers and body
// one after another without terminators. The lengths in the structure are the only way to tell
// them apart.
std::vector<StoredPart> storedParts(NOTEHANDLE note) {
  std::vector<StoredPart> out;
  for (const auto& value : qxtest::ItemValues(note, "Body")) {
    MIME_PART part{};
    void* at = const_cast<BYTE*>(value.data()) + 2;
    // Reads the structure from its stored layout and moves the pointer on, which is why the texts
    // are located from the start of the value again.
    ODSReadMemory(&at, _MIME_PART, &part, 1);
    const char* texts = reinterpret_cast<const char*>(value.data()) + 2 + ODS_MIME_PART_SIZE;
    // wByteCount covers the three texts together. With a count of 100, a boundary of 10 and
    // headers of 40, the body starts at 50 and is 50 long.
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
    // Named after the running test, so that tests do not find each other's files.
    base = fs::path(qxtest::dataDir()) / "cid_out" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an aborted run left. The directory is not made again, so the conversion has to
    // create it to write there.
    fs::remove_all(base);
  }
  void TearDown() override {
    fs::remove_all(base);
    MimeInputFixture::TearDown();
  }
  // Returns the status of the call and hands over the item's own status separately, so a test can
  // check both. The item is gone on return; the tests then read the result from the note.
  STATUS convert(int* converted, WORD* itemStatus) {
    OmbryRTItem item(session.get());
    // An ASSERT cannot stand here, since it needs a function that returns void.
    EXPECT_EQ(NOERROR, item.ConnectMimeBackend(note, "Body", 0, nullptr));
    const std::string path = base.string();
    const STATUS st = item.ConvertCIDToDisk(path.c_str(), converted);
    *itemStatus = item.status;
    return st;
  }

  fs::path base;
};

TEST_F(CidToDiskTest, TheHtmlPartIsCommittedWithItsCidReferencesPointedAtFiles) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n", "", MIME_PART_PROLOG));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\n\r\n",
                             "<html><body><p>Hello</p><img src=\"cid:logo@x\"></body></html>\r\n"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\nContent-ID: <logo@x>\r\n\r\n", "GIF89a"));
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n",
                             "inline notes"));
  int converted = 0;
  WORD itemStatus = 0;
  EXPECT_EQ(NOERROR, convert(&converted, &itemStatus));
  EXPECT_EQ(1, converted);
  EXPECT_EQ(NOERROR, itemStatus);
  const auto parts = storedParts(note);
  // The HTML part is replaced in its place: the multipart prolog stays at 0, the HTML at 1, and
  // none is added or lost. The ASSERT also guards the index below.
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ(std::string::npos, parts[1].body.find("cid:"));
  // The reference starts with the last component of the base path, so it resolves from the
  // directory above it. The file is named by the Content-ID without its angle brackets, plus the
  // extension for image/gif.
  EXPECT_NE(std::string::npos, qxtest::UnwrappedHTML(parts[1].body).find("src=\"" + base.filename().string() + "/logo@x.gif\""))
      << parts[1].body;
  EXPECT_NE(std::string::npos, parts[1].body.find("<p>Hello</p>"));
  EXPECT_EQ("GIF89a", qxtest::readAll(base / "logo@x.gif"));
}

TEST_F(CidToDiskTest, AnInlineAttachmentIsWrittenBesideThePage) {
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n",
                             "inline notes"));
  // The text part comes after the attachment here, the other way round from the test above.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<p>x</p>"));
  int converted = 0;
  WORD itemStatus = 0;
  convert(&converted, &itemStatus);
  EXPECT_TRUE(fs::exists(base / "notes.txt"));
}

TEST_F(CidToDiskTest, APlainTextBodyIsCommittedInItsHtmlForm) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "line one\r\nline two\r\n"));
  // Starts at 5 so that the 0 expected below must have been written by the call.
  int converted = 5;
  WORD itemStatus = 0;
  EXPECT_EQ(NOERROR, convert(&converted, &itemStatus));
  EXPECT_EQ(0, converted); /* no cid: reference */
  const auto parts = storedParts(note);
  ASSERT_EQ(1u, parts.size());
  // Header and body have to change together: a body with br tags still labelled text/plain would
  // show its markup.
  EXPECT_NE(std::string::npos, parts[0].headers.find("text/html"));
  EXPECT_EQ(std::string::npos, parts[0].headers.find("text/plain"));
  EXPECT_NE(std::string::npos, parts[0].body.find("line one"));
  EXPECT_NE(std::string::npos, parts[0].body.find("<br"));
}

TEST_F(CidToDiskTest, AnHtmlPartReadFromItsFileObjectIsWrittenBackInline) {
  const std::string html = "<html><body><p>" + std::string(3000, 'w') + "</p></body></html>";
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  // The part added next carries just the name "body.htm" as its body, and the flag
  // MIME_PART_BODY_IN_DBOBJECT sends the reader to this attachment.
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(noteDb, note, "body.htm", html.data(), (int)html.size()));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html; charset=utf-8\r\n\r\n", "body.htm", MIME_PART_BODY,
                             MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  int converted = 0;
  WORD itemStatus = 0;
  EXPECT_EQ(NOERROR, convert(&converted, &itemStatus));
  const auto parts = storedParts(note);
  ASSERT_EQ(1u, parts.size());
  // The flag must be cleared along with the move, or the stored HTML would be taken for a file
  // name.
  EXPECT_EQ(0u, parts[0].flags & MIME_PART_BODY_IN_DBOBJECT);
  // Looking for the whole run also shows that no line break was put inside it.
  EXPECT_NE(std::string::npos, parts[0].body.find(std::string(3000, 'w')));
}

TEST_F(CidToDiskTest, ABodyWithoutTextIsLeftAlone) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\n\r\n", "GIF89a"));
  int converted = 5;
  WORD itemStatus = 0;
  // Without a text part there is nothing to point at files: the call says so, sets the count to 0
  // and leaves the part's bytes as they were.
  EXPECT_EQ(ERR_NOT_FOUND, convert(&converted, &itemStatus));
  EXPECT_EQ(0, converted);
  ASSERT_EQ(1u, storedParts(note).size());
  EXPECT_EQ("GIF89a", storedParts(note)[0].body);
}

TEST_F(CidToDiskTest, AMessageBuiltByPythonHasItsImagesWrittenAndItsHtmlStillValid) {
  // The process id keeps runs that go on at the same time apart.
  const fs::path work = fs::path(qxtest::dataDir()) / "cid_e2e" / std::to_string(getpid());
  fs::remove_all(work);
  fs::create_directories(work);
  // A multipart/related message: HTML referring to a GIF by "_a_" id, to a
  // named PNG, and to the GIF again as a table background.
  const std::string script =
      "import sys, base64\n"
      "from email.message import EmailMessage\n"
      "gif = base64.b64decode('R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=')\n"
      "png = base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==')\n"
      "m = EmailMessage()\n"
      "m['From'] = 'a@example.com'\nm['To'] = 'b@example.com'\nm['Subject'] = 'Images'\n"
      "m.set_content('plain')\n"
      "m.add_alternative('<html><head><title>Images</title></head><body><p>Two images</p>'\n"
      "  '<img src=\"cid:_a_123\" alt=\"one\"><img src=\"cid:photo\" alt=\"two\">'\n"
      "  '<table background=\"cid:_a_123\"><tr><td>cell</td></tr></table></body></html>', subtype='html')\n"
      "html = m.get_payload()[1]\n"
      "html.add_related(gif, 'image', 'gif', cid='<123>')\n"
      "html.add_related(png, 'image', 'png', cid='<photo>', filename='photo.png')\n"
      "open('gif.bin', 'wb').write(gif)\nopen('png.bin', 'wb').write(png)\n"
      "open('message.mbox', 'wb').write(b'From - Mon Dec 14 10:00:00 2026\\n' + m.as_bytes() + b'\\n')\n";
  {
    // The block closes the file, so the script is on disk in full before python starts.
    std::ofstream out(work / "make.py");
    out << script;
  }
  // The script opens its files by relative names, hence the change of directory.
  const qxtest::Outcome made = qxtest::run(work, "cd " + qxtest::quoted(work.string()) + " && python3 make.py");
  ASSERT_EQ(0, made.code) << made.err;
  ASSERT_EQ(NOERROR, ImportMIMEFile(session.get(), db, note, (work / "message.mbox").c_str()));

  const fs::path out = work / "att";
  fs::create_directories(out);
  OmbryRTItem item(session.get());
  ASSERT_EQ(NOERROR, item.ConnectMimeBackend(note, "Body", 0, nullptr));
  int converted = 0;
  EXPECT_EQ(NOERROR, item.ConvertCIDToDisk(out.string().c_str(), &converted));
  // The page holds three cid: references to two images, yet the value is 1, so it is not a count
  // of them.
  EXPECT_EQ(1, converted);

  // The written files hold the parts' bytes, and nothing lies outside.
  EXPECT_EQ(qxtest::readAll(work / "gif.bin"), qxtest::readAll(out / "123.gif"));
  // The PNG is named by its Content-ID, with the extension of its kind.
  EXPECT_EQ(qxtest::readAll(work / "png.bin"), qxtest::readAll(out / "photo.PNG"));
  std::set<std::string> outside;
  for (const auto& e : fs::directory_iterator(work)) outside.insert(e.path().filename().string());
  // An exact list, so a file written beside "att" fails the test. "stdout" and "stderr" come from
  // running the command, and part.html is written only after this point.
  EXPECT_EQ((std::set<std::string>{"att", "gif.bin", "make.py", "message.mbox", "png.bin", "stdout", "stderr"}),
            outside);

  // The HTML part as stored: valid enough for tidy, every image a file.
  std::string html;
  for (const StoredPart& p : storedParts(note))
    if (p.headers.find("text/html") != std::string::npos) html = qxtest::UnwrappedHTML(p.body);
  ASSERT_FALSE(html.empty());
  EXPECT_EQ(std::string::npos, html.find("cid:")) << html;
  {
    std::ofstream f(work / "part.html", std::ios::binary);
    f << html;
  }
  // With -e tidy reports without writing a page. It exits with 0 for no complaint, 1 for warnings
  // and 2 for errors, so warnings are accepted.
  const qxtest::Outcome tidy = qxtest::run(work, "tidy -e -q " + qxtest::quoted((work / "part.html").string()));
  EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << tidy.err << tidy.out;
  // Other attributes may stand before src; the first group is its value.
  const std::regex src("<img[^>]* src=\"([^\"]*)\"");
  int images = 0;
  // A value such as att/123.gif is resolved from the directory that holds "att", as a page saved
  // there would do.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), src); it != std::sregex_iterator(); ++it, ++images)
    EXPECT_TRUE(fs::is_regular_file(work / (*it)[1].str())) << (*it)[1].str();
  EXPECT_EQ(2, images);
  // Unlike the src of an image, the table background is given the full path. The reference was
  // cid:_a_123 and the Content-ID 123, so the "_a_" is not part of the file name.
  EXPECT_NE(std::string::npos, html.find("background=\"" + out.string() + "/123.gif\"")) << html;
  // Reached only if no ASSERT above failed; otherwise the files stay behind.
  fs::remove_all(work);
}

}  // namespace
}  // namespace mime_cid_to_disk_test
}  // namespace qxmime
