/*
 * The renderer's output sink: the last step of every flush of the output
 * buffer. It wraps the text into lines (quoted-printable soft line breaks
 * when that encoding is on) and hands it to exactly one destination: a zip
 * entry, the caller's file, a MIME spill file it opens in the temporary
 * directory, the ActOnText event, or back into the buffer.
 *
 * Lengths are tracked, never re-measured to a NUL: quoted-printable break
 * marks are NUL bytes inside the text. A flush
 * of more text than one work block holds is delivered in pieces. Every step
 * writes the work block before it reads it, and reads no further than it
 * wrote, so the block is not cleared after use. Nor is the buffer: a NUL at
 * its start empties it, as every writer ends what it writes with a NUL and
 * the measure stops at the first; the next run's start clears what a run
 * left behind it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/render/markup_numbers.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/pool.h"
#include "engine/session/scratch_names.h"
#include "engine/session/thread_scratch.h"
#include "engine/session/vector_path.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/timedate.h"
#include "qxplenimar/collection.h"

namespace {

const char kTag[] = "xmlsink";
/* Text handed through translation and encoding at one time: the encoders
 * grow it at most six times, which the work block holds. */
const DWORD kPiece = 8192;

const char* programName(const xmlproperties_info* r) {
  return ProductLabel(r->session);
}

bool fileOpen(const xmlproperties_info* r) { return r->output_file != nullptr || r->spill_file != nullptr; }

void noteError(xmlproperties_info* r, STATUS st) {
  if (st != NOERROR && r->sink_error == NOERROR) r->sink_error = st;
}

/* Empties the buffer: the text it held stays behind the NUL, never read
 * before it is written again. */
void clearBuffer(xmlproperties_info* r) {
  if (r->capacity > 0) r->buffer[0] = '\0';
  r->used_length = 0;
  r->known_length = 0;
}

/* Drops a CR that comes before an LF; returns the new length. */
DWORD crlfToLf(char* text, DWORD n) {
  // The bytes between two CRs move down in one step.
  const char* cr = static_cast<const char*>(memchr(text, '\r', n));
  if (cr == nullptr) return n;
  DWORD w = (DWORD)(cr - text);
  DWORD i = w;
  while (i < n) {
    // text[i] is a CR.
    if (i + 1 < n && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    text[w++] = text[i++];
    const char* next = static_cast<const char*>(memchr(text + i, '\r', n - i));
    const DWORD stop = next != nullptr ? (DWORD)(next - text) : n;
    memmove(text + w, text + i, stop - i);
    w += stop - i;
    i = stop;
  }
  if (w < n) memset(text + w, 0, n - w);
  return w;
}

STATUS writeFile(xmlproperties_info* r, FILE* file, const char* text, DWORD n) {
  errno = 0;
  if (n > 0 && fwrite(text, 1, n, file) != n) {
    AddInLogMessageText("%s: Writing the rendered output to a file failed: %s", ERR_IO, programName(r),
                        strerror(errno != 0 ? errno : EIO));
    return ERR_IO;
  }
  return NOERROR;
}

/* Text for the caller's file or a zip entry: LMBCS is turned into the
 * native set unless the run translated it already. */
STATUS nativeText(xmlproperties_info* r, const char* text, DWORD n, char** out, DWORD* outLength) {
  *out = nullptr;
  *outLength = n;
  if (r->flags_a & XMLA_TRANSLATION) return NOERROR;
  char* block = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, kTag, XML_BUFFER_SIZE, FALSE));
  if (block == nullptr) return ERR_MEMORY;
  *outLength = n > 0 ? OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, (WORD)n, block, XML_BUFFER_SIZE) : 0;
  *out = block;
  return NOERROR;
}

/* A spill file's buffer kept by the thread between spill files: a mail
 * spills a part per message, and a 64 KB block freed at the top of the heap
 * goes back to the system and is fetched again each time. */
struct SpillBufferCache {
  char* kept = nullptr;
  ~SpillBufferCache() { free(kept); }
};
thread_local SpillBufferCache tSpillBuffers;

char* takeSpillBuffer() {
  char* buffer = tSpillBuffers.kept;
  tSpillBuffers.kept = nullptr;
  return buffer != nullptr ? buffer : static_cast<char*>(malloc(kSpillBufferSize));
}

/* Opens the MIME spill file: exclusive creation, mode 0600, the next number
 * when a name is taken. The name is put together by hand: a mail opens one
 * for each message. */
void openSpillFile(xmlproperties_info* r) {
  for (int i = 0; i < 100; ++i) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const long ticks = (long)(TimeExtractTicks(&now) % 10000);
    const WORD number = (WORD)(i + r->spill_counter);
    // "$MIME_PART_", the caller's word and the number in eight digits each,
    // "_" and the ticks.
    static const char kPrefix[] = "$MIME_PART_";
    char* name = r->spill_name;
    memcpy(name, kPrefix, sizeof kPrefix - 1);
    char* end = markupnumbers::putUnsignedPadded(name + sizeof kPrefix - 1, r->caller_word, 8);
    end = markupnumbers::putUnsignedPadded(end, number, 8);
    *end++ = '_';
    end = markupnumbers::putUnsigned(end, (unsigned long long)ticks);
    *end = '\0';
    // On disk under this process's id, so that a start-up after a kill can
    // tell whose it was; attached under the bare name.
    if (!SpillFilePath(r->spill_path, sizeof r->spill_path, temp_directory, name)) continue;
    const int fd = open(r->spill_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    r->spill_file = fdopen(fd, "wb");
    if (r->spill_file == nullptr) {
      close(fd);
      unlink(r->spill_path);
      continue;
    }
    // A part of most mails fits the buffer whole: written in one call.
    if (r->spill_buffer == nullptr) r->spill_buffer = takeSpillBuffer();
    if (r->spill_buffer != nullptr) setvbuf(r->spill_file, r->spill_buffer, _IOFBF, kSpillBufferSize);
    ++r->spill_counter;
    return;
  }
  r->spill_name[0] = '\0';
  r->spill_path[0] = '\0';
}

/* ---- line wrapping ---- */

/* The bytes the wrapper has a rule for (the NUL of a quoted-printable break
 * opportunity aside). */
struct ruled_bytes {
  BYTE ruled[256] = {};
  constexpr ruled_bytes() {
    for (BYTE b : {'\n', '<', '>', '/', ';', ' '}) ruled[b] = true;
  }
};
constexpr ruled_bytes kRuled;

/* The bytes that change nothing but the line's length when the wrapper
 * keeps the text: every byte but those named. */
struct plain_bytes {
  bool plain[256] = {};
  constexpr explicit plain_bytes(const char* ruled) {
    for (int c = 0; c < 256; ++c) plain[c] = true;
    for (; *ruled; ++ruled) plain[(BYTE)*ruled] = false;
  }
};
// In text: no blank, line end, "<", "&" or ";".
constexpr plain_bytes kTextBytes(" \t\n\r<&;");

bool consumes(const xmlproperties_info* r, int final);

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
                                                     uint64_t* tag, uint64_t* quotes) {
  // Bits: 1 line end (LF, CR), 2 tab, 4 space, 8 "&", 16 ";" or "<",
  // 32 ">", 128 a quote.
  enum : char { kLine = 1, kTab = 2, kSpace = 4, kAmp = 8, kOpen = 16, kClose = 32, kQuote = (char)128 };
  const __m256i low = _mm256_setr_epi8(kSpace, 0, kQuote, 0, 0, 0, kAmp, kQuote, 0, kTab, kLine, kOpen, kOpen, kLine,
                                       kClose, 0,  //
                                       kSpace, 0, kQuote, 0, 0, 0, kAmp, kQuote, 0, kTab, kLine, kOpen, kOpen, kLine,
                                       kClose, 0);
  const __m256i high = _mm256_setr_epi8(kLine | kTab, 0, (char)(kSpace | kAmp | kQuote), kOpen | kClose, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0,  //
                                        kLine | kTab, 0, (char)(kSpace | kAmp | kQuote), kOpen | kClose, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  long base = 0;
  for (; base + 64 <= n; base += 64) {
    uint64_t x = 0, b = 0, g = 0, q = 0;
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + base + 32 * k));
      const __m256i c = _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                                         _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      x |= (uint64_t)neutralBits(c, kLine | kAmp | kOpen) << (32 * k);
      b |= (uint64_t)neutralBits(c, kTab | kSpace) << (32 * k);
      g |= (uint64_t)neutralBits(c, (char)(kLine | kTab | kSpace | kClose | kQuote)) << (32 * k);
      q |= (uint64_t)(uint32_t)_mm256_movemask_epi8(c) << (32 * k);
    }
    text[base >> 6] = x;
    blanks[base >> 6] = b;
    tag[base >> 6] = g;
    quotes[base >> 6] = q;
  }
  return base;
}
#endif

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

/* The maps the quoted-printable wrapper's run() makes once for the whole
 * text, a bit per byte. They lie in one block that one pointer reaches,
 * which leaves the line loop's registers to its own values, and the
 * marking's too. */
struct scan_marks {
  /* The bytes with a rule (a quoted-printable break mark's NUL
   * included). */
  uint64_t marks[65536 / 64];
  /* Every NUL, CR and LF. */
  uint64_t lineMarks[65536 / 64];
  /* The spaces, the "<" and ">", and the places a tag's break may go. */
  uint64_t spaceMarks[65536 / 64];
  uint64_t angleMarks[65536 / 64];
  uint64_t tagPlaces[65536 / 64];
  /* The spaces, ">" and the "/" of each "</". */
  uint64_t closeSetters[65536 / 64];
  /* The bytes with a rule but "/", which sets no break. */
  uint64_t breakMarks[65536 / 64];
};

/* The maps runNeutral makes of its text, a bit per byte. */
struct neutral_maps {
  uint64_t text[65536 / 64];
  uint64_t blank[65536 / 64];
  uint64_t tag[65536 / 64];
  uint64_t quote[65536 / 64];
};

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

/* The bytes the quoted-printable line scan has a rule for, by what they
 * do there: ";" and a break mark's NUL both make a break after them. */
enum : BYTE { kScanSpace, kScanBreak, kScanLineEnd, kScanOpen, kScanClose, kScanSlash };
struct scan_kinds {
  BYTE kind[256] = {};
  constexpr scan_kinds() {
    kind[0] = kScanBreak;
    kind[(BYTE)';'] = kScanBreak;
    kind[(BYTE)'\n'] = kScanLineEnd;
    kind[(BYTE)'<'] = kScanOpen;
    kind[(BYTE)'>'] = kScanClose;
    kind[(BYTE)'/'] = kScanSlash;
  }
};
constexpr scan_kinds kScanKinds;

/* The bytes near a quoted-printable cut that may move it: a space, the
 * "=" of an escape group and the CR of a line end. */
struct cut_moving {
  bool moves[256] = {};
  constexpr cut_moving() {
    for (BYTE b : {' ', '=', '\r'}) moves[b] = true;
  }
};
constexpr cut_moving kCutMoving;

/* What the markup wrapper knows of a tag. */
enum : int { kTagHere = 1, kTagClosing = 2, kTagBlock = 4, kTagKeeps = 8, kTagDeclaration = 16 };

/* The bytes of an element name, in lower case; 0 for every other byte. */
struct name_bytes {
  char lower[256] = {};
  constexpr name_bytes() {
    for (int c = '0'; c <= '9'; ++c) lower[c] = (char)c;
    for (int c = 'a'; c <= 'z'; ++c) lower[c] = (char)c;
    for (int c = 'A'; c <= 'Z'; ++c) lower[c] = (char)(c - 'A' + 'a');
  }
};
constexpr name_bytes kNameBytes;

struct wrapper {
  xmlproperties_info* r;
  const char* t;
  long L;
  long W;
  bool qp;
  bool file;
  char* line;
  char* out;
  DWORD outLength = 0;
  DWORD outRoom;
  bool overflow = false;
  /* Quoted-printable: bytes written since the last line end, and whether
   * the flush ends in a soft line break (more text follows it). */
  long outCol = 0;
  bool softEnd = false;
  /* Whether a MIME part's line is cut at the mail limit of 998 bytes: not
   * in text that is encoded after it, whose encoded lines keep the limit. */
  bool mailLimit = true;
  /* The line scan's reach (2W, W + 1000 at most), and whether it takes the
   * bytes before column W from the last back where it can: run() sets
   * them for the flush. */
  long span = 0;
  bool scansBack = false;
  /* Half the line length, which the cuts of every line are weighed by:
   * run() sets it for the flush. */
  long half = 0;
  /* Whether the text holds no NUL, CR or LF, as run()'s maps show: then
   * a file's lines, which end in LF alone, hold no CR. */
  bool noLineMarks = false;

  long col(long p, long cur) const { return p - cur + 1; }
  const scan_marks* mk = nullptr;
  /* The first NUL, CR or LF in [k, stop), or stop. */
  long nextLineMark(long k, long stop) const {
    return nextBit(k, stop, [this](long w) { return mk->lineMarks[w]; });
  }
  /* Makes the maps of the text in m. Below, a bit is set in map for every
   * byte of the text that has a rule, in lines for every NUL, CR and LF,
   * in spaces for every space, in angles for every "<" and ">", in closes
   * for every ">" first and then for every place a tag's break may go, in
   * setters for every "/" first and then for every byte that sets the
   * closing name's state, and in breaks for every byte with a rule but
   * "/". Returns whether the text holds a NUL, CR or LF. */
  bool markSpecials(scan_marks* m) {
#if defined(__x86_64__)
    static const bool avx2 = ProcessVectorPath() >= kVectorAvx2;
    if (avx2) return markSpecialsAvx2(t, L, qp, m);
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
    long base = 0;
#if defined(__SSE2__)
    // Whole 64-byte stretches 16 bytes at a time.
    const __m128i nul = _mm_setzero_si128();
    static const bool sse2 = ProcessVectorPath() >= kVectorSse2;
    for (; sse2 && base + 64 <= L; base += 64) {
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
      map[base >> 6] = m;
      breaks[base >> 6] = m & ~d;
      lines[base >> 6] = e;
      spaces[base >> 6] = s;
      angles[base >> 6] = a;
      closes[base >> 6] = g;
      setters[base >> 6] = d;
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
      map[base >> 6] = m;
      breaks[base >> 6] = m & ~d;
      lines[base >> 6] = e;
      spaces[base >> 6] = s;
      angles[base >> 6] = a;
      closes[base >> 6] = g;
      setters[base >> 6] = d;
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
  const char* lineEnd() const { return file ? "\n" : "\r\n"; }

  void append(const char* line, DWORD n, bool nlOption) {
    if (outLength + n + 1 > outRoom) {
      overflow = true;
      return;
    }
    (void)nlOption;
    memcpy(out + outLength, line, n);
    outLength += n;
    out[outLength] = '\0';
  }
  /* The line end of AddNewlines=Yes (or NL): a line feed, one only where
   * the text's own line already ended. */
  void newlineEnd() {
    if (outLength > 0 && out[outLength - 1] == '\n') return;
    const char lf = '\n';
    append(&lf, 1, false);
  }

  /* What the scan of a line from cur found: the last places a line may end
   * (brk) and a tag may end it (tagbrk), 0 for none; the last space; where
   * the scan stopped, and whether at a line end of the text. A last space
   * of kSpaceLater is the last before spaceEnd, looked up only when a line
   * without a break, or a short one, asks for it. */
  static constexpr long kSpaceLater = -2;
  struct line_scan {
    long brk = 0;
    long tagbrk = 0;
    long lastSpace = -1;
    long spaceEnd = 0;
    long k = 0;
    bool stoppedNL = false;
  };
  /* The last byte in [lo, hi) whose bit is set in map, or -1. */
  __attribute__((always_inline)) static long lastBit(const uint64_t* map, long lo, long hi) {
    long word = (hi - 1) >> 6;
    uint64_t b = map[word] & (~uint64_t{0} >> (63 - ((hi - 1) & 63)));
    const long lowWord = lo >> 6;
    while (b == 0) {
      if (--word < lowWord) return -1;
      b = map[word];
    }
    const long found = (word << 6) + 63 - __builtin_clzll(b);
    return found >= lo ? found : -1;
  }
  /* The last byte in [lo, hi) whose bit is set in map and that take
   * accepts, going back from hi, or -1. */
  template <class F>
  __attribute__((always_inline)) static long lastWhere(const uint64_t* map, long lo, long hi, F take) {
    if (hi <= lo) return -1;
    // The first byte of the word at hand; a byte before lo ends the walk,
    // which keeps no mask of lo's word live through it.
    long base = (hi - 1) & ~63L;
    uint64_t b = map[base >> 6] & (~uint64_t{0} >> (63 - ((hi - 1) & 63)));
    while (true) {
      while (b != 0) {
        const long q = base + 63 - __builtin_clzll(b);
        if (q < lo) return -1;
        b &= ~(uint64_t{1} << (q & 63));
        if (take(q)) return q;
      }
      base -= 64;
      if (base + 63 < lo) return -1;
      b = map[base >> 6];
    }
  }
  /* What the step through the bytes with a rule from cur to before gives
   * (cur + 1 < before <= cur + W - 1, no line end at cur), found from the
   * last of them back: a break is the one the last byte that sets it gave,
   * and the state at a byte is the one the nearest bytes before it that
   * set it left (a space's the last "<" or ">", a ">"'s the last space,
   * ">" or "</"). The text's first line end in it stops the scan there;
   * mark is the first NUL, CR or LF after cur. Returns whether it did. */
  __attribute__((always_inline)) bool scanBack(long cur, long before, long mark, bool& inTag, bool& inClose,
                                               line_scan& s) const {
    long e = before;
    for (long p = mark < before ? mark : before; p < before; p = nextLineMark(p + 1, before)) {
      if (t[p] == '\n') {
        e = p;
        break;
      }
    }
    const bool stopped = e < before;
    const bool tagIn = inTag, closeIn = inClose;
    s.lastSpace = kSpaceLater;
    s.spaceEnd = e;
    // Whether a scan from cur is inside a tag before byte p: as the last
    // "<" or ">" before it left it. The one before e serves every byte after
    // it.
    const long lastAngle = lastBit(mk->angleMarks, cur, e);
    const bool tagAtEnd = lastAngle >= 0 ? t[lastAngle] == '<' : tagIn;
    const auto tagAt = [&](long p) __attribute__((always_inline)) {
      if (p > lastAngle) return tagAtEnd;
      const long a = lastBit(mk->angleMarks, cur, p);
      return a >= 0 ? t[a] == '<' : tagIn;
    };
    // Whether it is inside a closing tag's name before byte p: set by the
    // "/" of a "</" after cur, ended by a space or a ">". A "/" at cur,
    // whose "<" lies before the scan, sets nothing.
    const auto closeAt = [&](long p) __attribute__((always_inline)) {
      const long q = lastBit(mk->closeSetters, cur, p);
      return q >= 0 && !(q == cur && t[q] == '/') ? t[q] == '/' : closeIn;
    };
    inTag = tagAtEnd;
    inClose = closeAt(e);
    if (stopped) {
      s.brk = s.tagbrk = e;
      s.stoppedNL = true;
      s.k = e;
      return true;
    }
    // The last byte after cur that sets a break ("/" never does).
    long brk = 0;
    // A space is told by its mark, which keeps the rest of the bytes' test
    // a short chain of compares rather than one jump through a table.
    lastWhere(mk->breakMarks, cur + 1, e, [&](long q) __attribute__((always_inline)) {
      if ((mk->spaceMarks[q >> 6] >> (q & 63)) & 1) {
        if (q - 1 <= cur || tagAt(q)) return false;
        brk = q - 1;
        return true;
      }
      const char c = t[q];
      if (c == '>') {
        if (q + 3 < L && t[q + 1] == '<' && (t[q + 2] | 0x20) == 'b' && (t[q + 3] | 0x20) == 'r') return false;
        brk = q;
      } else if (c == '<') {
        if (q - 1 > cur) brk = q - 1;
      } else {
        brk = q;  // ";" or a break mark
      }
      return true;
    });
    // The last byte after cur that sets a tag's break, from the places one
    // may go: the other spaces are passed over at once.
    const long tagbrk = lastWhere(mk->tagPlaces, cur + 1, e, [&](long q) __attribute__((always_inline)) {
      if (t[q] == '>') {
        const bool brNext = q + 3 < L && t[q + 1] == '<' && (t[q + 2] | 0x20) == 'b' && (t[q + 3] | 0x20) == 'r';
        return (q + 3 < L && t[q + 1] == '<' && t[q + 2] != '/' && !brNext) || closeAt(q);
      }
      return !tagAt(q);
    });
    s.brk = brk;
    s.tagbrk = tagbrk >= 0 ? tagbrk : 0;
    return false;
  }
  /* Goes through the bytes with a rule from cur, one bit of the map at a
   * time, until a break is known and the line is W long, up to 2W bytes
   * (W + 1000 at most). The bytes without a rule change nothing. mark is
   * the first NUL, CR or LF after cur (L for none). */
  void scanLine(long cur, long mark, bool& inTag, bool& inClose, line_scan& s) const {
    const long limit = cur + span < L ? cur + span : L;
    const long full = cur + W - 1;        // the byte in column W
    const long farthest = cur + W + 999;  // a break goes before the byte in column W + 1000
    long brk = 0, tagbrk = 0, lastSpace = -1;
    bool stoppedNL = false;
    // What the byte at p, which has a rule, does to the scan (inline: it
    // runs for every such byte).
    const auto step = [&](long p) __attribute__((always_inline)) {
      const bool eligible = p > cur && p < farthest;
      switch (t[p]) {
        case '\0':
          if (eligible) brk = p;
          break;
        case '\n':
          brk = tagbrk = p;
          if (p != 0 && (W < 100 || p - cur + 1 > 4)) stoppedNL = true;
          break;
        case '<':
          inTag = true;
          if (p - 1 > cur) brk = p - 1;
          break;
        case '>': {
          inTag = false;
          const bool fits = tagbrk == 0 || p <= full;
          const bool brNext =
              p + 3 < L && t[p + 1] == '<' && (t[p + 2] | 0x20) == 'b' && (t[p + 3] | 0x20) == 'r';
          if (inClose) {
            if (fits && eligible) tagbrk = p;
          } else if (p + 3 < L && t[p + 1] == '<' && t[p + 2] != '/' && !brNext) {
            if (fits && eligible) tagbrk = p;
          }
          if (eligible && !(brNext && !(brk == 0 && p - cur + 1 > W + 100))) brk = p;
          inClose = false;
          break;
        }
        case '/':
          if (p > cur && t[p - 1] == '<') inClose = true;
          break;
        case ';':
          if (eligible) brk = p;
          break;
        default:  // a space
          inClose = false;
          lastSpace = p;
          if (!inTag) {
            if (p - 1 > cur) brk = p - 1;
            if ((tagbrk == 0 || p <= full) && eligible &&
                ((p > cur && t[p - 1] == '>') || (p + 1 < L && t[p + 1] == '<')))
              tagbrk = p;
          }
          break;
      }
    };
    // The bytes before the one in column W end the scan only at a line end
    // of the text.
    const long before = full < limit ? full : limit;
    long k = before;
    bool stopped = false;
    // The same for a byte after cur and before the one in column W, where
    // every break may be taken and a tag's fits the line.
    const auto inside = [&](long p) __attribute__((always_inline)) {
      switch (kScanKinds.kind[(BYTE)t[p]]) {
        case kScanBreak:
          brk = p;
          break;
        case kScanLineEnd:
          brk = tagbrk = p;
          if (W < 100 || p - cur + 1 > 4) stoppedNL = true;
          break;
        case kScanOpen:
          inTag = true;
          if (p - 1 > cur) brk = p - 1;
          break;
        case kScanClose: {
          inTag = false;
          const bool brNext =
              p + 3 < L && t[p + 1] == '<' && (t[p + 2] | 0x20) == 'b' && (t[p + 3] | 0x20) == 'r';
          if (inClose || (p + 3 < L && t[p + 1] == '<' && t[p + 2] != '/' && !brNext)) tagbrk = p;
          if (!brNext) brk = p;
          inClose = false;
          break;
        }
        case kScanSlash:
          if (t[p - 1] == '<') inClose = true;
          break;
        default:  // a space
          inClose = false;
          lastSpace = p;
          if (!inTag) {
            if (p - 1 > cur) brk = p - 1;
            if (t[p - 1] == '>' || (p + 1 < L && t[p + 1] == '<')) tagbrk = p;
          }
          break;
      }
    };
    // Where a line end near the line's start always stops the scan, the
    // bytes before column W are taken from the last back.
    const bool backward = scansBack && cur + 1 < before && t[cur] != '\n';
    if (backward) {
      line_scan back;
      stopped = scanBack(cur, before, mark, inTag, inClose, back);
      brk = back.brk;
      tagbrk = back.tagbrk;
      lastSpace = back.lastSpace;
      s.spaceEnd = back.spaceEnd;
      stoppedNL = back.stoppedNL;
      if (stopped) k = back.k;
    } else if (cur < before && ((mk->marks[cur >> 6] >> (cur & 63)) & 1)) {
      step(cur);
      if (stoppedNL) {
        k = cur;
        stopped = true;
      }
    }
    if (!stopped && !backward && cur + 1 < before) {
      long word = (cur + 1) >> 6;
      const long lastWord = (before - 1) >> 6;
      uint64_t bits = mk->marks[word] & (~uint64_t{0} << ((cur + 1) & 63));
      while (true) {
        if (word == lastWord && (before & 63) != 0) bits &= (uint64_t{1} << (before & 63)) - 1;
        while (bits != 0) {
          const long p = (word << 6) + __builtin_ctzll(bits);
          bits &= bits - 1;
          inside(p);
          if (stoppedNL) {
            k = p;
            stopped = true;
            break;
          }
        }
        if (stopped || ++word > lastWord) break;
        bits = mk->marks[word];
      }
    }
    if (!stopped && before < limit && brk != 0) {
      // A break is known before column W: the scan ends at the byte in it,
      // which still steps when it has a rule.
      k = full;
      if ((mk->marks[full >> 6] >> (full & 63)) & 1) step(full);
    } else if (!stopped && before < limit) {
      // From column W on: once a break is known the scan ends there.
      k = limit;
      long word = before >> 6;
      const long lastWord = (limit - 1) >> 6;
      uint64_t bits = mk->marks[word] & (~uint64_t{0} << (before & 63));
      while (true) {
        while (bits == 0) {
          if (++word > lastWord) break;
          bits = mk->marks[word];
        }
        const long p = bits != 0 ? (word << 6) + __builtin_ctzll(bits) : limit;
        if (p >= limit) {
          if (brk != 0) k = full;
          break;
        }
        if (brk != 0 && p > full) {
          k = full;
          break;
        }
        bits &= bits - 1;
        step(p);
        if (stoppedNL || brk != 0) {
          k = p;
          break;
        }
      }
    }
    s.brk = brk;
    s.tagbrk = tagbrk;
    s.lastSpace = lastSpace;
    s.k = k;
    s.stoppedNL = stoppedNL;
  }

  void run() {
    span = 2 * W < W + 1000 ? 2 * W : W + 1000;
    scansBack = W >= 8 && W < 100;
    half = W / 2;
    // 57 KB of maps: the thread's own, off its stack.
    ThreadScratch<scan_marks> block;
    if (L > 65536) L = 65536;  // the buffer's text is never longer
    noLineMarks = !markSpecials(block.get());
    mk = block.get();
    long cur = 0;
    bool inTag = false, inClose = false;
    long lastSpace = -1;
    const bool crlfOption = (r->flags_a & XMLA_NEWLINES_CRLF) != 0;
    const bool nlOption = (r->flags_a & XMLA_NEWLINES_NL) != 0;
    const bool spillOnly = r->spill_file != nullptr && r->output_file == nullptr;
    // Without the line-end options a line ends in nothing but its own bytes.
    const bool plainOptions = !crlfOption && !nlOption;
    // The first NUL, CR or LF after cur: the text has few of them, and
    // the one found serves every line up to it.
    long mark = -1;
    while (cur < L && !overflow) {
      if (mark <= cur) mark = nextLineMark(cur + 1, L);
      line_scan scan;
      scanLine(cur, mark, inTag, inClose, scan);
      long brk = scan.brk;
      const long tagbrk = scan.tagbrk, k = scan.k;
      const bool stoppedNL = scan.stoppedNL;
      lastSpace = scan.lastSpace;
      const auto space = [&]() {
        if (lastSpace == kSpaceLater) lastSpace = lastBit(mk->spaceMarks, cur, scan.spaceEnd);
        return lastSpace;
      };
      if (k + 1 >= L) brk = k;

      DWORD n = 0;
      if (brk == 0 && (space() < 0 || L - cur <= W)) {
        cur = emitNoBreak(cur, stoppedNL, crlfOption, nlOption);
        lastSpace = -1;
        continue;
      }
      if (stoppedNL && brk != 0 && col(brk, cur) <= W) {
        n = (DWORD)(brk - cur + 1);
      } else if (brk == 0 && tagbrk == 0 && space() >= 0 && col(lastSpace, cur) >= half) {
        n = (DWORD)(lastSpace - cur);
      } else if (brk > tagbrk && (tagbrk != 0 ? col(tagbrk, cur) : 1 - cur) < half) {
        n = (DWORD)(brk - cur + 1);
      } else if (tagbrk != 0 && (tagbrk <= brk || col(tagbrk, cur) <= W)) {
        n = (DWORD)(tagbrk - cur + 1);
      } else {
        n = brk > cur ? (DWORD)(brk - cur + 1) : (DWORD)(W < 2 ? 70 : W - 1);
      }
      if (qp || r->mime_part) {
        if ((long)n > W - 1) {
          n = (DWORD)(W - 1);
        } else if ((long)n < half) {
          if (space() > cur + 6 && col(lastSpace, cur) < W) {
            n = (DWORD)(lastSpace - cur);
          } else if (cur + W < L && W > 69) {
            n = (DWORD)(W - 1);
          }
        }
      }
      lastSpace = -1;
      // A cut whose last three bytes hold no space, "=" or CR stays where it
      // is through the steps below: most cuts, after a tag or a word.
      const bool settled = qp && n >= 3 && cur + (long)n <= L &&
                           !(kCutMoving.moves[(BYTE)t[cur + n - 1]] | kCutMoving.moves[(BYTE)t[cur + n - 2]] |
                             kCutMoving.moves[(BYTE)t[cur + n - 3]]);
      if (!settled) {
        while ((long)n >= half && n > 0 && t[cur + n - 1] == ' ') --n;
        if (qp && !stoppedNL) n = shrinkEscape(cur, n);
        if (n == 0) n = (DWORD)(W > 1 ? W - 1 : 1);
      }
      if (qp) {
        if (!settled) n = groupCut(cur, n);
        if (!plainOptions || !emitPlainQp(cur, n, mark))
          cur = emitQp(cur, n, stoppedNL, crlfOption, nlOption, [&, cur](DWORD k) {
            return buildFound(cur, k, stoppedNL, crlfOption, nlOption, spillOnly);
          });
        continue;
      }
      const DWORD m = buildFound(cur, n, stoppedNL, crlfOption, nlOption, spillOnly);
      finishLine(m, stoppedNL, crlfOption, nlOption);
      cur += n;
    }
    if (softEnd && outCol > 0 && !overflow) {
      // More text follows in the next flush: end this one on a soft line
      // break so that its last line does not run on into the next.
      DWORD m = 0;
      if (!(outLength > 0 && out[outLength - 1] == '=')) line[m++] = '=';
      memcpy(line + m, lineEnd(), strlen(lineEnd()));
      m += (DWORD)strlen(lineEnd());
      append(line, m, false);
      outCol = 0;
    }
  }

  /* ---- wrapping that never changes the text ----
   * Without quoted-printable a line end goes into the text itself, and a
   * reader shows it as a blank. So lines are cut only where a blank cannot
   * change what is read: at white space of the text (not inside a pre,
   * textarea or script element), at white space between the attributes of
   * a tag, and before or after a block tag or <br>. Never after a ";" of a
   * character reference or between two inline tags, which both may lie
   * inside a word. A stretch without such a place makes a longer line;
   * only a MIME part's line that would pass the mail limit of 998 bytes is
   * cut inside it, between whole characters. The line a flush leaves open
   * goes on in the next flush. */
  static bool blank(char b) { return b == ' ' || b == '\t'; }
  /* The element name of the tag at p ("<" at p), lower case, and whether
   * it closes. False when no tag starts there. */
  bool tagAt(long p, char* name, size_t room, bool* closing) const {
    long q = p + 1;
    *closing = q < L && t[q] == '/';
    if (*closing) ++q;
    if (q >= L) return false;
    if (t[q] == '!' || t[q] == '?') {
      name[0] = t[q];
      name[1] = '\0';
      return true;
    }
    size_t n = 0;
    while (q < L && n + 1 < room) {
      const char c = kNameBytes.lower[(BYTE)t[q++]];
      if (c == '\0') break;
      name[n++] = c;
    }
    name[n] = '\0';
    return n > 0;
  }
  /* Whether the element (its name as tagAt gives it) is one a line end may
   * stand before or after: block elements, <br>, the head's elements and
   * declarations. Looked up by length and first letter, as it runs for
   * every tag of the output. */
  static bool blockName(const char* name) {
    size_t n = 0;
    while (n < 11 && name[n] != '\0') ++n;
    const auto is = [name, n](const char* b) { return memcmp(name, b, n) == 0; };
    const char c = name[0], d = n > 1 ? name[1] : '\0';
    switch (n) {
      case 1:
        return c == 'p' || c == '!';
      case 2:
        switch (c) {
          case 'b': return d == 'r';
          case 'd': return d == 'd' || d == 'l' || d == 't';
          case 'h': return (d >= '1' && d <= '6') || d == 'r';
          case 'l': return d == 'i';
          case 'o': return d == 'l';
          case 't': return d == 'd' || d == 'h' || d == 'r';
          case 'u': return d == 'l';
          default: return false;
        }
      case 3:
        switch (c) {
          case 'c': return is("col");
          case 'd': return is("div");
          case 'n': return is("nav");
          case 'p': return is("pre");
          default: return false;
        }
      case 4:
        switch (c) {
          case 'b': return is("body");
          case 'f': return is("form");
          case 'h': return is("head") || is("html");
          case 'l': return is("link");
          case 'm': return is("meta");
          default: return false;
        }
      case 5:
        switch (c) {
          case 'a': return is("aside");
          case 's': return is("style");
          case 't': return is("table") || is("tbody") || is("tfoot") || is("thead") || is("title");
          default: return false;
        }
      case 6:
        switch (c) {
          case 'c': return is("center");
          case 'f': return is("figure") || is("footer");
          case 'h': return is("header");
          default: return false;
        }
      case 7:
        switch (c) {
          case 'a': return is("address") || is("article");
          case 'c': return is("caption");
          case 's': return is("section");
          default: return false;
        }
      case 8:
        switch (c) {
          case 'c': return is("colgroup");
          case 'f': return is("fieldset");
          case 't': return is("textarea");
          default: return false;
        }
      case 10:
        return is("blockquote");
      default:
        return false;
    }
  }
  /* Elements whose white space is kept as it stands. */
  static bool keepsSpace(const char* name) {
    // Asked for every tag: its first two letters leave one name at most.
    switch (name[0]) {
      case 'p': return name[1] == 'r' && strcmp(name, "pre") == 0;
      case 't': return name[1] == 'e' && strcmp(name, "textarea") == 0;
      case 's': return name[1] == 'c' && strcmp(name, "script") == 0;
      case 'l': return name[1] == 'i' && strcmp(name, "listing") == 0;
      case 'x': return name[1] == 'm' && strcmp(name, "xmp") == 0;
      default: return false;
    }
  }

  /* Bit maps of the text for the markup wrapper, a bit per byte: the bytes
   * that end a stretch of text it goes past (line ends, "<", "&", ";"),
   * its blanks, the bytes that end a stretch of a tag (blanks, quotes,
   * ">", line ends) and the quotes. A line end is in both the first and
   * the third. */
  const uint64_t* textStops = nullptr;
  const uint64_t* blankBits = nullptr;
  const uint64_t* tagStops = nullptr;
  const uint64_t* quoteBits = nullptr;
  void markNeutral(uint64_t* text, uint64_t* blanks, uint64_t* tag, uint64_t* quotes) {
    long base = 0;
#if defined(__x86_64__)
    static const bool avx2 = ProcessVectorPath() >= kVectorAvx2;
    if (avx2) {
      base = markNeutralAvx2(t, L, text, blanks, tag, quotes);
      if (base < L) {
        // The last bytes, fewer than 64, marked as a whole stretch from a
        // copy: the NULs after them have no mark.
        char last[64] = {};
        memcpy(last, t + base, (size_t)(L - base));
        const long w = base >> 6;
        markNeutralAvx2(last, 64, text + w, blanks + w, tag + w, quotes + w);
        base = L;
      }
    }
#endif
#if defined(__SSE2__)
    static const bool sse2 = ProcessVectorPath() >= kVectorSse2;
    for (; sse2 && base + 64 <= L; base += 64) {
      uint64_t x = 0, b = 0, g = 0, q = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + base + 16 * k));
        const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        const __m128i quote =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
        const __m128i textStop = _mm_or_si128(
            line, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8(';')))));
        const __m128i tagStop =
            _mm_or_si128(_mm_or_si128(line, blank), _mm_or_si128(quote, _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
        x |= (uint64_t)(unsigned)_mm_movemask_epi8(textStop) << (16 * k);
        b |= (uint64_t)(unsigned)_mm_movemask_epi8(blank) << (16 * k);
        g |= (uint64_t)(unsigned)_mm_movemask_epi8(tagStop) << (16 * k);
        q |= (uint64_t)(unsigned)_mm_movemask_epi8(quote) << (16 * k);
      }
      text[base >> 6] = x;
      blanks[base >> 6] = b;
      tag[base >> 6] = g;
      quotes[base >> 6] = q;
    }
#endif
    for (; base < L; base += 64) {
      const long n = L - base < 64 ? L - base : 64;
      uint64_t x = 0, b = 0, g = 0, q = 0;
      for (long j = 0; j < n; ++j) {
        const char c = t[base + j];
        const bool line = c == '\n' || c == '\r', isBlank = blank(c), isQuote = c == '"' || c == '\'';
        x |= (uint64_t)(line || c == '<' || c == '&' || c == ';') << j;
        b |= (uint64_t)isBlank << j;
        g |= (uint64_t)(line || isBlank || isQuote || c == '>') << j;
        q |= (uint64_t)isQuote << j;
      }
      text[base >> 6] = x;
      blanks[base >> 6] = b;
      tag[base >> 6] = g;
      quotes[base >> 6] = q;
    }
    textStops = text;
    blankBits = blanks;
    tagStops = tag;
    quoteBits = quotes;
  }
  /* The first byte in [k, stop) whose bit is set in the word bits(w), or
   * stop. */
  template <typename Bits>
  static long nextBit(long k, long stop, Bits bits) {
    if (k >= stop) return stop;
    long word = k >> 6;
    uint64_t b = bits(word) & (~uint64_t{0} << (k & 63));
    const long lastWord = (stop - 1) >> 6;
    while (b == 0) {
      if (++word > lastWord) return stop;
      b = bits(word);
    }
    const long found = (word << 6) + __builtin_ctzll(b);
    return found < stop ? found : stop;
  }
  /* The blanks in [from, to) (from > 0) that come after a byte but a blank:
   * the last of them, or -1; *any says whether there is a blank at all. */
  long lastPlaceIn(long from, long to, bool* any) const {
    *any = false;
    long found = -1;
    for (long word = (to - 1) >> 6; word >= from >> 6; --word) {
      uint64_t blanks = blankBits[word];
      if (word == (to - 1) >> 6 && (to & 63) != 0) blanks &= (uint64_t{1} << (to & 63)) - 1;
      if (word == from >> 6) blanks &= ~uint64_t{0} << (from & 63);
      if (blanks == 0) continue;
      *any = true;
      const uint64_t before = (blankBits[word] << 1) | (word > 0 ? blankBits[word - 1] >> 63 : 0);
      const uint64_t places = blanks & ~before;
      if (places != 0) {
        found = (word << 6) + 63 - __builtin_clzll(places);
        break;
      }
    }
    return found;
  }

  void runNeutral(int final) {
    const bool nlOption = (r->flags_a & XMLA_NEWLINES_NL) != 0;
    const bool markup = r->markup_mode != XML_MODE_TEXT;
    const long hard = r->mime_part && mailLimit ? 998 : 0;
    long col = r->wrap_column;  // bytes already on the open output line
    long start = 0;             // first byte of the open line in this text
    long cut = -1;              // the latest place on the open line a line end may go
    bool inTag = false, blockTag = false, keepTag = false, closingTag = false, declaration = false, comment = false;
    char quote = 0;
    int keeping = 0;            // depth of elements that keep their white space
    long reference = -1;        // the "&" of a character reference not yet ended
    long tagEnd = -1;           // the ">" of the last tag
    char name[16];
    // 32 KB of maps: the thread's own, off its stack.
    ThreadScratch<neutral_maps> maps;
    uint64_t* const textMap = maps->text;
    uint64_t* const blankMap = maps->blank;
    uint64_t* const tagMap = maps->tag;
    uint64_t* const quoteMap = maps->quote;
    if (markup) markNeutral(textMap, blankMap, tagMap, quoteMap);
    // Quotes and line ends; tag stops but blanks, quotes and ">" are line ends.
    const auto quoteOrLine = [this](long w) { return quoteBits[w] | (textStops[w] & tagStops[w]); };
    const auto tagStop = [this](long w) { return tagStops[w]; };

    auto lineBreak = [&](long at) {
      append(t + start, (DWORD)(at - start), nlOption);
      if (nlOption) {
        newlineEnd();
      } else {
        append(lineEnd(), (DWORD)strlen(lineEnd()), false);
      }
      start = at;
      col = 0;
      cut = -1;
    };
    auto lineLength = [&](long at) { return col + (at - start); };
    auto usable = [&](long at) { return at > start || (at == start && col > 0); };

    // Where a run of plain text has to stop being skipped: before the byte
    // that would take the line past its length or the mail limit.
    const long bound = hard != 0 && hard < W ? hard : W;
    // What the tag at "<" is, as tagAt, blockName and keepsSpace tell,
    // kept by the eight bytes after the "<" when they hold the whole name
    // and the byte after it: the output repeats a few tags over and over.
    struct tag_seen {
      uint64_t key;
      int kind;  // -1: none kept
    } seen[8];
    for (tag_seen& k : seen) k.kind = -1;
    const auto tagKindAt = [&](long e) {
      uint64_t key = 0;
      const bool keyed = e + 9 <= L;
      tag_seen* slot = nullptr;
      if (keyed) {
        memcpy(&key, t + e + 1, 8);
        slot = &seen[(key * 0x9E3779B97F4A7C15ull) >> 61];
        if (slot->kind >= 0 && slot->key == key) return slot->kind;
      }
      bool closing = false;
      int kind = 0;
      if (tagAt(e, name, sizeof name, &closing)) {
        kind = kTagHere | (closing ? kTagClosing : 0);
        if (name[0] == '!') {
          kind |= kTagDeclaration;
        } else {
          if (blockName(name)) kind |= kTagBlock;
          if (keepsSpace(name)) kind |= kTagKeeps;
        }
      }
      // The bytes that told it: "/", the name and the byte after it, or the
      // first byte of a declaration.
      const size_t told = (closing ? 1 : 0) + (name[0] == '!' || name[0] == '?' ? 1 : strlen(name) + 1);
      if (keyed && told <= 8) {
        slot->key = key;
        slot->kind = kind;
      }
      return kind;
    };

    // Runs of whole tags of at most 128 bytes, each right after the one
    // before, that the pass below went through from the first "<" to the
    // last ">" within a line and that text follows, with the last place to
    // cut in the run (from the first "<"; -1: none): the same bytes again
    // do the same. The output repeats a few such runs between its texts.
    struct tag_whole {
      char bytes[128];
      long length;  // 0: none kept
      long place;
      int kind;     // the last tag's, as tagKindAt tells it
    } whole[8];
    for (tag_whole& k : whole) k.length = 0;
    const auto wholeSlot = [&](long e) -> tag_whole* {
      if (e + 9 > L) return nullptr;
      uint64_t key = 0;
      memcpy(&key, t + e + 1, 8);
      return &whole[((key + 0x5bd1e995u) * 0x9E3779B97F4A7C15ull) >> 61];
    };

    // Text and tags before lim (where the line would pass its length or
    // the mail limit) only move the place to cut on and the state: taken
    // from byte i at once, up to lim or a byte that needs the steps below
    // (a line end, a declaration, an element that keeps its white space).
    // Returns the byte to go on at. t[i - 1] is no line end.
    const auto withinLine = [&](long i, long lim) {
      // The first "<" of the run of tags this pass is in, and the last
      // place to cut in it and its last tag's kind so far; -1: none.
      long opened = -1, openedPlace = -1;
      int openedKind = 0;
      tag_whole* openedSlot = nullptr;
      // The run ends at the ">" at j: kept when the byte after it is known
      // to be no "<" (a line's end may fall in a longer run), or when an
      // element that keeps its white space ends the pass.
      const auto runEnds = [&](long j) {
        if (opened < 0 || (keeping == 0 && (j + 1 >= lim || t[j + 1] == '<'))) return;
        if (openedSlot != nullptr && j - opened + 1 <= (long)sizeof openedSlot->bytes) {
          memcpy(openedSlot->bytes, t + opened, (size_t)(j - opened + 1));
          openedSlot->length = j - opened + 1;
          openedSlot->place = openedPlace >= 0 ? openedPlace - opened : -1;
          openedSlot->kind = openedKind;
        }
        opened = -1;
      };
      // A tag of the kind given begins: what the bytes after its name
      // are read as.
      const auto takeKind = [&](int kind) {
        quote = 0;
        closingTag = (kind & kTagClosing) != 0;
        blockTag = (kind & kTagBlock) != 0;
        keepTag = (kind & kTagKeeps) != 0;
        declaration = false;
        comment = false;
        reference = -1;
      };
      while (i < lim) {
        if (inTag) {
          if (quote != 0) {
            long j = nextBit(i, lim, quoteOrLine);
            while (j < lim && t[j] != quote && t[j] != '\n' && t[j] != '\r') j = nextBit(j + 1, lim, quoteOrLine);
            if (j >= lim || t[j] != quote) return j;
            quote = 0;
            i = j + 1;
            continue;
          }
          const long j = nextBit(i, lim, tagStop);
          if (j >= lim) return lim;
          const char c = t[j];
          if (blank(c)) {
            if (!blank(t[j - 1])) {
              cut = j;
              openedPlace = j;
            }
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '>') {
            inTag = false;
            tagEnd = j;
            if (keepTag) keeping = closingTag ? (keeping > 0 ? keeping - 1 : 0) : keeping + 1;
            runEnds(j);
            if (keeping != 0) return j + 1;
          } else {
            return j;  // a line end
          }
          i = j + 1;
          continue;
        }
        const long e = nextBit(i, lim, [this](long w) { return textStops[w]; });
        if (e == i && (t[i] == '\n' || t[i] == '\r')) return i;
        // After a block tag's end.
        if (i == tagEnd + 1 && blockTag) {
          cut = i;
          openedPlace = i;
        }
        // Text or another byte than "<" ends a run of tags.
        if (e > i || t[e] != '<') opened = -1;
        if (e > i) {
          bool blanks = false;
          const long place = lastPlaceIn(i, e, &blanks);
          if (blanks) {
            if (place >= 0) cut = place;
            reference = -1;
          }
        }
        if (e >= lim) return lim;
        const char c = t[e];
        if (c == '&') {
          reference = e;
        } else if (c == ';') {
          reference = -1;
        } else if (c == '<') {
          tag_whole* slot = wholeSlot(e);
          if (slot != nullptr && slot->length > 0 && e + slot->length <= lim &&
              memcmp(t + e, slot->bytes, (size_t)slot->length) == 0) {
            // A run of tags met before, byte for byte: its last of the kind
            // it was then. A run this pass keeps goes on through it.
            const int kind = slot->kind;
            if (slot->place >= 0) {
              cut = e + slot->place;
              openedPlace = cut;
            }
            openedKind = kind;
            const long j = e + slot->length - 1;
            inTag = false;
            takeKind(kind);
            tagEnd = j;
            if (keepTag) keeping = closingTag ? (keeping > 0 ? keeping - 1 : 0) : keeping + 1;
            runEnds(j);
            if (keeping != 0) return j + 1;
            i = j + 1;
            continue;
          }
          const int kind = tagKindAt(e);
          if (kind & kTagHere) {
            if (kind & kTagDeclaration) return e;
            if (opened < 0) {
              opened = e;
              openedPlace = -1;
              openedSlot = slot;
            }
            openedKind = kind;
            if (kind & kTagBlock) {
              cut = e;
              openedPlace = e;
            }
            inTag = true;
            takeKind(kind);
          }
        } else {
          return e;  // a line end
        }
        i = e + 1;
      }
      return i;
    };

    for (long i = 0; i <= L && !overflow; ++i) {
      if (markup && keeping == 0 && !(inTag && declaration) && i > 0 && i < L && t[i - 1] != '\n') {
        const long lim = start + bound - col < L ? start + bound - col : L;
        if (i < lim) i = withinLine(i, lim);
      }
      if (markup && inTag && !declaration && i > 0 && i < L && t[i - 1] != '\n') {
        // The rest of a tag, up to its ">", when the line can hold all of
        // it and the byte after it: no line end goes inside then, and its
        // blanks (outside quotes) only move the place to cut on. Taken byte
        // by byte below otherwise, or when a line end lies in it.
        const long room = hard != 0 && hard < W ? hard : W;
        // The bytes before stop keep the line within room, the byte after
        // them included.
        const long stop = start + room - col < L ? start + room - col : L;
        char q = quote;
        long lastCut = -1, j = i;
        bool closed = false;
        while (j < stop) {
          if (q != 0) {
            j = nextBit(j, stop, quoteOrLine);
            while (j < stop && t[j] != q && t[j] != '\n' && t[j] != '\r') j = nextBit(j + 1, stop, quoteOrLine);
            if (j >= stop || t[j] != q) break;
            q = 0;
            ++j;
            continue;
          }
          j = nextBit(j, stop, tagStop);
          if (j >= stop) break;
          const char c = t[j];
          if (blank(c)) {
            if (!blank(t[j - 1])) lastCut = j;
            ++j;
          } else if (c == '"' || c == '\'') {
            q = c;
            ++j;
          } else {
            closed = c == '>';
            break;
          }
        }
        if (closed) {
          if (lastCut >= 0) cut = lastCut;
          quote = 0;
          inTag = false;
          tagEnd = j;
          if (keepTag) keeping = closingTag ? (keeping > 0 ? keeping - 1 : 0) : keeping + 1;
          i = j;
          continue;
        }
      }
      if (markup) {
        // Bytes of text that are no blank, line end, tag, reference or its
        // end change nothing but the line's length: go past them at once.
        // So do the bytes of a tag but its blanks, quotes and end, the
        // bytes inside its quotes but the closing quote, and those of a
        // declaration but its ">": no line end may go before any of them.
        // With no place to cut on the line yet, only the mail limit stops
        // the skip: a run without blanks (CJK text) goes past the line length.
        auto skipEnd = [&]() {
          const long room = cut >= 0 ? bound : hard;
          return room != 0 && start + room - col < L ? start + room - col : L;
        };
        long end = skipEnd();
        if (!inTag) {
          // The bytes before fastEnd keep the line within its length and
          // the mail limit, the byte after them included.
          const long fastEnd = start + bound - col < L ? start + bound - col : L;
          // Only the byte after a tag's end can be tagEnd + 1.
          // A whole reference ("&#1078;", "&amp;") before the bound is no
          // place for a line end either: text beyond Latin is mostly these.
          // The byte after a block tag's end is a place to cut: it goes the
          // byte-by-byte way.
          if (!(i == tagEnd + 1 && blockTag))
            while (i < end) {
              if (i > 0 && i < fastEnd && t[i - 1] != '\n') {
                // At once while the line holds them all: the words and blanks
                // before the first line end, tag or reference only move the
                // place to cut (the last blank after a byte but a blank) on.
                const long e = nextBit(i, fastEnd, [this](long w) { return textStops[w]; });
                if (e > i) {
                  bool blanks = false;
                  const long place = lastPlaceIn(i, e, &blanks);
                  if (blanks) {
                    if (keeping == 0 && place >= 0) cut = place;
                    reference = -1;
                    end = skipEnd();
                  }
                  i = e;
                  continue;
                }
              }
              if (kTextBytes.plain[(BYTE)t[i]]) {
                ++i;
                continue;
              }
              if (blank(t[i]) && i > 0 && t[i - 1] != '\n') {
                // A blank between words that puts no line end: it only
                // becomes the place to cut (after a byte but a blank), as
                // the steps below would make it. One that does goes to them.
                const bool place = keeping == 0 && !blank(t[i - 1]);
                if (place && lineLength(i) > W && usable(i)) break;
                const long nextCut = place ? i : cut;
                if (lineLength(i + 1) > W && nextCut >= 0 && usable(nextCut)) break;
                if (hard != 0 && lineLength(i + 1) > hard) break;
                cut = nextCut;
                reference = -1;
                ++i;
                end = skipEnd();
                continue;
              }
              if (t[i] != '&') break;
              long j = i + 1;
              while (j < end && kTextBytes.plain[(BYTE)t[j]]) ++j;
              if (j >= end || t[j] != ';') break;
              i = j + 1;
              reference = -1;
            }
        } else if (declaration) {
          while (i < end && t[i] != '>' && t[i] != '\n') ++i;
        } else if (quote != 0) {
          while (i < end && t[i] != quote && t[i] != '\n') ++i;
        } else {
          i = nextBit(i, end, tagStop);
        }
      }
      // The tag that starts at byte i, looked up once for both the place
      // before it and the tag itself.
      bool tagHere = false, tagClosing = false, tagBlock = false;
      if (markup && !inTag && i < L && t[i] == '<') {
        tagHere = tagAt(i, name, sizeof name, &tagClosing);
        tagBlock = tagHere && blockName(name);
      }
      // May a line end go before byte i?
      bool neutral = false;
      if (i > 0 && i < L) {
        const char prev = t[i - 1], b = t[i];
        if (prev == '\n' || b == '\n' || b == '\r') {
          neutral = false;
        } else if (inTag) {
          neutral = !declaration && quote == 0 && blank(b) && !blank(prev);
        } else if (!markup) {
          neutral = blank(b) && !blank(prev);
        } else {
          // Before white space, which then starts the next line.
          if (keeping == 0 && blank(b) && !blank(prev)) neutral = true;
          if (keeping == 0 && b == '<' && tagBlock) neutral = true;
          if (keeping == 0 && tagEnd == i - 1 && blockTag) neutral = true;
        }
      }
      if (neutral) {
        // Past the line length only when no earlier place was found.
        if (lineLength(i) > W && usable(i)) lineBreak(i);
        else cut = i;
      }
      if (i == L) break;
      if (lineLength(i + 1) > W && cut >= 0 && usable(cut)) {
        lineBreak(cut);
      } else if (hard != 0 && lineLength(i + 1) > hard) {
        // The mail limit: a line without a place to cut is cut between
        // two whole characters.
        long at = reference >= start ? reference : i;
        while (at > start && ((BYTE)t[at] & 0xC0) == 0x80) --at;
        if (usable(at)) lineBreak(at);
      }
      const char b = t[i];
      if (b == '\n') {
        append(t + start, (DWORD)(i + 1 - start), nlOption);
        start = i + 1;
        col = 0;
        cut = -1;
        reference = -1;
        continue;
      }
      if (!markup) continue;
      if (inTag && declaration) {
        // A comment ends at "-->", a declaration at its ">"; quotes in them
        // are text.
        if (b == '>' && (!comment || (i >= 2 && t[i - 1] == '-' && t[i - 2] == '-'))) {
          inTag = false;
          tagEnd = i;
        }
      } else if (inTag) {
        if (quote != 0) {
          if (b == quote) quote = 0;
        } else if (b == '"' || b == '\'') {
          quote = b;
        } else if (b == '>') {
          inTag = false;
          tagEnd = i;
          if (keepTag) keeping = closingTag ? (keeping > 0 ? keeping - 1 : 0) : keeping + 1;
        }
      } else if (b == '<') {
        if (tagHere) {
          inTag = true;
          quote = 0;
          closingTag = tagClosing;
          blockTag = tagBlock;
          keepTag = keepsSpace(name);
          declaration = name[0] == '!';
          comment = declaration && i + 3 < L && t[i + 2] == '-' && t[i + 3] == '-';
          reference = -1;
        }
      } else if (b == '&') {
        reference = i;
      } else if (b == ';' || blank(b)) {
        reference = -1;
      }
    }
    if (overflow) return;
    if (start < L) append(t + start, (DWORD)(L - start), nlOption);
    const long open = lineLength(L);
    if (final && open > 0) {
      // The end of the output ends its last line.
      if (nlOption) {
        newlineEnd();
      } else {
        append(lineEnd(), (DWORD)strlen(lineEnd()), false);
      }
      r->wrap_column = 0;
    } else {
      r->wrap_column = consumes(r, final) ? (WORD)(open > 0xFFFF ? 0xFFFF : open) : 0;
    }
  }

  DWORD shrinkEscape(long cur, DWORD n) const {
    const char* e = t + cur + n;
    if (n > 1 && e[-1] == '=') return n - 1;
    if (n > 2 && e[-2] == '=') return n - 2;
    if (n > 3 && e[-3] == '=') return n - 3;
    return n;
  }

  /* An "=" starts an escape group unless it is the bare one the encoder
   * keeps before a line end. */
  bool groupStart(long p) const { return t[p] == '=' && p + 1 < L && t[p + 1] != '\r' && t[p + 1] != '\n'; }
  /* Moves a cut after n bytes back to the start of an escape group (or a
   * CR LF) it would split; one at the line's start is taken whole. */
  DWORD groupCut(long cur, DWORD n) const {
    const long c = cur + (long)n < L ? cur + (long)n : L;
    if (c < L && c - 1 >= cur && t[c - 1] == '\r' && t[c] == '\n') {
      // Nor between the CR and LF of a line end.
      if (c - 1 > cur) return groupCut(cur, (DWORD)(c - 1 - cur));
      return 2;
    }
    for (long p = c - 1; p >= c - 2 && p >= cur; --p) {
      if (!groupStart(p)) continue;
      if (p > cur) return (DWORD)(p - cur);
      return (DWORD)(L - cur < 3 ? L - cur : 3);
    }
    return n;
  }
  /* By how many bytes the built line passes the line length W, counted from
   * the last line end before it; reserve is 1 when a soft line break will
   * follow it at the end of the flush. */
  long qpExcess(const char* built, DWORD m, long reserve) const {
    long excess = 0;
    long col = outCol;
    const char* from = built;
    const char* const end = built + m;
    for (const char* nl; (nl = static_cast<const char*>(memchr(from, '\n', (size_t)(end - from)))) != nullptr;
         from = nl + 1) {
      const long c = col + (long)(nl - from) - (nl > built && nl[-1] == '\r' ? 1 : 0);
      if (c - W > excess) excess = c - W;
      col = 0;
    }
    col += (long)(end - from);
    if (col > 0 && !(m > 0 && built[m - 1] == '=')) col += reserve;
    return col - W > excess ? col - W : excess;
  }
  void noteColumn(const char* built, DWORD m) {
    if (m > 0 && built[m - 1] == '\n') {
      outCol = 0;
      return;
    }
    const char* nl = static_cast<const char*>(memrchr(built, '\n', m));
    outCol = nl != nullptr ? (long)(built + m - nl - 1) : outCol + (long)m;
  }
  /* The line of n bytes at cur written straight into the output, when it
   * holds no break mark or line end and fits the line length as it stands:
   * its bytes go over in one copy, then the soft line break (or the escape
   * of its last space) that buildFound would give it. False, with nothing
   * written, for every other line. mark is the first NUL, CR or LF after
   * cur. */
  bool emitPlainQp(long& cur, DWORD n, long mark) {
    const long next = cur + (long)n;
    if (n == 0 || next > L) return false;
    const bool markAtCur = (mk->lineMarks[cur >> 6] >> (cur & 63)) & 1;
    if (markAtCur || mark < next) return false;
    const bool remains = next < L;
    const char last = t[next - 1];
    // The bytes kept from the text, then those added after them (line end
    // aside).
    DWORD keep = n;
    // The escape of a last space and a soft break's "=" both begin it.
    const char tail[4] = {'=', '2', '0', '='};
    DWORD tailLength = 0;
    bool ends = false;
    if (last == ' ') {
      keep = n - 1;
      tailLength = 4;
      if (remains && (t[next] == '\r' || t[next] == '\n')) {
        tailLength = 3;
      } else if (remains) {
        ends = true;
      }
    } else if (n > 1 && last != '=' && remains && t[next] != '\r') {
      tailLength = 1;
      ends = true;
    }
    const long body = (long)(keep + tailLength);
    const long reserve = softEnd && !remains ? 1 : 0;
    if (outCol + body + reserve > W) return false;
    const DWORD endLength = ends ? (file ? 1 : 2) : 0;
    const DWORD m = (DWORD)body + endLength;
    // The added bytes go as one store of four, room for them counted.
    if (outLength + keep + 4 + endLength + 1 > outRoom) return false;
    char* o = out + outLength;
    memcpy(o, t + cur, keep);
    o += keep;
    memcpy(o, tail, 4);
    o += tailLength;
    if (ends) {
      if (!file) *o++ = '\r';
      *o++ = '\n';
    }
    *o = '\0';
    outLength += m;
    outCol = ends ? 0 : outCol + (long)m;
    cur = next;
    return true;
  }
  /* Emits the line of n bytes at cur, cut shorter (never inside an escape
   * group) until no line of the output passes W. Kept out of run's loop,
   * as emitNoBreak is: a mail's lines but a few take emitPlainQp, and the
   * loop keeps more of its state in registers without them. Both return
   * where the next line starts: a cur they moved through a reference
   * would have to live in memory all through the loop. */
  template <typename Build>
  __attribute__((noinline, cold)) long emitQp(long cur, DWORD n, bool stoppedNL, bool crlfOption, bool nlOption,
                                              Build build) {
    DWORD m = 0;
    while (true) {
      m = build(n);
      const long reserve = softEnd && cur + (long)n >= L ? 1 : 0;
      // Most lines hold no line end but their last: no line of them can
      // pass W when the whole does not.
      DWORD body = m;
      if (body > 0 && line[body - 1] == '\n') --body;
      if (body > 0 && line[body - 1] == '\r') --body;
      if (outCol + (long)body + reserve <= W) break;
      const long excess = qpExcess(line, m, reserve);
      if (excess <= 0 || n <= 1) break;
      const DWORD shorter = groupCut(cur, n > (DWORD)excess ? n - (DWORD)excess : 1);
      if (shorter >= n) break;
      n = shorter;
    }
    noteColumn(line, m);
    finishLine(m, stoppedNL, crlfOption, nlOption);
    return cur + (long)n;
  }

  void finishLine(DWORD m, bool stoppedNL, bool crlfOption, bool nlOption) {
    if (!stoppedNL && crlfOption) {
      memcpy(line + m, lineEnd(), strlen(lineEnd()));
      m += (DWORD)strlen(lineEnd());
    }
    append(line, m, nlOption);
    if (nlOption) newlineEnd();
  }

  __attribute__((noinline, cold)) long emitNoBreak(long cur, bool stoppedNL, bool crlfOption, bool nlOption) {
    DWORD n = (DWORD)(L - cur < W ? L - cur : W);
    if (qp) n = shrinkEscape(cur, n);
    if (n == 0) n = (DWORD)(L - cur < W ? L - cur : W);
    if (qp) {
      n = groupCut(cur, n);
      return emitQp(cur, n, stoppedNL, crlfOption, nlOption, [&](DWORD k) { return buildNoBreak(cur, k); });
    }
    const DWORD m = buildNoBreak(cur, n);
    finishLine(m, stoppedNL, crlfOption, nlOption);
    return cur + (long)n;
  }

  DWORD buildNoBreak(long cur, DWORD n) {
    DWORD m = 0;
    if (qp) {
      // The text without its break marks.
      const char* from = t + cur;
      const char* const end = from + n;
      while (from < end) {
        const char* mark = static_cast<const char*>(memchr(from, '\0', (size_t)(end - from)));
        const char* stop = mark != nullptr ? mark : end;
        memcpy(line + m, from, (size_t)(stop - from));
        m += (DWORD)(stop - from);
        from = stop + 1;
      }
    } else {
      memcpy(line, t + cur, n);
      m = n;
    }
    if (qp && !(m > 0 && line[m - 1] == '\n')) {
      if (cur + (long)n < L) line[m++] = '=';
      memcpy(line + m, lineEnd(), strlen(lineEnd()));
      m += (DWORD)strlen(lineEnd());
    }
    return m;
  }

  __attribute__((always_inline)) DWORD buildFound(long cur, DWORD n, bool stoppedNL, bool crlfOption, bool nlOption,
                                                  bool spillOnly) {
    DWORD m = 0;
    long lastEnd = -1;
    const long end = cur + (long)n < L ? cur + (long)n : L;
    if (!(qp || spillOnly)) {
      if (end > cur) memcpy(line, t + cur, (size_t)(end - cur));
      m = end > cur ? (DWORD)(end - cur) : 0;
    }
    for (long p = (qp || spillOnly) ? cur : end; p < end; ++p) {
      // A run of bytes without a rule here is copied as it stands.
      const long q = nextLineMark(p, end);
      if (q > p) {
        memcpy(line + m, t + p, (size_t)(q - p));
        m += (DWORD)(q - p);
        p = q;
        if (p >= end) break;
      }
      const char b = t[p];
      const bool last = p == cur + (long)n - 1;
      {
        if (b == '\r' || b == '\n') lastEnd = p - cur;
        if (!qp && b == '\r' && p + 1 < L && t[p + 1] == '\n') continue;
        if (b == '\0') {
          if (last && !stoppedNL && m > 0 && !(lastEnd >= 0 && lastEnd >= half)) {
            if (qp) line[m++] = '=';
            memcpy(line + m, lineEnd(), strlen(lineEnd()));
            m += (DWORD)strlen(lineEnd());
          }
          continue;
        }
      }
      line[m++] = b;
    }
    const long next = cur + (long)n;
    const bool remains = next < L;
    if (qp) {
      if (m > 0 && line[m - 1] == ' ') {
        memcpy(line + m - 1, "=20=", 4);
        m += 3;
        // Before a line end of the text the "=" would make that line end
        // a soft break and lose it.
        if (remains && (t[next] == '\r' || t[next] == '\n')) --m;
        if (remains && t[next] != '\r' && t[next] != '\n') {
          memcpy(line + m, lineEnd(), strlen(lineEnd()));
          m += (DWORD)strlen(lineEnd());
        }
      } else if (m > 1 && line[m - 1] != '=' && line[m - 1] != '\n' && remains && t[next] != '\r') {
        line[m++] = '=';
        memcpy(line + m, lineEnd(), strlen(lineEnd()));
        m += (DWORD)strlen(lineEnd());
      }
    } else if (W != 0 && !crlfOption && !nlOption && !stoppedNL) {
      memcpy(line + m, lineEnd(), strlen(lineEnd()));
      m += (DWORD)strlen(lineEnd());
    }
    return m;
  }
};

/* Hands n bytes (wrapped or the buffer's own) to the destination; keeps
 * them in the buffer when there is none. noCR: the text is known to hold
 * no CR, which a spill file would drop. */
STATUS deliver(xmlproperties_info* r, char* text, DWORD n, bool wrapped, int final, bool noCR) {
  STATUS st = NOERROR;
  const bool qp = (r->encoder_bits & XMLENC_QP) != 0;
  if (r->zip != nullptr && r->zip_entry != nullptr) {
    char* native = nullptr;
    DWORD length = n;
    st = nativeText(r, text, n, &native, &length);
    if (st == NOERROR) {
      st = WriteXMLZipEntry(r->zip, r->zip_entry, native != nullptr ? native : text, length, r->zip_new_entry, 0, 0);
      r->zip_new_entry = 0;
    }
    if (native != nullptr) OmbryDeallocatePtr(r->session, native);
  } else if (r->output_file != nullptr) {
    char* native = nullptr;
    DWORD length = n;
    st = nativeText(r, text, n, &native, &length);
    if (st == NOERROR) {
      char* what = native != nullptr ? native : text;
      if (wrapped || !qp) length = crlfToLf(what, length);
      st = writeFile(r, r->output_file, what, length);
    }
    if (native != nullptr) OmbryDeallocatePtr(r->session, native);
  } else if (r->spill_file != nullptr) {
    if (!noCR) n = crlfToLf(text, n);
    st = writeFile(r, r->spill_file, text, n);
  } else if ((r->flags_a & XMLA_OUTPUT_TO_EVENT) && (!final || (r->flags_c & XMLC_OUTPUT_ALL_TO_EVENT))) {
    if (r->collection != nullptr) {
      r->collection->RaiseActOnText(text, (WORD)n);
    } else if (r->chunk != nullptr) {
      r->chunk->RaiseActOnText(text, (WORD)n);
    }
  } else {
    // No destination: the text stays in the buffer, NULs and all.
    if (wrapped) {
      const DWORD old = r->used_length;
      if (n + 1 > r->capacity) {
        noteError(r, ERR_MEMORY);
        return ERR_MEMORY;
      }
      memcpy(r->buffer, text, n);
      if (old > n) memset(r->buffer + n, 0, old - n);
    } else if (qp) {
      // Break marks are only for the wrapper.
      DWORD w = 0;
      for (DWORD i = 0; i < n; ++i)
        if (text[i] != '\0') text[w++] = text[i];
      if (w < n) memset(text + w, 0, n - w);
      n = w;
    }
    r->buffer[n] = '\0';
    r->used_length = (WORD)n;
    r->known_length = (WORD)n;
    r->write_position = r->buffer + n;
    return NOERROR;
  }
  clearBuffer(r);
  r->write_position = r->buffer;
  noteError(r, st);
  return st;
}

WORD lmbcsCharLength(const xmlproperties_info* r, const BYTE* p) {
  if (*p >= 0x20 && *p < 0x80) return 1;
  WORD n = 1;
  if (NLS_string_bytes(p, 1, &n, r->session->internal->lmbcs) != NLS_SUCCESS || n == 0) n = 1;
  return n;
}

/* Will the sink consume the text of this flush (rather than keep it)? */
bool consumes(const xmlproperties_info* r, int final) {
  if ((r->zip != nullptr && r->zip_entry != nullptr) || r->output_file != nullptr || r->spill_file != nullptr)
    return true;
  if (r->mime_part && !final && !(r->flags_f & XMLF_RENDER_BEGIN)) return true;
  return (r->flags_a & XMLA_OUTPUT_TO_EVENT) && (!final || (r->flags_c & XMLC_OUTPUT_ALL_TO_EVENT));
}

/* Can this flush's base64 go straight into lines for the event? Base64
 * text has no byte the wrapper breaks at, so its lines depend only on the
 * text's length. */
bool base64Lines(const xmlproperties_info* r, int final) {
  if ((r->encoder_bits & XMLENC_ENCODING_BITS) != XMLENC_BASE64 || r->line_length <= 0) return false;
  if (fileOpen(r) || r->zip != nullptr) return false;
  if (r->flags_a & (XMLA_NEWLINES_CRLF | XMLA_NEWLINES_NL)) return false;
  if (r->mime_part && !final && !(r->flags_f & XMLF_RENDER_BEGIN)) return false;  // opens a spill file
  if (!(r->flags_a & XMLA_OUTPUT_TO_EVENT) || (final && !(r->flags_c & XMLC_OUTPUT_ALL_TO_EVENT))) return false;
  return MeasureXMLText(const_cast<xmlproperties_info*>(r)) <= kPiece;
}

/* Encodes the buffer's text into the work block and hands it on in the
 * wrapper's lines: while the scan of 2W bytes does not reach the end of the
 * text it finds no break and passes W characters on as they are; the last
 * stretch is cut into lines that end in a line end. */
STATUS flushBase64Lines(xmlproperties_info* r, int final) {
  const DWORD L = MeasureXMLText(r);
  r->used_length = (WORD)L;
  char* out = r->session->internal->work_buffer;
  const long C = (long)EncodeXMLBase64(r, reinterpret_cast<const BYTE*>(r->buffer), L, final, out);
  const long W = r->line_length;
  const long span = 2 * W < W + 1000 ? 2 * W : W + 1000;
  long cur = 0;
  while (cur < C && cur + span + 1 < C) cur += W;
  const std::string tail(out + cur, (size_t)(C - cur));
  long o = cur;
  const long base = cur;
  while (cur < C) {
    long n = C - cur + 1;
    if (r->mime_part) {
      if (n > W - 1) {
        n = W - 1;
      } else if (n < W / 2 && cur + W < C && W > 69) {
        n = W - 1;
      }
      if (n == 0) n = W > 1 ? W - 1 : 1;
    }
    const long e = cur + n < C ? cur + n : C;
    if (o + (e - cur) + 3 > (long)QX_SEGMENT_SIZE) {
      noteError(r, ERR_MEMORY);
      return ERR_MEMORY;
    }
    memcpy(out + o, tail.data() + (cur - base), (size_t)(e - cur));
    o += e - cur;
    out[o++] = '\r';
    out[o++] = '\n';
    cur += n;
  }
  out[o] = '\0';
  return deliver(r, out, (DWORD)o, true, final, false);
}

/* Wraps the buffer's text at its own line length before quoted-printable
 * encodes it, where that length is longer than an encoded line may be: the
 * text's line ends become hard line ends of the encoding, and the soft ones
 * still keep every encoded line within the encoding's limit. The lines are
 * cut only where a line end cannot change what is read, as unencoded output
 * is. The wrapped text replaces the buffer's. */
STATUS wrapMarkup(xmlproperties_info* r, int final) {
  const DWORD L = MeasureXMLText(r);
  r->used_length = (WORD)L;
  if (L == 0) return NOERROR;
  wrapper w{r, r->buffer, (long)L, (long)r->markup_line_length, false, fileOpen(r), nullptr,
            r->session->internal->work_buffer, 0, QX_SEGMENT_SIZE};
  w.out[0] = '\0';
  w.mailLimit = false;
  // The encoding ends the output; no line end is added after its last line.
  w.runNeutral(0);
  if (final) r->wrap_column = 0;
  if (w.overflow || w.outLength + 1 > r->capacity) {
    AddInLogMessageText("%s: The wrapped output does not fit one flush", ERR_MEMORY, programName(r));
    noteError(r, ERR_MEMORY);
    return ERR_MEMORY;
  }
  memcpy(r->buffer, w.out, w.outLength);
  if (L > w.outLength) memset(r->buffer + w.outLength, 0, L - w.outLength);
  r->buffer[w.outLength] = '\0';
  r->used_length = (WORD)w.outLength;
  r->known_length = (WORD)w.outLength;
  r->write_position = r->buffer + w.outLength;
  return NOERROR;
}

STATUS flushOne(xmlproperties_info* r, int final) {
  STATUS st = NOERROR;
  if (r->flags_a & XMLA_TRANSLATION) st = ProcessHTMLTranslation(r, final);
  if (st == NOERROR && base64Lines(r, final)) {
    st = flushBase64Lines(r, final);
  } else {
    if (st == NOERROR && r->markup_line_length != 0 && (r->encoder_bits & XMLENC_QP)) st = wrapMarkup(r, final);
    if (st == NOERROR && (r->encoder_bits & XMLENC_ENCODING_BITS)) st = ProcessHTMLEncoding(r, final);
    if (st == NOERROR) st = ProcessHTMLOutput(r, final);
  }
  noteError(r, st);
  return st;
}

}  // namespace

STATUS ProcessHTMLOutput(xmlproperties_info* r, int final) {
  if (r == nullptr || r->buffer == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  const bool qp = (r->encoder_bits & XMLENC_QP) != 0;
  if ((r->encoder_bits & XMLENC_BASE64) && r->mime_part && fileOpen(r)) {
    // The encoder wrote this flush to the file itself.
    clearBuffer(r);
    r->write_position = r->buffer;
    return NOERROR;
  }
  DWORD L = MeasureXMLText(r);
  r->used_length = (WORD)L;
  if (final && !r->postscript_pending) {
    const bool quoted = ((r->encoder_bits & XMLENC_CSV) && r->collection != nullptr) ||
                        (r->encoder_bits & XMLENC_FORMULA);
    if (quoted && (!r->special_output || L != 0) && L + 2 <= r->capacity) {
      r->buffer[L++] = '"';
      r->buffer[L] = '\0';
      r->used_length = (WORD)L;
    } else if (!quoted && (r->encoder_bits & XMLENC_ICS)) {
      while (L > 0 && r->buffer[L - 1] == '\0') --L;
      r->used_length = (WORD)L;
    }
  }
  if (r->mime_part && r->spill_file == nullptr && r->output_file == nullptr && !final &&
      !(r->flags_f & XMLF_RENDER_BEGIN))
    openSpillFile(r);

  const long W = r->line_length;
  if (W == 0) return deliver(r, r->buffer, L, false, final, false);

  // Encoded text has its own rules: quoted-printable breaks are soft and
  // never change the text; the other encoders make no markup.
  const bool encoded = (r->encoder_bits & XMLENC_ENCODING_BITS) != 0;
  // A found break lies at most 2W bytes on; the line ends and marks follow.
  // Mail's line lengths fit a block on the stack. The markup wrapper
  // copies its lines straight from the text and builds none.
  const DWORD lineRoom = 2 * (DWORD)W + 1040;
  char lineBlock[2048];
  char* line = !encoded || lineRoom <= sizeof lineBlock
                   ? lineBlock
                   : static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, kTag, lineRoom, FALSE));
  if (line == nullptr) return ERR_MEMORY;
  wrapper w{r, r->buffer, (long)L, W, qp, fileOpen(r), line, r->session->internal->work_buffer, 0,
            QX_SEGMENT_SIZE};
  w.out[0] = '\0';
  w.softEnd = qp && !final && consumes(r, final);
  if (encoded) {
    w.run();
  } else {
    w.runNeutral(final);
  }
  if (line != lineBlock) OmbryDeallocatePtr(r->session, line);
  if (w.overflow) {
    AddInLogMessageText("%s: The wrapped output does not fit one flush", ERR_MEMORY, programName(r));
    noteError(r, ERR_MEMORY);
    return ERR_MEMORY;
  }
  return deliver(r, w.out, w.outLength, true, final, w.file && w.noLineMarks);
}

STATUS WriteXMLZipEntry(zipstorage* zip, const char* entryName, const char* data, DWORD length, int openNew,
                        int close, int storeOnly) {
  const int r = OmbryAddToZipFile(zip, entryName, data, length, openNew, close, storeOnly);
  if (r == 0) return NOERROR;
  LSXLsiSession* session = zip != nullptr ? zip->session : nullptr;
  AddInLogMessageText("%s: Unable to write the zip entry %s (zip status %d)", ERR_IO,
                      ProductLabel(session),
                      entryName != nullptr ? entryName : "", r);
  return ERR_IO;
}

int XMLFlushDelivers(const xmlproperties_info* r, int final) { return r != nullptr && consumes(r, final) ? 1 : 0; }

STATUS FlushXMLOutput(xmlproperties_info* r, int final) {
  if (r == nullptr || r->buffer == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  ++r->flush_calls;
  const DWORD L = MeasureXMLText(r);
  if (L <= kPiece || !consumes(r, final)) return flushOne(r, final);
  // More than one work block's worth: deliver it piece by piece, each cut
  // between whole characters.
  char* all = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, kTag, L + 1, FALSE));
  if (all == nullptr) return ERR_MEMORY;
  memcpy(all, r->buffer, L);
  all[L] = '\0';
  clearBuffer(r);
  STATUS st = NOERROR;
  DWORD pos = 0;
  while (pos < L && st == NOERROR) {
    DWORD piece = 0;
    while (pos + piece < L) {
      const WORD n = lmbcsCharLength(r, reinterpret_cast<const BYTE*>(all + pos + piece));
      if (piece + n > kPiece && piece > 0) break;
      piece += n;
    }
    if (pos + piece > L) piece = L - pos;
    memcpy(r->buffer, all + pos, piece);
    r->buffer[piece] = '\0';
    r->used_length = (WORD)piece;
    r->known_length = (WORD)piece;
    pos += piece;
    st = flushOne(r, final && pos >= L);
  }
  if (st != NOERROR && pos < L) {
    // Keep what was not delivered behind what the failed piece left.
    const DWORD kept = MeasureXMLText(r);
    const DWORD rest = L - pos;
    if (kept + rest + 1 <= r->capacity) {
      memcpy(r->buffer + kept, all + pos, rest);
      r->buffer[kept + rest] = '\0';
      r->used_length = r->known_length = (WORD)(kept + rest);
    }
  }
  OmbryDeallocatePtr(r->session, all);
  r->write_position = r->buffer + MeasureXMLText(r);
  return st;
}

void ReleaseXMLSpillBuffer(xmlproperties_info* record) {
  char* buffer = record->spill_buffer;
  record->spill_buffer = nullptr;
  if (buffer == nullptr) return;
  if (tSpillBuffers.kept == nullptr)
    tSpillBuffers.kept = buffer;
  else
    free(buffer);
}
