/*
 * cddump: prints the records of raw CD files, one line per record.
 *
 * Usage: cddump [--skip N] FILE...
 * --skip N leaves out N bytes at the start of each file (2 for a file that
 * begins with an item's type word).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cdkit/cdkit.h"

int main(int argc, char** argv) {
  size_t skip = 0;
  int status = 0;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--skip") == 0 && i + 1 < argc) {
      skip = strtoul(argv[++i], nullptr, 10);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      fprintf(stderr, "cddump: cannot open %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    if (argc > 2) printf("== %s\n", argv[i]);
    size_t from = skip < bytes.size() ? skip : bytes.size();
    fputs(qxcdkit::dumpRecords(bytes.data() + from, bytes.size() - from).c_str(), stdout);
  }
  if (files == 0 && status == 0) {
    fprintf(stderr, "usage: cddump [--skip N] FILE...\n");
    return 2;
  }
  return status;
}
