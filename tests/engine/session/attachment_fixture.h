/*
 * Shared set-up of the attachment tests: a started session, a database
 * with one open note, files attached from disk (stored or deflated), the
 * file bytes of an attachment read back through the platform, and a
 * private temporary directory for the engine.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/osmem.h"
#include "support/note_items.h"
#include "support/test_env.h"

namespace qxattachtest {

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

inline std::string writeTempFile(const std::string& data) {
  std::string path = qxtest::dataDir() + "/qx_attach_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  return path;
}

inline std::string readFile(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

class AttachmentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTemp = temp_directory;
    qxtest::writeNotesIni({});
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    NSFDbDelete("attachments.nsf");
    ASSERT_EQ(NOERROR, qxp::createDatabase("attachments.nsf", "Attachments", &db));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  }
  void TearDown() override {
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    session.reset();
    for (const std::string& p : files) unlink(p.c_str());
    for (const std::string& d : dirs) std::filesystem::remove_all(d);
    snprintf(temp_directory, sizeof temp_directory, "%s", savedTemp.c_str());
    temp_directory_len = static_cast<WORD>(strlen(temp_directory));
  }

  /* Attaches data from a disk file under name (encoding 0 or ATTACH_DEFLATE). */
  void attachFile(const std::string& data, const char* name, WORD encoding, NOTEHANDLE to = NULLHANDLE) {
    files.push_back(writeTempFile(data));
    ASSERT_EQ(NOERROR, NSFNoteAttachFile(to != NULLHANDLE ? to : note, ITEM_NAME_ATTACHMENT,
                                         sizeof ITEM_NAME_ATTACHMENT - 1, files.back().c_str(), name, encoding));
  }

  /* The item of the attachment stored as name (exact bytes). */
  BLOCKID itemOf(const char* name, NOTEHANDLE in = NULLHANDLE) {
    NOTEHANDLE n = in != NULLHANDLE ? in : note;
    BLOCKID item{};
    for (STATUS st = NSFItemInfo(n, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr); st == NOERROR;
         st = NSFItemInfoNext(n, item, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr)) {
      char stored[512] = {};
      if (qxp::attachmentInfo(n, item, nullptr, stored, sizeof stored) == NOERROR && strcmp(stored, name) == 0)
        return item;
    }
    return BLOCKID{};
  }

  /* The file bytes of an attachment, extracted by the platform. */
  std::string fileOf(const char* name, NOTEHANDLE in = NULLHANDLE) {
    const BLOCKID item = itemOf(name, in);
    EXPECT_NE(item.block, 0u) << name;
    const std::string path = tempPath();
    EXPECT_EQ(NOERROR, NSFNoteExtractFile(in != NULLHANDLE ? in : note, item, path.c_str(), nullptr));
    return readFile(path);
  }

  /* The stored names of the note's attachments, in order. */
  std::vector<std::string> names(NOTEHANDLE in = NULLHANDLE) {
    NOTEHANDLE n = in != NULLHANDLE ? in : note;
    std::vector<std::string> out;
    BLOCKID item{};
    for (STATUS st = NSFItemInfo(n, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr); st == NOERROR;
         st = NSFItemInfoNext(n, item, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr)) {
      char stored[512] = {};
      qxp::attachmentInfo(n, item, nullptr, stored, sizeof stored);
      out.push_back(stored);
    }
    return out;
  }

  /* Marks an attachment compressed in its FILEOBJECT (CompressionType, at
   * offset 10 of the value after the type word). */
  void markCompressed(const char* name) {
    BLOCKID item{}, value{};
    DWORD length = 0;
    for (STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, &value, &length)) {
      char stored[512] = {};
      if (qxp::attachmentInfo(note, item, nullptr, stored, sizeof stored) != NOERROR || strcmp(stored, name) != 0)
        continue;
      BYTE* p = static_cast<BYTE*>(OSLockObject(value.pool)) + value.block;
      qxp::putU16(p, 2 + 10, COMPRESS_DEFLATE);
      OSUnlockObject(value.pool);
      return;
    }
    ADD_FAILURE() << "no attachment " << name;
  }

  /* A fresh directory that the engine takes as its temporary directory. */
  std::string useTempDirectory(const char* tag) {
    const std::string dir = qxtest::dataDir() + "/qxtemp_" + tag;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dirs.push_back(dir);
    snprintf(temp_directory, sizeof temp_directory, "%s/", dir.c_str());
    temp_directory_len = static_cast<WORD>(strlen(temp_directory));
    return dir;
  }

  /* A path for a file of the test (removed at the end). */
  std::string tempPath() {
    files.push_back(writeTempFile(""));
    return files.back();
  }

  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::string savedTemp;
};

}  // namespace qxattachtest
