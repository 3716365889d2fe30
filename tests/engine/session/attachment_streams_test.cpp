/*
 * Tests of the attachment streams and of attachments made from data: the
 * base64 text of stored and compressed attachments in every line mode
 * (against the buffer writer and base64(1)), the cache writer, the repair
 * of attachments wrongly marked compressed, and attachments built from
 * bytes and from named caches.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/session/attachment_fixture.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "qxplenimar/base64.h"

namespace session_attachment_streams_test {

namespace {

using qxattachtest::AttachmentFixture;
using qxattachtest::randomBytes;

// Checks the base64 writers by comparing independent routes to one text: stored against deflated,
// buffer against file, attachment against plain bytes, and the system's base64 program. It also
// goes the other way, building attachments from bytes or a named cache and reading the file back.
// The helpers reduce each output (buffer, FILE, cache) to a string, so the tests compare whole
// texts. The session and note come from the fixture, which makes new ones for each test, so cache
// and attachment names don't carry over.
class AttachmentStreamTest : public AttachmentFixture {
 protected:
  /* The stream of the attachment into a buffer sized from its length. */
  std::string stream(const char* name, int mode, size_t fileSize, int* result = nullptr) {
    // Base64 needs about 4/3 of the file size plus line ends, so twice the size plus 256 leaves
    // room. The filler 0x7F is no base64 character, which lets the check after the NUL show an
    // overrun.
    std::string out(fileSize * 2 + 256, '\x7F');
    const int n = GenerateBase64StreamFromAttachment(session.get(), note, out.data(), name, nullptr, nullptr, mode);
    if (result != nullptr) *result = n;
    // The call returns a text length or a status in one int, so the status is ruled out before n
    // is used as an index.
    if (n <= 0 || n == ERR_NOT_FOUND) return "";
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(out[n + 1], '\x7F') << "nothing written past the text and its NUL";
    return out.substr(0, n);
  }
  // A null buffer with a FILE sends the text to the file instead; readAll closes it, and closing a
  // tmpfile also deletes it.
  std::string streamToFile(const char* name, int mode) {
    FILE* f = tmpfile();
    GenerateBase64StreamFromAttachment(session.get(), note, nullptr, name, nullptr, f, mode);
    return readAll(f);
  }
  static std::string readAll(FILE* f) {
    std::string s;
    // The writer leaves the position at the end of the text, so without the rewind nothing would
    // be read.
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
  static std::string bufferWriter(const std::string& data, int mode) {
    // The counted length leaves out the terminating NUL, hence the extra byte.
    std::string out(static_cast<size_t>(Base64StreamLengthFromBuffer(data.data(), (unsigned)data.size(), mode, 1)) + 1,
                    '\0');
    const int n = GenerateBase64StreamFromBuffer(nullptr, out.data(), data.data(), (int)data.size(), nullptr, mode, 1);
    return out.substr(0, n);
  }
  std::string cacheText(const char* name) {
    const DWORD n = session->LengthOfCachedStuff(name);
    std::string s(n, '\0');
    session->CopyFromCachedStuff(n, name, s.data());
    return s;
  }
};

TEST_F(AttachmentStreamTest, EmptyFileGivesNothingAndNamesMatchByCaseNotLength) {
  attachFile("", "empty.txt", 0);
  attachFile("hello", "Report.PDF", 0);
  std::string out(16, 'Z');
  // Called directly because stream() returns "" for an empty file and for a missing one alike;
  // here the result must be 0 and the buffer untouched, without even a NUL.
  EXPECT_EQ(0, GenerateBase64StreamFromAttachment(session.get(), note, out.data(), "EMPTY.txt", nullptr, nullptr, 1));
  EXPECT_EQ(out, std::string(16, 'Z'));
  EXPECT_EQ("aGVsbG8=\n", stream("report.pdf", 1, 5));
  int result = 0;
  stream("report.pd", 1, 5, &result);
  EXPECT_EQ(ERR_NOT_FOUND, result);
  stream("xreport.pdf", 1, 5, &result);
  EXPECT_EQ(ERR_NOT_FOUND, result);
}

TEST_F(AttachmentStreamTest, StoredAndDeflatedGiveTheSameTextInEveryMode) {
  // Lengths around whole lines of both line widths, and a large file that
  // the platform hands over in several pieces.
  for (size_t length : {1u, 2u, 3u, 50u, 51u, 52u, 56u, 57u, 58u, 114u, 1000u, 200000u}) {
    // The tail makes the real size length + length % 7: 50 gives 51 bytes, exactly one 68
    // character line of mode 2, while 56 stays 56.
    const std::string data = randomBytes(length, (unsigned)length) + std::string(length % 7, 'a');
    const std::string stored = "s" + std::to_string(length) + ".bin";
    const std::string packed = "d" + std::to_string(length) + ".bin";
    attachFile(data, stored.c_str(), 0);
    attachFile(data, packed.c_str(), ATTACH_DEFLATE);
    for (int mode : {0, 1, 2, 3, 9}) {
      SCOPED_TRACE("length " + std::to_string(length) + " mode " + std::to_string(mode));
      const std::string text = stream(stored.c_str(), mode, data.size());
      EXPECT_EQ(text, stream(packed.c_str(), mode, data.size()));
      EXPECT_EQ(text, streamToFile(packed.c_str(), mode));
      EXPECT_EQ(text, streamToFile(stored.c_str(), mode));
      // Modes 0, 1 and 3 lay lines out as the buffer writer does.
      if (mode != 2) {
        // Mode 9 has no layout of its own and must come out as mode 1.
        EXPECT_EQ(text, bufferWriter(data, mode == 9 ? 1 : mode));
      }
    }
  }
}

TEST_F(AttachmentStreamTest, ModeOneEqualsBase64Program) {
  const std::string data = randomBytes(123457, 5);
  const std::string path = qxattachtest::writeTempFile(data);
  files.push_back(path);
  // 123457 bytes are 2165 full lines of 57 bytes and 52 left over, so the last line has 72
  // characters and ends in "==".
  attachFile(data, "file.bin", ATTACH_DEFLATE);
  FILE* p = popen(("base64 -w 76 " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string expected;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) expected.append(buf, n);
  // A missing or failing base64 program is reported here, not as a difference in the text.
  ASSERT_EQ(0, pclose(p));
  EXPECT_EQ(expected, stream("file.bin", 1, data.size()));
}

TEST_F(AttachmentStreamTest, ModeTwoFoldsEveryLineWithALeadingSpace) {
  // 52 is one byte more than the 51 that fill a folded line: 17 groups give 68 characters, and the
  // last byte gives two characters and "==" on a second line.
  const std::string data = randomBytes(52, 9);
  attachFile(data, "ics.bin", 0);
  const std::string plain = bufferWriter(data, 1);  // 70 characters and LF
  const std::string text = stream("ics.bin", 2, data.size());
  ASSERT_EQ(text.size(), 1 + 68 + 1 + 1 + 4 + 1);
  EXPECT_EQ(text, " " + plain.substr(0, 68) + "\n " + plain.substr(68, 2) + "==\n");
}

TEST_F(AttachmentStreamTest, CacheWriterCutsTheCacheName) {
  attachFile("cached bytes", "c.txt", ATTACH_DEFLATE);
  const int n = GenerateBase64StreamFromAttachmentToCache(session.get(), note, "ABCDEFGHIJKLMNOPQRST", "C.TXT",
                                                          nullptr, 1);
  // 12 bytes make 16 characters, plus LF in mode 1 and CR LF in mode 0, hence 17 and then 18.
  EXPECT_EQ(n, 17);
  EXPECT_EQ(cacheText("ABCDEFGHIJKLMNO"), "Y2FjaGVkIGJ5dGVz\n");
  // The writer cuts the name to 15 characters but the lookup does not, so the full name finds
  // nothing.
  EXPECT_EQ(session->LengthOfCachedStuff("ABCDEFGHIJKLMNOPQRST"), 0u);
  // A null cache name stores the text under "n/a".
  EXPECT_EQ(18, GenerateBase64StreamFromAttachmentToCache(session.get(), note, nullptr, "c.txt", nullptr, 0));
  EXPECT_EQ(cacheText("n/a"), "Y2FjaGVkIGJ5dGVz\r\n");
  EXPECT_EQ(ERR_NOT_FOUND,
            GenerateBase64StreamFromAttachmentToCache(session.get(), note, "x", "missing.txt", nullptr, 1));
  EXPECT_EQ(session->LengthOfCachedStuff("x"), 0u);
}

TEST_F(AttachmentStreamTest, AttachmentMarkedCompressedButStoredRawIsRepaired) {
  const std::string data = randomBytes(70000, 3);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "raw.bin", data.data(), (int)data.size()));
  // The bytes stay raw and only the mark changes, so inflating them cannot succeed.
  markCompressed("raw.bin");
  attachFile(data, "good.bin", 0);
  const std::string tempDir = useTempDirectory("repair");
  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    qxtest::LogCapture log;
    const std::string text = stream("raw.bin", mode, data.size());
    EXPECT_EQ(text, stream("good.bin", mode, data.size())) << "the text of the same bytes stored correctly";
    // Both messages are expected in all four passes, so streaming must leave the wrong mark in the
    // note and repair only what it reads.
    EXPECT_TRUE(log.contains("Defect detected! Attachment with incorrect compression size."));
    EXPECT_TRUE(log.contains("Defect corrected! Attachment compression size fixed."));
    EXPECT_TRUE(std::filesystem::is_empty(tempDir)) << "the private directory and its file are gone";
  }
}

TEST_F(AttachmentStreamTest, FragmentStepsCarryLinesAcrossPieces) {
  const std::string data = randomBytes(1000, 11);
  for (int mode : {0, 2, 3}) {
    std::string out(4000, '\0');
    base64stream_info s{};
    s.out = out.data();
    s.line_mode = (WORD)mode;
    // The fragment steps take the line end and its length from the caller, so both must be set
    // before the first piece.
    s.line_end = mode == 2 ? "\n" : "\r\n";
    s.line_end_length = (WORD)strlen(s.line_end);
    size_t at = 0;
    // The running totals are 1, 3, 59, 66 and 366 bytes; 1 and 59 end inside a group of three, so
    // the leftover bytes must be carried into the next call.
    for (size_t piece : {1u, 2u, 56u, 7u, 300u}) {
      GenerateBase64StreamFromAttachment_Fragment((const BYTE*)data.data() + at, (DWORD)piece, &s);
      at += piece;
    }
    // The last call takes the remaining 634 bytes and finishes the text: 1000 bytes leave one
    // over, so the padding is written here.
    GenerateBase64StreamFromAttachment_Fragment_UnderChunkSize((const BYTE*)data.data() + at,
                                                               (int)(data.size() - at), &s);
    attachFile(data, ("f" + std::to_string(mode)).c_str(), 0);
    EXPECT_EQ(out.substr(0, s.position), stream(("f" + std::to_string(mode)).c_str(), mode, data.size()));
  }
}

TEST_F(AttachmentStreamTest, BufferAttachmentHoldsTheBytes) {
  const std::string data = randomBytes(40000, 21);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "made.bin", data.data(), (int)data.size()));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  EXPECT_EQ(data, fileOf("made.bin"));
  // Null data of length 0 is valid and makes an empty file, while an empty name is refused.
  EXPECT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "none.bin", nullptr, 0));
  EXPECT_EQ("", fileOf("none.bin"));
  EXPECT_EQ(ERR_BAD_ARGUMENT, CreateAttachmentBackendFromBuffer(db, note, "", "x", 1));
}

TEST_F(AttachmentStreamTest, CacheAttachmentOfMissingCacheGives546AndNothing) {
  char name[] = "nosuchcache";
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, CreateAttachmentBackendFromCache(session.get(), db, note, note, "out.txt", name));
  // The missing cache must be noticed before an item is made, or the note would keep an empty
  // attachment.
  EXPECT_TRUE(qxtest::ItemValues(note, ITEM_NAME_ATTACHMENT).empty());
}

TEST_F(AttachmentStreamTest, CacheAttachmentOfTextIsThatText) {
  char name[] = "text";
  // The last argument 0 marks a piece as literal text; pieces under one name are joined in the
  // order they were added.
  session->CopyToCachedStuff(6, name, "Hello ", 0);
  session->CopyToCachedStuff(6, name, "world.", 0);
  EXPECT_EQ(NOERROR, CreateAttachmentBackendFromCache(session.get(), db, note, note, "out.txt", name));
  EXPECT_EQ("Hello world.", fileOf("out.txt"));
}

TEST_F(AttachmentStreamTest, CacheAttachmentTakesFilesRawAndAsBase64) {
  // A compressed source: its file, not its stored object, is copied.
  const std::string data = std::string(30000, 'q') + randomBytes(3000, 4);
  attachFile(data, "Source.bin", ATTACH_DEFLATE);
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &target));
  char name[] = "mixed";
  session->CopyToCachedStuff(5, name, "Text\n", 0);
  // Kind 1 puts in the named file's raw bytes and kind 2 its base64 text. The name works with its
  // NUL counted (11) or not (10), and in either case.
  session->CopyToCachedStuff(11, name, "source.bin", 1);  // with its NUL
  session->CopyToCachedStuff(10, name, "SOURCE.BIN", 2);
  // The new file goes into target, while the names in the cache are looked up in note.
  EXPECT_EQ(NOERROR, CreateAttachmentBackendFromCache(session.get(), db, target, note, "out.txt", name));
  const std::string expected = "Text\n" + data + bufferWriter(data, 0);
  EXPECT_EQ(expected, fileOf("out.txt", target));
  DWORD size = 0;
  EXPECT_EQ(NOERROR, FileSizeFromInternal(db, target, "out.txt", &size, 0));
  EXPECT_EQ(size, expected.size()) << "the size first counted is the size written";
  // TearDown closes only the fixture's own note, so this one is closed here, before the database
  // is.
  NSFNoteClose(target);
}

}  // namespace

}  // namespace session_attachment_streams_test
