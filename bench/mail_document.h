/*
 * The mail document the cleaner's and the import's benchmarks read: the
 * UTF-8 HTML fixtures' bodies repeated to a given size.
 */
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace qxbench {

/* The file's bytes ("" when it cannot be read). */
inline std::string readFile(const std::string& path) {
  std::string out;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error) out.reserve((size_t)size);
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    fclose(f);
  }
  return out;
}

/* What lies between a file's body start and end tags (the whole file when
 * it has none). */
inline std::string bodyOf(const std::string& html) {
  size_t start = html.find("<body");
  start = start == std::string::npos ? 0 : html.find('>', start) + 1;
  size_t end = html.rfind("</body>");
  if (end == std::string::npos || end < start) end = html.size();
  return html.substr(start, end - start);
}

/* The fixtures' bodies (from fixturesDir) repeated in one document of about
 * size bytes, one copy at least. Each copy is one mail in a division of its
 * own, which also closes the division unclosed.html leaves open, so that
 * the document does not nest one level deeper per copy: libxml2 gives up at
 * depth 256 and would parse only the first few hundred copies. */
inline std::string mailOf(const std::string& fixturesDir, size_t size) {
  static const std::string piece = [&] {
    std::string all;
    for (const char* name : {"unclosed.html", "misnested.html", "script_style.html", "cdata.html"})
      all += bodyOf(readFile(fixturesDir + "/" + name)) + "\n";
    return "<div class=\"mail\">\n" + all + "</div></div>\n";
  }();
  std::string out = "<html><head><title>Mail</title></head><body>\n";
  out.reserve(size + piece.size());
  do out += piece;
  while (out.size() + piece.size() <= size);
  return out + "</body></html>\n";
}

}  // namespace qxbench
