/*
 * Output held to the bytes the code has always given, in pieces (a round
 * of a random test, a case's flushes). The test keeps the digest of the
 * whole; a file under tests/fixtures/pins/ keeps each piece's length and
 * digest, so that a failure names the first piece that differs, its place
 * in the whole, and prints its bytes, instead of a number alone.
 *
 * After a change meant to alter the output, QX_WRITE_PINS=1 rewrites the
 * pin files of the tests run (remove them first); the digests in the tests
 * are then set to the ones the failures print.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

class OutputPins {
 public:
  /* `file` names the pin file under tests/fixtures/pins/; `label` the case
   * within it (the same label may serve one case only). */
  OutputPins(std::string file, std::string label);

  void add(const std::string& piece);
  /* The pieces joined: what the digest is taken of. */
  std::string all() const;

  /* Success when the digest of the whole is `expected`; otherwise the
   * first piece that differs from its pin, with its bytes. */
  ::testing::AssertionResult same(uint64_t expected) const;

 private:
  std::string file_;
  std::string label_;
  std::vector<std::string> pieces_;
};

/* The bytes of `text` from `from`, at most `count`, with every byte that is
 * not printable ASCII as an escape, for a failure message. */
std::string shownBytes(const std::string& text, size_t from, size_t count);

}  // namespace qxtest
