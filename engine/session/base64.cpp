/*
 * Base64 encoding and decoding (see qxplenimar/base64.h): the alphabet and
 * pair table, the decoder, exact length prediction, and the buffer, FILE and
 * cache writers. Whole three-byte groups are encoded with two lookups in the
 * pair table. The decoder takes whole groups at once while the characters
 * are in the alphabet (16 at a time where the processor has SSSE3, else 8 or
 * 4) and one character at a time around anything else.
 */
#include "engine/session/base64.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/session/json_text.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/vector_path.h"

const char alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

/* The pair table is built by the compiler: router threads encode at once,
 * and a table filled on first use would be written while another reads it. */
struct PairTable {
  char pairs[4096 * 2];
};

constexpr PairTable makePairTable() {
  PairTable t{};
  const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned v = 0; v < 4096; ++v) {
    t.pairs[2 * v] = a[v >> 6];
    t.pairs[2 * v + 1] = a[v & 63];
  }
  return t;
}

constexpr PairTable kPairTable = makePairTable();
static_assert(kPairTable.pairs[2 * 0xFFF] == '/' && kPairTable.pairs[2 * 0x041 + 1] == 'B');

}  // namespace

constinit const char (&NewAlphabet)[4096 * 2] = kPairTable.pairs;
constinit const int NewAlphabetSetup = 1;

void SetupNewAlphabet() {}

namespace {

const uint8_t kNotInAlphabet = 0xFF;
/* Marks a character outside the alphabet in the shifted decode tables; the
 * four shifted values of a group never reach bit 24. */
const uint32_t kBadGroup = 0x01000000;

struct DecodeTables {
  uint8_t sextet[256];
  uint32_t shifted[4][256]; /* value << 18, << 12, << 6, << 0 */
};

constexpr DecodeTables makeDecodeTables() {
  DecodeTables t{};
  for (int c = 0; c < 256; ++c) {
    t.sextet[c] = kNotInAlphabet;
    for (int k = 0; k < 4; ++k) t.shifted[k][c] = kBadGroup;
  }
  const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint32_t v = 0; v < 64; ++v) {
    const uint8_t c = static_cast<uint8_t>(a[v]);
    t.sextet[c] = static_cast<uint8_t>(v);
    t.shifted[0][c] = v << 18;
    t.shifted[1][c] = v << 12;
    t.shifted[2][c] = v << 6;
    t.shifted[3][c] = v;
  }
  return t;
}

constexpr DecodeTables kDecode = makeDecodeTables();

/* Encodes n bytes (at most one full line) and finishes the line: its line end
 * and, for a full line in mode 2, the space that opens the next. */
inline size_t finishLine(const base64_layout& layout, const BYTE* p, size_t n, bool full, char* out) {
  size_t k = Base64EncodeRun(p, n, out);
  memcpy(out + k, layout.lineEnd, layout.lineEndLength);
  k += layout.lineEndLength;
  if (full && layout.space) out[k++] = ' ';
  return k;
}

/* Where finished lines go: a FILE, else the caller's buffer at pos. */
struct LineSink {
  FILE* file;
  char* out;
  size_t pos;
  void put(const char* text, size_t n) {
    if (file != nullptr) {
      fwrite(text, 1, n, file);
    } else {
      memcpy(out + pos, text, n);
      pos += n;
    }
  }
};

#if defined(__x86_64__) || defined(__i386__)
#define QX_BASE64_SSSE3 1

bool cpuHasSsse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

bool haveSsse3() {
  // Above SSE2: taken unless a lower path is asked for.
  static const bool yes = cpuHasSsse3() && !VectorPathLowered();
  return yes;
}

/* Decodes 16-character blocks, twelve bytes each. A character is in the
 * alphabet when its nibble classes do not meet (lutLo[low nibble] &
 * lutHi[high nibble] == 0); its value is the character plus an offset chosen
 * by its high nibble. A block with other bytes keeps its whole groups before
 * the first such byte; when that byte starts a group, the run of bytes
 * outside the alphabet (the line end, mostly) is skipped and blocks go on;
 * otherwise the caller takes over. Returns the characters consumed and
 * advances *out. */
__attribute__((target("ssse3"))) size_t decodeBlocksSsse3(const uint8_t* s, size_t n, uint8_t** out) {
  const __m128i lutLo =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lutHi =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Offsets by high nibble; index 1 serves "/" (high nibble 2, less one).
  const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  // 0x2F masks nibbles (pshufb ignores bit 5) and is "/" itself.
  const __m128i mask2F = _mm_set1_epi8(0x2F);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  uint8_t* o = *out;
  size_t i = 0;
  while (i + 24 <= n) {
    __m128i str = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(str, 4), mask2F);
    const __m128i loNibbles = _mm_and_si128(str, mask2F);
    const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
    const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
    const unsigned stray =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())));
    const __m128i isSlash = _mm_cmpeq_epi8(str, mask2F);
    str = _mm_add_epi8(str, _mm_shuffle_epi8(lutRoll, _mm_add_epi8(isSlash, hiNibbles)));
    // Pairs of 6-bit values into 12 bits, pairs of those into 24, then the
    // three bytes of each group high byte first.
    const __m128i twelve = _mm_maddubs_epi16(str, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(twelve, _mm_set1_epi32(0x00011000));
    // Only the bytes of whole groups are written, so the output never runs
    // past the decoded end, whatever the caller's buffer holds.
    alignas(16) uint8_t block[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), _mm_shuffle_epi8(groups, pack));
    if (stray == 0) {
      memcpy(o, block, 12);
      i += 16;
      o += 12;
      continue;
    }
    const unsigned first = static_cast<unsigned>(std::countr_zero(stray));
    const unsigned whole = first & ~3u;  // characters of the whole groups before it
    memcpy(o, block, whole / 4 * 3);
    i += whole;
    o += whole / 4 * 3;
    if (first != whole) break;
    const size_t before = i;
    while (i < n && kDecode.sextet[s[i]] == kNotInAlphabet) ++i;
    if (i == before && whole == 0) break;  // no progress: leave it to the caller
  }
  *out = o;
  return i;
}
#endif

}  // namespace

unsigned cvt_ascii(int character) {
  const uint8_t c = static_cast<uint8_t>(character);
  if (c == '=') return 0xFFFFFFFEu;
  const uint8_t v = kDecode.sextet[c];
  return v == kNotInAlphabet ? 0xFFFFFFFFu : v;
}

base64_layout Base64Layout(int lineMode, int lineBreaks, unsigned foldedChars) {
  base64_layout layout{};
  const WORD mode = static_cast<WORD>(lineMode);
  layout.mode = mode == 0 || mode == 2 || mode == 3 ? mode : 1;
  layout.breaks = lineBreaks != 0;
  layout.lineChars = 76;
  if (!layout.breaks) {
    layout.lineEndLength = 0;
  } else if (layout.mode == 0 || layout.mode == 3) {
    memcpy(layout.lineEnd, "\r\n", 3);
    layout.lineEndLength = 2;
  } else {
    memcpy(layout.lineEnd, "\n", 2);
    layout.lineEndLength = 1;
    if (layout.mode == 2) {
      layout.lineChars = foldedChars;
      layout.space = true;
    }
  }
  layout.lineBytes = layout.lineChars / 4 * 3;
  layout.escape = layout.mode == 3;
  return layout;
}

#ifdef QX_BASE64_SSSE3
/* Encodes twelve bytes at a time into sixteen characters while sixteen
 * bytes can be read: the groups' sextets are spread into bytes by two
 * multiplies, and each sextet becomes its character by adding an offset
 * chosen by its range. Returns the bytes consumed. */
static __attribute__((target("ssse3"))) size_t encodeBlocksSsse3(const BYTE* in, size_t n, char* out) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; n - i >= 16; i += 12, out += 16) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i sextets = _mm_or_si128(hi, lo);
    // 0-25 -> 13, 26-51 -> 0, 52-61 -> 1..10, 62 -> 11, 63 -> 12
    __m128i range = _mm_subs_epu8(sextets, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), sextets), _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), sextets);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return i;
}
#endif

size_t Base64EncodeRun(const BYTE* in, size_t n, char* out) {
#ifdef QX_BASE64_SSSE3
  return Base64EncodeRunWith(haveSsse3(), in, n, out);
#else
  return Base64EncodeRunWith(false, in, n, out);
#endif
}

size_t Base64EncodeRunWith(bool ssse3, const BYTE* in, size_t n, char* out) {
  const char* pairs = kPairTable.pairs;
  char* o = out;
  size_t i = 0;
#ifdef QX_BASE64_SSSE3
  if (n >= 16 && ssse3 && cpuHasSsse3()) {
    i = encodeBlocksSsse3(in, n, o);
    o += i / 3 * 4;
  }
#endif
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t g = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    memcpy(o, pairs + 2 * (g >> 12), 2);
    memcpy(o + 2, pairs + 2 * (g & 0xFFF), 2);
  }
  const size_t rest = n - i;
  if (rest > 0) {
    const uint32_t g = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    o[0] = alphabet[g >> 18];
    o[1] = alphabet[(g >> 12) & 63];
    o[2] = rest == 2 ? alphabet[(g >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

uint64_t Base64SlashCount(const BYTE* p, size_t n) {
  uint64_t count = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t g = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    count += ((g >> 18) & 63) == 63;
    count += ((g >> 12) & 63) == 63;
    count += ((g >> 6) & 63) == 63;
    count += (g & 63) == 63;
  }
  // A tail gives two or three characters; the last of them carries zero fill
  // and so is never 63.
  if (n - i >= 1) count += (p[i] >> 2) == 63;
  if (n - i == 2) count += (((p[i] & 3) << 4) | (p[i + 1] >> 4)) == 63;
  return count;
}

int B64ToBinaryL(const char* text, char* out, unsigned length) {
#ifdef QX_BASE64_SSSE3
  return Base64DecodeWith(haveSsse3(), text, out, length);
#else
  return Base64DecodeWith(false, text, out, length);
#endif
}

int Base64DecodeWith(bool ssse3, const char* text, char* out, unsigned length) {
  if (text == nullptr || out == nullptr) return 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  const auto& d = kDecode.shifted;
  size_t i = 0;
  uint32_t acc = 0;  // pending bits, right-aligned
  unsigned bits = 0;
#ifdef QX_BASE64_SSSE3
  const bool wide = ssse3 && cpuHasSsse3();
#endif
  while (i < length) {
    // On a group boundary: whole groups at once while the characters allow.
    if (bits == 0) {
#ifdef QX_BASE64_SSSE3
      if (wide) i += decodeBlocksSsse3(s + i, length - i, &o);
#endif
      // Two groups per step.
      while (i + 12 <= length) {
        const uint32_t x = d[0][s[i]] | d[1][s[i + 1]] | d[2][s[i + 2]] | d[3][s[i + 3]];
        const uint32_t y = d[0][s[i + 4]] | d[1][s[i + 5]] | d[2][s[i + 6]] | d[3][s[i + 7]];
        if ((x | y) & kBadGroup) break;
        const uint64_t six = (static_cast<uint64_t>(x) << 40) | (static_cast<uint64_t>(y) << 16);
        const uint64_t inOrder = std::endian::native == std::endian::little ? __builtin_bswap64(six) : six;
        memcpy(o, &inOrder, 6);
        o += 6;
        i += 8;
      }
      while (i + 4 <= length) {
        const uint32_t x = d[0][s[i]] | d[1][s[i + 1]] | d[2][s[i + 2]] | d[3][s[i + 3]];
        if (x & kBadGroup) break;
        o[0] = static_cast<uint8_t>(x >> 16);
        o[1] = static_cast<uint8_t>(x >> 8);
        o[2] = static_cast<uint8_t>(x);
        o += 3;
        i += 4;
      }
      if (i >= length) break;
    }
    // One character: skipped unless in the alphabet; after the fourth
    // alphabet character the bits are on a group boundary again.
    const uint8_t v = kDecode.sextet[s[i++]];
    if (v == kNotInAlphabet) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  return static_cast<int>(o - reinterpret_cast<uint8_t*>(out));
}

uint64_t Base64EncodedLength(uint64_t n, uint64_t slashes, const base64_layout& layout) {
  const uint64_t plain = 4 * ((n + 2) / 3);
  uint64_t chars = plain;
  uint64_t lines = 0;
  if (layout.breaks) {
    lines = (n + layout.lineBytes - 1) / layout.lineBytes;
    chars += lines * layout.lineEndLength;
    if (layout.space) chars += n / layout.lineBytes;  // full lines only
  }
  if (layout.escape) {
    chars += slashes;
    chars += lines * layout.lineEndLength;  // CR and LF become \r and \n
  }
  return chars;
}

namespace {

/* Characters of the encoded text of n bytes in a layout. Escapes of "/" are
 * counted from the data when it is given, else at their most (every
 * character a "/"). */
uint64_t encodedChars(const BYTE* data, uint64_t n, const base64_layout& layout) {
  const uint64_t plain = 4 * ((n + 2) / 3);
  return Base64EncodedLength(n, layout.escape ? (data != nullptr ? Base64SlashCount(data, n) : plain) : 0, layout);
}

}  // namespace

int Base64StreamLengthFromBuffer(const char* data, unsigned n, int lineMode, int lineBreaks) {
  if (data == nullptr || n == 0) return 0;
  const uint64_t chars = encodedChars(reinterpret_cast<const BYTE*>(data), n, Base64Layout(lineMode, lineBreaks));
  return chars > INT_MAX ? 0 : static_cast<int>(chars);
}

int GenerateBase64StreamFromBuffer(LSXLsiSession* session, char* out, const char* data, int length, FILE* file,
                                   int lineMode, int lineBreaks) {
  if ((out == nullptr && file == nullptr) || data == nullptr || length <= 0) return 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(data);
  size_t left = static_cast<size_t>(length);
  const base64_layout layout = Base64Layout(lineMode, lineBreaks);
  // The result is an int: refuse a text that it cannot count.
  if (file == nullptr && encodedChars(nullptr, left, layout) > INT_MAX) return 0;

  if (file == nullptr && !layout.escape) {
    // Straight into the caller's buffer.
    size_t pos = 0;
    if (!layout.breaks) {
      pos = Base64EncodeRun(p, left, out);
    } else {
      for (; left >= layout.lineBytes; p += layout.lineBytes, left -= layout.lineBytes)
        pos += finishLine(layout, p, layout.lineBytes, true, out + pos);
      if (left > 0) pos += finishLine(layout, p, left, false, out + pos);
    }
    out[pos] = '\0';
    return static_cast<int>(pos);
  }

  // Line by line through a line buffer (FILE sink or escaped lines).
  char line[QX_JSON_BASE64_WORK_SIZE];
  char escaped[QX_JSON_BASE64_WORK_SIZE];
  LineSink sink{file, out, 0};
  auto emit = [&](size_t n, bool full) {
    size_t k = finishLine(layout, p, n, full, line);
    if (layout.escape) {
      k = JSONEscapeText(line, k, escaped, sizeof escaped, nullptr);
      sink.put(escaped, k);
    } else {
      sink.put(line, k);
    }
  };
  for (; left >= layout.lineBytes; p += layout.lineBytes, left -= layout.lineBytes) emit(layout.lineBytes, true);
  if (left > 0) emit(left, false);
  if (file != nullptr) return 0;
  out[sink.pos] = '\0';
  return static_cast<int>(sink.pos);
}

int GenerateBase64StreamFromBufferToCache(LSXLsiSession* session, const char* data, unsigned length,
                                          const char* cacheName, int lineMode, int lineBreaks) {
  if (session == nullptr || data == nullptr || length == 0 || cacheName == nullptr) return 0;
  // 76-character lines in every mode: CR LF in mode 0, LF otherwise.
  const base64_layout layout = Base64Layout(lineMode == 0 ? 0 : 1, lineBreaks);
  const size_t kFlushAbove = 32671;
  char* stage = session->scratch_text;
  size_t staged = 0;
  DWORD total = 0;
  bool failed = false;
  auto flush = [&]() {
    if (staged == 0 || failed) return;
    const DWORD stored = session->CopyToCachedStuff(static_cast<DWORD>(staged), cacheName, stage, 0);
    total += stored;
    failed = stored < staged;  // the cache refused memory: stop
    staged = 0;
  };
  const BYTE* p = reinterpret_cast<const BYTE*>(data);
  size_t left = length;
  for (; left >= layout.lineBytes && !failed; p += layout.lineBytes, left -= layout.lineBytes) {
    staged += finishLine(layout, p, layout.lineBytes, true, stage + staged);
    if (staged > kFlushAbove) flush();
  }
  if (left > 0 && !failed) staged += finishLine(layout, p, left, false, stage + staged);
  flush();
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int IncludeBase64Stream(LSXLsiSession* session, char* out, const char* text, unsigned length, FILE* file,
                        int lineMode, int lineBreaks) {
  if ((out == nullptr && file == nullptr) || text == nullptr || length == 0) return 0;
  const base64_layout layout = Base64Layout(lineMode, lineBreaks);
  LineSink sink{file, out, 0};
  char line[80];
  char escaped[80 * 6 + 8];
  for (size_t at = 0; at < length;) {
    size_t n = length - at < layout.lineChars ? length - at : layout.lineChars;
    memcpy(line, text + at, n);
    at += n;
    memcpy(line + n, layout.lineEnd, layout.lineEndLength);
    n += layout.lineEndLength;
    if (layout.space) line[n++] = ' ';  // after every line, the last included
    if (layout.escape) {
      n = JSONEscapeText(line, n, escaped, sizeof escaped, nullptr);
      sink.put(escaped, n);
    } else {
      sink.put(line, n);
    }
  }
  if (file != nullptr) return 0;
  out[sink.pos] = '\0';
  return static_cast<int>(sink.pos);
}
