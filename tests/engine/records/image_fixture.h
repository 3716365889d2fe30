/*
 * Shared set-up of the tests of the image actions: the first bytes of GIF
 * and PNG files, and a walk fixture whose body is replaced whole between
 * the cases of a table and read back as tokens (body_shape.h).
 */
#pragma once

#include <string>
#include <vector>

#include "engine/records/body_shape.h"
#include "engine/records/walk_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfnote.h"

namespace qxrecords {

/* A GIF's first bytes: signature and screen size, then n bytes in all. */
inline std::vector<BYTE> gifBytes(WORD width, WORD height, size_t n = 40) {
  std::vector<BYTE> b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  qxp::putU16(b.data(), 6, width);
  qxp::putU16(b.data(), 8, height);
  for (size_t i = b.size(); i < n; ++i) b.push_back((BYTE)(i * 7));
  return b;
}
/* A PNG's first bytes: signature and IHDR with the size. */
inline std::vector<BYTE> pngBytes(WORD width, WORD height, size_t n = 60) {
  std::vector<BYTE> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                         0,    0,   (BYTE)(width >> 8), (BYTE)width, 0, 0, (BYTE)(height >> 8), (BYTE)height};
  b.resize(n, 0x33);
  return b;
}

class ImageFixture : public WalkFixture {
 protected:
  /* A new Body for a new item: a walk leaves the item holding the records
   * it loaded. */
  void restore(const qxcdkit::RecordBuilder& b) {
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    delete item;
    item = newItem("Body");
    item->IsConnected = 1;
    store(b);
  }
  /* The stored Body as tokens. */
  std::string stored() { return shapeOf(load()); }
};

}  // namespace qxrecords
