#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/html/cleaner/cleaner_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
int CleanerFuzzImport(const uint8_t* data, size_t size);

namespace qxcleaner {
namespace cleaner_fuzz_seeds_test {
namespace {

std::vector<std::string> seedFiles(const char* folder = QX_CLEANER_SEEDS_DIR) {
  std::vector<std::string> out;
  if (DIR* dir = opendir(folder)) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') out.push_back(std::string(folder) + "/" + e->d_name);
    }
    closedir(dir);
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    fclose(f);
  }
  return out;
}

class FuzzSeedTest : public CleanerTest {};

/* The fuzz target aborts on a broken result, and the sanitizer build checks
 * each seed for faults and leaks. */
TEST_F(FuzzSeedTest, EverySeedParses) {
  const std::vector<std::string> seeds = seedFiles();
  ASSERT_GE(seeds.size(), 20u);
  for (const std::string& path : seeds) {
    SCOPED_TRACE(path);
    const std::string data = readFile(path);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

/* The import mode aborts on a record that does not convert, a numbering gap
 * or a writer left redirected. */
TEST_F(FuzzSeedTest, EveryImportSeedImports) {
  const std::vector<std::string> seeds = seedFiles(QX_IMPORT_SEEDS_DIR);
  ASSERT_GE(seeds.size(), 15u);
  for (const std::string& path : seeds) {
    SCOPED_TRACE(path);
    const std::string data = readFile(path);
    CleanerFuzzImport(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

}  // namespace
}  // namespace cleaner_fuzz_seeds_test
}  // namespace qxcleaner
