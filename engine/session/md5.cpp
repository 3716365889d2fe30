/*
 * MD5 digests (see qxplenimar/md5.h): the RFC 1321 compression unrolled at
 * compile time, the incremental state, the one-pass digest of a buffer and
 * the digest of an attachment as the platform extracts it.
 */
#include "engine/session/attachment_info.h"
#include "engine/session/md5.h"

#include <strings.h>

#include <bit>
#include <cstring>
#include <string>
#include <new>
#include <utility>

#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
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

/* Keeps v as it stands: the compiler may not move an addition across it. */
inline void settled(DWORD& v) { __asm__("" : "+r"(v)); }

/* Step i of the 64: every index, constant and rotation is known when this is
 * compiled, so the whole compression unrolls into straight-line code. The
 * message word is read straight from the block (an ordinary load on a
 * little-endian processor). a + word + constant needs nothing of the step
 * before, so it is summed first, off the chain from one step to the next;
 * left alone, the compiler adds the constant last, one addition more on
 * that chain in every step. */
template <int i>
inline void step(DWORD& a, DWORD b, DWORD c, DWORD d, const BYTE* block) {
  constexpr int round = i / 16;
  constexpr int word = round == 0 ? i : round == 1 ? (5 * i + 1) % 16 : round == 2 ? (3 * i + 5) % 16 : (7 * i) % 16;
  DWORD sum = a + qxbytes::getU32(block, 4 * word) + md5_k[i];
  settled(sum);
  if constexpr (round == 0) {
    sum += d ^ (b & (c ^ d));
  } else if constexpr (round == 1) {
    // G as a sum of two disjoint halves: the half without b is added
    // before b is known.
    sum += c & ~d;
    settled(sum);
    sum += b & d;
  } else if constexpr (round == 2) {
    sum += b ^ c ^ d;
  } else {
    sum += c ^ (b | ~d);
  }
  a = b + std::rotl(sum, static_cast<int>(md5_r[i]));
}

template <int i>
inline void fourSteps(DWORD& a, DWORD& b, DWORD& c, DWORD& d, const BYTE* block) {
  step<i>(a, b, c, d, block);
  step<i + 1>(d, a, b, c, block);
  step<i + 2>(c, d, a, b, block);
  step<i + 3>(b, c, d, a, block);
}

template <int... q>
inline void allSteps(DWORD& a, DWORD& b, DWORD& c, DWORD& d, const BYTE* block, std::integer_sequence<int, q...>) {
  (fourSteps<q * 4>(a, b, c, d, block), ...);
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
    const DWORD a0 = a, b0 = b, c0 = c, d0 = d;
    allSteps(a, b, c, d, blocks, std::make_integer_sequence<int, 16>{});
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
  qxbytes::putU64(last, blocks * 64 - 8, total * 8);  // the bit count, modulo 2^64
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

namespace {

/* Extracts the note's attachment called name (equal ignoring case) through
 * proc, which receives state. ERR_NOT_FOUND when there is none. */
STATUS extractAttachment(NOTEHANDLE note, const char* name, const ENCRYPTION_KEY* key,
                         STATUS (*proc)(const BYTE*, DWORD, void*), md5hash_info* state) {
  const size_t wanted = strlen(name);
  if (wanted >= 0xFFFF) return ERR_NOT_FOUND;  // longer than any stored name
  BLOCKID item{};
  STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr, nullptr,
                          nullptr);
  for (; st == NOERROR;
       st = NSFItemInfoNext(note, item, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr,
                            nullptr, nullptr)) {
    FILEOBJECT object{};
    if (AttachmentItemInfo(note, item, &object, nullptr, 0) != NOERROR) continue;  // not a file object
    if (object.FileNameLength != wanted) continue;
    std::string stored(wanted + 1, '\0');
    if (AttachmentItemInfo(note, item, nullptr, stored.data(), static_cast<WORD>(wanted + 1)) != NOERROR) continue;
    if (strncasecmp(stored.c_str(), name, wanted) != 0) continue;
    return NSFNoteExtractWithCallback(note, item, key, 0, proc, state);
  }
  return st == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : st;
}

}  // namespace

STATUS MD5HashFromAttachment(NOTEHANDLE note, char* out, const char* name, const ENCRYPTION_KEY* key) {
  if (out == nullptr || name == nullptr) return kFailed;
  md5hash_info state;
  MD5HashPrepare(&state);
  const STATUS st = extractAttachment(note, name, key, MD5HashFromAttachment_Fragment, &state);
  if (st != NOERROR) return st;
  return MD5HashFinalize(&state, out);
}

/* ---- stored CD record streams ---- */

namespace {

const char kStorageTag[] = "rtproc2";
const WORD kEntriesMax = 1000;
/* The on-disk CDIMAGESEGMENT: its DataSize and its fixed part. */
const DWORD kDiskSegmentDataSize = 6;
const DWORD kDiskSegmentFixed = 10;
/* Room for the longest unit that can be cut: a record is checked against
 * its entry's 16-bit remaining count before it is gathered, and the entry
 * sizes take at most 2000 bytes. */
const DWORD kSavedRoom = 65536;

/* Header size of the on-disk record at p (two bytes there at least). */
DWORD diskHeaderSize(const BYTE* p) {
  return p[1] == 0x00 ? CD_LSIG_SIZE : p[1] == 0xFF ? CD_WSIG_SIZE : CD_BSIG_SIZE;
}

/* Length of the on-disk record at p (its header there whole). */
DWORD diskRecordLength(const BYTE* p) {
  return p[1] == 0x00 ? qxbytes::getU32(p, CD_LONG_LENGTH) : p[1] == 0xFF ? qxbytes::getU16(p, CD_WORD_LENGTH) : p[1];
}

/* Reads one piece of a stored stream. Units cut at the end of a piece (the
 * stream header, an entry's leading word, a record) are gathered in the
 * state's saved bytes until the next piece completes them; nothing is
 * consumed from the stream until a unit is whole. */
class StorageReader {
 public:
  StorageReader(md5hash_info* state, const BYTE* bytes, DWORD length) : s_(state), p_(bytes), left_(length) {}

  STATUS run() {
    for (;;) {
      const BYTE* unit = nullptr;
      STATUS st = NOERROR;
      if (s_->header_pending) {
        if (s_->entry_count == 0) {
          if (!gather(2, &unit, &st)) return st;
          const WORD count = qxbytes::getU16(unit, 0);
          if (count == 0 || count > kEntriesMax) return ERR_GENERAL;
          consume(2);
          s_->entry_count = count;
        } else if (s_->entry_sizes == nullptr) {
          if (!gather(2u * s_->entry_count, &unit, &st)) return st;
          WORD* sizes = new (std::nothrow) WORD[s_->entry_count];
          if (sizes == nullptr) return outOfMemory(__LINE__);
          for (WORD i = 0; i < s_->entry_count; ++i) sizes[i] = qxbytes::getU16(unit, 2u * i);
          consume(2u * s_->entry_count);
          s_->entry_sizes = sizes;
        } else {
          if (!gather(2, &unit, &st)) return st;  // the first entry's leading word
          consume(2);
          s_->entry_index = 0;
          s_->entry_remaining = s_->entry_sizes[0];
          s_->entry_finished = s_->entry_remaining <= 2;
          s_->header_pending = 0;
        }
        continue;
      }
      if (s_->entry_index >= s_->entry_count) return NOERROR;  // every entry done: the rest is not read
      if (s_->entry_finished) {
        if (s_->entry_index + 1 >= s_->entry_count) {
          s_->entry_index = s_->entry_count;
          return NOERROR;
        }
        if (!gather(2, &unit, &st)) return st;
        consume(2);
        ++s_->entry_index;
        s_->entry_remaining = s_->entry_sizes[s_->entry_index];
        s_->entry_finished = s_->entry_remaining <= 2;
        continue;
      }
      // One record: its header first, then the whole record, checked
      // against its entry before any of it is kept.
      if (!gather(2, &unit, &st)) return st;
      const DWORD headerSize = diskHeaderSize(unit);
      if (!gather(headerSize, &unit, &st)) return st;
      const uint64_t length = diskRecordLength(unit);
      const uint64_t even = length + (length & 1);
      if (length < headerSize || even > s_->entry_remaining) return ERR_GENERAL;
      if (!gather((DWORD)even, &unit, &st)) return st;
      const char* cursor = reinterpret_cast<const char*>(unit);
      DWORD bytesLeft = (DWORD)even;
      st = MD5RecordFromCDData(s_, &cursor, &bytesLeft);
      if (st != NOERROR) return st;
      consume((DWORD)even);
      if (s_->entry_remaining <= 2) s_->entry_finished = 1;
    }
  }

 private:
  /* Makes n bytes of the stream whole at *unit: in the piece, or in the
   * saved bytes topped up from it. false when the piece ran out first (its
   * bytes are then saved; *st is 0, or 263 without memory). */
  bool gather(DWORD n, const BYTE** unit, STATUS* st) {
    *st = NOERROR;
    if (s_->saved_length == 0 && left_ >= n) {
      *unit = p_;
      fromSaved_ = false;
      return true;
    }
    if (s_->saved_length < n) {
      if (left_ == 0) return false;  // nothing of this piece is left to keep
      if (s_->saved_record == nullptr) {
        s_->saved_record = new (std::nothrow) char[kSavedRoom];
        if (s_->saved_record == nullptr) {
          *st = outOfMemory(__LINE__);
          return false;
        }
      }
      const DWORD take = n - s_->saved_length < left_ ? n - s_->saved_length : left_;
      memcpy(s_->saved_record + s_->saved_length, p_, take);
      s_->saved_length += take;
      p_ += take;
      left_ -= take;
      if (s_->saved_length < n) return false;
    }
    *unit = reinterpret_cast<const BYTE*>(s_->saved_record);
    fromSaved_ = true;
    return true;
  }

  void consume(DWORD n) {
    if (fromSaved_) {
      s_->saved_length = 0;  // the saved bytes were exactly the unit
    } else {
      p_ += n;
      left_ -= n;
    }
  }

  static STATUS outOfMemory(int line) {
    AddInLogMessageText("Out of memory at %d in %s", NOERROR, line, kStorageTag);
    return ERR_MEMORY;
  }

  md5hash_info* s_;
  const BYTE* p_;
  DWORD left_;
  bool fromSaved_ = false;
};

}  // namespace

STATUS MD5RecordFromCDData(md5hash_info* state, const char** cursor, DWORD* bytesLeft) {
  if (state == nullptr || cursor == nullptr || *cursor == nullptr || bytesLeft == nullptr || *bytesLeft < 2)
    return kFailed;
  const BYTE* p = reinterpret_cast<const BYTE*>(*cursor);
  const DWORD headerSize = diskHeaderSize(p);
  if (*bytesLeft < headerSize) {
    *bytesLeft = headerSize;
    return kFailed;
  }
  const uint64_t length = diskRecordLength(p);
  if (length < headerSize) return kFailed;
  const uint64_t even = length + (length & 1);
  if (even > *bytesLeft) {
    *bytesLeft = even > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)even;
    return kFailed;
  }
  if (p[0] == SIG_CDIMAGESEGMENT && p[1] == 0x00 && length >= kDiskSegmentFixed) {
    DWORD size = qxbytes::getU16(p, kDiskSegmentDataSize);
    if (size > length - kDiskSegmentFixed) size = (DWORD)length - kDiskSegmentFixed;
    MD5HashProcessPartial(state, p + kDiskSegmentFixed, size);
  }
  *cursor += even;
  *bytesLeft -= (DWORD)even;
  state->entry_remaining = even >= state->entry_remaining ? 0 : (WORD)(state->entry_remaining - even);
  return NOERROR;
}

STATUS MD5HashFromCDStorage_Fragment(const BYTE* bytes, DWORD length, void* param) {
  auto* state = static_cast<md5hash_info*>(param);
  if (state == nullptr || (bytes == nullptr && length > 0)) return kFailed;
  return StorageReader(state, bytes, length).run();
}

STATUS MD5HashFromCDStorage(NOTEHANDLE note, char* out, const char* name) {
  if (out == nullptr || name == nullptr) return kFailed;
  md5hash_info state;
  MD5HashPrepare(&state);
  state.header_pending = 1;
  STATUS st = extractAttachment(note, name, nullptr, MD5HashFromCDStorage_Fragment, &state);
  // A stream that ended before its header was whole is no stream.
  if (st == NOERROR && state.header_pending) st = kFailed;
  delete[] state.saved_record;
  delete[] state.entry_sizes;
  if (st != NOERROR) return st;
  return MD5HashFinalize(&state, out);
}
