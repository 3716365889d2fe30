/*
 * What the tests of the engine's byte scans run on every vector path: the
 * paths this processor has, their names, and texts that put every byte
 * value at the places where a path's steps meet. Header only: it names
 * the engine's path type, and the support library links no engine.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/session/vector_path.h"

namespace qxtest {

/* The vector paths this processor runs, the plain loops first. */
inline std::vector<VectorPath> PathsOfThisProcessor() {
  std::vector<VectorPath> paths = {kVectorScalar};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse2")) paths.push_back(kVectorSse2);
  if (__builtin_cpu_supports("avx2")) paths.push_back(kVectorAvx2);
#endif
  return paths;
}

inline const char* PathName(VectorPath p) {
  return p == kVectorAvx2 ? "avx2" : p == kVectorSse2 ? "sse2" : "scalar";
}

/* Texts of each length of lengths, filled with filler, with every byte
 * value alone at the first place, the last, and each of places inside the
 * text: where the 16-, 32- and 64-byte steps of the paths meet. */
inline std::vector<std::string> EveryByteAtPlaces(std::initializer_list<size_t> lengths,
                                                  std::initializer_list<size_t> places, char filler = 'x') {
  std::vector<std::string> all;
  for (size_t length : lengths) {
    std::vector<size_t> at = {0, length - 1};
    for (size_t p : places)
      if (p < length) at.push_back(p);
    for (int b = 0; b < 256; ++b) {
      for (size_t p : at) {
        std::string t(length, filler);
        t[p] = (char)b;
        all.push_back(t);
      }
    }
  }
  return all;
}

/* rounds random texts of 1 to longest bytes: the odd rounds of any byte,
 * the even ones of the bytes evenByte(rng) gives (the bytes a scan has
 * rules for, or mostly plain text). */
template <class EvenByte>
std::vector<std::string> RandomTexts(unsigned seed, int rounds, size_t longest, EvenByte evenByte) {
  std::vector<std::string> all;
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    std::string t(1 + rng() % longest, '\0');
    for (char& c : t) c = round % 2 ? (char)rng() : (char)evenByte(rng);
    all.push_back(t);
  }
  return all;
}

/* RandomTexts whose even rounds take their bytes from common. */
inline std::vector<std::string> RandomTextsOf(unsigned seed, int rounds, size_t longest, const std::string& common) {
  return RandomTexts(seed, rounds, longest, [&](std::mt19937& rng) { return common[rng() % common.size()]; });
}

}  // namespace qxtest
