/*
 * Clearing a block that is mostly clear already (zero_fill.h).
 */
#include "engine/session/zero_fill.h"

#include <cstdint>
#include <cstring>

namespace {

/* Bytes looked at, and written when any of them is not zero, at a time. */
constexpr size_t kPiece = 256;

bool pieceIsClear(const unsigned char* p) {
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

}  // namespace

void ZeroFill(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  size_t at = 0;
  while (size - at >= kPiece) {
    if (pieceIsClear(p + at)) {
      at += kPiece;
      continue;
    }
    // The run of pieces that are not clear, written in one call.
    size_t end = at + kPiece;
    while (size - end >= kPiece && !pieceIsClear(p + end)) end += kPiece;
    memset(p + at, 0, end - at);
    at = end;
  }
  if (at < size) memset(p + at, 0, size - at);
}
