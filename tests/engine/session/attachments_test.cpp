/*
 * Tests of the attachment functions: lookups by name, extraction to
 * buffers and files, the text writers' line ends across pieces, copies
 * under a free name, removal by name, and the attachment chain.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/session/attachment_fixture.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "engine/session/qxtext.h"
#include "platform/standin/nls.h"

namespace session_attachments_test {

namespace {

using qxattachtest::AttachmentFixture;
using qxattachtest::randomBytes;

// Puts attachments on a note, with attachFile and a chosen compression or straight from a buffer,
// runs one attachment function on them and compares what comes out. Results are read back through
// the fixture's names and fileOf, from files in temporary directories, or from WriteLog, a FILE
// that keeps a record of its writes. The database, session and first note come from the fixture,
// while a test that needs another note creates and closes it itself. A missing name has no single
// error code: size lookup and buffer extraction give ERR_ITEM_NOT_FOUND, the stream writer and the
// copy give ERR_NOT_FOUND.
class AttachmentsTest : public AttachmentFixture {};

TEST_F(AttachmentsTest, LookupsFindANameDifferingOnlyInCase) {
  // Enough repeated bytes that deflating shrinks them, so that they are
  // stored deflated.
  attachFile(std::string(5000, '5'), "Report.PDF", ATTACH_DEFLATE);
  DWORD size = 0;
  // The size reported is that of the file, 5000 bytes, although the deflated object stored in the
  // note is smaller.
  EXPECT_EQ(NOERROR, FileSizeFromInternal(db, note, "report.pdf", &size, 0));
  EXPECT_EQ(size, 5000u);
  WORD compression = 0;
  EXPECT_EQ(NOERROR, FileCompressionFromInternal(nullptr, note, "REPORT.pdf", &compression));
  EXPECT_EQ(compression, COMPRESS_DEFLATE);
  char stored[256] = {};
  EXPECT_EQ(NOERROR, ExternalFileNameFromInternal(note, "report.pdf", 0, stored));
  EXPECT_STREQ(stored, "Report.PDF");
  // The name goes in a full-size writable array because the function can write to it, as the
  // search with an empty name does further down.
  char wanted[256] = "report.pdf";
  EXPECT_EQ(1, FileAttachmentExistsFromInternal(note, wanted, 0, 0));
  EXPECT_EQ(1, FileAttachmentExistsFromInternal(note, wanted, 0, 1));
  // A name that is only the beginning of a stored one does not match.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, FileSizeFromInternal(db, note, "report.pd", &size, 0));
  // With an empty name and a third argument of 1, the first attachment counts as found and its
  // stored name is written into the array.
  char first[256] = {};
  EXPECT_EQ(1, FileAttachmentExistsFromInternal(note, first, 1, 0));
  EXPECT_STREQ(first, "Report.PDF");
  EXPECT_EQ(ERR_GENERAL, ExternalFileNameFromInternal(note, nullptr, 0, stored));
}

TEST_F(AttachmentsTest, TimeDatesAndSizeOfAFoundAttachmentGiveSuccess) {
  attachFile("abc", "dated.txt", 0);
  TIMEDATE created{}, modified{};
  DWORD size = 0;
  EXPECT_EQ(NOERROR, FileTimeDatesSizeFromInternal(note, "DATED.txt", &created, &modified, &size));
  EXPECT_EQ(size, 3u);
  // The date itself is not predictable here, so the test asks only that one of the two words is
  // set.
  EXPECT_NE(modified.Innards[0] | modified.Innards[1], 0u);
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, FileTimeDatesSizeFromInternal(note, "other.txt", &created, &modified, &size));
  // With no output wanted the call succeeds even for a name the note lacks; the line before shows
  // the same name failing once outputs are given.
  EXPECT_EQ(NOERROR, FileTimeDatesSizeFromInternal(note, "other.txt", nullptr, nullptr, nullptr));
}

TEST_F(AttachmentsTest, NamesCopiedToCallersAreCutToTheirRoom) {
  const std::string longName = std::string(300, 'n') + ".txt";
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, longName.c_str(), "x", 1));
  char small[16];
  // The filler makes a missing terminator visible: 16 bytes of room must give 15 letters and a
  // zero.
  memset(small, 'Z', sizeof small);
  EXPECT_EQ(NOERROR, ExternalFileNameFromInternal(note, longName.c_str(), 0, small, sizeof small));
  EXPECT_EQ(std::string(small), std::string(15, 'n'));
  char room[256 + 8];
  memset(room, 'Z', sizeof room);
  EXPECT_EQ(NOERROR, GetFirstFileAttachmentName(note, room));
  // The stored name has 304 bytes. This function is given no size and takes the room to be 256
  // bytes, which means 255 letters and the terminator; the 8 extra bytes serve as a guard.
  EXPECT_EQ(strlen(room), 255u);
  EXPECT_EQ(room[257], 'Z') << "nothing past 256 bytes";
}

TEST_F(AttachmentsTest, ExtractionToABufferGivesTheFileOfACompressedAttachment) {
  // Incompressible bytes: the stored object is larger than the file.
  const std::string data = randomBytes(50000, 7);
  attachFile(data, "noise.bin", ATTACH_DEFLATE);
  const std::string text = std::string(100000, 't');
  attachFile(text, "text.txt", ATTACH_DEFLATE);
  for (const auto& [name, bytes] : {std::pair{"noise.bin", data}, std::pair{"text.txt", text}}) {
    char* buffer = nullptr;
    DWORD size = 0;
    ASSERT_EQ(NOERROR, ExtractFileToBuffer(note, name, &buffer, &size, 0));
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(std::string(buffer, size), bytes);
    // The buffer is one byte longer than size says and ends in a zero, so callers can also use it
    // as a C string.
    EXPECT_EQ(buffer[size], '\0');
    delete[] buffer;
  }
  char* buffer = nullptr;
  DWORD size = 0;
  // The last argument of 1 removes the attachment once it has been extracted, here found by a name
  // in other case.
  EXPECT_EQ(NOERROR, ExtractFileToBuffer(note, "TEXT.TXT", &buffer, &size, 1));
  delete[] buffer;
  EXPECT_EQ(names(), std::vector<std::string>{"noise.bin"}) << "deleted after a good read";
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ExtractFileToBuffer(note, "text.txt", &buffer, &size, 0));
  // The pointer still held the address freed above, so the failed call must reset it to null; a
  // caller that deletes it after an error would otherwise free it twice.
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(AttachmentsTest, ExtractFirstFileUsesOnlyTheLastPathComponent) {
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "../../escape.txt", "inside", 6));
  const std::string dir = useTempDirectory("first");
  char path[512] = {};
  EXPECT_EQ(NOERROR, ExtractFirstFileCopyingName(note, (dir + "/").c_str(), path, sizeof path));
  EXPECT_EQ(std::string(path), dir + "/escape.txt");
  EXPECT_EQ(qxattachtest::readFile(path), "inside");

  NOTEHANDLE other = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  // The last component of this name is itself a folder reference and leaves no file name to use,
  // hence the refusal.
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, other, "..", "x", 1));
  EXPECT_EQ(ERR_BAD_ARGUMENT, ExtractFirstFileCopyingName(other, (dir + "/").c_str(), path, sizeof path));
  NSFNoteClose(other);
}

TEST_F(AttachmentsTest, ExtractionNeverWritesThroughALinkAtTheFileOrItsFolder) {
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "report.txt", "inside", 6));
  const std::string dir = useTempDirectory("links");
  const std::string victim = dir + "/victim";
  std::filesystem::create_directories(victim);
  // This file and its folder are what the links below point to; the test ends by checking that
  // neither has changed.
  const std::string kept = victim + "/kept.txt";
  FILE* f = fopen(kept.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("keep", f);
  fclose(f);
  const std::string out = dir + "/out";
  std::filesystem::create_directories(out);

  // A link at the file's name is replaced by the file.
  ASSERT_EQ(0, symlink(kept.c_str(), (out + "/report.txt").c_str()));
  // The last argument is the output folder. The link itself is replaced, so the entry at this path
  // must afterwards be a regular file and kept.txt must keep its text.
  EXPECT_EQ(NOERROR, ExtractFileGivenName(note, "report.txt", (out + "/report.txt").c_str(), out.c_str()));
  EXPECT_FALSE(std::filesystem::is_symlink(out + "/report.txt"));
  EXPECT_EQ("inside", qxattachtest::readFile(out + "/report.txt"));
  ASSERT_EQ(0, symlink(kept.c_str(), (out + "/report2.txt").c_str()));
  char path[512] = {};
  NOTEHANDLE other = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &other));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, other, "report2.txt", "second", 6));
  // The same rule holds for the function that builds the path itself from the folder and the
  // stored name.
  EXPECT_EQ(NOERROR, ExtractFirstFileCopyingName(other, (out + "/").c_str(), path, sizeof path));
  NSFNoteClose(other);
  EXPECT_EQ("second", qxattachtest::readFile(out + "/report2.txt"));

  // A link at a folder below the output folder is not written through.
  ASSERT_EQ(0, symlink(victim.c_str(), (out + "/UNID").c_str()));
  // The path lies below the output folder by its text, but UNID is a link that leads out of it, so
  // creation must fail.
  EXPECT_EQ(ERR_CREATE, ExtractFileGivenName(note, "report.txt", (out + "/UNID/report.txt").c_str(), out.c_str()));
  EXPECT_EQ("keep", qxattachtest::readFile(kept));
  // One entry means that kept.txt is still alone: no report.txt was created in the linked folder.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(victim), std::filesystem::directory_iterator()));
}

/* Records each write the FILE makes (unbuffered), for the run lengths. */
struct WriteLog {
  std::vector<std::string> writes;
  static ssize_t write(void* cookie, const char* buf, size_t size) {
    static_cast<WriteLog*>(cookie)->writes.emplace_back(buf, size);
    // Returning the full size tells stdio that everything was taken; a smaller number would count
    // as a short write.
    return static_cast<ssize_t>(size);
  }
  // The stream holds a pointer to this object, so the log must stay alive and in place until
  // fclose.
  FILE* open() {
    cookie_io_functions_t io{};
    io.write = &WriteLog::write;
    FILE* f = fopencookie(this, "w", io);
    // Without this, stdio would gather small writes and the log would show its buffer sizes, not
    // the writer's pieces.
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }
  std::string text() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
};

TEST_F(AttachmentsTest, FragmentsWriteCRLFAsLFAlsoAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  } cases[] = {
      {{"ab\r\ncd"}, "ab\ncd"},
      {{"ab\r", "\ncd"}, "ab\ncd"},
      {{"ab\r", "cd"}, "ab\rcd"},
      {{"ab\r"}, "ab\r"},
      {{"a\rb\n"}, "a\rb\n"},
      {{"\r", "\n", "\r", "\n"}, "\n\n"},
  };
  // A CR at the end of a piece is held back in pending_cr until the next byte is known. For "ab\r"
  // and "\ncd" the LF follows and the CR is dropped; for "ab\r" and "cd" the CR is written before
  // the "cd".
  for (const Case& c : cases) {
    WriteLog log;
    FILE* f = log.open();
    // One state serves all pieces of a case, since the held CR must survive from one call to the
    // next.
    exportstream_info s{f, nullptr, 0};
    for (const std::string& p : c.pieces)
      EXPECT_EQ(NOERROR, ExportStreamFromAttachment_Fragment((const BYTE*)p.data(), (DWORD)p.size(), &s));
    if (s.pending_cr) fputc('\r', f);  // as the writer does at the end
    fclose(f);
    EXPECT_EQ(log.text(), c.expected);
  }
  EXPECT_EQ(NOERROR, ExportStreamFromAttachment_Fragment((const BYTE*)"x", 1, nullptr));
}

TEST_F(AttachmentsTest, LongRunsAreWrittenInPiecesOf4096) {
  WriteLog log;
  FILE* f = log.open();
  exportstream_info s{f, nullptr, 0};
  const std::string run(5000, 'r');
  ExportStreamFromAttachment_Fragment((const BYTE*)run.data(), (DWORD)run.size(), &s);
  fclose(f);
  // The run of 5000 bytes splits into 4096 and the remaining 904.
  ASSERT_EQ(log.writes.size(), 2u);
  EXPECT_EQ(log.writes[0].size(), 4096u);
  EXPECT_EQ(log.writes[1].size(), 904u);
}

TEST_F(AttachmentsTest, TextWritersOfAnAttachmentWriteLF) {
  // Long enough that the platform hands it over in several pieces, with a
  // CR LF at the seam of the first two.
  std::string text = std::string(65535, 'a') + "\r\n" + "line two\r\nend";
  // After 65535 letters the CR is byte 65536 and the LF the first one behind it, so a piece of 64
  // KiB ends exactly between the two.
  attachFile(text, "notes.txt", ATTACH_DEFLATE);
  std::string expected = std::string(65535, 'a') + "\nline two\nend";
  WriteLog log;
  FILE* f = log.open();
  EXPECT_EQ(NOERROR, ExportStreamFromAttachment(note, "NOTES.txt", nullptr, f));
  fclose(f);
  EXPECT_EQ(log.text(), expected);
  // The cache variant takes no entry name: its text is found under "ActOnText", where the length
  // is asked first to size the string.
  EXPECT_EQ(NOERROR, ExportStreamFromAttachmentToCache(session.get(), note, "notes.txt", nullptr));
  std::string cached(session->LengthOfCachedStuff("ActOnText"), '\0');
  session->CopyFromCachedStuff((DWORD)cached.size(), "ActOnText", cached.data());
  EXPECT_EQ(cached, expected) << "the cache variant keeps its line ends too";
  EXPECT_EQ(ERR_NOT_FOUND, ExportStreamFromAttachment(note, "none.txt", nullptr, stdout));
  // A null FILE is accepted and gives NOERROR, while a missing name is an error.
  EXPECT_EQ(NOERROR, ExportStreamFromAttachment(note, "notes.txt", nullptr, nullptr));
}

TEST_F(AttachmentsTest, RemovalTakesTheExactNameElseOnlyARenamedCopy) {
  // An exact match, case aside, wins even when a renamed copy comes first, as with "a_2.pdf" and
  // "A.PDF". Otherwise a copy counts only if an underscore and a number stand before the same
  // extension: "a_2.pdf" goes for "a.pdf", but "a_x.pdf" and "annual.pdf" stay. A name without
  // extension has no such fallback, so "readme" leaves "readme_2" alone.
  struct Case {
    std::vector<const char*> present;
    const char* wanted;
    int result;
    std::vector<std::string> left;
  } cases[] = {
      {{"annual.pdf", "a_2.pdf"}, "a.pdf", 1, {"annual.pdf"}},
      {{"annual.pdf", "a_x.pdf"}, "a.pdf", 0, {"annual.pdf", "a_x.pdf"}},
      {{"a_2.pdf", "A.PDF"}, "a.pdf", 1, {"a_2.pdf"}},
      {{"report_2.pdf"}, "report.pdf", 1, {}},
      {{"readme_2", "readmeX", "README"}, "readme", 1, {"readme_2", "readmeX"}},
      {{"readme_2"}, "readme", 0, {"readme_2"}},
  };
  for (const Case& c : cases) {
    NOTEHANDLE n = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &n));
    for (const char* p : c.present) ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, n, p, "x", 1));
    char wanted[256];
    snprintf(wanted, sizeof wanted, "%s", c.wanted);
    EXPECT_EQ(c.result, RemoveAttachmentByInternal(n, wanted, 0)) << c.wanted;
    EXPECT_EQ(names(n), c.left) << c.wanted;
    NSFNoteClose(n);
  }
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "First.doc", "x", 1));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "second.doc", "x", 1));
  char empty[256] = "";
  // With an empty name and a last argument of 1, the first attachment is removed and its name is
  // handed back in the array.
  EXPECT_EQ(1, RemoveAttachmentByInternal(note, empty, 1));
  EXPECT_STREQ(empty, "First.doc");
  EXPECT_EQ(names(), std::vector<std::string>{"second.doc"});
}

TEST_F(AttachmentsTest, CopiesTakeAFreeName) {
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &target));
  const std::string longName = "a_rather_long_file_name.gif";  // 27 bytes
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, target, "logo.gif", "1", 1));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, target, "logo_2.gif", "2", 1));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, target, longName.c_str(), "3", 1));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(target, 0));
  // Incompressible and deflated: the stored object outgrows the file.
  const std::string logo = randomBytes(40000, 8);
  attachFile(logo, "logo.gif", ATTACH_DEFLATE);
  attachFile("gif", longName.c_str(), 0);
  attachFile("new", "fresh.gif", 0);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));

  char newName[256] = {};
  // "logo.gif" and "logo_2.gif" are taken in the target, so the number moves on to 3. The new name
  // is built from the stored spelling, not from the capitals asked for.
  EXPECT_EQ(NOERROR, CopyAttachmentBackend(db, note, target, "LOGO.GIF", newName));
  EXPECT_STREQ(newName, "logo_3.gif");
  EXPECT_EQ(fileOf("logo_3.gif", target), logo);
  // A long name that is taken gets no number appended but is replaced by a short one that keeps
  // the extension.
  EXPECT_EQ(NOERROR, CopyAttachmentBackend(db, note, target, longName.c_str(), newName));
  EXPECT_STREQ(newName, "att2.gif");
  EXPECT_EQ(NOERROR, CopyAttachmentBackend(db, note, target, "fresh.gif", newName));
  EXPECT_STREQ(newName, "fresh.gif");
  EXPECT_EQ(fileOf("fresh.gif", target), "new");
  EXPECT_EQ(ERR_NOT_FOUND, CopyAttachmentBackend(db, note, target, "missing.gif", newName));
  NSFNoteClose(target);
}

/* A copy's free name is made by whole characters: a '.' trail byte (㰮 is
 * stored as 14 3C 2E) is no extension's dot. */
TEST_F(AttachmentsTest, CopiesTakeAFreeNameByWholeCharacters) {
  NOTEHANDLE target = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &target));
  // The literal is split before the "b" because b is a hex digit and would otherwise be read as
  // part of the escape.
  const std::string dotted = qxtext::Utf8ToLmbcs("a\xE3\xB0\xAE" "b");
  ASSERT_EQ(std::string("a\x14\x3C\x2E" "b"), dotted);
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, target, dotted.c_str(), "1", 1));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(target, 0));
  attachFile("dotted", dotted.c_str(), 0);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));

  char newName[256] = {};
  EXPECT_EQ(NOERROR, CopyAttachmentBackend(db, note, target, dotted.c_str(), newName));
  // Taking the byte 2E for a dot would put "_2" in front of it and tear the character apart; as
  // the name has no real extension, the number goes at the end.
  EXPECT_EQ(dotted + "_2", newName);
  EXPECT_EQ(fileOf((dotted + "_2").c_str(), target), "dotted");
  NSFNoteClose(target);
}

TEST_F(AttachmentsTest, ChainHoldsUserAttachmentsAndDropsEmptyPlaceholders) {
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "mime1.htm", "", 0));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "file1", "", 0));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "readme", "", 0));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "data.001.csv", "x", 1));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "data.new.csv", "x", 1));
  attachmentchain_info* chain = nullptr;
  // Of the three empty attachments, "file1" is dropped from the note, "mime1.htm" stays there but
  // is left out of the chain, and "readme" is kept in both. The MIME name loses a numeric middle
  // part, so "data.001.csv" becomes "data.csv", while "data.new.csv" is unchanged.
  ASSERT_EQ(NOERROR, CreateAttachmentChain(session.get(), note, NLS_CS_UTF8, &chain, 1));
  std::vector<std::string> stored, mime;
  for (attachmentchain_info* n = chain; n != nullptr; n = n->next) {
    stored.push_back(n->stored_name);
    mime.push_back(n->mime_name);
    EXPECT_STREQ(n->stored_name, n->stored_name_target);
    EXPECT_STREQ(n->mime_name, n->mime_name_target);
    EXPECT_EQ(n->referenced, 0);
  }
  // The names were copied into the vectors first, because the nodes are gone after this call.
  FreeAttachmentChain(chain);
  EXPECT_EQ(stored, (std::vector<std::string>{"readme", "data.001.csv", "data.new.csv"}));
  EXPECT_EQ(mime, (std::vector<std::string>{"readme", "data.csv", "data.new.csv"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"mime1.htm", "readme", "data.001.csv", "data.new.csv"}));

  // A last argument of 0 still builds the chain but leaves the MIME names empty.
  ASSERT_EQ(NOERROR, CreateAttachmentChain(session.get(), note, NLS_CS_UTF8, &chain, 0));
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->mime_name, "");
  FreeAttachmentChain(chain);
  EXPECT_EQ(ERR_GENERAL, CreateAttachmentChain(session.get(), note, NLS_CS_UTF8, nullptr, 1));
}

TEST_F(AttachmentsTest, UserAttachmentsAndEmptyPlaceholders) {
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "MIME0.HTM", "x", 1));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "Unchecked.GIF", "x", 1));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "x_1", "", 0));
  // None of the three counts as a user's attachment, although two have content and are spelled
  // with capitals: the names decide, case aside.
  EXPECT_EQ(0, NonSystemAttachmentsExist(nullptr, note));
  // With 0 nothing is removed; with 1 only the empty "x_1" goes, since the other two have content.
  EXPECT_EQ(NOERROR, RemoveEmptyAttachments(note, 0));
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(NOERROR, RemoveEmptyAttachments(note, 1));
  EXPECT_EQ(names(), (std::vector<std::string>{"MIME0.HTM", "Unchecked.GIF"}));
  ASSERT_EQ(NOERROR, CreateAttachmentBackendFromBuffer(db, note, "empty", "", 0));
  // The attachment "empty" has no bytes either, yet it counts as the user's, so a size of zero
  // alone does not make a placeholder.
  EXPECT_EQ(1, NonSystemAttachmentsExist(nullptr, note));
  // ERR_ITEM_NOT_FOUND is the expected result even though the note still holds three attachments.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, ReportAttachmentSizes(note));
}

}  // namespace

}  // namespace session_attachments_test
