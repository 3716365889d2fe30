/*
 * MD5 digests (see qxplenimar/md5.h): the RFC 1321 compression unrolled at
 * compile time, the incremental state, the one-pass digest of a buffer and
 * the digest of an attachment as the platform extracts it.
 */
#include "engine/session/md5.h"

#include <strings.h>

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "platform/bytes.h"
#include "platform/nsfobject.h"

constexpr DWORD md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr DWORD md5_r[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

namespace {

/* Step i of the 64: every index, constant and rotation is known when this is
 * compiled, so the whole compression unrolls into straight-line code. */
template <int i>
inline void step(DWORD& a, DWORD b, DWORD c, DWORD d, const DWORD* x) {
  constexpr int round = i / 16;
  constexpr int word = round == 0 ? i : round == 1 ? (5 * i + 1) % 16 : round == 2 ? (3 * i + 5) % 16 : (7 * i) % 16;
  DWORD f;
  if constexpr (round == 0)
    f = d ^ (b & (c ^ d));
  else if constexpr (round == 1)
    f = (c & ~d) + (b & d);  // G as a sum of two disjoint halves: shorter dependency chain
  else if constexpr (round == 2)
    f = b ^ c ^ d;
  else
    f = c ^ (b | ~d);
  a = b + std::rotl(a + f + x[word] + md5_k[i], static_cast<int>(md5_r[i]));
}

template <int i>
inline void fourSteps(DWORD& a, DWORD& b, DWORD& c, DWORD& d, const DWORD* x) {
  step<i>(a, b, c, d, x);
  step<i + 1>(d, a, b, c, x);
  step<i + 2>(c, d, a, b, x);
  step<i + 3>(b, c, d, a, x);
}

template <int... q>
inline void allSteps(DWORD& a, DWORD& b, DWORD& c, DWORD& d, const DWORD* x, std::integer_sequence<int, q...>) {
  (fourSteps<q * 4>(a, b, c, d, x), ...);
}

const STATUS kFailed = ERR_GENERAL;

}  // namespace

void MD5InitialState(DWORD state[4]) {
  state[0] = 0x67452301;
  state[1] = 0xEFCDAB89;
  state[2] = 0x98BADCFE;
  state[3] = 0x10325476;
}

void MD5ProcessBlocks(DWORD state[4], const BYTE* blocks, size_t count) {
  DWORD a = state[0], b = state[1], c = state[2], d = state[3];
  for (size_t n = 0; n < count; ++n, blocks += 64) {
    DWORD x[16];
    for (int j = 0; j < 16; ++j) x[j] = qxp::getU32(blocks, 4 * j);
    const DWORD a0 = a, b0 = b, c0 = c, d0 = d;
    allSteps(a, b, c, d, x, std::make_integer_sequence<int, 16>{});
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void MD5FinishDigest(DWORD state[4], const BYTE* tail, size_t fill, uint64_t total, char* out) {
  BYTE last[128] = {};
  memcpy(last, tail, fill);
  last[fill] = 0x80;
  const size_t blocks = fill < 56 ? 1 : 2;
  qxp::putU64(last, blocks * 64 - 8, total * 8);  // the bit count, modulo 2^64
  MD5ProcessBlocks(state, last, blocks);
  static const char kHex[] = "0123456789abcdef";
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < 4; ++k) {
      const BYTE v = static_cast<BYTE>(state[w] >> (8 * k));
      *out++ = kHex[v >> 4];
      *out++ = kHex[v & 15];
    }
  *out = '\0';
}

STATUS MD5HashPrepare(md5hash_info* state) {
  if (state == nullptr) return kFailed;
  memset(state, 0, sizeof *state);
  DWORD s[4];
  MD5InitialState(s);
  state->a = s[0], state->b = s[1], state->c = s[2], state->d = s[3];
  return NOERROR;
}

STATUS MD5HashProcessPartial(md5hash_info* state, const void* bytes, unsigned length) {
  if (state == nullptr || (bytes == nullptr && length > 0)) return kFailed;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  size_t n = length;
  state->total += n;
  DWORD s[4] = {state->a, state->b, state->c, state->d};
  if (state->block_fill > 0) {
    const size_t take = n < 64 - state->block_fill ? n : 64 - state->block_fill;
    memcpy(state->block + state->block_fill, p, take);
    state->block_fill += static_cast<DWORD>(take);
    p += take;
    n -= take;
    if (state->block_fill == 64) {
      MD5ProcessBlocks(s, state->block, 1);
      state->processed_count += 64;
      state->block_fill = 0;
    }
  }
  // Whole blocks straight from the caller's bytes.
  if (n >= 64) {
    const size_t blocks = n / 64;
    MD5ProcessBlocks(s, p, blocks);
    state->processed_count += 64 * blocks;
    p += 64 * blocks;
    n -= 64 * blocks;
  }
  if (n > 0) {
    memcpy(state->block + state->block_fill, p, n);
    state->block_fill += static_cast<DWORD>(n);
  }
  state->a = s[0], state->b = s[1], state->c = s[2], state->d = s[3];
  return NOERROR;
}

STATUS MD5HashFinalize(md5hash_info* state, char* out) {
  if (state == nullptr || out == nullptr) return kFailed;
  state->pending_count = static_cast<DWORD>(state->total % 64);
  state->pending_offset = state->total - state->pending_count;
  state->padded_length = state->pending_offset + (state->pending_count < 56 ? 56 : 120);
  state->pad_length = static_cast<int64_t>(state->padded_length - state->total);
  DWORD s[4] = {state->a, state->b, state->c, state->d};
  MD5FinishDigest(s, state->block, state->block_fill, state->total, out);
  state->a = s[0], state->b = s[1], state->c = s[2], state->d = s[3];
  return NOERROR;
}

STATUS MD5HashFromBuffer(const void* bytes, unsigned length, char* out) {
  if (bytes == nullptr || out == nullptr || length == 0) return kFailed;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  DWORD s[4];
  MD5InitialState(s);
  const size_t blocks = length / 64;
  MD5ProcessBlocks(s, p, blocks);
  MD5FinishDigest(s, p + 64 * blocks, length % 64, length, out);
  return NOERROR;
}

STATUS MD5HashFromAttachment_Fragment(const BYTE* bytes, DWORD length, void* param) {
  return MD5HashProcessPartial(static_cast<md5hash_info*>(param), bytes, length);
}

STATUS MD5HashFromAttachment(NOTEHANDLE note, char* out, const char* name, const ENCRYPTION_KEY* key) {
  if (out == nullptr || name == nullptr) return kFailed;
  const size_t wanted = strlen(name);
  if (wanted >= 0xFFFF) return ERR_NOT_FOUND;  // longer than any stored name
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr, nullptr,
                          nullptr);
  for (; st == NOERROR;
       st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr,
                            nullptr, nullptr)) {
    FILEOBJECT object{};
    if (qxp::attachmentInfo(note, item, &object, nullptr, 0) != NOERROR) continue;  // not a file object
    if (object.FileNameLength != wanted) continue;
    std::string stored(wanted + 1, '\0');
    if (qxp::attachmentInfo(note, item, nullptr, stored.data(), static_cast<WORD>(wanted + 1)) != NOERROR) continue;
    if (strncasecmp(stored.c_str(), name, wanted) != 0) continue;

    md5hash_info state;
    MD5HashPrepare(&state);
    st = NSFNoteExtractWithCallback(note, item, key, 0, MD5HashFromAttachment_Fragment, &state);
    if (st != NOERROR) return st;
    return MD5HashFinalize(&state, out);
  }
  return st == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : st;
}
