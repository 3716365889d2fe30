/*
 * Every seed of the style-sheet fuzz target, and a few hostile sheets, run
 * through it (the sanitizer build checks each for faults and leaks).
 */
#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Hands the style-sheet fuzz entry whole files from the seed directory and a few sheets built in
// the code. The paths are collected first, then each file is read into a string and passed on as
// bytes and length. The entry's return value is not compared, so beyond the required number of
// seeds a test fails only when the process itself does.
int CssFuzzOneInput(const uint8_t* data, size_t size);

namespace import_css_seeds_test {

namespace {

std::vector<std::string> seedFiles() {
  std::vector<std::string> out;
  if (DIR* dir = opendir(QX_CSS_SEEDS_DIR)) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') out.push_back(std::string(QX_CSS_SEEDS_DIR) + "/" + e->d_name);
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

void run(const std::string& data) { CssFuzzOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size()); }

TEST(CssFuzzSeeds, EverySeedRuns) {
  const std::vector<std::string> seeds = seedFiles();
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& path : seeds) {
    SCOPED_TRACE(path);
    run(readFile(path));
  }
}

TEST(CssFuzzSeeds, HostileSheetsRun) {
  std::string deep;
  for (int k = 0; k < 40; ++k) deep += "div ";
  run(deep + "{x}");
  run(std::string(5000, 'a') + "{x}");
  run("/*");
  run("<!");
  run("@");
  run("p{" + std::string(70000, 'x') + "}");
  // The length 17 is 7 + 1 + 9; without it the string would end at the null byte and lose the
  // second rule.
  run(std::string("p {a:b}\0div {c:d}", 17));
  run("{>}");
  run("p:before");
}

}  // namespace

}  // namespace import_css_seeds_test
