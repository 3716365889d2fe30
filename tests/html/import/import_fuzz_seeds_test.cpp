/*
 * Every seed of the import fuzzing corpus through the cleaner target's
 * import mode: it aborts on a record that does not convert, a numbering
 * gap or a writer left redirected, and the sanitizer build checks each
 * seed for faults and leaks.
 */
#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int CleanerFuzzImport(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> seedFiles() {
  std::vector<std::string> out;
  if (DIR* dir = opendir(QX_IMPORT_SEEDS_DIR)) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') out.push_back(std::string(QX_IMPORT_SEEDS_DIR) + "/" + e->d_name);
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

TEST(ImportFuzzSeeds, EverySeedImports) {
  const std::vector<std::string> seeds = seedFiles();
  ASSERT_GE(seeds.size(), 15u);
  for (const std::string& path : seeds) {
    SCOPED_TRACE(path);
    const std::string data = readFile(path);
    CleanerFuzzImport(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
}

}  // namespace
