/*
 * Shared fixture of the storage-layer tests (see nsf_fixture.h).
 */
#include "platform/nsf_fixture.h"

#include <cstring>
#include <fstream>

#include "platform/standin/osmem.h"

namespace qxtest {

// Each test works on a database whose path comes from the running test's suite and name. A
// leftover database at that path is deleted before the new one is created, and its handle stays in
// db_ until teardown. The helpers take a database handle as an argument, so they serve second
// databases too, and they close the note handles they open.
void NsfTest::SetUp() { db_ = createDb(); }

void NsfTest::TearDown() {
  // A test may close db_ itself and set it to NULLHANDLE; the check then skips a second close.
  if (db_) NSFDbClose(db_);
}

std::string NsfTest::uniquePath(const std::string& suffix) const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterized tests have slashes in their names, which would otherwise act as directories.
  for (char& c : name)
    if (c == '/') c = '_';
  return "t/" + name + suffix + ".nsf";
}

DBHANDLE NsfTest::createDb(const std::string& suffix) {
  DBHANDLE db = NULLHANDLE;
  NSFDbDelete(uniquePath(suffix).c_str());
  EXPECT_EQ(NOERROR, qxp::createDatabase(uniquePath(suffix).c_str(), "Test database", &db));
  return db;
}

NOTEID NsfTest::addDocument(DBHANDLE db, const std::string& subject, WORD noteClass) {
  NOTEHANDLE note;
  EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  EXPECT_EQ(NOERROR, NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size())));
  EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

std::string NsfTest::subjectOf(DBHANDLE db, NOTEID id) {
  NOTEHANDLE note;
  if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return "";
  char buf[512];
  WORD n = NSFItemGetText(note, "Subject", buf, sizeof buf);
  NSFNoteClose(note);
  return std::string(buf, n);
}

std::string valueBytes(BLOCKID value, DWORD length) {
  const char* p = static_cast<const char*>(OSLockObject(value.pool));
  if (p == nullptr) return "";
  // Copied before the unlock, since the pointer is only good while the pool is locked.
  std::string bytes(p + value.block, length);
  OSUnlockObject(value.pool);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string sampleContent(size_t size, unsigned seed) {
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "epsilon ", "zeta\n"};
  std::string out;
  unsigned x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // About one step in seven adds a raw byte. Unsigned arithmetic wraps, so a seed repeats its
    // content.
    if ((x >> 16) % 7 == 0)
      out += static_cast<char>(x >> 24);  // some noise, any byte value
    else
      out += words[(x >> 16) % 6];
  }
  // The last word can overshoot size; the surplus is cut.
  out.resize(size);
  return out;
}

}  // namespace qxtest
