/* The command line of the benchmarks that time the conversion program as
 * a whole process: --runs N, --sizes LIST (whole numbers separated by
 * commas) and --qxconvert PATH. */
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qxbench {

struct ProcessOptions {
  int runs;
  std::vector<int> sizes;
  std::string qxconvert;
};

/* Reads the command line into options, which hold the defaults. 0, or the
 * exit status 2 after a line on stderr: "<program>: --sizes takes
 * <sizesWhat> separated by commas" for a size that is no whole number from
 * 1 to maxSize, the usage line for any other word. */
inline int readProcessOptions(int argc, char** argv, const char* program, long maxSize, const char* sizesWhat,
                              const char* usage, ProcessOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      options.runs = std::max(1, atoi(argv[++i]));
    } else if (strcmp(argv[i], "--qxconvert") == 0 && i + 1 < argc) {
      options.qxconvert = argv[++i];
    } else if (strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      options.sizes.clear();
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        const long v = strtol(p, &end, 10);
        if (end == p || v <= 0 || v > maxSize) {
          fprintf(stderr, "%s: --sizes takes %s separated by commas\n", program, sizesWhat);
          return 2;
        }
        options.sizes.push_back((int)v);
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      fprintf(stderr, "%s\n", usage);
      return 2;
    }
  }
  return 0;
}

}  // namespace qxbench
