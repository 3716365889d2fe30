/*
 * The output sink's line wrapper: one flush's text cut into lines. Encoded
 * text (quoted-printable soft line breaks) is wrapped by run() in
 * encoded_line_wrap.cpp; markup and plain text, whose line ends go into the
 * text itself, by runNeutral() in neutral_line_wrap.cpp, which cuts only
 * where a line end changes nothing a reader sees.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/render/xmlproperties.h"

namespace outputsink {

/* The maps run() makes of the text (encoded_line_wrap.cpp). */
struct scan_marks;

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

  /* The two wrappers; each writes the lines at out. */
  void run();
  void runNeutral(int final);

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
  /* The last byte in [lo, hi) (hi > 0) whose bit is set in map, or -1. */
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

  /* ---- the encoded-text wrapper's steps (encoded_line_wrap.cpp) ---- */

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
  long nextLineMark(long k, long stop) const;
  bool markSpecials(scan_marks* m);
  template <class F>
  __attribute__((always_inline)) static long lastWhere(const uint64_t* map, long lo, long hi, F take);
  __attribute__((always_inline)) bool scanBack(long cur, long before, long mark, bool& inTag, bool& inClose,
                                               line_scan& s) const;
  __attribute__((always_inline)) bool brAfter(long p) const;
  __attribute__((always_inline)) bool stepSpace(long p, long cur, bool inTag, bool& inClose, line_scan& st) const;
  __attribute__((always_inline)) void stepRuled(long p, long cur, long full, long farthest, bool& inTag,
                                                bool& inClose, line_scan& st) const;
  __attribute__((always_inline)) void stepBeforeW(long p, long cur, bool& inTag, bool& inClose, line_scan& st) const;
  __attribute__((always_inline)) long scanBeforeW(long cur, long before, bool& inTag, bool& inClose,
                                                  line_scan& st) const;
  __attribute__((always_inline)) long scanFromW(long cur, long before, long limit, long full, long farthest,
                                                bool& inTag, bool& inClose, line_scan& st) const;
  void scanLine(long cur, long mark, bool& inTag, bool& inClose, line_scan& s) const;
  DWORD shrinkEscape(long cur, DWORD n) const;
  bool groupStart(long p) const;
  DWORD groupCut(long cur, DWORD n) const;
  long qpExcess(const char* built, DWORD m, long reserve) const;
  void noteColumn(const char* built, DWORD m);
  bool emitPlainQp(long& cur, DWORD n, long mark);
  template <typename Build>
  __attribute__((noinline, cold)) long emitQp(long cur, DWORD n, bool stoppedNL, bool crlfOption, bool nlOption,
                                              Build build);
  void finishLine(DWORD m, bool stoppedNL, bool crlfOption, bool nlOption);
  __attribute__((noinline, cold)) long emitNoBreak(long cur, bool stoppedNL, bool crlfOption, bool nlOption);
  DWORD buildNoBreak(long cur, DWORD n);
  __attribute__((always_inline)) DWORD buildFound(long cur, DWORD n, bool stoppedNL, bool crlfOption, bool nlOption,
                                                  bool spillOnly);

  /* ---- the markup and text wrapper's steps (neutral_line_wrap.cpp) ---- */

  static bool blank(char b) { return b == ' ' || b == '\t'; }
  bool tagAt(long p, char* name, size_t room, bool* closing) const;
  static bool blockName(const char* name);
  static bool keepsSpace(const char* name);
  /* Bit maps of the text for the markup wrapper, a bit per byte: the bytes
   * that end a stretch of text it goes past (line ends, "<", "&", ";"),
   * its blanks, the bytes that end a stretch of a tag (blanks, quotes,
   * ">", line ends), the quotes, and the bytes that end a word of text
   * and references (line ends, blanks, "<"). A line end is in both the
   * first and the third. */
  const uint64_t* textStops = nullptr;
  const uint64_t* blankBits = nullptr;
  const uint64_t* tagStops = nullptr;
  const uint64_t* quoteBits = nullptr;
  const uint64_t* wordEndBits = nullptr;
  void markNeutral(uint64_t* text, uint64_t* blanks, uint64_t* tag, uint64_t* quotes, uint64_t* wordEnds);
  long lastPlaceIn(long from, long to, bool* any) const;
};

}  // namespace outputsink
