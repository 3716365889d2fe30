/*
 * cddump: prints the records of raw CD files, one line per record.
 *
 * Usage: cddump [--skip N] FILE...
 * A FILE of "-" is standard input.
 * --skip N leaves out N bytes at the start of each file (2 for a file that
 * begins with an item's type word).
 * Each line is written as it is made, so a dump of any size streams.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "cdkit/cdkit.h"

namespace {

const char kUsage[] =
    "Usage: cddump [--skip N] FILE...\n"
    "Prints the records of raw CD files (the stored form of a rich-text item),\n"
    "one line per record: offset, name, signature, header kind, length and\n"
    "the record's key fields. A FILE of - is standard input.\n"
    "  --skip N   leave out N bytes at the start of each file (2 for a file\n"
    "             that begins with an item's type word)\n"
    "Exit status: 0 every file dumped whole; 1 a file could not be read, held\n"
    "a damaged record, or the dump could not be written; 2 a usage error.\n";

int usage(const char* message) {
  fprintf(stderr, "cddump: %s (cddump --help says how)\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t skip = 0;
  int status = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      // Help that could not be written is a failure like any other output.
      errno = 0;
      fputs(kUsage, stdout);
      if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "cddump: cannot write standard output: %s\n", strerror(errno != 0 ? errno : EIO));
        return 1;
      }
      return 0;
    }
    if (strcmp(argv[i], "--skip") == 0) {
      char* end = nullptr;
      if (i + 1 >= argc || argv[i + 1][0] == '\0' || (skip = strtoul(argv[i + 1], &end, 10), *end != '\0'))
        return usage("--skip takes a number of bytes");
      ++i;
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      fprintf(stderr, "cddump: unknown option %s (cddump --help says how)\n", argv[i]);
      return 2;
    }
    files.push_back(argv[i]);
  }
  if (files.empty()) return usage("no file given");
  for (const char* file : files) {
    // "-" is standard input, as for the other tools.
    const bool standardInput = strcmp(file, "-") == 0;
    std::ifstream in;
    if (!standardInput) {
      in.open(file, std::ios::binary);
      if (!in) {
        fprintf(stderr, "cddump: cannot open %s: %s\n", file, strerror(errno));
        status = 1;
        continue;
      }
    }
    // A folder opens like a file but cannot be read: say so, not abort.
    struct stat info;
    if (!standardInput && stat(file, &info) == 0 && S_ISDIR(info.st_mode)) {
      fprintf(stderr, "cddump: cannot read %s: %s\n", file, strerror(EISDIR));
      status = 1;
      continue;
    }
    std::istream& source = standardInput ? std::cin : in;
    std::vector<BYTE> bytes;
    try {
      bytes.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      fprintf(stderr, "cddump: cannot read %s: %s\n", standardInput ? "standard input" : file,
              strerror(errno != 0 ? errno : EIO));
      status = 1;
      continue;
    }
    if (files.size() > 1) std::cout << "== " << file << '\n';
    size_t from = skip < bytes.size() ? skip : bytes.size();
    if (!qxcdkit::dumpRecords(bytes.data() + from, bytes.size() - from, std::cout) && std::cout) {
      fprintf(stderr, "cddump: %s holds a damaged record: the dump ends there\n", file);
      status = 1;
    }
  }
  std::cout.flush();
  if (!std::cout) {
    fprintf(stderr, "cddump: cannot write the dump\n");
    return 1;
  }
  return status;
}
