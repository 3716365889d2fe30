/*
 * The first two steps of a flush of the renderer's output buffer:
 * translation from LMBCS into the output character set, and the one content
 * encoding the run asked for (base64, quoted-printable, formula-language
 * quoting, CSV field, JSON string, iCalendar TEXT). Both work in place on
 * the record's buffer through the session's segment-sized work block.
 *
 * Base64 keeps the 0-2 bytes that do not make a whole group, and its line
 * column, from one flush to the next, and pads once, at the run's last
 * delivery, so several flushes make one valid base64 text.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/render/byte_scans.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/base64.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/vector_path.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "qxplenimar/collection.h"

namespace {

const char kHex[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

/* Bytes of the character at p (at most the bytes left). */
WORD charLength(const xmlproperties_info* r, const BYTE* p, DWORD left) {
  const BYTE c = *p;
  if (c >= 0x20 && c < 0x80) return 1;
  NLS_PINFO info = (r->flags_a & XMLA_TRANSLATION) && r->target_charset != 0 ? r->target_charset
                                                                             : r->session->internal->lmbcs;
  WORD n = 1;
  if (NLS_string_bytes(p, 1, &n, info) != NLS_SUCCESS || n == 0) n = 1;
  return n > left ? (WORD)left : n;
}

/* The bounded writer of one encoding into the work block. */
struct out_text {
  char* base;
  DWORD room;
  DWORD n = 0;
  bool full = false;
  bool put(const char* s, DWORD k) {
    if (n + k > room) {
      full = true;
      return false;
    }
    memcpy(base + n, s, k);
    n += k;
    return true;
  }
  bool put(char c) { return put(&c, 1); }
};

bool fileOpen(const xmlproperties_info* r) { return r->output_file != nullptr || r->spill_file != nullptr; }

/* Copies the work block's n bytes back into the buffer as its text. */
STATUS copyBack(xmlproperties_info* r, const char* work, DWORD n) {
  const DWORD old = r->used_length;
  if (n + 1 > r->capacity) n = r->capacity > 0 ? r->capacity - 1 : 0;
  memcpy(r->buffer, work, n);
  // Only the bytes that held text need clearing.
  if (old > n) memset(r->buffer + n, 0, old - n);
  r->buffer[n] = '\0';
  r->used_length = (WORD)n;
  r->known_length = (WORD)n;
  r->write_position = r->buffer + n;
  return NOERROR;
}

/* ---- translation ---- */

/* The bytes that are one character each, the same in LMBCS and in every
 * character set that keeps ASCII: printable ASCII, tab, LF and CR. */
struct ascii_bytes {
  bool plain[256] = {};
  char all[0x7F - 0x20 + 3] = {};
  constexpr ascii_bytes() {
    int n = 0;
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = true, all[n++] = (char)c;
    for (char c : {'\t', '\n', '\r'}) plain[(BYTE)c] = true, all[n++] = c;
  }
};
constexpr ascii_bytes kAscii;

#if defined(__x86_64__)
/* The bytes of v that plainAscii takes, a byte of all ones each: printable
 * (as signed bytes, above 0x1F and below 0x7F, which leaves out every byte
 * from 0x80), and tab, LF and CR, which the table gives back as themselves
 * (every other byte below 0x10 gets 0xFF, every byte from 0x80 gets 0, and
 * the table's 9, 10 and 13 equal no byte from 0x10 up). */
__attribute__((target("avx2"), always_inline)) inline __m256i asciiBytes(__m256i v) {
  const char x = (char)0xFF;
  const __m256i controls = _mm256_setr_epi8(x, x, x, x, x, x, x, x, x, 9, 10, x, x, 13, x, x,  //
                                            x, x, x, x, x, x, x, x, x, 9, 10, x, x, 13, x, x);
  const __m256i printable =
      _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x1F)), _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), v));
  return _mm256_or_si256(printable, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(controls, v), v));
}

/* Whether the k 32-byte stretches at v are printable ASCII throughout: as
 * a signed byte, a printable one plus one lies above 0x20 and every other
 * byte plus one does not (0x7F becomes -128), so their least shows it. */
__attribute__((target("avx2"), always_inline)) inline bool printableAvx2(const __m256i* v, int k) {
  const __m256i one = _mm256_set1_epi8(1);
  __m256i least = _mm256_add_epi8(_mm256_loadu_si256(v), one);
  for (int j = 1; j < k; ++j) least = _mm256_min_epi8(least, _mm256_add_epi8(_mm256_loadu_si256(v + j), one));
  return (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(least, _mm256_set1_epi8(0x20))) == 0xFFFFFFFFu;
}

/* plainAscii's test of the whole 32-byte stretches of the n bytes at t:
 * false when one holds another byte; *done: the bytes it looked at. Four
 * stretches at a time share one test. Markup is printable but for a few
 * line ends: eight stretches at a time are passed over while they are
 * printable throughout, and from the first that is not on, each four that
 * are not are tested byte by byte. */
__attribute__((target("avx2"))) bool plainAsciiAvx2(const BYTE* t, DWORD n, DWORD* done) {
  DWORD i = 0;
  while (i + 256 <= n && printableAvx2(reinterpret_cast<const __m256i*>(t + i), 8)) i += 256;
  for (; i + 128 <= n; i += 128) {
    const __m256i* v = reinterpret_cast<const __m256i*>(t + i);
    if (printableAvx2(v, 4)) continue;
    const __m256i first = _mm256_and_si256(asciiBytes(_mm256_loadu_si256(v)), asciiBytes(_mm256_loadu_si256(v + 1)));
    const __m256i last = _mm256_and_si256(asciiBytes(_mm256_loadu_si256(v + 2)), asciiBytes(_mm256_loadu_si256(v + 3)));
    const __m256i ok = _mm256_and_si256(first, last);
    if ((uint32_t)_mm256_movemask_epi8(ok) != 0xFFFFFFFFu) return false;
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i ok = asciiBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i)));
    if ((uint32_t)_mm256_movemask_epi8(ok) != 0xFFFFFFFFu) return false;
  }
  *done = i;
  return true;
}
#endif

}  // namespace

bool PlainAsciiOn(VectorPath path, const char* text, DWORD n) {
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  DWORD i = 0;
#if defined(__x86_64__)
  if (path >= kVectorAvx2 && !plainAsciiAvx2(t, n, &i)) return false;
#endif
#if defined(__SSE2__)
  // 16 bytes at a time: printable (as signed bytes, above 0x1F and below
  // 0x7F, which leaves out every byte from 0x80), tab, LF or CR.
  for (; path >= kVectorSse2 && i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  }
#endif
  bool all = true;
  for (; i < n; ++i) all &= kAscii.plain[t[i]];
  return all;
}

namespace {

bool plainAscii(const char* text, DWORD n) {
  static const VectorPath path = ProcessVectorPath();
  return PlainAsciiOn(path, text, n);
}

/* Whether the character set writes each of those bytes as itself (it does
 * not in UTF-16 or EBCDIC): then text of them translates to itself. */
bool asciiStaysAscii(NLS_PINFO info) {
  BYTE out[sizeof kAscii.all * 4];
  WORD size = sizeof out;
  const WORD n = sizeof kAscii.all;
  const WORD flags = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;
  return NLS_translate(reinterpret_cast<const BYTE*>(kAscii.all), n, out, &size, flags, info) == NLS_SUCCESS &&
         size == n && memcmp(out, kAscii.all, n) == 0;
}

/* What asciiStaysAscii said of the last few character sets, kept by the
 * thread: the answer is the set's own, and every run asks it again of the
 * same one or two sets. */
struct ascii_answers {
  WORD charset[4] = {};
  bool kept[4] = {};
  int count = 0;
};
thread_local ascii_answers tAsciiAnswers;

bool asciiKept(WORD charset, NLS_PINFO info) {
  ascii_answers& a = tAsciiAnswers;
  for (int i = 0; i < a.count; ++i)
    if (a.charset[i] == charset) return a.kept[i];
  const bool kept = asciiStaysAscii(info);
  const int slot = a.count < 4 ? a.count++ : charset % 4;
  a.charset[slot] = charset;
  a.kept[slot] = kept;
  return kept;
}

/* ---- base64 ---- */

/* Encodes whole groups of (carry + text); keeps the rest unless final. With
 * a file, lines of 76 characters ended by LF go to the file. */
STATUS encodeBase64(xmlproperties_info* r, const BYTE* text, DWORD length, int final, out_text& out) {
  FILE* file = r->mime_part ? (r->spill_file != nullptr ? r->spill_file : r->output_file) : nullptr;
  const bool pad = final && !r->postscript_pending;
  char chars[4 * 1024 + 8];
  BYTE group[3 * 1024 + 3];
  DWORD pos = 0;
  while (true) {
    DWORD k = r->b64_carry_count;
    memcpy(group, r->b64_carry, k);
    const DWORD take = length - pos < (DWORD)sizeof group - k ? length - pos : (DWORD)sizeof group - k;
    memcpy(group + k, text + pos, take);
    pos += take;
    k += take;
    const DWORD whole = pad && pos == length ? k : k - k % 3;
    r->b64_carry_count = (WORD)(k - whole);
    memcpy(r->b64_carry, group + whole, r->b64_carry_count);
    const size_t c = whole > 0 ? Base64EncodeRun(group, whole, chars) : 0;
    if (file != nullptr) {
      for (size_t i = 0; i < c;) {
        size_t line = 76 - r->b64_column;
        if (line > c - i) line = c - i;
        if (fwrite(chars + i, 1, line, file) != line) return ERR_IO;
        i += line;
        r->b64_column = (WORD)(r->b64_column + line);
        if (r->b64_column == 76) {
          if (fputc('\n', file) == EOF) return ERR_IO;
          r->b64_column = 0;
        }
      }
      if (pad && pos == length && r->b64_column != 0) {
        if (fputc('\n', file) == EOF) return ERR_IO;
        r->b64_column = 0;
      }
    } else if (!out.put(chars, (DWORD)c)) {
      return ERR_MEMORY;
    }
    if (pos >= length) break;
  }
  return NOERROR;
}

/* ---- quoted-printable ---- */

/* Bytes quoted-printable copies as they are: printable ASCII but "=" and
 * "F" (which may begin "From "). */
struct qp_plain_table {
  bool plain[256] = {};
  constexpr qp_plain_table() {
    for (int c = 0x20; c <= 0x7E; ++c) plain[c] = c != '=' && c != 'F';
  }
};
constexpr qp_plain_table kQpPlain;

/* Whether the "=" at t[i] (of L bytes) is written as its escape "=3D" into
 * room bytes: an "=" of the text, not the soft break before a line end
 * (which the wrapper made), and room for the three bytes. The one rule of
 * every path. */
inline bool qpEscapesEquals(const BYTE* t, size_t i, size_t L, size_t room) {
  return t[i] == '=' && !(i + 1 < L && (t[i + 1] == '\r' || t[i + 1] == '\n')) && room >= 3;
}

#if defined(__SSE2__)
/* A bit for each of the 16 bytes that is not plain. */
inline unsigned qpStops(__m128i v) {
  // Signed compares: bytes from 0x80 up are negative, so not above 0x1F.
  const __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  const __m128i ruled = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')), _mm_cmpeq_epi8(v, _mm_set1_epi8('F')));
  return (unsigned)_mm_movemask_epi8(_mm_andnot_si128(ruled, printable)) ^ 0xFFFFu;
}
#endif

#if defined(__x86_64__)
/* copyPlainRun's first steps: plain bytes 32 at a time from t[from] (of
 * length) to the work block at *n (of space), and an "=" of the text (not
 * one before a line end) as its escape, while a whole block fits both the
 * text and the work block.
 * Each block is stored whole: the bytes after a run's end are written over
 * by what follows it. A block whose only stops are "=" (the markup's
 * attributes have many), none its last byte, takes them all at once: the
 * bytes after each escape are stored again behind it. Returns where it
 * stopped. */
__attribute__((target("avx2"))) DWORD copyPlainAvx2(const BYTE* t, DWORD from, DWORD length, char* base, DWORD* n,
                                                    DWORD space) {
  const __m256i below = _mm256_set1_epi8(0x20), del = _mm256_set1_epi8(0x7F);
  const __m256i equals = _mm256_set1_epi8('='), capitalF = _mm256_set1_epi8('F');
  // Full-width places, which the loads and stores take as they are.
  size_t i = from, o = *n;
  const size_t L = length, room = space;
  while (i + 32 <= L && o + 32 <= room) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + o), v);
    // Signed compares: bytes from 0x80 up are negative, so below 0x20.
    const __m256i stop = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi8(below, v), _mm256_cmpeq_epi8(v, del)),
        _mm256_or_si256(_mm256_cmpeq_epi8(v, equals), _mm256_cmpeq_epi8(v, capitalF)));
    const uint32_t stops = (uint32_t)_mm256_movemask_epi8(stop);
    if (stops == 0) {
      i += 32;
      o += 32;
      continue;
    }
    // The byte after each "=" is in the block and no stop but "=", so no
    // line end, and the room is there: qpEscapesEquals holds for each. The
    // stores reach 63 bytes of the text and 125 of the block.
    const uint32_t equalSigns = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, equals));
    if ((stops & ~equalSigns) == 0 && (stops >> 31) == 0 && i + 64 <= L && o + 128 <= room) {
      size_t added = 0;
      for (uint32_t b = stops; b != 0; b &= b - 1) {
        const size_t k = (size_t)__builtin_ctz(b);
        char* at = base + o + k + added;
        at[0] = '=';
        at[1] = '3';
        at[2] = 'D';
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 3),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + k + 1)));
        added += 2;
      }
      i += 32;
      o += 32 + added;
      continue;
    }
    const size_t k = (size_t)__builtin_ctz(stops);
    i += k;
    o += k;
    if (!qpEscapesEquals(t, i, L, room - o)) break;
    base[o] = '=';
    base[o + 1] = '3';
    base[o + 2] = 'D';
    o += 3;
    ++i;
  }
  *n = (DWORD)o;
  return (DWORD)i;
}
#endif

/* Copies the run of plain bytes at t[i] (before L) to out, as much as it
 * has room for (full when it has not); returns where the run ends. An "="
 * on the way may be written as its escape. */
__attribute__((always_inline)) inline DWORD copyPlainRunOn(VectorPath path, const BYTE* t, DWORD i, DWORD L,
                                                           out_text& out) {
#if defined(__x86_64__)
  if (path >= kVectorAvx2) i = copyPlainAvx2(t, i, L, out.base, &out.n, out.room);
#endif
  char* o = out.base + out.n;  // o[j - i] is where t[j] goes
  const DWORD end = out.room - out.n < L - i ? i + (out.room - out.n) : L;
  DWORD j = i;
#if defined(__SSE2__)
  // 16 bytes at a time, each block copied whole: the bytes after the run's
  // end are written over by what follows it.
  while (path >= kVectorSse2 && j + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (j - i)), v);
    const unsigned stops = qpStops(v);
    if (stops != 0) {
      j += (DWORD)__builtin_ctz(stops);
      out.n += j - i;
      return j;
    }
    j += 16;
  }
#endif
  while (j < end && kQpPlain.plain[t[j]]) {
    o[j - i] = (char)t[j];
    ++j;
  }
  if (j == end && j < L && kQpPlain.plain[t[j]]) out.full = true;
  out.n += j - i;
  return j;
}

DWORD copyPlainRun(const BYTE* t, DWORD i, DWORD L, out_text& out) {
  static const VectorPath path = ProcessVectorPath();
  return copyPlainRunOn(path, t, i, L, out);
}

}  // namespace

DWORD CopyQpPlainRunOn(VectorPath path, const BYTE* t, DWORD i, DWORD L, char* out, DWORD* n, DWORD room,
                       bool* full) {
  out_text o{out, room};
  o.n = *n;
  const DWORD end = copyPlainRunOn(path, t, i, L, o);
  *n = o.n;
  *full = o.full;
  return end;
}

namespace {

void encodeQuotedPrintable(xmlproperties_info* r, const BYTE* t, DWORD L, out_text& out) {
  const bool file = fileOpen(r);
  const char* lineEnd = file ? "\n" : "\r\n";
  const DWORD lineEndLength = file ? 1 : 2;
  char esc[4] = {'=', 0, 0, 0};
  // An LMBCS character's length is given by its first byte alone, so the
  // character set is asked once per byte value in a flush. Other sets are
  // asked for every character.
  const bool lmbcs = !((r->flags_a & XMLA_TRANSLATION) && r->target_charset != 0);
  BYTE lmbcsLengths[256] = {};
  if (L > 65535) L = 65535;  // the buffer's text is never longer
  DWORD i = 0;
  // The LF that completes a CR LF split by the previous flush was written
  // with its CR.
  if (L > 0 && r->qp_after_cr && t[0] == '\n') i = 1;
  if (L > 0) r->qp_after_cr = 0;
  while (i < L && !out.full) {
    // A run of plain bytes (perhaps none), then the byte with a rule that
    // ends it.
    i = copyPlainRun(t, i, L, out);
    if (i >= L || out.full) break;
    if (qpEscapesEquals(t, i, L, out.room - out.n)) {
      // An "=" of the text (the markup's attributes have many).
      char* o = out.base + out.n;
      o[0] = '=';
      o[1] = '3';
      o[2] = 'D';
      out.n += 3;
      ++i;
      continue;
    }
    if (t[i] >= 0x80 && lmbcs && lmbcsLengths[t[i]] == 1 && out.room - out.n >= 3) {
      // A letter of another script, as most text past ASCII is: its escape
      // group goes straight in.
      char* o = out.base + out.n;
      o[0] = '=';
      o[1] = kHex[t[i] >> 4];
      o[2] = kHex[t[i] & 0xF];
      out.n += 3;
      ++i;
      continue;
    }
    WORD n;
    if (lmbcs) {
      BYTE& known = lmbcsLengths[t[i]];
      if (known == 0) {
        const BYTE probe[4] = {t[i], 0, 0, 0};
        const WORD measured = charLength(r, probe, 4);
        known = (BYTE)(measured < 255 ? measured : 255);
      }
      n = known <= L - i ? known : (WORD)(L - i);
    } else {
      n = charLength(r, t + i, L - i);
    }
    if (n > 1) {
      for (WORD j = 0; j < n; ++j) {
        esc[1] = kHex[t[i + j] >> 4];
        esc[2] = kHex[t[i + j] & 0xF];
        out.put(esc, 4);  // with the NUL that marks a break opportunity
      }
      i += n;
      continue;
    }
    const BYTE c = t[i];
    if (c == '\t') {
      WORD spaces = r->tab_width != 0 ? r->tab_width : 1;
      while (spaces-- > 0) out.put(' ');
      ++i;
    } else if (c >= 0x20 && c <= 0x7E && c != '=') {
      if (c == 'F' && L - i >= 5 && memcmp(t + i, "From ", 5) == 0) {
        out.put("=46rom", 6);
        i += 4;
      } else {
        out.put((char)c);
        ++i;
      }
    } else if (c == 0) {
      out.put(lineEnd, lineEndLength);
      ++i;
    } else if (c == '\r' || c == '\n') {
      // Only the LF of a CR LF pair goes with the line end; any other LF
      // ends a line of its own, and so does a CR alone, whatever the
      // destination: dropped, it would join its two lines.
      out.put("\r\n", 2);
      ++i;
      if (c == '\r' && i == L) r->qp_after_cr = 1;
      if (c == '\r' && i < L && t[i] == '\n') ++i;
    } else if (c == '=' && i + 1 < L && (t[i + 1] == '\r' || t[i + 1] == '\n')) {
      out.put('=');
      ++i;
    } else {
      esc[1] = kHex[c >> 4];
      esc[2] = kHex[c & 0xF];
      out.put(esc, 3);
      ++i;
    }
  }
}

/* ---- formula language, CSV, JSON ---- */

void encodeFormula(xmlproperties_info* r, const BYTE* t, DWORD L, out_text& out) {
  if (r->special_output) {
    out.put('"');
    r->special_output = 0;
  }
  for (DWORD i = 0; i < L && !out.full;) {
    const WORD n = charLength(r, t + i, L - i);
    if (n == 1 && t[i] == '"') {
      out.put("\\\"", 2);
    } else {
      out.put(reinterpret_cast<const char*>(t + i), n);
    }
    i += n;
  }
}

void encodeCSV(xmlproperties_info* r, const BYTE* t, DWORD L, out_text& out) {
  OmbryCollection* collection = r->collection;
  const bool limit = (r->encoder_bits & XMLENC_CSV_LIMIT) != 0;
  DWORD before = out.n;
  if (r->special_output) {
    out.put('"');
    r->special_output = 0;
  }
  // The field's bytes count across its flushes, from its opening quote.
  auto written = [&]() { return r->csv_field_bytes + (out.n - before); };
  for (DWORD i = 0; i < L && !out.full;) {
    if (limit && (written() > XML_CSV_FIELD_LIMIT || collection->Error == ENGERR_CSV_CUT)) {
      collection->Error = ENGERR_CSV_CUT;
      break;
    }
    const WORD n = charLength(r, t + i, L - i);
    if (n == 1 && t[i] == '"') {
      out.put("\"\"", 2);
    } else {
      out.put(reinterpret_cast<const char*>(t + i), n);
    }
    i += n;
  }
  r->csv_field_bytes = written();
}

void encodeJSON(xmlproperties_info* r, const BYTE* t, DWORD L, out_text& out) {
  if (r->special_output && r->collection != nullptr) {
    out.put('"');
    r->special_output = 0;
  }
  for (DWORD i = 0; i < L && !out.full;) {
    const WORD n = charLength(r, t + i, L - i);
    if (n > 1) {
      out.put(reinterpret_cast<const char*>(t + i), n);
      i += n;
      continue;
    }
    const BYTE c = t[i++];
    switch (c) {
      case 0x08: out.put("\\b", 2); break;
      case 0x09: out.put("\\t", 2); break;
      case 0x0A: out.put("\\n", 2); break;
      case 0x0C: out.put("\\f", 2); break;
      case 0x0D: out.put("\\r", 2); break;
      case '"':
      case '/':
      case '\\': {
        const char pair[2] = {'\\', (char)c};
        out.put(pair, 2);
        break;
      }
      default:
        if (c < 0x20) {
          // Raw control bytes are not allowed inside a JSON string.
          const char u[6] = {'\\', 'u', '0', '0', kHexLower[c >> 4], kHexLower[c & 0xF]};
          out.put(u, 6);
        } else {
          out.put((char)c);
        }
    }
  }
}

/* ---- iCalendar TEXT ---- */

void encodeICS(xmlproperties_info* r, const BYTE* t, DWORD L, out_text& out) {
  DWORD column = 0;
  if (r->special_output) {
    column = r->markup_mode != XML_MODE_TEXT ? 30 : 13;
    r->special_output = 0;
  }
  const bool text = r->markup_mode == XML_MODE_TEXT;
  for (DWORD i = 0; i < L && !out.full;) {
    const WORD n = charLength(r, t + i, L - i);
    if (n > 1) {
      out.put(reinterpret_cast<const char*>(t + i), n);
      i += n;
      ++column;
      continue;
    }
    const BYTE c = t[i++];
    if ((column > 71 && c != ':') || (column > 70 && c >= 0x08 && c <= 0x0D)) {
      out.put("\r\n ", 3);
      column = 1;
    }
    switch (c) {
      case ':':
        out.put("\r\n :", 4);
        column = 2;
        break;
      case 0x08: out.put("\\b", 2); column += 2; break;
      case 0x09: out.put("\\t", 2); column += 2; break;
      case 0x0A: out.put("\\n", 2); column += 2; break;
      case 0x0C: out.put("\\f", 2); column += 2; break;
      case 0x0D:
        if (r->output_file == nullptr) {
          out.put("\\r", 2);
          column += 2;
        }
        break;
      case ',':
      case ';':
      case '\\':
        if (text) {
          const char pair[2] = {'\\', (char)c};
          out.put(pair, 2);
          column += 2;
        } else {
          out.put((char)c);
          ++column;
        }
        break;
      default:
        out.put((char)c);
        ++column;
    }
  }
}

}  // namespace

DWORD EncodeXMLBase64(xmlproperties_info* r, const BYTE* text, DWORD length, int final, char* out) {
  const bool pad = final && !r->postscript_pending;
  DWORD k = r->b64_carry_count;
  DWORD pos = 0;
  DWORD n = 0;
  if (k > 0) {
    if (k + length < 3 && !pad) {
      memcpy(r->b64_carry + k, text, length);
      r->b64_carry_count = (WORD)(k + length);
      return 0;
    }
    BYTE group[3];
    memcpy(group, r->b64_carry, k);
    pos = 3 - k < length ? 3 - k : length;
    memcpy(group + k, text, pos);
    n = (DWORD)Base64EncodeRun(group, k + pos, out);
  }
  const DWORD rest = length - pos;
  const DWORD whole = pad ? rest : rest - rest % 3;
  n += (DWORD)Base64EncodeRun(text + pos, whole, out + n);
  r->b64_carry_count = (WORD)(rest - whole);
  memcpy(r->b64_carry, text + pos + whole, r->b64_carry_count);
  return n;
}

// Not inlined: XMLTextBound (inline, xmlproperties.h), asked after every
// piece a run writes, mostly answers from a few loads, and would otherwise
// save the registers of this on every call.
__attribute__((noinline)) WORD MeasureXMLText(xmlproperties_info* r) {
  DWORD known = r->known_length;
  if (known >= r->capacity) known = r->capacity > 0 ? r->capacity - 1 : 0;
  // Asked often where nothing was written past the known text.
  const size_t rest =
      known < r->capacity && r->buffer[known] != '\0' ? strnlen(r->buffer + known, r->capacity - known) : 0;
  DWORD L = known + (DWORD)rest;
  if (L >= r->capacity) L = r->capacity > 0 ? r->capacity - 1 : 0;
  return (WORD)(L > 65535 ? 65535 : L);
}

void ReleaseXMLTargetCharset(xmlproperties_info* r) {
  if (r != nullptr && r->target_charset != 0) {
    NLS_unload_charset(r->target_charset);
    r->target_charset = 0;
  }
}

STATUS ProcessHTMLTranslation(xmlproperties_info* r, int) {
  if (r == nullptr || r->buffer == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  const WORD L = MeasureXMLText(r);
  // The encoder and the sink measure characters of the translated text with
  // the set; every flush of a run loads the same one, so it stays loaded.
  NLS_PINFO info = r->target_charset;
  if (info == 0 || r->target_charset_id != r->charset) {
    ReleaseXMLTargetCharset(r);
    const NLS_STATUS loaded = NLS_load_charset(r->charset, &info);
    if (loaded != NLS_SUCCESS) {
      // Never send LMBCS bytes under the label of another character set.
      AddInLogMessageText("%s: The output character set %u cannot be loaded; the output is not delivered", loaded,
                          ProductLabel(r->session),
                          (unsigned)r->charset);
      return loaded;
    }
    r->target_charset = info;
    r->target_charset_id = r->charset;
  }
  char* work = r->session->internal->work_buffer;
  WORD size = QX_SEGMENT_SIZE;
  if (L > 0 && L <= size && plainAscii(r->buffer, L)) {
    // Asked once per set: every flush of a run loads the same one.
    if (!r->ascii_kept_known || r->ascii_kept_charset != r->charset) {
      r->ascii_kept = asciiKept(r->charset, info) ? 1 : 0;
      r->ascii_kept_charset = r->charset;
      r->ascii_kept_known = 1;
    }
    if (r->ascii_kept) {
      // The translation would write the same bytes: they stay where they are.
      r->buffer[L] = '\0';
      r->used_length = L;
      r->known_length = L;
      r->write_position = r->buffer + L;
      return NOERROR;
    }
  }
  NLS_STATUS translated = NLS_SUCCESS;
  if (L > 0) {
    translated =
        NLS_translate(reinterpret_cast<const BYTE*>(r->buffer), L, reinterpret_cast<BYTE*>(work), &size, 0x90, info);
  } else {
    size = 0;
  }
  if (translated == NLS_SUCCESS && size > 1 && work[size - 1] == '\0') --size;
  r->used_length = L;
  if (translated != NLS_SUCCESS || size + 1 > r->capacity) {
    // A part of the text is never delivered as if it were all of it: the
    // buffer keeps the text as it was.
    const STATUS st = translated == NLS_SUCCESS || translated == NLS_BUFFERTOOSMALL ? ERR_MEMORY : translated;
    AddInLogMessageText("%s: The output cannot be translated whole into the character set %u; it is not delivered", st,
                        ProductLabel(r->session), (unsigned)r->charset);
    if (r->sink_error == NOERROR) r->sink_error = st;
    return st;
  }
  return copyBack(r, work, size);
}

STATUS ProcessHTMLEncoding(xmlproperties_info* r, int final) {
  if (r == nullptr || r->buffer == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  const WORD L = MeasureXMLText(r);
  r->used_length = L;
  const BYTE* t = reinterpret_cast<const BYTE*>(r->buffer);
  out_text out{r->session->internal->work_buffer, QX_SEGMENT_SIZE};
  const DWORD bits = r->encoder_bits;
  STATUS st = NOERROR;
  if (bits & XMLENC_BASE64) {
    st = encodeBase64(r, t, L, final, out);
  } else if (bits & XMLENC_QP) {
    encodeQuotedPrintable(r, t, L, out);
  } else if (bits & XMLENC_FORMULA) {
    encodeFormula(r, t, L, out);
  } else if ((bits & XMLENC_CSV) && r->collection != nullptr) {
    encodeCSV(r, t, L, out);
  } else if (bits & XMLENC_JSON) {
    encodeJSON(r, t, L, out);
  } else if (bits & XMLENC_ICS) {
    encodeICS(r, t, L, out);
  } else {
    out.put(r->buffer, L);
  }
  if (st == NOERROR && out.full) st = ERR_MEMORY;
  if (st != NOERROR) {
    if (r->sink_error == NOERROR) r->sink_error = st;
    return st;
  }
  if (out.n + 1 > r->capacity) {
    // The encoded text does not fit the buffer it must go back into.
    if (r->sink_error == NOERROR) r->sink_error = ERR_MEMORY;
    return ERR_MEMORY;
  }
  return copyBack(r, out.base, out.n);
}
