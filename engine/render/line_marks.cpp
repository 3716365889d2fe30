/*
 * The line wrappers' byte maps (see line_marks.h).
 */
#include "engine/render/line_marks.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/render/xmlproperties.h"

namespace outputsink {

namespace {

/* The bytes the wrapper has a rule for (the NUL of a quoted-printable break
 * opportunity aside). */
struct ruled_bytes {
  BYTE ruled[256] = {};
  constexpr ruled_bytes() {
    for (BYTE b : {'\n', '<', '>', '/', ';', ' '}) ruled[b] = true;
  }
};
constexpr ruled_bytes kRuled;

/* The places a tag's break may go in a word of the text, a bit each: a
 * ">", or a space after a ">" or before a "<". From the word's ">",
 * spaces and "<", the ">" of the word before and the "<" of the word
 * after it. */
inline uint64_t tagPlaceBits(uint64_t closes, uint64_t spaces, uint64_t opens, uint64_t closesBefore,
                             uint64_t opensAfter) {
  return closes | (spaces & ((closes << 1) | (closesBefore >> 63) | (opens >> 1) | (opensAfter << 63)));
}

/* The bytes in a word of the text that set whether the line scan is inside
 * a closing tag's name, a bit each: a space or a ">" ends it, the "/" of a
 * "</" begins it. From the word's spaces, ">", "/" and "<", and the "<" of
 * the word before it. */
inline uint64_t closeSetterBits(uint64_t spaces, uint64_t closes, uint64_t slashes, uint64_t opens,
                                uint64_t opensBefore) {
  return spaces | closes | (slashes & ((opens << 1) | (opensBefore >> 63)));
}

#if defined(__x86_64__)
/* The classes of 64 bytes at t, 32 in each vector, that markSpecials'
 * maps are read from. Each byte is looked up by its two halves: a bit of
 * the low half's entry and the high half's entry both set says which of
 * the bytes with a rule it is. */
struct special_bytes {
  __m256i c[2];
};
__attribute__((target("avx2"), always_inline)) inline special_bytes markSpecials64(const char* t, bool qp) {
  // Bits: 1 ruled byte below 0x10 (LF, the NUL of a break mark), 2 space,
  // 4 ruled byte 0x3_ (";", "<", ">"): those three the bytes with a rule
  // but "/"; 8 NUL, CR or LF; 16 "/", 32 "<", 64 ">", 128 space. Each
  // shifted to the byte's top bit for its map (a 16-bit shift moves no bit
  // into another byte's top bit).
  const char nul = (char)((qp ? 1 : 0) | 2 | 8 | 128);
  const char open = 4 | 32, close = 4 | 64, angles = 4 | 32 | 64;
  const __m256i low = _mm256_setr_epi8(nul, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 | 8, 4, open, 8, close, 16,  //
                                       nul, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 | 8, 4, open, 8, close, 16);
  const char blank = (char)(2 | 16 | 128);
  const __m256i high = _mm256_setr_epi8(1 | 8, 0, blank, angles, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        1 | 8, 0, blank, angles, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  special_bytes k;
  for (int h = 0; h < 2; ++h) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32 * h));
    const __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble));
    const __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    k.c[h] = _mm256_and_si256(lo, hi);
  }
  return k;
}
/* The map of the 64 bytes whose class has the bit that shift moves to
 * the top. Each map is read where it is used, which keeps few of them in
 * registers at a time. */
__attribute__((target("avx2"), always_inline)) inline uint64_t specialBits(const special_bytes& k, int shift) {
  return (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(k.c[0], shift)) |
         (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(k.c[1], shift)) << 32;
}
/* The map of the bytes with a rule but "/": one of the bits 1, 2 and 4
 * with 127 added sets the top bit. */
__attribute__((target("avx2"), always_inline)) inline uint64_t breakBits(const special_bytes& k) {
  const __m256i seven = _mm256_set1_epi8(7), top = _mm256_set1_epi8(0x7F);
  return (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_add_epi8(_mm256_and_si256(k.c[0], seven), top)) |
         (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_add_epi8(_mm256_and_si256(k.c[1], seven), top)) << 32;
}

/* markSpecials' maps of the n bytes at t. The last bytes, fewer than 64,
 * are marked as a whole stretch from a copy: the marks of the NULs after
 * them are dropped. A word's places are set once the next word's "<" are
 * known. Returns whether the bytes hold a NUL, CR or LF. */
__attribute__((target("avx2"))) bool markSpecialsAvx2(const char* t, long n, bool qp, scan_marks* m) {
  uint64_t closesBefore = 0, closes = 0, opens = 0;
  long base = 0;
  const auto take = [&](const special_bytes& k, uint64_t keep) __attribute__((target("avx2"), always_inline)) {
    const long w = base >> 6;
    m->lineMarks[w] = specialBits(k, 4) & keep;
    const uint64_t slashes = specialBits(k, 3) & keep, breaks = breakBits(k) & keep;
    m->marks[w] = breaks | slashes;
    m->breakMarks[w] = breaks;
    const uint64_t spaces = specialBits(k, 0) & keep, nextOpens = specialBits(k, 2) & keep,
                   nextCloses = specialBits(k, 1) & keep;
    m->spaceMarks[w] = spaces;
    m->angleMarks[w] = nextOpens | nextCloses;
    m->closeSetters[w] = closeSetterBits(spaces, nextCloses, slashes, nextOpens, opens);
    if (w > 0)
      m->tagPlaces[w - 1] = tagPlaceBits(closes, m->spaceMarks[w - 1], opens, closesBefore, nextOpens);
    closesBefore = closes;
    closes = nextCloses;
    opens = nextOpens;
  };
  for (; base + 64 <= n; base += 64) take(markSpecials64(t + base, qp), ~uint64_t{0});
  if (base < n) {
    char last[64] = {};
    memcpy(last, t + base, (size_t)(n - base));
    take(markSpecials64(last, qp), (uint64_t{1} << (n - base)) - 1);
    base += 64;
  }
  if (base > 0)
    m->tagPlaces[(base >> 6) - 1] = tagPlaceBits(closes, m->spaceMarks[(base >> 6) - 1], opens, closesBefore, 0);
  uint64_t lines = 0;
  for (long w = 0; w < base >> 6; ++w) lines |= m->lineMarks[w];
  return lines != 0;
}
#endif

#if defined(__x86_64__)
/* The bytes among the 32 whose bits in c meet bits, a bit each. */
__attribute__((target("avx2"), always_inline)) inline uint32_t neutralBits(__m256i c, char bits) {
  return ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(c, _mm256_set1_epi8(bits)),
                                                            _mm256_setzero_si256()));
}

/* markNeutral's maps of the whole 64-byte stretches of the n bytes at t,
 * 32 bytes at a time; returns the bytes they cover. Each byte is looked
 * up by its two halves: of the bytes with a rule no two share a low half,
 * so the low half's entry holds that byte's bits, each kept only where the
 * high half's entry, which has the bits of its own group of 16, has it. */
__attribute__((target("avx2"))) long markNeutralAvx2(const char* t, long n, uint64_t* text, uint64_t* blanks,
                                                     uint64_t* tag, uint64_t* quotes, uint64_t* wordEnds) {
  // Bits: 1 line end (LF, CR), 2 tab, 4 space, 8 "&", 16 ";" or "<",
  // 32 ">", 64 "<", 128 a quote.
  enum : char { kLine = 1, kTab = 2, kSpace = 4, kAmp = 8, kOpen = 16, kClose = 32, kLess = 64, kQuote = (char)128 };
  const __m256i low = _mm256_setr_epi8(kSpace, 0, kQuote, 0, 0, 0, kAmp, kQuote, 0, kTab, kLine, kOpen, kOpen | kLess,
                                       kLine, kClose, 0,  //
                                       kSpace, 0, kQuote, 0, 0, 0, kAmp, kQuote, 0, kTab, kLine, kOpen, kOpen | kLess,
                                       kLine, kClose, 0);
  const __m256i high = _mm256_setr_epi8(kLine | kTab, 0, (char)(kSpace | kAmp | kQuote), kOpen | kClose | kLess, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        kLine | kTab, 0, (char)(kSpace | kAmp | kQuote), kOpen | kClose | kLess, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  long base = 0;
  for (; base + 64 <= n; base += 64) {
    uint64_t x = 0, b = 0, g = 0, q = 0, e = 0;
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + base + 32 * k));
      const __m256i c = _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                                         _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      x |= (uint64_t)neutralBits(c, kLine | kAmp | kOpen) << (32 * k);
      b |= (uint64_t)neutralBits(c, kTab | kSpace) << (32 * k);
      g |= (uint64_t)neutralBits(c, (char)(kLine | kTab | kSpace | kClose | kQuote)) << (32 * k);
      q |= (uint64_t)(uint32_t)_mm256_movemask_epi8(c) << (32 * k);
      e |= (uint64_t)neutralBits(c, kLine | kTab | kSpace | kLess) << (32 * k);
    }
    text[base >> 6] = x;
    blanks[base >> 6] = b;
    tag[base >> 6] = g;
    quotes[base >> 6] = q;
    wordEnds[base >> 6] = e;
  }
  return base;
}
#endif

}  // namespace

/* Below, a bit is set in map for every
 * byte of the text that has a rule, in lines for every NUL, CR and LF,
 * in spaces for every space, in angles for every "<" and ">", in closes
 * for every ">" first and then for every place a tag's break may go, in
 * setters for every "/" first and then for every byte that sets the
 * closing name's state, and in breaks for every byte with a rule but
 * "/". Returns whether the text holds a NUL, CR or LF. */
bool markSpecialsOn(VectorPath path, const char* t, long L, bool qp, scan_marks* m) {
#if defined(__x86_64__)
  if (path >= kVectorAvx2) return markSpecialsAvx2(t, L, qp, m);
#endif
  uint64_t *map = m->marks, *lines = m->lineMarks, *spaces = m->spaceMarks, *angles = m->angleMarks,
           *closes = m->tagPlaces, *setters = m->closeSetters, *breaks = m->breakMarks;
  BYTE ruled[256];
  memcpy(ruled, kRuled.ruled, sizeof ruled);
  ruled[0] = qp;
  ruled[0] |= 2;
  ruled[(BYTE)'\n'] |= 2;
  ruled[(BYTE)'\r'] |= 2;
  ruled[(BYTE)' '] |= 4;
  ruled[(BYTE)'<'] |= 8;
  ruled[(BYTE)'>'] |= 8 | 16;
  ruled[(BYTE)'/'] |= 32;
  // The maps of the 64-byte word that starts at byte at.
  const auto keep = [&](long at, uint64_t m, uint64_t e, uint64_t s, uint64_t a, uint64_t g, uint64_t d) {
    map[at >> 6] = m;
    breaks[at >> 6] = m & ~d;
    lines[at >> 6] = e;
    spaces[at >> 6] = s;
    angles[at >> 6] = a;
    closes[at >> 6] = g;
    setters[at >> 6] = d;
  };
  long base = 0;
#if defined(__SSE2__)
  // Whole 64-byte stretches 16 bytes at a time.
  const __m128i nul = _mm_setzero_si128();
  for (; path >= kVectorSse2 && base + 64 <= L; base += 64) {
    uint64_t m = 0, e = 0, s = 0, a = 0, g = 0, d = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + 16 * q));
      const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
      const __m128i zero = _mm_cmpeq_epi8(v, nul);
      const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
      const __m128i close = _mm_cmpeq_epi8(v, _mm_set1_epi8('>'));
      const __m128i angle = _mm_or_si128(close, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
      __m128i rule = _mm_or_si128(_mm_or_si128(lf, angle), slash);
      rule = _mm_or_si128(rule, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), space));
      if (qp) rule = _mm_or_si128(rule, zero);
      const __m128i line = _mm_or_si128(_mm_or_si128(lf, zero), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      m |= (uint64_t)(unsigned)_mm_movemask_epi8(rule) << (16 * q);
      e |= (uint64_t)(unsigned)_mm_movemask_epi8(line) << (16 * q);
      s |= (uint64_t)(unsigned)_mm_movemask_epi8(space) << (16 * q);
      a |= (uint64_t)(unsigned)_mm_movemask_epi8(angle) << (16 * q);
      g |= (uint64_t)(unsigned)_mm_movemask_epi8(close) << (16 * q);
      d |= (uint64_t)(unsigned)_mm_movemask_epi8(slash) << (16 * q);
    }
    keep(base, m, e, s, a, g, d);
  }
#endif
  for (; base < L; base += 64) {
    const long n = L - base < 64 ? L - base : 64;
    uint64_t m = 0, e = 0, s = 0, a = 0, g = 0, d = 0;
    for (long j = 0; j < n; ++j) {
      const uint64_t rule = ruled[(BYTE)t[base + j]];
      m |= (rule & 1) << j;
      e |= ((rule >> 1) & 1) << j;
      s |= ((rule >> 2) & 1) << j;
      a |= ((rule >> 3) & 1) << j;
      g |= ((rule >> 4) & 1) << j;
      d |= ((rule >> 5) & 1) << j;
    }
    keep(base, m, e, s, a, g, d);
  }
  const long words = (L + 63) >> 6;
  uint64_t closesBefore = 0, opensBefore = 0, any = 0;
  for (long w = 0; w < words; ++w) {
    any |= lines[w];
    const uint64_t g = closes[w];
    const uint64_t opens = angles[w] & ~g;
    const uint64_t opensAfter = w + 1 < words ? angles[w + 1] & ~closes[w + 1] : 0;
    setters[w] = closeSetterBits(spaces[w], g, setters[w], opens, opensBefore);
    closes[w] = tagPlaceBits(g, spaces[w], opens, closesBefore, opensAfter);
    closesBefore = g;
    opensBefore = opens;
  }
  return any != 0;
}

void markNeutralOn(VectorPath path, const char* t, long L, uint64_t* text, uint64_t* blanks, uint64_t* tag,
                   uint64_t* quotes, uint64_t* wordEnds) {
  // The maps of the 64-byte word that starts at byte at.
  const auto keep = [&](long at, uint64_t x, uint64_t b, uint64_t g, uint64_t q, uint64_t e) {
    text[at >> 6] = x;
    blanks[at >> 6] = b;
    tag[at >> 6] = g;
    quotes[at >> 6] = q;
    wordEnds[at >> 6] = e;
  };
  long base = 0;
#if defined(__x86_64__)
  if (path >= kVectorAvx2) {
    base = markNeutralAvx2(t, L, text, blanks, tag, quotes, wordEnds);
    if (base < L) {
      // The last bytes, fewer than 64, marked as a whole stretch from a
      // copy: the NULs after them have no mark.
      char last[64] = {};
      memcpy(last, t + base, (size_t)(L - base));
      const long w = base >> 6;
      markNeutralAvx2(last, 64, text + w, blanks + w, tag + w, quotes + w, wordEnds + w);
      base = L;
    }
  }
#endif
#if defined(__SSE2__)
  for (; path >= kVectorSse2 && base + 64 <= L; base += 64) {
    uint64_t x = 0, b = 0, g = 0, q = 0, e = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + 16 * k));
      const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
      const __m128i quote =
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
      const __m128i less = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
      const __m128i textStop = _mm_or_si128(
          line, _mm_or_si128(less, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8(';')))));
      const __m128i tagStop =
          _mm_or_si128(_mm_or_si128(line, blank), _mm_or_si128(quote, _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
      x |= (uint64_t)(unsigned)_mm_movemask_epi8(textStop) << (16 * k);
      b |= (uint64_t)(unsigned)_mm_movemask_epi8(blank) << (16 * k);
      g |= (uint64_t)(unsigned)_mm_movemask_epi8(tagStop) << (16 * k);
      q |= (uint64_t)(unsigned)_mm_movemask_epi8(quote) << (16 * k);
      e |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(line, blank), less)) << (16 * k);
    }
    keep(base, x, b, g, q, e);
  }
#endif
  for (; base < L; base += 64) {
    const long n = L - base < 64 ? L - base : 64;
    uint64_t x = 0, b = 0, g = 0, q = 0, e = 0;
    for (long j = 0; j < n; ++j) {
      const char c = t[base + j];
      const bool line = c == '\n' || c == '\r', isBlank = c == ' ' || c == '\t', isQuote = c == '"' || c == '\'';
      x |= (uint64_t)(line || c == '<' || c == '&' || c == ';') << j;
      b |= (uint64_t)isBlank << j;
      g |= (uint64_t)(line || isBlank || isQuote || c == '>') << j;
      q |= (uint64_t)isQuote << j;
      e |= (uint64_t)(line || isBlank || c == '<') << j;
    }
    keep(base, x, b, g, q, e);
  }
}

}  // namespace outputsink
