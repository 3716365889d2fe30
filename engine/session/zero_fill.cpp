/*
 * Clearing a block that is mostly clear already (zero_fill.h).
 */
#include "engine/session/zero_fill.h"

#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

/* Bytes looked at, and written when any of them is not zero, at a time. */
constexpr size_t kPiece = 256;

struct wordPieces {
  static bool clear(const unsigned char* p) {
    // Every word of the piece in one OR: the compiler turns this into wide
    // loads, and a piece costs a few dozen instructions to look at.
    uint64_t any = 0;
    for (size_t at = 0; at < kPiece; at += sizeof any) {
      uint64_t word;
      memcpy(&word, p + at, sizeof word);
      any |= word;
    }
    return any == 0;
  }
};

/* The walk over the block's pieces, with the test of a piece Pieces::clear. */
template <typename Pieces>
__attribute__((always_inline)) inline void zeroFillWith(unsigned char* p, size_t size) {
  size_t at = 0;
  while (size - at >= kPiece) {
    if (Pieces::clear(p + at)) {
      at += kPiece;
      continue;
    }
    // The run of pieces that are not clear, written in one call.
    size_t end = at + kPiece;
    while (size - end >= kPiece && !Pieces::clear(p + end)) end += kPiece;
    memset(p + at, 0, end - at);
    at = end;
  }
  if (at < size) memset(p + at, 0, size - at);
}

#if defined(__x86_64__)
/* A piece in eight 32-byte loads where the processor has them: half the
 * instructions of the word loop. */
struct avx2Pieces {
  __attribute__((target("avx2"))) static bool clear(const unsigned char* p) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    __m256i any = _mm256_loadu_si256(v);
    for (int i = 1; i < (int)(kPiece / sizeof(__m256i)); ++i) any = _mm256_or_si256(any, _mm256_loadu_si256(v + i));
    return _mm256_testz_si256(any, any) != 0;
  }
};

__attribute__((target("avx2"))) void zeroFillAvx2(unsigned char* p, size_t size) {
  zeroFillWith<avx2Pieces>(p, size);
}
#endif

}  // namespace

void ZeroFillOn(VectorPath path, void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
#if defined(__x86_64__)
  if (path >= kVectorAvx2) {
    zeroFillAvx2(p, size);
    return;
  }
#endif
  zeroFillWith<wordPieces>(p, size);
}

void ZeroFill(void* data, size_t size) {
  static const VectorPath path = ProcessVectorPath();
  ZeroFillOn(path, data, size);
}
