/*
 * Byte-offset accessors: read and write little-endian values at an offset.
 *
 * Every on-disk and host-form record is read and written through these, never
 * by casting bytes to a struct, so that layout and alignment do not depend on
 * the compiler or the machine.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace qxp {

inline uint8_t getU8(const void* p, size_t at) { return static_cast<const uint8_t*>(p)[at]; }

inline uint16_t getU16(const void* p, size_t at) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + at;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t getU32(const void* p, size_t at) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + at;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t getU64(const void* p, size_t at) {
  return static_cast<uint64_t>(getU32(p, at)) | (static_cast<uint64_t>(getU32(p, at + 4)) << 32);
}

inline int16_t getI16(const void* p, size_t at) { return static_cast<int16_t>(getU16(p, at)); }
inline int32_t getI32(const void* p, size_t at) { return static_cast<int32_t>(getU32(p, at)); }

inline double getF64(const void* p, size_t at) {
  uint64_t bits = getU64(p, at);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void putU8(void* p, size_t at, uint8_t v) { static_cast<uint8_t*>(p)[at] = v; }

inline void putU16(void* p, size_t at, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + at;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(void* p, size_t at, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + at;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

inline void putU64(void* p, size_t at, uint64_t v) {
  putU32(p, at, static_cast<uint32_t>(v));
  putU32(p, at + 4, static_cast<uint32_t>(v >> 32));
}

inline void putI16(void* p, size_t at, int16_t v) { putU16(p, at, static_cast<uint16_t>(v)); }
inline void putI32(void* p, size_t at, int32_t v) { putU32(p, at, static_cast<uint32_t>(v)); }

inline void putF64(void* p, size_t at, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  putU64(p, at, bits);
}

}  // namespace qxp
