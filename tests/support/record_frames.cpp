/*
 * Walks a record stream from header to header, each step taken from the length just read.
 */
#include "support/record_frames.h"

namespace qxtest {

std::vector<RecordFrame> RecordFrames(const std::vector<BYTE>& bytes) {
  std::vector<RecordFrame> out;
  size_t at = 0;
  while (at < bytes.size()) {
    RecordFrame f{at, 0, 0, 0};
    if (!qxp::cdReadCanonicalHeader(bytes.data() + at, (DWORD)(bytes.size() - at), &f.signature, &f.length, &f.kind))
      break;
    if (f.length == 0) break;
    out.push_back(f);
    // Records start at even offsets: a length of 7 moves on by 8.
    at += f.length + (f.length & 1);
  }
  return out;
}

}  // namespace qxtest
