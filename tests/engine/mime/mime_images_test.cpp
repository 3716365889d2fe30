/*
 * Tests of the files and images of a MIME body: inline attachments to a
 * directory or the note, names from the sender kept inside the directory,
 * image parts decoded into a chain, kinds that are refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "mime_input_fixture.h"
#include "platform/standin/nls.h"
#include "qxplenimar/base64.h"
#include "support/image_check.h"
#include "support/test_env.h"

namespace qxmime {
namespace mime_mime_images_test {
namespace {

namespace fs = std::filesystem;

// Encodes three bytes as four letters and puts CRLF after 19 groups, that is after 57 bytes or 76
// letters. The break comes as soon as the group is full, so an input of exactly 57 bytes ends in
// CRLF. Empty input gives an empty string. A caller that needs one unbroken line, as an encoded
// word does, must keep its input under 57 bytes or take the breaks out afterwards.
std::string base64Of(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The bound is written i + 2 < size() because size() is unsigned: size() - 2 would wrap round
  // for an input of zero or one byte, and the loop would read past the end.
  for (; i + 2 < bytes.size(); i += 3) {
    // Where char is signed, a byte of 0x80 or more would be sign-extended without the casts and
    // would set the bits that belong to its neighbours in v.
    const unsigned v = ((unsigned char)bytes[i] << 16) | ((unsigned char)bytes[i + 1] << 8) | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    if ((i / 3 + 1) % 19 == 0) out += "\r\n";
  }
  // One or two bytes are left over. "x" (0x78) gives v = 0x780000, hence letters 30 and 0 and two
  // fill signs: "eA==". With two bytes the third letter carries the last four bits and a single
  // '=' follows.
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so the
// extraction tests pair this with filesIn, which tells whether the file is there.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the paths of the regular files below dir, relative to it, so a file in a subdirectory
// shows as "sub/name" and cannot pass for one at the top. Directories themselves are not listed,
// and a directory that does not exist counts as one without files. The result is sorted by byte
// value because the order of a directory walk is unspecified.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string attachmentBytes(NOTEHANDLE note, const char* name) {
  char* bytes = nullptr;
  DWORD size = 0;
  if (ExtractFileToBuffer(note, name, &bytes, &size, 0) != NOERROR) return "<none>";
  // Built from the length, not from a terminator, so zero bytes inside an attachment are kept.
  std::string out(bytes, size);
  delete[] bytes;
  return out;
}

// Adds to the MIME input fixture an output directory of the test's own and one image chain. The
// chain belongs to the fixture: images() replaces it and TearDown frees it, so a test must not
// free what images() returned.
class MimeImagesTest : public MimeInputFixture {
 protected:
  // The base comes first, as the note and session are its work. The directory carries the running
  // test's name, so tests do not see one another's files, and is removed in case an earlier run
  // left something. It is not created here: the tests that find files in it afterwards also show
  // that the extraction makes the directory itself.
  void SetUp() override {
    MimeInputFixture::SetUp();
    dir = fs::path(qxtest::dataDir()) / "mime_out" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
  }
  // Undoes SetUp in reverse, the chain before the base fixture. In a test that asked for no images
  // the chain is still null here, and FreeMimeImageChain has to take that.
  void TearDown() override {
    FreeMimeImageChain(chain);
    fs::remove_all(dir);
    MimeInputFixture::TearDown();
  }
  // Builds the header block of an inline base64 part, closed by its blank line. The name goes in
  // exactly as given, so the caller writes the quotes or the encoded word, and the body passed
  // along with it must be base64 text.
  static std::string inlineAttachment(const std::string& name) {
    return "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: inline; filename=" + name + "\r\n\r\n";
  }
  // Extracts the images of Body into the fixture's chain. The chain of the call before is freed
  // first, so a record pointer kept from that call is dead after this one. The status is handed
  // straight through, which lets a test preset it and see whether it was written.
  mimeimage_info* images(STATUS* status, const char* directory = nullptr) {
    FreeMimeImageChain(chain);
    chain = ExtractMimeImages(note, "Body", directory, 0, status, session.get());
    return chain;
  }

  fs::path dir;
  // Owned head of the chain from the last images() call, null before the first one and when no
  // image was found.
  mimeimage_info* chain = nullptr;
};

// The first part of the body is itself an inline attachment, and then it is the one file written:
// the second part, equally inline, is passed over. The next test puts a text part first and gets
// the later ones.
TEST_F(MimeImagesTest, TheFirstInlineAttachmentAloneIsWrittenUnderItsName) {
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"report.bin\""), base64Of("first")));
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"second.bin\""), base64Of("second")));
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
  EXPECT_EQ((std::vector<std::string>{"report.bin"}), filesIn(dir));
  EXPECT_EQ("first", fileBytes(dir / "report.bin"));
}

TEST_F(MimeImagesTest, LaterInlineAttachmentsAreWrittenWhenTheFirstPartIsNoneAndAttachmentsNever) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "text"));
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
                             "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n",
                             "%PDF"));
  // An inline part without any name: it is written as "file001". It names no transfer encoding
  // either, so its body has to arrive in the file as it stands.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: application/octet-stream\r\nContent-Disposition: inline\r\n\r\n",
                             "raw bytes"));
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("=?UTF-8?B?w6l0w6kucGRm?="), base64Of("summer")));
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
  // The order is that of filesIn, by unsigned byte value: 'f' (0x66) sorts before the lead byte
  // 0xC3 of the accented name. a.pdf is missing because its disposition is attachment.
  EXPECT_EQ((std::vector<std::string>{"file001", "\xC3\xA9t\xC3\xA9.pdf"}), filesIn(dir));
  EXPECT_EQ("raw bytes", fileBytes(dir / "file001"));
  EXPECT_EQ("summer", fileBytes(dir / "\xC3\xA9t\xC3\xA9.pdf"));
}

TEST_F(MimeImagesTest, SenderFileNamesStayInsideTheDirectory) {
  struct Case {
    const char* given;
    const char* written;
  };
  // The last component of the name is what counts, after either kind of slash: "../../escaped.txt"
  // becomes "escaped.txt". Where that leaves nothing, or a dot name, "file001" takes its place, as
  // for "sub/" and "..". The backslash pair in the third header is a quoted-string escape for one
  // backslash. The last row hides its path in an encoded word, so the cut has to come after
  // decoding.
  const Case cases[] = {{"\"../../escaped.txt\"", "escaped.txt"},
                        {"\"/tmp/absolute.txt\"", "absolute.txt"},
                        {"\"..\\\\win.txt\"", "win.txt"},
                        {"\"..\"", "file001"},
                        {"\".\"", "file001"},
                        {"\"\"", "file001"},
                        {"\"sub/\"", "file001"},
                        {"=?UTF-8?B?Li4vLi4vZXZpbC50eHQ=?=", "evil.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Without this the part of the case before would still be the first one of Body, and as an
    // inline attachment in first place it would be the one written.
    NSFItemDelete(note, "Body", 4);
    fs::remove_all(dir);
    ASSERT_EQ(NOERROR, addPart(note, inlineAttachment(c.given), base64Of("data")));
    EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
    EXPECT_EQ((std::vector<std::string>{c.written}), filesIn(dir));
  }
  EXPECT_FALSE(fs::exists(fs::absolute("escaped.txt")));
  // The absolute path in the header must not have been followed. The check needs a machine where
  // nothing else has left a file of this name.
  EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
}

TEST_F(MimeImagesTest, ALongEncodedWordNameIsCutToTheNameRoom) {
  // 404 bytes, well beyond the room of 255. Their base64 text is 540 letters, which base64Of
  // breaks seven times.
  const std::string longName = std::string(400, 'n') + ".txt";
  // One encoded word on one line: a line break inside it would end the field.
  std::string word = base64Of(longName);
  // Each round removes one break and searches from the start again, until none is left.
  for (size_t at = word.find("\r\n"); at != std::string::npos; at = word.find("\r\n")) word.erase(at, 2);
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("=?UTF-8?B?" + word + "?="), base64Of("x")));
  // Without a directory the bytes are attached under the name, in the 255
  // bytes every attachment name has.
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", nullptr, session.get()));
  // The cut falls inside the run of 'n', so the extension is lost with the rest of the name.
  EXPECT_EQ("x", attachmentBytes(note, std::string(255, 'n').c_str()));
}

/* A name as the header writes it (quoted with escapes, raw UTF-8, an
 * encoded word) names the file in UTF-8 and the note's attachment in the
 * platform's set. */
TEST_F(MimeImagesTest, SenderFileNamesAreReadWholeInEitherPlace) {
  struct Case {
    std::string given, name;
  };
  // The room counts bytes, not letters. 253 'n' and one two-byte letter make exactly 255, so that
  // letter stays and the next goes. With 254 'n' the first letter would end at byte 256, so it is
  // dropped whole and 254 bytes remain. The last name, 200 + 3 + 3 + 4 = 210 bytes, is not cut.
  const Case cases[] = {
      {"\"caf\xC3\xA9 \\\"q\\\".txt\"", "caf\xC3\xA9 \"q\".txt"},
      {"\"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE4\xBC\x9A.txt\"",
       "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xE4\xBC\x9A.txt"},
      {"=?UTF-8?B?" + base64Of("\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7.txt") + "?=", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7.txt"},
      // Cut to the name room (255 bytes) between whole characters.
      {"\"" + std::string(253, 'n') + "\xC3\xA9\xC3\xA9.txt\"", std::string(253, 'n') + "\xC3\xA9"},
      {"\"" + std::string(254, 'n') + "\xC3\xA9\xC3\xA9.txt\"", std::string(254, 'n')},
      {"\"" + std::string(200, 'n') + "\xE4\xBC\x9A\xE4\xBC\x9A.txt\"", std::string(200, 'n') + "\xE4\xBC\x9A\xE4\xBC\x9A.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    NSFItemDelete(note, "Body", 4);
    fs::remove_all(dir);
    ASSERT_EQ(NOERROR, addPart(note, inlineAttachment(c.given), base64Of("data")));
    EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
    EXPECT_EQ((std::vector<std::string>{c.name}), filesIn(dir));
    // The same Body is extracted a second time, now without a directory, so both places are
    // checked with one stored part.
    EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", nullptr, session.get()));
    // Three bytes of room for each UTF-8 byte and four spare. OSTranslate returns the length it
    // wrote, and the string is shrunk to that, so no fill zeros stay in the name. The longest name
    // here needs 255 * 3 + 4 = 769 bytes of room, which the WORD casts hold.
    std::string lmbcs(c.name.size() * 3 + 4, '\0');
    lmbcs.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, c.name.data(), (WORD)c.name.size(), lmbcs.data(),
                             (WORD)lmbcs.size()));
    EXPECT_EQ("data", attachmentBytes(note, lmbcs.c_str()));
  }
}

// A file that cannot be made does not fail the call: the status stays NOERROR and the bytes go to
// the note as an attachment of the same name, so nothing of the mail is lost.
TEST_F(MimeImagesTest, AFileThatCannotBeMadeIsAttachedInstead) {
  fs::create_directories(dir);
  fs::create_directories(dir / "taken.bin");  // a directory where the file would go
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"taken.bin\""), base64Of("kept")));
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
  EXPECT_EQ("kept", attachmentBytes(note, "taken.bin"));
}

TEST_F(MimeImagesTest, ImageChainsHoldTheDecodedBytesOfEachKind) {
  const std::string python = qxtest::pythonWithPil();
  if (python.empty()) GTEST_SKIP() << "python3 with PIL is needed";
  // The directory is made here because makeImage writes its files into it; images() is called
  // without a directory in this test.
  fs::create_directories(dir);
  struct Kind {
    const char* format;
    const char* type;
    WORD kind;
  };
  const Kind kinds[] = {{"GIF", "image/gif", QX_MIME_IMAGE_GIF},
                        {"JPEG", "image/jpeg", QX_MIME_IMAGE_JPEG},
                        {"PNG", "image/png", QX_MIME_IMAGE_PNG}};
  std::vector<std::string> originals;
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<img src=\"cid:i0\">"));
  int i = 0;
  for (const Kind& k : kinds) {
    const fs::path made = dir / (std::string("made.") + k.format);
    // The widths 20, 21 and 22 make the pictures differ in content as well as in format.
    ASSERT_TRUE(qxtest::makeImage(made.string(), k.format, 20 + i, 10));
    originals.push_back(fileBytes(made));
    ASSERT_EQ(NOERROR, addPart(note,
                               std::string("Content-Type: ") + k.type + "\r\nContent-Transfer-Encoding: base64\r\n" +
                                   "Content-ID: <i" + std::to_string(i) + "@x>\r\n\r\n",
                               base64Of(originals.back())));
    ++i;
  }
  // Starts from a value that is not NOERROR, so the check below fails if the call leaves the
  // status unwritten.
  STATUS status = 99;
  mimeimage_info* image = images(&status);
  EXPECT_EQ(NOERROR, status);
  i = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.format);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(k.kind, image->kind);
    ASSERT_EQ(originals[i], std::string((const char*)image->data, image->size));
    const fs::path back = dir / (std::string("back.") + k.format);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before decodeImage opens it.
    std::ofstream(back, std::ios::binary).write((const char*)image->data, image->size);
    qxtest::DecodedImage decoded;
    ASSERT_TRUE(qxtest::decodeImage(back.string(), &decoded));
    EXPECT_EQ(k.format, decoded.format);
    // The id is kept without the angle brackets of the header: "<i0@x>" is stored as "i0@x", in
    // content_id and in second_name alike.
    const std::string id = "i" + std::to_string(i) + "@x";
    EXPECT_STREQ(id.c_str(), image->content_id);
    EXPECT_STREQ(id.c_str(), image->second_name);
    EXPECT_EQ(0, image->from_file);
    image = image->next;
    ++i;
  }
  // Three records for four parts: the HTML part in front adds none.
  EXPECT_EQ(nullptr, image);
}

/* A body of thousands of images gives each once, in the order of its
 * parts; the per-item form appends to the end of a chain its caller
 * holds, sought from the head when the context names no last record. */
TEST_F(MimeImagesTest, ImagesAreChainedInTheOrderOfTheirParts) {
  constexpr int kImages = 2000;
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<p>pictures</p>"));
  for (int i = 0; i < kImages; ++i)
    ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\nContent-ID: <g" + std::to_string(i) + "@x>\r\n\r\n",
                               "GIF89a" + std::to_string(i)));
  STATUS status = 99;
  int count = 0;
  // The images() call in the loop head runs once. The count moves with the record, so record n
  // must carry the id of part n, and the total afterwards shows that none is missing or doubled.
  for (mimeimage_info* image = images(&status); image != nullptr; image = image->next, ++count) {
    const std::string id = "g" + std::to_string(count) + "@x";
    ASSERT_STREQ(id.c_str(), image->content_id);
  }
  EXPECT_EQ(NOERROR, status);
  EXPECT_EQ(kImages, count);

  // An empty record serves as the head the caller already holds; the new ones are to follow it. It
  // is not the fixture's chain, so this test frees it itself at the end.
  mimeimage_info* held = new mimeimage_info();
  // The fields left out of the braces are zeroed, so the context starts without a last record and
  // the first append has to find the end from the head.
  mimeextract_info context{session.get(), nullptr, held};
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Body", 4, &item, &type, &value, &length));
  // Steps past the HTML part, so that item, value and length describe the first image, g0.
  ASSERT_EQ(NOERROR, NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(NOERROR, ExtractMIMEImages_OneItem(note, item, value, length, &context));
    // Moves on to the next Body item after the current one was read; the two rounds take g0 and g1
    // and leave the rest.
    ASSERT_EQ(NOERROR, NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length));
  }
  ASSERT_NE(nullptr, held->next);
  EXPECT_STREQ("g0@x", held->next->content_id);
  ASSERT_NE(nullptr, held->next->next);
  EXPECT_STREQ("g1@x", held->next->next->content_id);
  EXPECT_EQ(nullptr, held->next->next->next);
  // The context now names the newest record, from which a further append can go on without walking
  // the chain.
  EXPECT_EQ(held->next->next, context.last);
  FreeMimeImageChain(held);
}

// The order of the parts matters: a GIF before the refused SVG and a PNG after it. The GIF's
// record stays, the walk ends at the SVG, and the PNG is not reached.
TEST_F(MimeImagesTest, RefusedKindsStopTheWalkWithTheirMessage) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<p>x</p>"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/gif\r\n\r\n", "GIF89a"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/svg+xml\r\n\r\n", "<svg/>"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/png\r\n\r\n", "PNG"));
  STATUS status = 0;
  mimeimage_info* image = images(&status);
  EXPECT_EQ(ERR_RENDER_REFUSED, status);
  ASSERT_NE(nullptr, image);  // the records made before stay
  EXPECT_EQ(QX_MIME_IMAGE_GIF, image->kind);
  EXPECT_EQ(nullptr, image->next);
  EXPECT_NE(nullptr, strstr(session->error_text, ": Rendering skipped due to SVG images"));

  NSFItemDelete(note, "Body", 4);
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/tiff; name=a.tif\r\n\r\n", "II*"));
  // The chain with the GIF is freed by this call, so the image pointer from above must not be used
  // any more.
  images(&status);
  EXPECT_EQ(ERR_RENDER_REFUSED, status);
  // The type is quoted in the message as it stands in the header up to the parameter, with the
  // semicolon and the blank.
  EXPECT_NE(nullptr, strstr(session->error_text, ": Rendering skipped due to unsupported image type 'image/tiff; '"));
}

TEST_F(MimeImagesTest, AnImagePartWithoutAnImageTypeAddsNothing) {
  // The text "image/" stands in a field other than Content-Type and must not make the part an
  // image.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: application/octet-stream\r\nX-Note: image/ in passing\r\n\r\n",
                             "bytes"));
  STATUS status = 99;
  EXPECT_EQ(nullptr, images(&status));
  EXPECT_EQ(NOERROR, status);
  // No item: status 0; an item that is no MIME part: status as it was.
  STATUS untouched = 77;
  EXPECT_EQ(nullptr, ExtractMimeImages(note, "Missing", nullptr, 0, &untouched, session.get()));
  EXPECT_EQ(NOERROR, untouched);
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Text", "t", MAXWORD));
  // Set again because the call above has overwritten it with NOERROR.
  untouched = 77;
  EXPECT_EQ(nullptr, ExtractMimeImages(note, "Text", nullptr, 0, &untouched, session.get()));
  EXPECT_EQ(77, untouched);
}

// The part is marked as an attachment, so its picture may lie in a file object of the note. While
// the note has no object "a.gif", the bytes of the part itself are taken.
TEST_F(MimeImagesTest, AnInlineImageNamedAsAnAttachmentKeepsItsBytes) {
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-ID: <g1>\r\nContent-Disposition: attachment; filename=\"a.gif\"\r\n\r\n",
                             base64Of("GIF89a-own")));
  STATUS status = 99;
  mimeimage_info* image = images(&status);
  EXPECT_EQ(NOERROR, status);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ("GIF89a-own", std::string((const char*)image->data, image->size));

  // With the named file object on the note, its bytes are taken (quotes
  // removed from the name) and the object leaves the note.
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(noteDb, note, "a.gif", "GIF89a-file", 11));
  // The same part is read once more, and now the object wins over the part's own bytes. from_file
  // tells the two sources apart.
  image = images(&status);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ("GIF89a-file", std::string((const char*)image->data, image->size));
  EXPECT_EQ(1, image->from_file);
  EXPECT_EQ("<none>", attachmentBytes(note, "a.gif"));
}

TEST_F(MimeImagesTest, AnInlineAttachmentHeldInAFileObjectIsWrittenWhole) {
  // A large part keeps its base64 text in an object of the note; it was
  // passed over, and the file never reached the directory or the note.
  std::string data;
  // The term i / 251 shifts the pattern as it goes, so it does not simply repeat after 256 bytes
  // and a lost or doubled block would show. The base64 text of the 60000 bytes is 82104 characters
  // with its line breaks, more than a 16-bit length can count.
  for (int i = 0; i < 60000; ++i) data.push_back((char)(i * 7 + i / 251));
  const std::string encoded = base64Of(data);
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR,
            CreateAttachmentBackendFromBuffer(noteDb, note, "$MIME_PART_1", encoded.data(), (int)encoded.size()));
  // With MIME_PART_BODY_IN_DBOBJECT set, the body of the part is not content but the name of the
  // object that holds it.
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"large.bin\""), "$MIME_PART_1", MIME_PART_BODY,
                             MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
  EXPECT_EQ((std::vector<std::string>{"large.bin"}), filesIn(dir));
  // Compared inside EXPECT_TRUE so that a failure does not print 60000 raw bytes.
  EXPECT_TRUE(fileBytes(dir / "large.bin") == data);
  // Without a directory the file becomes an attachment of the note.
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", nullptr, session.get()));
  const std::string attached = attachmentBytes(note, "large.bin");
  EXPECT_EQ(data.size(), attached.size()) << attached.substr(0, 40);
  EXPECT_TRUE(attached == data);
}

TEST_F(MimeImagesTest, AnImageHeldInAFileObjectIsReadAndKept) {
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(noteDb, note, "big.png", "PNG-bytes", 9));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<img src=\"cid:p1\">"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/png\r\nContent-ID: <p1>\r\n\r\n", "big.png", MIME_PART_BODY,
                             MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  // No object "gone.png" was created on the note, so this part points at nothing. It is left out
  // of the chain, and the status is still NOERROR.
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/png\r\n\r\n", "gone.png", MIME_PART_BODY,
                             MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT));
  STATUS status = 99;
  mimeimage_info* image = images(&status, dir.c_str());
  EXPECT_EQ(NOERROR, status);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ("PNG-bytes", std::string((const char*)image->data, image->size));
  EXPECT_EQ(1, image->from_file);
  EXPECT_STREQ("big.png", image->file_name);
  EXPECT_STREQ("p1", image->content_id);
  EXPECT_EQ(nullptr, image->next);  // the unreadable object gives no record
  // An object that is the body of a part stays on the note after reading, whereas a file that an
  // attached image merely names is removed from it.
  EXPECT_EQ("PNG-bytes", attachmentBytes(note, "big.png"));
  // SetUp removed the directory, so it was the image extraction that created it.
  EXPECT_TRUE(fs::is_directory(dir));
}

/* The inline attachments are read from their header fields as a mail
 * reader reads them: the disposition type (not the word "inline" anywhere
 * after it), the transfer encoding of its own field, names in RFC 2231
 * form; two files of one name, or of none, are both written; an empty part
 * without a name holds no file. */
TEST_F(MimeImagesTest, InlineAttachmentsAreReadFromTheirFields) {
  // Added in front of the parts in every case: behind a text part all the inline attachments are
  // written, not just the first.
  const std::string text = "Content-Type: text/plain\r\n\r\n";
  // A case gives the parts after the text part and the files they must leave, in the order of the
  // parts. In the quoted-printable row "=3D" stands for '=' and the '=' at the line end is a soft
  // break, so "a=3Db=\r\nc" becomes "a=bc". In the last row the empty part takes no name, so "two"
  // is file001-2.
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> parts;  // headers, body
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  } cases[] = {
      {"extended name",
       {{"Content-Type: application/pdf\r\nContent-Disposition: inline; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n\r\n",
         "%PDF"}},
       {{"r\xC3\xA9sum\xC3\xA9.pdf", "%PDF"}}},
      {"continued name",
       {{"Content-Type: application/pdf\r\nContent-Disposition: inline;\r\n filename*0=\"annual \";\r\n"
         " filename*1=\"report.pdf\"\r\n\r\n",
         "%PDF"}},
       {{"annual report.pdf", "%PDF"}}},
      {"the word inline in an attachment's name",
       {{"Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"inline.pdf\"\r\n\r\n", "%PDF"}},
       {}},
      {"the word base64 in a name",
       {{"Content-Type: application/octet-stream; name=\"base64.txt\"\r\nContent-Disposition: inline\r\n\r\n",
         "plain text"}},
       {{"base64.txt", "plain text"}}},
      {"quoted-printable",
       {{"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: quoted-printable\r\n"
         "Content-Disposition: inline; filename=q.txt\r\n\r\n",
         "a=3Db=\r\nc"}},
       {{"q.txt", "a=bc"}}},
      {"one name twice",
       {{inlineAttachment("\"scan.pdf\""), base64Of("first")}, {inlineAttachment("\"scan.pdf\""), base64Of("second")}},
       {{"scan.pdf", "first"}, {"scan-2.pdf", "second"}}},
      {"no name twice, and an empty part",
       {{"Content-Type: application/octet-stream\r\nContent-Disposition: inline\r\n\r\n", "one"},
        {"Content-Type: application/octet-stream\r\nContent-Disposition: inline\r\n\r\n", ""},
        {"Content-Type: application/octet-stream\r\nContent-Disposition: inline\r\n\r\n", "two"}},
       {{"file001", "one"}, {"file001-2", "two"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NSFItemDelete(note, "Body", 4);
    fs::remove_all(dir);
    ASSERT_EQ(NOERROR, addPart(note, text, "the text"));
    for (const auto& [headers, body] : c.parts) ASSERT_EQ(NOERROR, addPart(note, headers, body));
    EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) {
      names.push_back(name);
      EXPECT_EQ(bytes, fileBytes(dir / name)) << name;
    }
    // The table lists files in part order while filesIn sorts by byte: "scan-2.pdf" comes before
    // "scan.pdf", as '-' (0x2D) is below '.' (0x2E).
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, filesIn(dir));
  }
}

/* Made attachments of the note, two files of one name are both kept, the
 * second under a suffixed name; the same file met again is kept once. */
TEST_F(MimeImagesTest, InlineAttachmentsOfOneNameAreAllKeptInTheNote) {
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/plain\r\n\r\n", "the text"));
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"scan.pdf\""), base64Of("first")));
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"scan.pdf\""), base64Of("second")));
  // Same name and same bytes as the first part. It is recognised by its content, so no
  // "scan-3.pdf" appears, although a different file of that name lies between the two.
  ASSERT_EQ(NOERROR, addPart(note, inlineAttachment("\"scan.pdf\""), base64Of("first")));
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", nullptr, session.get()));
  EXPECT_EQ(NOERROR, ExtractMimeAttachments(note, "Body", nullptr, session.get()));  // again: nothing new
  EXPECT_EQ("first", attachmentBytes(note, "scan.pdf"));
  EXPECT_EQ("second", attachmentBytes(note, "scan-2.pdf"));
  EXPECT_EQ("<none>", attachmentBytes(note, "scan-3.pdf"));
}

/* Image parts are read from their header fields too: the Content-ID of its
 * own field (not one inside another field's name), the transfer encoding
 * of its field, an attached image's file named in RFC 2231 form; an empty
 * image part shows nothing and makes no record. */
TEST_F(MimeImagesTest, ImagePartsAreReadFromTheirFields) {
  DBHANDLE noteDb = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &noteDb);
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: text/html\r\n\r\n", "<img src=\"cid:real@x\">"));
  // The other field's name ends in "Content-ID" and comes first, so a plain text search through
  // the headers would pick up old@x.
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: image/gif\r\nX-Original-Content-ID: <old@x>\r\n"
                             "Content-ID: <real@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                             base64Of("GIF89a-one")));
  // The word base64 stands in the description. The body must go through the quoted-printable
  // decoder, which turns "=3D" into '='.
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: image/gif\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                             "Content-Description: not base64 at all\r\n\r\n",
                             "GIF89a=3Dtwo"));
  ASSERT_EQ(NOERROR, addPart(note, "Content-Type: image/png\r\nContent-ID: <empty@x>\r\n\r\n", ""));
  // The note names its files in the platform's set.
  const std::string utf8Name = "\xC3\xA9t\xC3\xA9.gif";
  std::string lmbcs(utf8Name.size() * 3 + 4, '\0');
  lmbcs.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8Name.data(), (WORD)utf8Name.size(), lmbcs.data(),
                           (WORD)lmbcs.size()));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(noteDb, note, lmbcs.c_str(), "GIF89a-file", 11));
  // The percent-encoded name has to be decoded and brought into the platform's set before it can
  // match the object just made. Then the object's bytes replace "GIF89a-own".
  ASSERT_EQ(NOERROR, addPart(note,
                             "Content-Type: image/gif\r\n"
                             "Content-Disposition: attachment; filename*=UTF-8''%C3%A9t%C3%A9.gif\r\n\r\n",
                             "GIF89a-own"));
  STATUS status = 99;
  mimeimage_info* image = images(&status);
  EXPECT_EQ(NOERROR, status);
  // Three records for the four image parts, as the empty PNG gives none. A part without a
  // Content-ID field has a null content_id, not an empty string.
  const struct {
    const char* bytes;
    const char* contentId;
    int fromFile;
  } expected[] = {{"GIF89a-one", "real@x", 0}, {"GIF89a=two", nullptr, 0}, {"GIF89a-file", nullptr, 1}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.bytes);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(e.bytes, std::string((const char*)image->data, image->size));
    if (e.contentId != nullptr)
      EXPECT_STREQ(e.contentId, image->content_id);
    else
      EXPECT_EQ(nullptr, image->content_id);
    EXPECT_EQ(e.fromFile, image->from_file);
    image = image->next;
  }
  EXPECT_EQ(nullptr, image);
}

}  // namespace
}  // namespace mime_mime_images_test
}  // namespace qxmime
