/*
 * Every text made of up to a few pieces from a list, in every order, for
 * tests that hold a fast path to a plain reference over all the mixes of
 * the bytes it treats apart.
 */
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace qxtest {

/* Calls check(text) for every sequence of fewest to most pieces (repeats
 * allowed), up to the first fatal failure, as an ASSERT in a plain loop
 * would; returns how many texts it made. */
template <size_t N, typename Check>
size_t forEachMix(const char* const (&pieces)[N], size_t fewest, size_t most, Check check) {
  size_t made = 0;
  for (size_t count = fewest; count <= most; ++count) {
    size_t total = 1;
    for (size_t i = 0; i < count; ++i) total *= N;
    for (size_t code = 0; code < total; ++code) {
      std::string text;
      for (size_t i = 0, c = code; i < count; ++i, c /= N) text += pieces[c % N];
      check(text);
      ++made;
      if (::testing::Test::HasFatalFailure()) return made;
    }
  }
  return made;
}

}  // namespace qxtest
