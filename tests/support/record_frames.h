/*
 * The records of a stored CD stream, framed as the platform reads their
 * headers: where each starts, its length, header kind and signature. The
 * damage tests pick records to mutate from it.
 */
#pragma once

#include <cstddef>
#include <vector>

#include "platform/standin/cdrecords.h"

namespace qxtest {

struct RecordFrame {
  size_t at;
  DWORD length;
  BYTE kind;  // header kind: 0 byte, 1 word, 2 long as the platform reads it
  WORD signature;
};

/* The frames from the first byte up to the first header that does not
 * read (or announces a zero length, which would frame nothing). */
std::vector<RecordFrame> RecordFrames(const std::vector<BYTE>& bytes);

}  // namespace qxtest
