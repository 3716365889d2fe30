/*
 * A digest of rendered output, for tests that hold a fast path to the bytes
 * the code gave before it: a table keeps one number per case instead of the
 * output itself.
 */
#pragma once

#include <cstdint>
#include <string>

namespace qxtest {

/* FNV-1a, 64 bits. */
inline uint64_t outputDigest(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace qxtest
