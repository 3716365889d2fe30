/*
 * The wrapper of encoded text: quoted-printable soft line breaks that never
 * change the text. run() marks the text's bytes with a rule once, a bit per
 * byte, then scans each line from those maps for the last place to break,
 * and builds the line with its soft break and escapes.
 */
#include <cstdint>
#include <cstring>

#include "engine/render/line_marks.h"
#include "engine/render/line_wrap_internal.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/thread_scratch.h"
#include "engine/session/vector_path.h"

namespace outputsink {

namespace {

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

}  // namespace

/* The first NUL, CR or LF in [k, stop), or stop. */
inline long wrapper::nextLineMark(long k, long stop) const {
  return nextBit(k, stop, [this](long w) { return mk->lineMarks[w]; });
}

/* Makes the maps of the text in m on the process's path. Returns whether
 * the text holds a NUL, CR or LF. */
inline bool wrapper::markSpecials(scan_marks* m) {
  static const VectorPath path = ProcessVectorPath();
  return markSpecialsOn(path, t, L, qp, m);
}

/* The last byte in [lo, hi) whose bit is set in map and that take
 * accepts, going back from hi, or -1. */
template <class F>
__attribute__((always_inline)) inline long wrapper::lastWhere(const uint64_t* map, long lo, long hi, F take) {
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
__attribute__((always_inline)) inline bool wrapper::scanBack(long cur, long before, long mark, bool& inTag,
                                                             bool& inClose, line_scan& s) const {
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

/* Whether "<br" follows the byte at p. */
__attribute__((always_inline)) inline bool wrapper::brAfter(long p) const {
  return p + 3 < L && t[p + 1] == '<' && (t[p + 2] | 0x20) == 'b' && (t[p + 3] | 0x20) == 'r';
}

/* What a space at p does to the scan of the line from cur: it ends a
 * closing tag's name and is the last space so far; outside a tag a break
 * may go before it. Returns whether a tag's break may go at it too: it is
 * outside a tag, after a ">" or before a "<". */
__attribute__((always_inline)) inline bool wrapper::stepSpace(long p, long cur, bool inTag, bool& inClose,
                                                              line_scan& st) const {
  inClose = false;
  st.lastSpace = p;
  if (inTag) return false;
  if (p - 1 > cur) st.brk = p - 1;
  return (p > cur && t[p - 1] == '>') || (p + 1 < L && t[p + 1] == '<');
}

/* What a byte with a rule at p does to the scan of the line from cur,
 * wherever it lies: a break may go after cur and before the byte in column
 * W + 1000 (farthest), a tag's break where it fits the line (up to the
 * byte in column W, full) or none is known yet. Inline: it runs for every
 * such byte. */
__attribute__((always_inline)) inline void wrapper::stepRuled(long p, long cur, long full, long farthest, bool& inTag,
                                                              bool& inClose, line_scan& st) const {
  const bool eligible = p > cur && p < farthest;
  switch (t[p]) {
    case '\0':
      if (eligible) st.brk = p;
      break;
    case '\n':
      st.brk = st.tagbrk = p;
      if (p != 0 && (W < 100 || p - cur + 1 > 4)) st.stoppedNL = true;
      break;
    case '<':
      inTag = true;
      if (p - 1 > cur) st.brk = p - 1;
      break;
    case '>': {
      inTag = false;
      const bool fits = st.tagbrk == 0 || p <= full;
      const bool brNext = brAfter(p);
      if (inClose) {
        if (fits && eligible) st.tagbrk = p;
      } else if (p + 3 < L && t[p + 1] == '<' && t[p + 2] != '/' && !brNext) {
        if (fits && eligible) st.tagbrk = p;
      }
      if (eligible && !(brNext && !(st.brk == 0 && p - cur + 1 > W + 100))) st.brk = p;
      inClose = false;
      break;
    }
    case '/':
      if (p > cur && t[p - 1] == '<') inClose = true;
      break;
    case ';':
      if (eligible) st.brk = p;
      break;
    default:  // a space
      if (stepSpace(p, cur, inTag, inClose, st) && (st.tagbrk == 0 || p <= full) && eligible) st.tagbrk = p;
      break;
  }
}

/* The same for a byte after cur and before the one in column W, where
 * every break may be taken and a tag's fits the line. */
__attribute__((always_inline)) inline void wrapper::stepBeforeW(long p, long cur, bool& inTag, bool& inClose,
                                                                line_scan& st) const {
  switch (kScanKinds.kind[(BYTE)t[p]]) {
    case kScanBreak:
      st.brk = p;
      break;
    case kScanLineEnd:
      st.brk = st.tagbrk = p;
      if (W < 100 || p - cur + 1 > 4) st.stoppedNL = true;
      break;
    case kScanOpen:
      inTag = true;
      if (p - 1 > cur) st.brk = p - 1;
      break;
    case kScanClose: {
      inTag = false;
      const bool brNext = brAfter(p);
      if (inClose || (p + 3 < L && t[p + 1] == '<' && t[p + 2] != '/' && !brNext)) st.tagbrk = p;
      if (!brNext) st.brk = p;
      inClose = false;
      break;
    }
    case kScanSlash:
      if (t[p - 1] == '<') inClose = true;
      break;
    default:  // a space
      if (stepSpace(p, cur, inTag, inClose, st)) st.tagbrk = p;
      break;
  }
}

/* Steps forward through the bytes with a rule after cur and before
 * `before`, one bit of the map at a time. Returns the line end of the
 * text that stopped the scan, or -1. */
__attribute__((always_inline)) inline long wrapper::scanBeforeW(long cur, long before, bool& inTag, bool& inClose,
                                                                line_scan& st) const {
  long word = (cur + 1) >> 6;
  const long lastWord = (before - 1) >> 6;
  uint64_t bits = mk->marks[word] & (~uint64_t{0} << ((cur + 1) & 63));
  while (true) {
    if (word == lastWord && (before & 63) != 0) bits &= (uint64_t{1} << (before & 63)) - 1;
    while (bits != 0) {
      const long p = (word << 6) + __builtin_ctzll(bits);
      bits &= bits - 1;
      stepBeforeW(p, cur, inTag, inClose, st);
      if (st.stoppedNL) return p;
    }
    if (++word > lastWord) return -1;
    bits = mk->marks[word];
  }
}

/* Steps through the bytes with a rule from column W (`before`) on, up to
 * limit, while no break is known. Returns where the scan ends: the byte
 * that gave the break or stopped it, the byte in column W once a break is
 * known past it, or limit. */
__attribute__((always_inline)) inline long wrapper::scanFromW(long cur, long before, long limit, long full,
                                                              long farthest, bool& inTag, bool& inClose,
                                                              line_scan& st) const {
  long word = before >> 6;
  const long lastWord = (limit - 1) >> 6;
  uint64_t bits = mk->marks[word] & (~uint64_t{0} << (before & 63));
  while (true) {
    while (bits == 0) {
      if (++word > lastWord) break;
      bits = mk->marks[word];
    }
    const long p = bits != 0 ? (word << 6) + __builtin_ctzll(bits) : limit;
    if (p >= limit) return st.brk != 0 ? full : limit;
    if (st.brk != 0 && p > full) return full;
    bits &= bits - 1;
    stepRuled(p, cur, full, farthest, inTag, inClose, st);
    if (st.stoppedNL || st.brk != 0) return p;
  }
}

/* Goes through the bytes with a rule from cur, one bit of the map at a
 * time, until a break is known and the line is W long, up to 2W bytes
 * (W + 1000 at most). The bytes without a rule change nothing. mark is
 * the first NUL, CR or LF after cur (L for none). */
inline void wrapper::scanLine(long cur, long mark, bool& inTag, bool& inClose, line_scan& s) const {
  const long limit = cur + span < L ? cur + span : L;
  const long full = cur + W - 1;        // the byte in column W
  const long farthest = cur + W + 999;  // a break goes before the byte in column W + 1000
  // The bytes before the one in column W end the scan only at a line end
  // of the text.
  const long before = full < limit ? full : limit;
  line_scan st;
  long k = before;
  bool stopped = false;
  // Where a line end near the line's start always stops the scan, the
  // bytes before column W are taken from the last back.
  const bool backward = scansBack && cur + 1 < before && t[cur] != '\n';
  if (backward) {
    stopped = scanBack(cur, before, mark, inTag, inClose, st);
    s.spaceEnd = st.spaceEnd;
    if (stopped) k = st.k;
  } else {
    if (cur < before && ((mk->marks[cur >> 6] >> (cur & 63)) & 1)) {
      stepRuled(cur, cur, full, farthest, inTag, inClose, st);
      if (st.stoppedNL) {
        k = cur;
        stopped = true;
      }
    }
    if (!stopped && cur + 1 < before) {
      const long end = scanBeforeW(cur, before, inTag, inClose, st);
      if (end >= 0) {
        k = end;
        stopped = true;
      }
    }
  }
  if (!stopped && before < limit && st.brk != 0) {
    // A break is known before column W: the scan ends at the byte in it,
    // which still steps when it has a rule.
    k = full;
    if ((mk->marks[full >> 6] >> (full & 63)) & 1) stepRuled(full, cur, full, farthest, inTag, inClose, st);
  } else if (!stopped && before < limit) {
    k = scanFromW(cur, before, limit, full, farthest, inTag, inClose, st);
  }
  s.brk = st.brk;
  s.tagbrk = st.tagbrk;
  s.lastSpace = st.lastSpace;
  s.k = k;
  s.stoppedNL = st.stoppedNL;
}

void wrapper::run() {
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

inline DWORD wrapper::shrinkEscape(long cur, DWORD n) const {
  const char* e = t + cur + n;
  if (n > 1 && e[-1] == '=') return n - 1;
  if (n > 2 && e[-2] == '=') return n - 2;
  if (n > 3 && e[-3] == '=') return n - 3;
  return n;
}

/* An "=" starts an escape group unless it is the bare one the encoder
 * keeps before a line end. */
inline bool wrapper::groupStart(long p) const {
  return t[p] == '=' && p + 1 < L && t[p + 1] != '\r' && t[p + 1] != '\n';
}

/* Moves a cut after n bytes back to the start of an escape group (or a
 * CR LF) it would split; one at the line's start is taken whole. */
inline DWORD wrapper::groupCut(long cur, DWORD n) const {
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
inline long wrapper::qpExcess(const char* built, DWORD m, long reserve) const {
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

inline void wrapper::noteColumn(const char* built, DWORD m) {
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
inline bool wrapper::emitPlainQp(long& cur, DWORD n, long mark) {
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
__attribute__((noinline, cold)) inline long wrapper::emitQp(long cur, DWORD n, bool stoppedNL, bool crlfOption,
                                                            bool nlOption, Build build) {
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

inline void wrapper::finishLine(DWORD m, bool stoppedNL, bool crlfOption, bool nlOption) {
  if (!stoppedNL && crlfOption) {
    memcpy(line + m, lineEnd(), strlen(lineEnd()));
    m += (DWORD)strlen(lineEnd());
  }
  append(line, m, nlOption);
  if (nlOption) newlineEnd();
}

__attribute__((noinline, cold)) inline long wrapper::emitNoBreak(long cur, bool stoppedNL, bool crlfOption,
                                                                 bool nlOption) {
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

inline DWORD wrapper::buildNoBreak(long cur, DWORD n) {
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

__attribute__((always_inline)) inline DWORD wrapper::buildFound(long cur, DWORD n, bool stoppedNL, bool crlfOption,
                                                                bool nlOption, bool spillOnly) {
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

}  // namespace outputsink
