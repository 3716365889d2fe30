/*
 * Test support: images made and read by an independent decoder (python3
 * with PIL), and the file(1) description of a file.
 */
#pragma once

#include <string>
#include <vector>

namespace qxtest {

/* A picture as the decoder reads it. */
struct DecodedImage {
  std::string format; /* "GIF", "JPEG", "PNG" */
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb; /* three bytes a pixel, rows top to bottom */
};

/* The python3 that can import PIL, or "" when there is none. */
std::string pythonWithPil();
/* Reads the image file; false when the decoder fails or is missing. */
bool decodeImage(const std::string& path, DecodedImage* out);
/* Writes a width x height picture of varied colours in the format ("GIF",
 * "JPEG", "PNG"); false on failure. */
bool makeImage(const std::string& path, const std::string& format, int width, int height);
/* The output of "file -b" for the path, without its line end. */
std::string describeFile(const std::string& path);

}  // namespace qxtest
