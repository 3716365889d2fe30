/*
 * Tests of database objects and file attachments: stored and compressed
 * attachments, extraction to callbacks and files, detaching, and
 * attachments following a note into another database.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/nsf_fixture.h"
#include "platform/standin/osmem.h"
#include "support/test_env.h"

namespace platform_nsf_object_test {

using qxtest::NsfTest;

namespace {

class AttachTest : public NsfTest {
 protected:
  void SetUp() override {
    NsfTest::SetUp();
    content_ = qxtest::sampleContent(300000, 7);
    file_ = qxtest::dataDir() + "/" + std::to_string(getpid()) + "-attach.bin";
    qxtest::writeFile(file_, content_);
  }
  /* Attaches the sample file, saves the note and returns its $FILE item. */
  BLOCKID attach(NOTEHANDLE* note, WORD encoding, const char* stored = "Report.PDF") {
    EXPECT_EQ(NOERROR, NSFNoteCreate(db_, note));
    EXPECT_EQ(NOERROR, NSFNoteAttachFile(*note, "$FILE", 5, file_.c_str(), stored, encoding));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(*note, 0));
    BLOCKID item{};
    EXPECT_EQ(NOERROR, NSFItemInfo(*note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
    return item;
  }
  static STATUS collect(const BYTE* bytes, DWORD length, void* param) {
    static_cast<std::string*>(param)->append(reinterpret_cast<const char*>(bytes), length);
    return NOERROR;
  }
  std::string extracted(NOTEHANDLE note, BLOCKID item) {
    std::string out;
    EXPECT_EQ(NOERROR, NSFNoteExtractWithCallback(note, item, nullptr, 0, collect, &out));
    return out;
  }
  std::string content_;
  std::string file_;
};

struct EncodingCase {
  const char* name;
  WORD encoding;
  WORD compression;
  WORD host;
};

TEST_F(AttachTest, StoredAndCompressedAttachmentsExtractTheFile) {
  const EncodingCase cases[] = {{"stored", 0, COMPRESS_NONE, HOST_FILE},
                                {"deflated", ATTACH_DEFLATE, COMPRESS_DEFLATE, HOST_FILE},
                                {"spilledStream", ATTACH_STREAM_SPILL, COMPRESS_NONE, HOST_STREAM}};
  for (const auto& c : cases) {
    NOTEHANDLE note;
    BLOCKID item = attach(&note, c.encoding, "dir/sub\\Report.PDF");
    FILEOBJECT fo;
    char name[64];
    ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, name, sizeof name)) << c.name;
    EXPECT_STREQ("Report.PDF", name);
    EXPECT_EQ(content_.size(), fo.FileSize);
    EXPECT_EQ(c.compression, fo.CompressionType) << c.name;
    EXPECT_EQ(c.host, fo.HostType) << c.name;
    DWORD stored = 0;
    ASSERT_EQ(NOERROR, NSFDbGetObjectSize(db_, fo.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr));
    if (c.compression == COMPRESS_DEFLATE)
      EXPECT_LT(stored, fo.FileSize);
    else
      EXPECT_EQ(fo.FileSize, stored);
    EXPECT_TRUE(extracted(note, item) == content_) << c.name;

    // And the same after reopening the saved note.
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    ASSERT_EQ(NOERROR, NSFNoteOpen(db_, id, 0, &note));
    ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
    EXPECT_TRUE(extracted(note, item) == content_) << c.name;
    std::string out = file_ + ".out";
    ASSERT_EQ(NOERROR, NSFNoteExtractFile(note, item, out.c_str(), nullptr));
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(s.str() == content_) << c.name;
    NSFNoteClose(note);
  }
}

TEST_F(AttachTest, CallbackStatusStopsTheExtraction) {
  NOTEHANDLE note;
  BLOCKID item = attach(&note, ATTACH_DEFLATE);
  int calls = 0;
  auto stop = [](const BYTE*, DWORD, void* param) -> STATUS {
    ++*static_cast<int*>(param);
    return 1234;
  };
  EXPECT_EQ(1234, NSFNoteExtractWithCallback(note, item, nullptr, 0, stop, &calls));
  EXPECT_EQ(1, calls);
  NSFNoteClose(note);
}

TEST_F(AttachTest, BadAttachRequestsAreRefused) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  EXPECT_EQ(ERR_NOEXIST, NSFNoteAttachFile(note, "$FILE", 5, (file_ + ".missing").c_str(), "x", 0));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), "x", 7));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), "dir/", 0));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Plain", "x", 1));
  BLOCKID text;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Plain", 5, &text, nullptr, nullptr, nullptr));
  std::string out;
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteExtractWithCallback(note, text, nullptr, 0, collect, &out));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteDetachFile(note, text));
  std::string path = file_ + ".never";
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteExtractFile(note, text, path.c_str(), nullptr));
  EXPECT_FALSE(std::ifstream(path).good());  // no file made for a failed extraction
  NSFNoteClose(note);
}

// A file the process may not read is refused as such, not as missing. Root
// reads every file: the attach is then tried in a child that runs as nobody.
TEST_F(AttachTest, AFileThatMayNotBeReadIsRefusedAsSoNotAsMissing) {
  const std::string shut = file_ + ".shut";
  std::ofstream(shut) << "closed";
  ASSERT_EQ(0, chmod(shut.c_str(), 0));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  if (geteuid() != 0) {
    EXPECT_EQ(ERR_NO_ACCESS, NSFNoteAttachFile(note, "$FILE", 5, shut.c_str(), "x", 0));
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The refusal comes before any database work: the child touches no
      // connection of its parent. _exit leaves the parent's clean-up alone.
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        _exit(100);
      const STATUS st = NSFNoteAttachFile(note, "$FILE", 5, shut.c_str(), "x", 0);
      _exit(st == ERR_NO_ACCESS ? 0 : st == ERR_NOEXIST ? 1 : 2);
    }
    int wstatus = 0;
    ASSERT_EQ(child, waitpid(child, &wstatus, 0));
    ASSERT_TRUE(WIFEXITED(wstatus));
    if (WEXITSTATUS(wstatus) == 100) {
      NSFNoteClose(note);
      GTEST_SKIP() << "running as root, and this process cannot become nobody to be refused";
    }
    EXPECT_EQ(0, WEXITSTATUS(wstatus)) << "1: called missing, 2: another status";
  }
  NSFNoteClose(note);
  chmod(shut.c_str(), 0600);
  std::remove(shut.c_str());
}

TEST_F(AttachTest, StoredNamesThatNameADirectoryAreRefused) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  for (const char* stored : {".", "..", "dir/..", "dir\\.", "/."})
    EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), stored, 0)) << stored;
  std::string dotDot = qxtest::dataDir() + "/..";
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFNoteAttachFile(note, "$FILE", 5, dotDot.c_str(), nullptr, 0));
  EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));
  EXPECT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), "...", 0));  // dots in a name are fine
  NSFNoteClose(note);
}

TEST_F(AttachTest, FilesThatAreNotRegularAreRefusedAndSizesAreWhatWasRead) {
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  std::string fifo = file_ + ".fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Opened without blocking: refused at once, not waited on for a writer.
  EXPECT_EQ(ERR_NOEXIST, NSFNoteAttachFile(note, "$FILE", 5, fifo.c_str(), "x", 0));
  EXPECT_EQ(ERR_NOEXIST, NSFNoteAttachFile(note, "$FILE", 5, qxtest::dataDir().c_str(), "x", 0));
  EXPECT_FALSE(NSFItemIsPresent(note, "$FILE", 5));

  // stat says 0 bytes for files under /proc; the object holds what was read.
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, "/proc/self/status", nullptr, ATTACH_DEFLATE));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  FILEOBJECT fo;
  char name[32];
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, name, sizeof name));
  EXPECT_STREQ("status", name);
  std::string out = extracted(note, item);
  EXPECT_GT(fo.FileSize, 100u);
  EXPECT_EQ(fo.FileSize, out.size());
  EXPECT_EQ(0u, out.rfind("Name:", 0));
  NSFNoteClose(note);
}

/* Deflating is asked for, but kept only where it makes the object smaller:
 * a small or incompressible file is stored as it is, since a reader takes a
 * compressed object not smaller than its file for a damaged one. */
TEST_F(AttachTest, ADeflatedAttachmentIsStoredAsItIsWhenDeflatingDoesNotShrinkIt) {
  std::string noise(8192, '\0');
  std::mt19937 random(84);
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  const struct {
    const char* name;
    std::string content;
    WORD compression;
  } cases[] = {{"empty", "", COMPRESS_NONE},
               {"a few bytes", "hello", COMPRESS_NONE},
               {"random bytes", noise, COMPRESS_NONE},
               {"repeated text", std::string(20000, 'a'), COMPRESS_DEFLATE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    content_ = c.content;
    qxtest::writeFile(file_, content_);
    NOTEHANDLE note;
    BLOCKID item = attach(&note, ATTACH_DEFLATE);
    FILEOBJECT fo;
    ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, nullptr, 0));
    EXPECT_EQ(c.compression, fo.CompressionType);
    EXPECT_EQ(content_.size(), fo.FileSize);
    DWORD stored = 0;
    ASSERT_EQ(NOERROR, NSFDbGetObjectSize(db_, fo.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr));
    if (c.compression == COMPRESS_NONE)
      EXPECT_EQ(content_.size(), stored);
    else
      EXPECT_LT(stored, content_.size());
    EXPECT_TRUE(extracted(note, item) == content_);
    NSFNoteClose(note);
  }
}

/* A stored attachment holds every byte of its file whatever its size (none,
 * one, around 256 KB and past it), and a stored file whose size is not what
 * stat says (one under /proc) holds what was read, in one object. */
TEST_F(AttachTest, StoredAttachmentsHoldEveryByteWhateverTheirSize) {
  const size_t piece = 256 * 1024;
  for (size_t size : {size_t{0}, size_t{1}, piece - 1, piece, piece + 1, 3 * piece + 7}) {
    SCOPED_TRACE(size);
    content_ = qxtest::sampleContent(size, static_cast<unsigned>(size % 251));
    qxtest::writeFile(file_, content_);
    NOTEHANDLE note;
    BLOCKID item = attach(&note, 0);
    FILEOBJECT fo;
    ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, nullptr, 0));
    EXPECT_EQ(size, fo.FileSize);
    EXPECT_EQ(COMPRESS_NONE, fo.CompressionType);
    DWORD stored = 0;
    ASSERT_EQ(NOERROR, NSFDbGetObjectSize(db_, fo.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr));
    EXPECT_EQ(size, stored);
    EXPECT_TRUE(extracted(note, item) == content_);
    NSFNoteClose(note);
  }

  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
  ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, "/proc/self/status", nullptr, 0));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  FILEOBJECT fo;
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, nullptr, 0));
  std::string out = extracted(note, item);
  EXPECT_GT(fo.FileSize, 100u);
  EXPECT_EQ(fo.FileSize, out.size());
  EXPECT_EQ(0u, out.rfind("Name:", 0));
  // One object, held by the open note until its save: nothing of it, or
  // of another, is in the file yet.
  qxp::CompactReport report;
  ASSERT_EQ(NOERROR, qxp::compactObjects(db_, TRUE, &report));
  EXPECT_TRUE(report.freed.empty());
  EXPECT_EQ(0u, report.keptPending);
  EXPECT_EQ(out, extracted(note, item));
  NSFNoteClose(note);
}

/* An attachment below the size written at once is held in memory until
 * its note's save: every way of reading it gives the file's bytes before
 * the save, after a write into it and after the save, for each encoding
 * and for sizes at the edges of a piece and of the buffer it was read into. */
TEST_F(AttachTest, AHeldAttachmentReadsAsItsFileBeforeAndAfterItsSave) {
  auto readWhole = [this](DWORD id) {
    DHANDLE read = NULLHANDLE;
    std::string out;
    EXPECT_EQ(NOERROR, NSFDbReadObject(db_, id, 0, 0xFFFFFFFFu, &read));
    if (read == NULLHANDLE) return out;
    DWORD size = 0;
    OSMemGetSize(read, &size);
    out.assign(static_cast<const char*>(OSLockObject(read)), size);
    OSUnlockObject(read);
    OSMemFree(read);
    return out;
  };
  const WORD encodings[] = {0, ATTACH_DEFLATE, ATTACH_STREAM_SPILL};
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{4095}, size_t{4096}, size_t{65537}, size_t{300001}}) {
    for (WORD encoding : encodings) {
      SCOPED_TRACE(testing::Message() << size << " bytes, encoding " << encoding);
      content_ = qxtest::sampleContent(size, static_cast<unsigned>(size % 251 + encoding));
      qxtest::writeFile(file_, content_);
      NOTEHANDLE note;
      ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
      ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), "held.bin", encoding));
      BLOCKID item{};
      ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
      FILEOBJECT fo;
      ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, nullptr, 0));
      EXPECT_EQ(size, fo.FileSize);
      EXPECT_EQ(content_, extracted(note, item));
      DWORD stored = 0;
      ASSERT_EQ(NOERROR, NSFDbGetObjectSize(db_, fo.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr));
      const std::string held = readWhole(fo.Header.RRV);
      EXPECT_EQ(stored, held.size());
      if (fo.CompressionType == COMPRESS_NONE) {
        EXPECT_EQ(content_, held);
        if (size >= 2) {
          // A write into the held object before the save changes what is read
          // and what the save stores.
          DHANDLE buffer;
          ASSERT_EQ(NOERROR, OSMemAlloc(0, 2, &buffer));
          memcpy(OSLockObject(buffer), "Zq", 2);
          OSUnlockObject(buffer);
          const DWORD at = static_cast<DWORD>(size / 2 - 1);
          EXPECT_EQ(NOERROR, NSFDbWriteObject(db_, fo.Header.RRV, buffer, at, 2));
          OSMemFree(buffer);
          content_.replace(at, 2, "Zq");
          EXPECT_EQ(content_, readWhole(fo.Header.RRV));
          EXPECT_EQ(content_, extracted(note, item));
        }
      }
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
      EXPECT_EQ(content_, extracted(note, item));
      if (fo.CompressionType == COMPRESS_NONE) EXPECT_EQ(content_, readWhole(fo.Header.RRV));
      NSFNoteClose(note);
    }
  }
}

/* A large object leaves the log with its own attach, however empty the log
 * was: its cost does not fall on whichever commit next fills the log. A
 * small one stays in the log until then. */
TEST_F(AttachTest, ALargeAttachmentIsCopiedIntoTheFileByItsOwnAttach) {
  const std::string path = qxtest::dataDir() + "/" + uniquePath();
  struct Case {
    size_t size;
    bool inFile;
  };
  for (const Case& c : {Case{64 * 1024, false}, Case{2 * 1024 * 1024, true}}) {
    SCOPED_TRACE(c.size);
    content_ = qxtest::sampleContent(c.size, 3);
    qxtest::writeFile(file_, content_);
    struct stat before {};
    ASSERT_EQ(0, stat(path.c_str(), &before));
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(note, "$FILE", 5, file_.c_str(), "big.bin", 0));
    struct stat after {};
    ASSERT_EQ(0, stat(path.c_str(), &after));
    EXPECT_EQ(c.inFile, after.st_size >= before.st_size + static_cast<off_t>(c.size)) << after.st_size;
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    BLOCKID item{};
    ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr));
    EXPECT_TRUE(extracted(note, item) == content_);
    NSFNoteClose(note);
  }
}

TEST_F(AttachTest, DamagedCompressedObjectIsReportedOrRepaired) {
  NOTEHANDLE note;
  BLOCKID item = attach(&note, 0);
  // Mark the stored (uncompressed) attachment as compressed, as a damaged one would be.
  BLOCKID value;
  DWORD len;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &len));
  BYTE* p = static_cast<BYTE*>(OSLockObject(value.pool));
  qxp::putU16(p, 2 + 10, COMPRESS_DEFLATE);
  OSUnlockObject(value.pool);
  std::string out;
  EXPECT_EQ(ERR_GENERAL, NSFNoteExtractWithCallback(note, item, nullptr, 0, collect, &out));
  out.clear();
  EXPECT_EQ(NOERROR, NSFNoteExtractWithCallback(note, item, nullptr, EXTRACT_RAW_IF_NOT_COMPRESSED, collect, &out));
  EXPECT_TRUE(out == content_);
  NSFNoteClose(note);
}

TEST_F(AttachTest, DetachedAndDeletedAttachmentsFreeTheirObjectOnSave) {
  NOTEHANDLE note;
  BLOCKID item = attach(&note, ATTACH_DEFLATE);
  FILEOBJECT fo;
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, nullptr, 0));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbFreeObject(db_, fo.Header.RRV));  // a stored note refers to it
  ASSERT_EQ(NOERROR, NSFNoteDetachFile(note, item));
  DWORD size;
  EXPECT_EQ(NOERROR, NSFDbGetObjectSize(db_, fo.Header.RRV, 0, &size, nullptr, nullptr));  // kept until saved
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  EXPECT_EQ(ERR_NOEXIST, NSFDbGetObjectSize(db_, fo.Header.RRV, 0, &size, nullptr, nullptr));
  NSFNoteClose(note);

  item = attach(&note, 0);
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(note, item, &fo, nullptr, 0));
  NOTEID id;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  ASSERT_EQ(NOERROR, NSFNoteDelete(db_, id, 0));
  EXPECT_EQ(ERR_NOEXIST, NSFDbGetObjectSize(db_, fo.Header.RRV, 0, &size, nullptr, nullptr));
}

TEST_F(AttachTest, AttachmentsFollowACopyIntoAnotherDatabase) {
  NOTEHANDLE note;
  attach(&note, ATTACH_DEFLATE);
  DBHANDLE store = createDb("_store");
  NOTEHANDLE copy;
  ASSERT_EQ(NOERROR, NSFNoteCopy(note, &copy));
  ORIGINATORID oid;
  NSFDbGenerateOID(store, &oid);
  NOTEID zero = 0;
  NSFNoteSetInfo(copy, _NOTE_OID, &oid);
  NSFNoteSetInfo(copy, _NOTE_ID, &zero);
  NSFNoteSetInfo(copy, _NOTE_DB, &store);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(copy, UPDATE_FORCE));
  NOTEID copyId;
  NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
  NSFNoteClose(copy);
  NSFNoteClose(note);
  NSFDbClose(db_);  // the source goes away entirely
  db_ = NULLHANDLE;

  ASSERT_EQ(NOERROR, NSFNoteOpen(store, copyId, 0, &copy));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(copy, "$FILE", 5, &item, nullptr, nullptr, nullptr));
  FILEOBJECT fo;
  ASSERT_EQ(NOERROR, qxp::attachmentInfo(copy, item, &fo, nullptr, 0));
  DWORD size;
  EXPECT_EQ(NOERROR, NSFDbGetObjectSize(store, fo.Header.RRV, 0, &size, nullptr, nullptr));
  EXPECT_TRUE(extracted(copy, item) == content_);
  NSFNoteClose(copy);
  NSFDbClose(store);
}

TEST_F(NsfTest, ObjectsAreWrittenAndReadWithinTheirSize) {
  DWORD id;
  ASSERT_EQ(NOERROR, NSFDbAllocObject(db_, 10, NOTE_CLASS_DOCUMENT, 0, &id));
  DHANDLE buf;
  ASSERT_EQ(NOERROR, OSMemAlloc(0, 8, &buf));
  memcpy(OSLockObject(buf), "ABCDEFGH", 8);
  OSUnlockObject(buf);
  EXPECT_EQ(NOERROR, NSFDbWriteObject(db_, id, buf, 2, 8));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbWriteObject(db_, id, buf, 3, 8));  // past the end
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbWriteObject(db_, id, buf, 0, 9));  // more than the buffer
  EXPECT_EQ(ERR_NOEXIST, NSFDbWriteObject(db_, id + 1000, buf, 0, 1));
  OSMemFree(buf);

  DHANDLE read;
  ASSERT_EQ(NOERROR, NSFDbReadObject(db_, id, 0, 0xFFFFFFFFu, &read));
  DWORD size;
  OSMemGetSize(read, &size);
  ASSERT_EQ(10u, size);
  EXPECT_EQ(0, memcmp("\0\0ABCDEFGH", OSLockObject(read), 10));
  OSUnlockObject(read);
  OSMemFree(read);
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbReadObject(db_, id, 4, 7, &read));
  EXPECT_EQ(ERR_BAD_ARGUMENT, NSFDbReadObject(db_, id, 11, 0, &read));
  EXPECT_EQ(NOERROR, NSFDbFreeObject(db_, id));
  EXPECT_EQ(ERR_NOEXIST, NSFDbFreeObject(db_, id));
  EXPECT_EQ(ERR_NOEXIST, NSFDbReadObject(db_, id, 0, 1, &read));
  EXPECT_EQ(ERR_TOO_BIG, NSFDbAllocObject(db_, OBJECT_SIZE_MAX + 1, 1, 0, &id));
}

}  // namespace

}  // namespace platform_nsf_object_test
