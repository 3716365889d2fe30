/*
 * Text runs: the font markup of a run and of the runs in the same font that
 * follow it, the escaped text with its tabs, dashes, spaces and line breaks,
 * and links for the web and mail addresses found in it.
 */
#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/render/byte_scans.h"
#include "engine/render/closing_stack.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/markup_numbers.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/block_scan.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/markweave.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "engine/session/vector_path.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;

using xmlblocks::lastOrdinal;
using xmlblocks::isText;

namespace {

/* Bytes of text a text record holds (what lies behind its font id). */
DWORD textLength(const record_storage* n) {
  return isText(n) && n->data != nullptr && n->length > CDTEXT_TEXT ? n->length - CDTEXT_TEXT : 0;
}
const BYTE* fontOf(const record_storage* n) {
  return reinterpret_cast<const BYTE*>(n->data) + CDTEXT_FONTID;
}
bool fontRecord(const record_storage* n) {
  return n != nullptr && n->signature == SIG_CDTEXTEFFECT && n->data != nullptr && n->length >= 8;
}
WORD endCloses(const record_storage* n) {
  return n != nullptr && n->signature == SIG_CDEND && n->data != nullptr && n->length >= CDBEGIN_SIZE
             ? getU16(n->data, CDBEGIN_SIGNATURE)
             : 0;
}

bool stopsAloneLook(const record_storage* p) {
  if (textLength(p) > 0) return true;
  switch (p->signature) {
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
    case SIG_CDV4HOTSPOTEND:
    case SIG_CDHOTSPOTEND:
    case SIG_CDV5HOTSPOTEND:
    case SIG_CDHORIZONTALRULE: return true;
    default: return false;
  }
}

/* Whether the walk's memory names this record: the address and its ordinal. */
bool remembered(const record_storage* p, const record_storage* run, DWORD number) {
  return p == run && p->record_number == number;
}

/* Not alone when text lies before it in the paragraph, or text or a table,
 * hotspot end or rule follows it there. Runs are asked about in walk order
 * (those without text only), so each look goes back only to the run asked
 * about before, or to a text, and reuses what was found from there:
 * thousands of runs in one cell cost each the same. Out of line: asked
 * only for a run without text. */
__attribute__((noinline)) bool aloneInParagraph(xmlproperties_info* r, const record_storage* run) {
  bool passedStop = false, known = false;
  const record_storage* p = run->previous;
  for (; p != nullptr && p->signature != SIG_CDPABREFERENCE; p = p->previous) {
    if (remembered(p, r->alone_run, r->alone_run_number)) {
      known = true;
      break;
    }
    if (textLength(p) > 0) break;
    if (p == r->alone_stop) passedStop = true;
  }
  const bool textBefore = p != nullptr && (textLength(p) > 0 || (known && r->alone_text_before));
  r->alone_run = run;
  r->alone_run_number = run->record_number;
  r->alone_text_before = textBefore;
  if (textBefore) {
    r->alone_forward_known = 0;
    return false;
  }
  // The look forward from the run before stopped beyond this one: nothing
  // between them stops it, so it stops at the same record.
  if (!(known && r->alone_forward_known && !passedStop && run != r->alone_stop)) {
    const record_storage* q = run->next;
    while (q != nullptr && q->signature != SIG_CDPABREFERENCE && !stopsAloneLook(q)) q = q->next;
    r->alone_stop = q;
    r->alone_blocked = q != nullptr && q->signature != SIG_CDPABREFERENCE;
    r->alone_forward_known = 1;
  }
  return !r->alone_blocked;
}

/* The colour record of a run: after a CDBEGIN the last one among the texts
 * and colours that follow, else one right after the run. A run among the
 * texts after the run asked about before has that run's answer. */
const BYTE* runColour(xmlproperties_info* r, const record_storage* run) {
  const record_storage* p = run->previous;
  while (isText(p) && !remembered(p, r->colour_run, r->colour_run_number)) p = p->previous;
  const bool known = p != nullptr && remembered(p, r->colour_run, r->colour_run_number);
  const record_storage* head = known ? r->colour_head : p;
  const BYTE* colour = nullptr;
  if (head != nullptr && head->signature == SIG_CDBEGIN) {
    if (known) {
      colour = r->colour_found;
    } else {
      for (const record_storage* q = run->next; q != nullptr && (isText(q) || q->signature == SIG_CDCOLOR);
           q = q->next)
        if (q->signature == SIG_CDCOLOR && q->length >= CDCOLOR_VALUE + COLOR_VALUE_SIZE)
          colour = reinterpret_cast<const BYTE*>(q->data) + CDCOLOR_VALUE;
    }
  } else {
    const record_storage* q = run->next;
    if (q != nullptr && q->signature == SIG_CDCOLOR && q->data != nullptr &&
        q->length >= CDCOLOR_VALUE + COLOR_VALUE_SIZE)
      colour = reinterpret_cast<const BYTE*>(q->data) + CDCOLOR_VALUE;
  }
  r->colour_run = run;
  r->colour_run_number = run->record_number;
  r->colour_head = head;
  r->colour_found = colour;
  return colour;
}

void clearCellEmpty(xmlproperties_info* r) {
  r->cell_empty[r->table_depth > XML_TABLE_DEPTH_MAX ? XML_TABLE_DEPTH_MAX : r->table_depth] = 0;
}

bool addressByte(BYTE b) { return isalnum(b) || strchr("_-#,.?!=", b) != nullptr; }
bool linkGoesOn(BYTE b) { return strchr("/\\%@';", b) != nullptr; }

/* Bytes written as they stand, with no rule of their own: letters, digits
 * and the punctuation that needs no escape, and a blank when spaces are not
 * kept. The letters that may start a web or mail address are not, when
 * addresses become links. By [addresses become links][spaces are kept]. */
struct plain_bytes {
  bool plain[2][2][256] = {};
  constexpr plain_bytes() {
    for (int links = 0; links < 2; ++links) {
      for (int keep = 0; keep < 2; ++keep) {
        bool* p = plain[links][keep];
        for (int c = 0x21; c < 0x7F; ++c) p[c] = true;
        for (BYTE c : {'"', '&', '-', '<', '>'}) p[c] = false;
        if (links)
          for (BYTE c : {'h', 'H', 'm', 'M', 's', 'S'}) p[c] = false;
        p[(BYTE)' '] = !keep;
      }
    }
  }
};
constexpr plain_bytes kPlainBytes;

/* The letters an address scheme starts with. */
struct scheme_letters {
  bool letter[256] = {};
  constexpr scheme_letters() {
    for (BYTE c : {'h', 'H', 'm', 'M', 's', 'S'}) letter[c] = true;
  }
};
constexpr scheme_letters kSchemeLetter;

/* An address scheme as eight bytes, the first the lowest: its bytes with
 * the letters in lower case, the bytes it has, and the case bit of each of
 * its letters. */
struct scheme_bytes {
  uint64_t bytes = 0, used = 0, letters = 0;
  constexpr scheme_bytes(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
      const uint64_t b = (BYTE)text[i];
      bytes |= b << (8 * i);
      used |= (uint64_t)0xFF << (8 * i);
      if (b >= 'a' && b <= 'z') letters |= (uint64_t)0x20 << (8 * i);
    }
  }
  /* Whether the eight bytes x start with the scheme, letters in either
   * case: what strncasecmp finds for ASCII letters. */
  bool startsWith(uint64_t x) const { return ((x | letters) & used) == bytes; }
};
constexpr scheme_bytes kHttp("http://", 7), kHttps("https://", 8), kMailto("mailto:", 7), kSkype("skype:", 6);

/* The eight bytes at p, the first the lowest. */
uint64_t eightAt(const char* p) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | (BYTE)p[i];
  return x;
}

/* The length of the web, mail or call address scheme that starts the rest
 * bytes at at ("http://", "https://", "mailto:" or "skype:"), or 0. */
inline __attribute__((always_inline)) size_t schemeAt(const char* at, DWORD rest) {
  const BYTE b = (BYTE)at[0];
  // Most letters of a text start none: their second letter tells.
  if (rest < 10) return 0;
  const char second = (char)(at[1] | 0x20);
  if (second != 't' && second != 'a' && second != 'k') return 0;
  const uint64_t x = eightAt(at);
  if (b == 'h' || b == 'H') {
    if (kHttp.startsWith(x)) return 7;
    if (kHttps.startsWith(x)) return 8;
  } else if ((b == 'm' || b == 'M') && rest >= 11 && kMailto.startsWith(x)) {
    return 7;
  } else if ((b == 's' || b == 'S') && rest >= 11 && kSkype.startsWith(x)) {
    return 6;
  }
  return 0;
}

/* MeasureXMLText, for text measured to end at before (a NUL there, none
 * from the known prefix to it) that has only been written to at or after
 * before since, with no flush (flushes: the count then): the bytes up to
 * before need no second look. With noNulWritten the writes since were
 * appends at the write position of bytes none of which is a NUL: a NUL at
 * the write position is then the end, with no look at the bytes before it. */
DWORD textEndAfter(xmlproperties_info* r, DWORD before, DWORD flushes, bool noNulWritten = false) {
  if (r->flush_calls != flushes || before < r->known_length || before + 1 >= r->capacity || before >= 65535)
    return MeasureXMLText(r);
  const char* p = r->write_position;
  DWORD L = noNulWritten && p >= r->buffer + before && p < r->buffer + r->capacity && *p == '\0'
                ? (DWORD)(p - r->buffer)
                : before + (DWORD)strnlen(r->buffer + before, r->capacity - before);
  if (L >= r->capacity) L = r->capacity - 1;
  return L > 65535 ? 65535 : L;
}

/* The first byte of s (n bytes) in [run, end) that is not plain where no
 * address starts (kPlainBytes.plain[0][!blanksPlain]), nor, with
 * singleBlanks, a blank that another byte but a blank follows; or end. The
 * behind bytes before s may be read too. */
#if defined(__x86_64__)
/* A bit set for each of the 32 bytes of s at at that plainEnd passes. */
__attribute__((target("avx2"), always_inline)) inline uint32_t plainBits32(const char* s, DWORD at, DWORD n,
                                                                           bool blanksPlain, bool singleBlanks) {
  const __m256i blank = _mm256_set1_epi8(' ');
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
  __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi8(v, blank), _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7F), v));
  const __m256i blanks = _mm256_cmpeq_epi8(v, blank);
  if (blanksPlain) ok = _mm256_or_si256(ok, blanks);
  const __m256i ruled = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('&'))),
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('<')),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')))));
  uint32_t mask = (uint32_t)_mm256_movemask_epi8(_mm256_andnot_si256(ruled, ok));
  if (singleBlanks) {
    const uint32_t b = (uint32_t)_mm256_movemask_epi8(blanks);
    const uint32_t after = at + 32 < n ? (s[at + 32] == ' ' ? 1u : 0u) : 1u;
    mask |= b & ~((b >> 1) | (after << 31));
  }
  return mask;
}

/* plainEnd for a stretch of 32 bytes or more, as its 16-byte steps below
 * go, 32 at a time. What is left after the last whole 32 is looked at in
 * the 32 that end at end, the marks of the bytes before it dropped. */
__attribute__((target("avx2"))) DWORD plainEndAvx2(const char* s, DWORD run, DWORD end, DWORD n, bool blanksPlain,
                                                   bool singleBlanks) {
  for (; run + 32 <= end; run += 32) {
    const uint32_t mask = plainBits32(s, run, n, blanksPlain, singleBlanks);
    if (mask != 0xFFFFFFFFu) return run + (DWORD)__builtin_ctz(~mask);
  }
  if (run == end) return end;
  const DWORD last = end - 32;
  // The bits shifted in past end are not plain: ending there gives end.
  const uint32_t rest = plainBits32(s, last, n, blanksPlain, singleBlanks) >> (run - last);
  return run + (DWORD)__builtin_ctz(~rest);
}
#endif

__attribute__((always_inline)) inline DWORD plainEndOn(VectorPath path, const char* s, DWORD run, DWORD end, DWORD n,
                                                       bool blanksPlain, bool singleBlanks, DWORD behind) {
  const DWORD first = run;
#if defined(__x86_64__)
  // A shorter stretch takes the steps below.
  if (path >= kVectorAvx2 && run + 32 <= end) return plainEndAvx2(s, run, end, n, blanksPlain, singleBlanks);
#endif
#if defined(__SSE2__)
  // 16 bytes at a time: above the blank and below DEL (as signed bytes,
  // which leaves out every byte from 0x80), or a blank when blanks are
  // plain, and none of the five that have a rule. A bit set for each plain
  // byte of the 16 at at, which may lie before s.
  const __m128i blank = _mm_set1_epi8(' ');
  const auto plainBits = [&](long at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, blank), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    const __m128i blanks = _mm_cmpeq_epi8(v, blank);
    if (blanksPlain) ok = _mm_or_si128(ok, blanks);
    const __m128i ruled =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))));
    unsigned mask = (unsigned)_mm_movemask_epi8(_mm_andnot_si128(ruled, ok));
    if (singleBlanks) {
      const unsigned b = (unsigned)_mm_movemask_epi8(blanks);
      // The byte after each: the last one's lies past the block, and none
      // after the text's end makes a blank single.
      const unsigned after = at + 16 < (long)n ? (s[at + 16] == ' ' ? 1u : 0u) : 1u;
      mask |= b & ~((b >> 1) | (after << 15));
    }
    return mask;
  };
  // Those before run were found plain; a stretch of fewer than 16 takes
  // one of the ways below.
  const bool sse2 = path >= kVectorSse2;
  if (sse2 && end - first >= 16)
    return (DWORD)FirstMarkedIn16s(run, end, [&](size_t at) { return ~plainBits((long)at); });
  // A shorter stretch, mostly a text's last words, with 16 bytes of text up
  // to its end: those 16 at once, the marks of the bytes before run dropped.
  if (sse2 && run < end && behind + end >= 16) {
    const long last = (long)end - 16;
    const unsigned marks = (~plainBits(last) & 0xFFFFu) >> (run - last);
    return marks != 0 ? run + (DWORD)__builtin_ctz(marks) : end;
  }
#endif
  const bool* plain = kPlainBytes.plain[0][blanksPlain ? 0 : 1];
  while (run < end) {
    if (plain[(BYTE)s[run]] || (singleBlanks && s[run] == ' ' && run + 1 < n && s[run + 1] != ' ')) {
      ++run;
      continue;
    }
    break;
  }
  return run;
}

DWORD plainEnd(const char* s, DWORD run, DWORD end, DWORD n, bool blanksPlain, bool singleBlanks, DWORD behind) {
  static const VectorPath path = ProcessVectorPath();
  return plainEndOn(path, s, run, end, n, blanksPlain, singleBlanks, behind);
}

/* The first colon in text from at on, before end, or end. */
inline __attribute__((always_inline)) DWORD nextColon(const char* text, DWORD at, DWORD end) {
  const void* c = at < end ? memchr(text + at, ':', end - at) : nullptr;
  return c != nullptr ? (DWORD)(static_cast<const char*>(c) - text) : end;
}

/* The first place at or after from where an address scheme starts in the
 * text (schemeAt is not 0 there), or length. Every scheme ends in a colon
 * four to six bytes on, so only the places before a colon are asked, and
 * only those with a letter a scheme starts with. A colon less than four
 * bytes before the end leaves fewer than the ten bytes schemeAt asks for.
 * Inline: asked at the start of every text, mostly short. */
inline __attribute__((always_inline)) DWORD nextScheme(const char* text, DWORD from, DWORD length) {
  DWORD best = length;
  // schemeAt asks for ten bytes at least: none starts in a shorter rest.
  if (from >= length || length - from < 10) return best;
  const DWORD end = length - 3;
  for (DWORD at = nextColon(text, from + 4, end); at < end; at = nextColon(text, at + 1, end)) {
    if (at >= 6 && at - 6 >= best) break;
    for (DWORD back = 6; back >= 4; --back) {
      if (at < from + back) continue;
      const DWORD p = at - back;
      if (p < best && kSchemeLetter.letter[(BYTE)text[p]] && schemeAt(text + p, length - p) != 0) {
        best = p;
        break;
      }
    }
  }
  return best;
}

/* Whether s[at] (s: n bytes, after behind bytes of its text) is a hyphen
 * that its rule writes as itself: the text goes on with it as plain. */
inline bool hyphenAsItself(const char* s, DWORD at, DWORD n, DWORD behind) {
  if (s[at] != '-') return false;
  const char* h = XMLHyphenText(reinterpret_cast<const BYTE*>(s - behind), behind + at + 1, behind + n);
  return h[0] == '-' && h[1] == '\0';
}

/* Whether the write position is in the buffer at the text's end, where
 * EnsureXMLRoom(r, 0) finds nothing to do. */
bool atTextEnd(const xmlproperties_info* r) {
  const char* p = r->write_position;
  return r->buffer != nullptr && p != nullptr && p >= r->buffer && p < r->buffer + r->capacity && *p == '\0';
}

/* The writer of one ProcessXMLText call. */
struct runwriter {
  xmlproperties_info* r;
  XMLCharsets sets;
  STATUS status = NOERROR;

  /* Appends whole; inside an open link it keeps room for the link's end.
   * Out of line: one copy for the many rules that write a piece. */
  __attribute__((noinline)) bool put(const char* s, size_t n) {
    if (status != NOERROR) return false;
    if (r->link_start != nullptr) {
      // Keep room to end the link: a flush may not cut it.
      const DWORD end = MeasureXMLText(r);
      const size_t address = (size_t)(r->buffer + end - r->link_start);
      if (r->capacity - end < n + address + 7) CloseXMLAutoLink(r);
    }
    status = AppendXMLText(r, s, (DWORD)n);
    return status == NOERROR;
  }
  bool put(const char* s) { return put(s, strlen(s)); }
  /* Appends the leading plain bytes of s (at most n) that one put per byte
   * would write, each followed by flushWhenDue(0), before the buffer fills
   * or reaches its flush point; returns how many. No link is open. When
   * addresses become links, a letter that may start one is plain where no
   * address scheme starts at it: it is written as it stands. So is, with
   * singleBlanks (spaces kept, in a face that does not make every space a
   * no-break space), a blank that another byte but a blank follows, and a
   * hyphen that its rule writes as itself. The behind bytes before s are
   * text that may be read. */
  DWORD putPlain(const char* s, DWORD n, const bool* plain, bool links, bool singleBlanks, DWORD calm,
                 bool blanksPlain, DWORD behind) {
    if (status != NOERROR || (!atTextEnd(r) && EnsureXMLRoom(r, 0) != NOERROR)) return 0;
    char* p = r->write_position;
    if (p < r->buffer + r->known_length || *p != '\0') return 0;
    const DWORD at = (DWORD)(p - r->buffer);
    DWORD k = r->capacity - at - 1;
    const DWORD point = XMLFlushPoint(r);
    if (point != 0) {
      if (at >= point) return 0;
      if (point - at < k) k = point - at;
    }
    if (n < k) k = n;
    DWORD run = 0;
    // Before calm no address starts: the letters that may start one are
    // plain there.
    if (calm > k) calm = k;
    bool stopped = false;
    if (calm > 0) {
      run = plainEnd(s, 0, calm, n, blanksPlain, singleBlanks, behind);
      while (run < calm && hyphenAsItself(s, run, n, behind))
        run = plainEnd(s, run + 1, calm, n, blanksPlain, singleBlanks, behind);
      stopped = run < calm;  // a byte with a rule of its own
    }
    while (!stopped && run < k) {
      while (run < k && plain[(BYTE)s[run]]) ++run;
      if (run >= k) break;
      const BYTE b = (BYTE)s[run];
      if ((links && kSchemeLetter.letter[b] && schemeAt(s + run, n - run) == 0) ||
          (singleBlanks && b == ' ' && run + 1 < n && s[run + 1] != ' ') || hyphenAsItself(s, run, n, behind)) {
        ++run;
        continue;
      }
      break;
    }
    markupnumbers::copyPiece(p, s, run);  // mostly a few words
    p[run] = '\0';
    r->write_position = p + run;
    return run;
  }
  /* Appends what the characters beyond ASCII that s (n bytes) starts with
   * become, the same as one put per character, each followed by
   * flushWhenDue(0), would write, up to the first that takes the general
   * way, that the buffer has no room for, or that passes the flush point;
   * returns the bytes of s taken, and in *count the characters. No link is
   * open. Out of line: most texts have no such character. */
  __attribute__((noinline)) DWORD putCharacters(const BYTE* s, DWORD n, NLS_PINFO lmbcs, bool xmlEntities,
                                                bool tradeRaw, DWORD* count) {
    *count = 0;
    if (status != NOERROR || (!atTextEnd(r) && EnsureXMLRoom(r, 0) != NOERROR)) return 0;
    char* p = r->write_position;
    if (p < r->buffer + r->known_length || *p != '\0') return 0;
    const DWORD point = XMLFlushPoint(r);
    // The flush is the caller's, as after any put.
    char* written = p;
    const DWORD used = XMLRunCharacters(lmbcs, sets, s, n, xmlEntities, tradeRaw, p, r->buffer + r->capacity,
                                        point != 0 ? r->buffer + point : nullptr, &written, count);
    r->write_position = written;
    return used;
  }
  void closeLink() {
    if (r->link_start != nullptr) CloseXMLAutoLink(r);
  }
  /* Inline: asked after every piece, it mostly finds the write position
   * on the text's NUL well before the flush point. */
  __attribute__((always_inline)) void flushWhenDue(DWORD extra) {
    const DWORD point = XMLFlushPoint(r);
    if (status != NOERROR || point == 0) return;
    if (XMLWriteAtTextEnd(r) && (size_t)(r->write_position - r->buffer) + extra <= point) return;
    flushPast(extra, point);
  }
  /* flushWhenDue past its common case. */
  __attribute__((noinline)) void flushPast(DWORD extra, DWORD point) {
    if ((DWORD)XMLTextBound(r) + extra <= point) return;
    if ((DWORD)MeasureXMLText(r) + extra <= point) return;
    status = FlushXMLPending(r);
  }
};

/* The character set of the session's texts. */
NLS_PINFO textCharset(const xmlproperties_info* r) {
  const LSXLsiSession* s = r->session;
  return s->internal != nullptr ? s->internal->lmbcs : OSGetLMBCSCLS();
}

/* The line breaks a NUL at the end of the run's text asks for before its own. */
inline __attribute__((always_inline)) void endOfTextBreaks(runwriter& w, const record_storage* run, bool onlyNul) {
  xmlproperties_info* r = w.r;
  const record_storage* n = run->next;
  while (n != nullptr && ((isText(n) && textLength(n) == 0) || n->signature == SIG_CDEND ||
                          n->signature == SIG_CDCOLOR || n->signature == SIG_CDTEXTEFFECT))
    n = n->next;
  if (n == nullptr || n->signature != SIG_CDPARAGRAPH) return;
  const char* nbsp = r->nbsp != nullptr ? r->nbsp : "&nbsp;";
  if (!onlyNul) {
    AddBRElement(r, 1, 0);
    return;
  }
  const record_storage* before = run->previous;
  const bool afterHotspot = endCloses(before) == SIG_CDV4HOTSPOTEND ||
                            (before != nullptr && endCloses(before->previous) == SIG_CDV4HOTSPOTEND);
  if (afterHotspot) {
    w.put(nbsp);
    AddBRElement(r, 1, 0);
  } else if (!isText(before) || textLength(before) == 0) {
    w.put(nbsp);
  } else {
    AddBRElement(r, 1, 0);
  }
}

/* The character of the text at i that no faster way writes, and what
 * follows it that its rule takes along (the blanks of a run of them, the
 * rest of an address's scheme); returns where the text goes on. tab tells
 * whether it was a tab, after which column starts again. Out of line, with
 * the options it reads read here: the loop over a text's plain stretches
 * keeps fewer values alive, and its code is smaller. */
__attribute__((noinline)) DWORD renderCharacter(runwriter& w, const record_storage* run, const char* text,
                                                DWORD length, DWORD i, WORD& column, bool& tab) {
  xmlproperties_info* r = w.r;
  // Each option is read where its rule asks for it: most characters here
  // (a text's closing NUL, a dash, a blank) ask for one or none.
  const auto lmbcs = [r] { return textCharset(r); };
  const auto xmlEntities = [r] { return (r->flags_c & XMLC_XML_ENTITIES) != 0; };
  const auto extendedOff = [r] { return (r->flags_b & 0x400) != 0; };
  const auto nbsp = [r] { return r->nbsp != nullptr ? r->nbsp : "&nbsp;"; };
  const auto style = [&] { return xmlcharref_style{nullptr, extendedOff()}; };
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  char unit[XML_CHAR_REF_ROOM + 8];
  tab = false;

  const BYTE b = t[i];
  // The text's last byte is a character of its own, in any set: a
  // character is never read past the text (a blank paragraph's NUL is).
  const WORD n = i + 1 == length ? 1 : XMLCharLength(lmbcs(), t + i, length - i);
  const bool symbol = r->symbol_kind != 0 && n == 1;
  // A symbol font shows the glyph of the character's code in the font.
  const BYTE code = r->symbol_kind != 0 ? XMLSymbolFontCode(t + i, n) : 0;
  const char* glyph = code != 0 ? lookupSymbolReplacement(code, r->symbol_kind, !xmlEntities()) : nullptr;
  if (glyph != nullptr) {
    w.put(glyph);
    i += n;
  } else if (n >= 2 || (b >= 0x80 && !symbol)) {
    const char* name = xmlEntities() ? nullptr : lookupExtended(lmbcs(), text + i, n);
    if (name != nullptr) {
      snprintf(unit, sizeof unit, "&%s;", name);
      w.put(unit);
      i += n;
    } else {
      const DWORD after = i + n;
      const WORD nextLength = after < length ? XMLCharLength(lmbcs(), t + after, length - after) : 0;
      size_t ul = 0;
      i += XMLCharacterReference(w.sets, t + i, n, nextLength ? t + after : nullptr, nextLength, style(), unit, &ul);
      w.put(unit, ul);
    }
  } else if (!symbol && XMLCharCutShort(lmbcs(), t + i, length - i)) {
    w.put(XML_CUT_CHARACTER);
    ++i;
  } else if (symbol && xmlEntities() && b >= 0x80) {
    snprintf(unit, sizeof unit, "&#%u;", (unsigned)(code != 0 ? code : b));
    w.put(unit);
    ++i;
  } else {
    ++i;
    const bool last = i >= length;
    switch (b) {
      case 0x00:
        w.closeLink();
        if (last) endOfTextBreaks(w, run, length == 1);
        AddBRElement(r, 1, 0);
        clearCellEmpty(r);
        break;
      case '\t': {
        tab = true;
        w.closeLink();
        if (r->tab_width == 0) {
          w.put(" ");
        } else {
          const int count = XMLTabEms(r, text, length, column);
          for (int k = 0; k < count && w.status == NOERROR; ++k) w.put("&#8195;");
        }
        column = 0;
        break;
      }
      case ' ': {
        w.closeLink();
        const bool preserve = (r->flags_a & XMLA_PRESERVE_SPACES) != 0;
        if (const size_t count = XMLNbspCount(t, i, length, preserve, isText(run) ? fontOf(run)[FONTID_FACE] : 0)) {
          for (size_t k = 0; k < count && w.status == NOERROR; ++k) w.put(nbsp());
          i += count - 1;
        } else {
          w.put(" ");
        }
        break;
      }
      case '"':
        w.closeLink();
        w.put("&quot;");
        break;
      case '&': w.put("&amp;"); break;
      case '-':
        w.put(XMLHyphenText(t, i, length));
        break;
      case '<':
      case '>':
        w.closeLink();
        w.put(b == '<' ? "&lt;" : "&gt;");
        break;
      default: {
        const DWORD rest = length - (i - 1);
        const char* at = text + i - 1;
        size_t scheme = 0;
        // No automatic link inside a hotspot's anchor: HTML does not nest them.
        if ((r->flags_a & XMLA_URL_HOTSPOTS) != 0 && r->link_start == nullptr) {
          scheme = schemeAt(at, rest);
          if (scheme != 0 && closingstack::anchorOpen(r)) scheme = 0;
        }
        if (scheme != 0) {
          if (w.put("<a href=\"") && w.put(at, scheme)) {
            r->link_start = r->buffer + MeasureXMLText(r) - scheme;
            i += (DWORD)scheme - 1;
          }
          break;
        }
        if (symbol && b == 0xFF) {
          w.put(nbsp());
          break;
        }
        static const struct {
          BYTE byte;
          const char* text;
        } kSpecial[] = {{0x9C, "&pound;"}, {0xA8, "&iquest;"}, {0xA9, "&reg;"}, {0xAD, "&iexcl;"},
                        {0xB8, "&copy;"},  {0xBD, "&cent;"},   {0xBE, "&yen;"}};
        const char* special = nullptr;
        if (symbol)
          for (const auto& k : kSpecial)
            if (k.byte == b && !(b == 0xA9 && extendedOff())) special = k.text;
        if (special != nullptr) {
          w.put(special);
          break;
        }
        if (r->link_start != nullptr && !addressByte(b) && !linkGoesOn(b)) w.closeLink();
        if (r->link_start == nullptr && b > 0x80) {
          const char* name = xmlEntities() ? nullptr : lookupExtended(lmbcs(), at, 1);
          size_t ul = 0;
          if (name != nullptr) {
            ul = (size_t)snprintf(unit, sizeof unit, "&%s;", name);
          } else {
            XMLCharacterReference(w.sets, t + i - 1, 1, nullptr, 0, style(), unit, &ul);
          }
          w.put(unit, ul);
        } else {
          w.put(at, 1);
        }
        break;
      }
    }
  }
  return i;
}

/* Step 11 for one text. */
void renderText(runwriter& w, const record_storage* run, const char* text, DWORD length) {
  xmlproperties_info* r = w.r;
  const bool preserve = (r->flags_a & XMLA_PRESERVE_SPACES) != 0;
  const bool hotspots = (r->flags_a & XMLA_URL_HOTSPOTS) != 0;
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  WORD column = 0;

  const bool* plain = r->symbol_kind == 0 ? kPlainBytes.plain[hotspots][preserve] : nullptr;
  // A kept blank is written as it stands unless a blank follows it or the
  // face makes every blank a no-break space.
  const bool singleBlanks = preserve && (isText(run) ? fontOf(run)[FONTID_FACE] : 0) != 4;

  // No address starts in the text before schemeFrom (from i on).
  DWORD schemeFrom = plain != nullptr && hotspots ? nextScheme(text, 0, length) : length;

  DWORD i = 0;
  while (i < length && w.status == NOERROR) {
    if (plain != nullptr &&
        (plain[t[i]] || (hotspots && kSchemeLetter.letter[t[i]]) || (singleBlanks && t[i] == ' ')) &&
        r->link_start == nullptr) {
      if (i > schemeFrom) schemeFrom = nextScheme(text, i, length);
      const DWORD copied =
          w.putPlain(text + i, length - i, plain, hotspots, singleBlanks, schemeFrom - i, !preserve, i);
      if (copied > 0) {
        if (r->tab_width > 2) column = (WORD)((column + copied) % r->tab_width);
        i += copied;
        continue;
      }
    }
    // A NUL is a line break, no character of its own.
    if (plain != nullptr && (t[i] >= 0x80 || (t[i] < 0x20 && t[i] != '\0')) && r->link_start == nullptr) {
      DWORD count = 0;
      const DWORD used = w.putCharacters(t + i, length - i, textCharset(r), (r->flags_c & XMLC_XML_ENTITIES) != 0,
                                         (r->flags_b & 0x400) != 0, &count);
      if (used > 0) {
        i += used;
        w.flushWhenDue(0);
        if (r->tab_width > 2) column = (WORD)((column + count) % r->tab_width);
        continue;
      }
    }
    bool tab = false;
    i = renderCharacter(w, run, text, length, i, column, tab);
    w.flushWhenDue(0);
    if (r->tab_width > 2 && !tab) {
      if (++column >= r->tab_width) column = 0;
    }
  }
}

/* The font markup just written (written bytes before the write position
 * at before) repeats the markup before it: it is taken back, and the font
 * it opened with it. */
__attribute__((noinline, cold)) void dropRepeatedMarkup(xmlproperties_info* r, DWORD before, DWORD written) {
  const bool hadFont = memmem(r->buffer + before, written, "<font", 5) != nullptr;
  memset(r->buffer + before, 0, written);
  r->write_position = r->buffer + before;
  if (hadFont) PopXMLStack(r, 0, "</font>", 0, 1, 0, 0, 0);
}

/* The note of a disabled action after the text, in italics unless they are
 * open; the note is used up. */
__attribute__((noinline, cold)) void putDisabledActionNote(runwriter& w) {
  xmlproperties_info* r = w.r;
  r->disabled_action_note[sizeof r->disabled_action_note - 1] = '\0';
  if (TagOnXMLStack(r, 0, "</i>", 0)) {
    w.put(r->disabled_action_note);
  } else {
    w.put("<i>");
    w.put(r->disabled_action_note);
    w.put("</i>");
  }
  memset(r->disabled_action_note, 0, sizeof r->disabled_action_note);
}

}  // namespace

DWORD PlainTextEndOn(VectorPath path, const char* s, DWORD run, DWORD end, DWORD n, bool blanksPlain,
                     bool singleBlanks, DWORD behind) {
  return plainEndOn(path, s, run, end, n, blanksPlain, singleBlanks, behind);
}

STATUS ProcessXMLText(xmlproperties_info* r, WORD endSignature, int blankParagraph) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  const bool trace = debug_level > 2;
  if (trace) AddInLogMessageText("ProcessXMLText - IN", 0);
  if (r->current_record == nullptr) return NOERROR;
  LSXLsiSession* s = r->session;
  record_storage* run = r->current_record;
  // Whether the record asked about is alone matters only for a text run
  // that holds no text: it is looked for then.
  const record_storage* asked = run;
  const DWORD last = lastOrdinal(r);
  while (!isText(run) && run->signature != SIG_CDEND && run->next != nullptr && run->next->record_number <= last)
    run = run->next;
  r->current_record = run;
  // MeasureXMLText, measured from the known prefix's end as it measures
  // (the NUL-free prefix is the whole known prefix), without the call.
  r->write_position = r->buffer + textEndAfter(r, r->known_length, r->flush_calls);
  // Everything this run writes goes at the write position, at or after
  // start: the text's end is looked for from there while nothing is flushed.
  const DWORD start = (DWORD)(r->write_position - r->buffer);
  const DWORD startFlushes = r->flush_calls;

  // The text from start to here holds no NUL: measured once, it is not
  // looked at again when the run's end is.
  DWORD measured = start;

  runwriter w;
  w.r = r;
  const bool runIsText = isText(run);
  if (runIsText) {
    const DWORD own = textLength(run);
    const bool alone = own == 0 && aloneInParagraph(r, asked);
    if (own > 0 || alone || r->computed_text) {
      // Font: a font record just before the run (or before its CDBEGIN) rules.
      const BYTE* font = fontOf(run);
      const record_storage* p = run->previous;
      if (fontRecord(p)) {
        font = reinterpret_cast<const BYTE*>(p->data) + 4;
      } else if (p != nullptr && p->signature == SIG_CDBEGIN && fontRecord(p->previous)) {
        font = reinterpret_cast<const BYTE*>(p->previous->data) + 4;
      }
      if (trace) AddInLogMessageText("ProcessXMLText - About to check color value", 0);
      const BYTE* colour = runColour(r, run);
      // The text's end as measured above: nothing wrote to the buffer since.
      const DWORD before = (DWORD)(r->write_position - r->buffer);
      w.status = CalculateXMLFontString(font, colour, nullptr, r, 0, 0, run->signature == SIG_CDTEXT_FFE4, alone, 0);
      // The font markup is appended whole or closing tags are written at the
      // write position, none of them holding a NUL.
      const DWORD after = textEndAfter(r, start, startFlushes, true);
      const DWORD written = after - before;
      measured = after;
      // Mostly the first bytes differ already.
      if (written > 0 && before >= written && r->buffer[before - written] == r->buffer[before] &&
          memcmp(r->buffer + before - written, r->buffer + before, written) == 0) [[unlikely]] {
        dropRepeatedMarkup(r, before, written);
        measured = before;
      }

      record_storage* current = run;
      while (w.status == NOERROR) {
        const char* text = current->data + CDTEXT_TEXT;
        DWORD length = textLength(current);
        static const char kNul[1] = {0};
        if (r->computed_text) {
          text = s->scratch_text;
          length = s->scratch_text_length;
        } else if (blankParagraph && OnlySpacesAndTabs(text, (WORD)length)) {
          text = kNul;
          length = 1;
        }
        if (length > 0) clearCellEmpty(r);
        w.flushWhenDue(length);
        // A run with no text (alone in its paragraph) has only its markup.
        if (length > 0) renderText(w, current, text, length);
        if (w.status != NOERROR) break;
        if ((r->flags_e & 0x80) && r->disabled_action_note[0] != '\0') [[unlikely]]
          putDisabledActionNote(w);
        // Runs in the same font go on under the same markup.
        if (r->computed_text) break;
        record_storage* next = current->next;
        record_storage* skipped = current;
        while (next != nullptr && next->record_number <= last && isText(next) && textLength(next) == 0 &&
               memcmp(fontOf(next), fontOf(current), 4) == 0) {
          ++r->records_searched;
          skipped = next;
          next = next->next;
        }
        if (next == nullptr || next->record_number > last || !isText(next) ||
            memcmp(fontOf(next), fontOf(current), 4) != 0) {
          // Also when the empty runs end the chain: each is passed once.
          current = skipped;
          break;
        }
        current = next;
        r->current_record = current;
      }
      r->current_record = current;
    }
    w.closeLink();
    r->current_record = r->current_record->next;
  }
  if (endSignature == SIG_CDTEXT || endSignature == SIG_CDTEXT_FFE4) {
    // The rest of the run's group goes to its end record. A group left open
    // (no end before the walk's end) holds the rest of the body: the walk
    // goes on at the record after the run, and nothing is passed over. Nor
    // is more text in the group: the walk goes on at the first paragraph or
    // run before it.
    record_storage* n = r->current_record;
    record_storage* firstContent = nullptr;
    while (n != nullptr && n->signature != SIG_CDEND && n->record_number <= last && textLength(n) == 0) {
      if (firstContent == nullptr && (n->signature == SIG_CDPARAGRAPH || isText(n))) firstContent = n;
      n = n->next;
    }
    if (n != nullptr && n->record_number <= last)
      r->current_record = textLength(n) > 0 && firstContent != nullptr ? firstContent : n;
  }
  // A text run's "</font>", "</strong>", "</b>", "</em>", "</i>", "</u>",
  // "</s>", "</strike>", "</sup>" and "</sub>", each that is open, then the
  // span when one is open.
  PopXMLRunEnd(r, 0, runIsText ? 1 : 0);
  // The font markup was measured above, and what came after it was written
  // behind it: the look for the end starts past it. Each piece since went
  // in at the write position (puts, breaks, a link's end, the closing
  // tags), and none holds a NUL: a text's NUL becomes a break, a character
  // its escape or reference. A write position on a NUL is then the end.
  const DWORD end = textEndAfter(r, measured, startFlushes, true);
  r->write_position = r->buffer + end;
  // No NUL lies before the end just measured: the next measure (the next
  // run's start) begins there. A renderer that shortens text written
  // before its own lowers the mark, as it does after a flush.
  if (end > r->known_length && end < r->capacity) r->known_length = (WORD)end;
  if (trace) AddInLogMessageText("ProcessXMLText - OUT", 0);
  return w.status;
}
