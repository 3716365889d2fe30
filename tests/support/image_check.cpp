/*
 * Images through python3 and PIL, and file(1) (image_check.h).
 */
#include "support/image_check.h"

#include <cstdio>
#include <cstdlib>

namespace qxtest {

namespace {

// Gives the command's standard output, emptied when it exits with anything but 0. Callers
// therefore cannot tell a failed command from one that printed nothing.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

// Takes lowercase hex digits only, which is what Python's hex() prints: '7' gives 7, 'c' gives 12.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::string pythonWithPil() {
  // The search starts processes, so it runs once and its answer, even an empty one, is kept for
  // the whole test program.
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
      const std::string command = std::string(candidate) + " -c 'import PIL' 2>/dev/null";
      if (std::system(command.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return found;
}

bool decodeImage(const std::string& path, DecodedImage* out) {
  const std::string python = pythonWithPil();
  if (python.empty()) return false;
  // The script prints two lines: format, width and height, then all RGB bytes as one run of hex
  // digits. Converting to RGB first gives palette and grey images three bytes a pixel as well.
  const std::string text = run(python +
                               " -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "print(im.format, im.size[0], im.size[1])\n"
                               "print(bytes(v for p in im.convert(\"RGB\").getdata() for v in p).hex())' '" +
                               path + "' 2>/dev/null");
  char format[16] = {};
  int width = 0, height = 0;
  // The width 15 leaves room for the NUL in format. Empty text from a failed run stops here too.
  if (sscanf(text.c_str(), "%15s %d %d", format, &width, &height) != 3) return false;
  const size_t line = text.find('\n');
  if (line == std::string::npos) return false;
  // Past the last failure check: a false return leaves *out as the caller had it.
  out->format = format;
  out->width = width;
  out->height = height;
  out->rgb.clear();
  // Two digits make one byte, so "ff0080" gives 255, 0, 128. The i + 1 test keeps the second digit
  // inside the text.
  for (size_t i = line + 1; i + 1 < text.size() && text[i] != '\n'; i += 2)
    out->rgb.push_back((unsigned char)(hexValue(text[i]) << 4 | hexValue(text[i + 1])));
  return true;
}

bool makeImage(const std::string& path, const std::string& format, int width, int height) {
  const std::string python = pythonWithPil();
  if (python.empty()) return false;
  // Colours depend on the position alone, so the same size always draws the same picture: x = 3, y
  // = 1 gives (21, 5, 6).
  const std::string command =
      python + " -c 'import sys\nfrom PIL import Image\nw, h = int(sys.argv[2]), int(sys.argv[3])\n"
               "im = Image.new(\"RGB\", (w, h))\n"
               "im.putdata([((x * 7) % 256, (y * 5) % 256, ((x ^ y) * 3) % 256) for y in range(h) for x in range(w)])\n"
               "im.save(sys.argv[1], sys.argv[4])' '" +
      path + "' " + std::to_string(width) + " " + std::to_string(height) + " " + format + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::string describeFile(const std::string& path) {
  std::string text = run("file -b '" + path + "' 2>/dev/null");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace qxtest
