/*
 * Shared helpers of the zip archive tests: a started session with a scratch
 * folder, files in and out, a shell command's output, and archives built in
 * memory.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/session/ombryzip.h"
#include "engine/session/record_fixture.h"

namespace qxziptest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

/* Standard output of a shell command and its exit status. */
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string v(n, '\0');
  for (char& b : v) b = static_cast<char>(rng() & 0xFF);
  return v;
}

/* Text that deflates well. */
inline std::string repeatedText(size_t n) {
  std::string v;
  while (v.size() < n) v += "The quick brown fox jumps over the lazy dog. ";
  v.resize(n);
  return v;
}

class ZipFixture : public qxrecords::RecordFixture {
 protected:
  void SetUp() override {
    qxrecords::RecordFixture::SetUp();
    dir = tempDir + "/zip";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    for (zipstorage* z : storages) {
      if (z->unzip_handle != nullptr) OmbryStopUnzip(z);
      if (z->zip_handle != nullptr) OmbryStopZip(z);
      delete z;
    }
    storages.clear();
    qxrecords::RecordFixture::TearDown();
  }

  /* A storage deleted with the test. */
  zipstorage* storage() {
    storages.push_back(new zipstorage(session.get()));
    return storages.back();
  }

  static std::string bytesOf(const zipstorage* z) { return std::string(z->buffer, z->used); }

  /* An archive in memory: each entry opened, written and closed in one
   * call (names ending in '/' without data). */
  std::string memoryArchive(const std::vector<std::pair<std::string, std::string>>& entries, bool storeFirst = false) {
    zipstorage* z = storage();
    EXPECT_EQ(0, OmbryStartZip(z, 0, nullptr));
    bool first = true;
    for (const auto& [name, data] : entries) {
      EXPECT_EQ(0, OmbryAddToZipFile(z, name.c_str(), data.data(), (DWORD)data.size(), 1, 1, first && storeFirst))
          << name;
      first = false;
    }
    EXPECT_EQ(0, OmbryStopZip(z));
    return bytesOf(z);
  }

  /* A storage open for reading the bytes, its entries listed. */
  zipstorage* reader(const std::string& bytes) {
    zipstorage* z = storage();
    EXPECT_EQ(NOERROR, ReadZipFileFromBuffer(z, bytes.data(), (DWORD)bytes.size()));
    EXPECT_EQ(0, OmbryStartUnzip(z));
    z->items = OmbryCreateZipItemStorage(z, QX_ZIP_UNUSED);
    return z;
  }

  static std::vector<std::string> names(const zipstorage* z) {
    std::vector<std::string> out;
    for (const zip_item_storage* i = z->items; i != nullptr; i = i->next) out.push_back(i->name);
    return out;
  }

  static zip_item_storage* entry(zipstorage* z, const std::string& name) {
    for (zip_item_storage* i = z->items; i != nullptr; i = i->next)
      if (name == i->name) return i;
    return nullptr;
  }

  std::string dir;
  std::vector<zipstorage*> storages;
};

}  // namespace qxziptest
