/*
 * cddump: prints the records of raw CD files, one line per record.
 *
 * Usage: cddump [--skip N] FILE...
 * --skip N leaves out N bytes at the start of each file (2 for a file that
 * begins with an item's type word).
 * Each line is written as it is made, so a dump of any size streams.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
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
    if (argc > 2) std::cout << "== " << argv[i] << '\n';
    size_t from = skip < bytes.size() ? skip : bytes.size();
    qxcdkit::dumpRecords(bytes.data() + from, bytes.size() - from, std::cout);
  }
  std::cout.flush();
  if (!std::cout) {
    fprintf(stderr, "cddump: cannot write the dump\n");
    return 1;
  }
  if (files == 0 && status == 0) {
    fprintf(stderr, "usage: cddump [--skip N] FILE...\n");
    return 2;
  }
  return status;
}
