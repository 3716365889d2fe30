/*
 * Every seed of the MIME input's fuzz target through the target's own
 * function: it aborts on a part item whose counts do not fit, and the
 * sanitizer build checks each seed for faults and leaks.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "writer_fixture.h"

namespace mime_mime_fuzz_seeds_test {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(MimeFuzzSeeds, EverySeedImports) {
  std::vector<std::string> seeds;
  if (DIR* dir = opendir(QX_MIME_SEEDS_DIR)) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') seeds.push_back(std::string(QX_MIME_SEEDS_DIR) + "/" + e->d_name);
    closedir(dir);
  }
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& path : seeds) {
    SCOPED_TRACE(path);
    const std::string data = qxwriter::readText(path);
    ASSERT_FALSE(data.empty());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

}  // namespace

}  // namespace mime_mime_fuzz_seeds_test
