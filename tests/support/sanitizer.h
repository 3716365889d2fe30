/*
 * QXTEST_ADDRESS_SANITIZER is 1 in a build with the address sanitizer (g++
 * and clang name it differently), else 0.
 */
#pragma once

#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QXTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXTEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QXTEST_ADDRESS_SANITIZER
#define QXTEST_ADDRESS_SANITIZER 0
#endif

namespace qxtest {

/* The inputs of a test that runs many of them through the tools: every one
 * in the plain build; under the sanitizers, where a program start costs
 * several times a plain one, every step-th from the first (the same ones at
 * every run). The plain run judges each input; the sanitized run looks for
 * memory faults in the code the inputs reach, and a share of them reaches
 * most of it at a fraction of the cost. A test that takes a share says so
 * where it calls this. */
template <class T>
std::vector<T> sanitizedShare(const std::vector<T>& all, std::size_t step) {
  if (!QXTEST_ADDRESS_SANITIZER || step <= 1) return all;
  std::vector<T> kept;
  for (std::size_t i = 0; i < all.size(); i += step) kept.push_back(all[i]);
  return kept;
}

}  // namespace qxtest
