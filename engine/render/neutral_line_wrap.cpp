/*
 * The wrapper of markup and text, whose line ends go into the text itself.
 * Without quoted-printable a line end goes into the text itself, and a
 * reader shows it as a blank. So lines are cut only where a blank cannot
 * change what is read: at white space of the text (not inside a pre,
 * textarea or script element), at white space between the attributes of
 * a tag, and before or after a block tag or <br>. Never after a ";" of a
 * character reference or between two inline tags, which both may lie
 * inside a word. A stretch without such a place makes a longer line;
 * only a MIME part's line that would pass the mail limit of 998 bytes is
 * cut inside it, between whole characters. The line a flush leaves open
 * goes on in the next flush.
 */
#include <cstdint>
#include <cstring>

#include "engine/render/line_marks.h"
#include "engine/render/line_wrap_internal.h"
#include "engine/render/output_sink_internal.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/thread_scratch.h"
#include "engine/session/vector_path.h"

namespace outputsink {
namespace {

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
// Inside a word of text and references: no blank, line end or "<".
constexpr plain_bytes kWordBytes(" \t\n\r<");

/* The maps runNeutral makes of its text, a bit per byte. */
struct neutral_maps {
  uint64_t text[65536 / 64];
  uint64_t blank[65536 / 64];
  uint64_t tag[65536 / 64];
  uint64_t quote[65536 / 64];
  uint64_t wordEnd[65536 / 64];
};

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

}  // namespace

/* The element name of the tag at p ("<" at p), lower case, and whether
 * it closes. False when no tag starts there. */
inline bool wrapper::tagAt(long p, char* name, size_t room, bool* closing) const {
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
inline bool wrapper::blockName(const char* name) {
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
inline bool wrapper::keepsSpace(const char* name) {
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

inline void wrapper::markNeutral(uint64_t* text, uint64_t* blanks, uint64_t* tag, uint64_t* quotes,
                                 uint64_t* wordEnds) {
  static const VectorPath path = ProcessVectorPath();
  markNeutralOn(path, t, L, text, blanks, tag, quotes, wordEnds);
  textStops = text;
  blankBits = blanks;
  tagStops = tag;
  quoteBits = quotes;
  wordEndBits = wordEnds;
}

/* The blanks in [from, to) (from > 0) that come after a byte but a blank:
 * the last of them, or -1; *any says whether there is a blank at all. */
inline long wrapper::lastPlaceIn(long from, long to, bool* any) const {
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

namespace {

/* One pass of the markup and text wrapper over a flush's text: the open
 * line, the tag, quote or reference the pass is in, and the steps that move
 * them on, a stretch or a byte at a time. */
struct neutral_pass {
  explicit neutral_pass(wrapper& w)
      : wrap(w),
        t(w.t),
        L(w.L),
        W(w.W),
        nlOption((w.r->flags_a & XMLA_NEWLINES_NL) != 0),
        markup(w.r->markup_mode != XML_MODE_TEXT),
        hard(w.r->mime_part && w.mailLimit ? 998 : 0),
        bound(hard != 0 && hard < W ? hard : W),
        col(w.r->wrap_column) {
    for (tag_seen& k : seen) k.kind = -1;
    for (tag_whole& k : whole) k.length = 0;
  }

  wrapper& wrap;
  const char* const t;
  const long L;
  const long W;
  const bool nlOption;
  const bool markup;
  const long hard;
  // Where a run of plain text has to stop being skipped: before the byte
  // that would take the line past its length or the mail limit.
  const long bound;
  long col;        // bytes already on the open output line
  long start = 0;  // first byte of the open line in this text
  long cut = -1;   // the latest place on the open line a line end may go
  bool inTag = false, blockTag = false, keepTag = false, closingTag = false, declaration = false, comment = false;
  char quote = 0;
  int keeping = 0;      // depth of elements that keep their white space
  long reference = -1;  // the "&" of a character reference not yet ended
  long tagEnd = -1;     // the ">" of the last tag
  char name[16];
  // The wrapper's maps of the text (markup only).
  const uint64_t* textStops = nullptr;
  const uint64_t* tagStops = nullptr;
  const uint64_t* quoteBits = nullptr;
  const uint64_t* wordEnds = nullptr;

  // What the tag at "<" is, as tagAt, blockName and keepsSpace tell,
  // kept by the eight bytes after the "<" when they hold the whole name
  // and the byte after it: the output repeats a few tags over and over.
  struct tag_seen {
    uint64_t key;
    int kind;  // -1: none kept
  } seen[8];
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

  // Quotes and line ends; tag stops but blanks, quotes and ">" are line ends.
  uint64_t quoteOrLineBits(long w) const { return quoteBits[w] | (textStops[w] & tagStops[w]); }

  void endLine() {
    if (nlOption) {
      wrap.newlineEnd();
    } else {
      wrap.append(wrap.lineEnd(), (DWORD)strlen(wrap.lineEnd()), false);
    }
  }
  void lineBreak(long at) {
    wrap.append(t + start, (DWORD)(at - start), nlOption);
    endLine();
    start = at;
    col = 0;
    cut = -1;
  }
  long lineLength(long at) const { return col + (at - start); }
  bool usable(long at) const { return at > start || (at == start && col > 0); }
  // The wrapper's own steps, as the pass names them.
  template <typename Bits>
  static long nextBit(long k, long stop, Bits bits) {
    return wrapper::nextBit(k, stop, bits);
  }
  static bool blank(char b) { return wrapper::blank(b); }
  long lastPlaceIn(long from, long to, bool* any) const { return wrap.lastPlaceIn(from, to, any); }
  /* Whether a blank lies in [from, to). */
  bool blankIn(long from, long to) const {
    if (from >= to) return false;
    const long lastWord = (to - 1) >> 6;
    uint64_t b = wrap.blankBits[from >> 6] & (~uint64_t{0} << (from & 63));
    for (long w = from >> 6;; b = wrap.blankBits[++w]) {
      if (w == lastWord) return (b & (~uint64_t{0} >> (63 - ((to - 1) & 63)))) != 0;
      if (b != 0) return true;
    }
  }

  long passWord(long i, long lim);
  int tagKindAt(long e);
  tag_whole* wholeSlot(long e);
  void takeKind(int kind);
  long withinLine(long i, long lim);
  bool throughTag(long& i);
  long skipEnd() const;
  long skipStretch(long i);
  bool placeBefore(long i, bool tagBlock) const;
  void breakIfLong(long i);
  void stepByte(long i, bool tagHere, bool tagClosing, bool tagBlock);
  void walk();
  void finish(int final);
};

/* Goes past the bytes from i (before lim) up to the first blank, "<" or
 * line end: plain bytes and the "&" and ";" of references, none of them a
 * place to cut (text beyond Latin is mostly such words). Taken one by
 * one, the references in it only leave the last one open or ended: open
 * at the last "&" when no ";" follows it, else ended. Returns where the
 * word ends, i when it is empty. */
inline long neutral_pass::passWord(long i, long lim) {
  const long x = nextBit(i, lim, [this](long w) { return wordEnds[w]; });
  if (x > i) {
    const long last = wrapper::lastBit(textStops, i, x);
    if (last >= 0) reference = t[last] == '&' ? last : -1;
  }
  return x;
}

int neutral_pass::tagKindAt(long e) {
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
  if (wrap.tagAt(e, name, sizeof name, &closing)) {
    kind = kTagHere | (closing ? kTagClosing : 0);
    if (name[0] == '!') {
      kind |= kTagDeclaration;
    } else {
      if (wrapper::blockName(name)) kind |= kTagBlock;
      if (wrapper::keepsSpace(name)) kind |= kTagKeeps;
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
}

neutral_pass::tag_whole* neutral_pass::wholeSlot(long e) {
  if (e + 9 > L) return nullptr;
  uint64_t key = 0;
  memcpy(&key, t + e + 1, 8);
  return &whole[((key + 0x5bd1e995u) * 0x9E3779B97F4A7C15ull) >> 61];
}

/* A tag of the kind given begins: what the bytes after its name are read
 * as. */
void neutral_pass::takeKind(int kind) {
  quote = 0;
  closingTag = (kind & kTagClosing) != 0;
  blockTag = (kind & kTagBlock) != 0;
  keepTag = (kind & kTagKeeps) != 0;
  declaration = false;
  comment = false;
  reference = -1;
}

/* Text and tags before lim (where the line would pass its length or
 * the mail limit) only move the place to cut on and the state: taken
 * from byte i at once, up to lim or a byte that needs the steps below
 * (a line end, a declaration, an element that keeps its white space).
 * Returns the byte to go on at. t[i - 1] is no line end. */
long neutral_pass::withinLine(long i, long lim) {
  const auto quoteOrLine = [this](long w) { return quoteOrLineBits(w); };
  const auto tagStop = [this](long w) { return tagStops[w]; };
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
    {
      // A word of text and references goes by at once.
      const long x = passWord(i, lim);
      if (x > i) {
        if (i == tagEnd + 1 && blockTag) {
          cut = i;
          openedPlace = i;
        }
        opened = -1;
        if (x >= lim) return lim;
        i = x;
      }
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
      // A whole reference before lim ("&#1086;", "&amp;") is passed at
      // once, as the step to its ";" would: none of its bytes is a place
      // to cut or stops the text. Text beyond Latin is mostly these.
      const long j = nextBit(e + 1, lim, [this](long w) { return textStops[w]; });
      if (j < lim && t[j] == ';' && !blankIn(e + 1, j)) {
        reference = -1;
        i = j + 1;
        continue;
      }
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
}

/* The rest of a tag from byte i, up to its ">", when the line can hold all
 * of it and the byte after it: no line end goes inside then, and its
 * blanks (outside quotes) only move the place to cut on. Taken byte by
 * byte otherwise, or when a line end lies in it. Returns whether the tag
 * was closed, with i at its ">". */
bool neutral_pass::throughTag(long& i) {
  const auto quoteOrLine = [this](long w) { return quoteOrLineBits(w); };
  const auto tagStop = [this](long w) { return tagStops[w]; };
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
  if (!closed) return false;
  if (lastCut >= 0) cut = lastCut;
  quote = 0;
  inTag = false;
  tagEnd = j;
  if (keepTag) keeping = closingTag ? (keeping > 0 ? keeping - 1 : 0) : keeping + 1;
  i = j;
  return true;
}

/* Where skipStretch stops: with no place to cut on the line yet, only the
 * mail limit stops the skip, and a run without blanks (CJK text) goes past
 * the line length. */
long neutral_pass::skipEnd() const {
  const long room = cut >= 0 ? bound : hard;
  return room != 0 && start + room - col < L ? start + room - col : L;
}

/* Bytes of text that are no blank, line end, tag, reference or its end
 * change nothing but the line's length: goes past them from byte i at
 * once. So do the bytes of a tag but its blanks, quotes and end, the bytes
 * inside its quotes but the closing quote, and those of a declaration but
 * its ">": no line end may go before any of them. Returns the byte to go
 * on at. */
long neutral_pass::skipStretch(long i) {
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
        {
          // A word of text and references goes by at once: none of its
          // bytes is a place to cut, and the line stays within end. (At a
          // tag or a blank there is none: no map is read for it.)
          if (kWordBytes.plain[(BYTE)t[i]]) {
            const long x = passWord(i, end);
            if (x > i) {
              i = x;
              continue;
            }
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
    i = nextBit(i, end, [this](long w) { return tagStops[w]; });
  }
  return i;
}

/* May a line end go before byte i? tagBlock: a block tag starts at i. */
bool neutral_pass::placeBefore(long i, bool tagBlock) const {
  if (i <= 0 || i >= L) return false;
  const char prev = t[i - 1], b = t[i];
  if (prev == '\n' || b == '\n' || b == '\r') return false;
  if (inTag) return !declaration && quote == 0 && blank(b) && !blank(prev);
  if (!markup) return blank(b) && !blank(prev);
  // Before white space, which then starts the next line.
  bool neutral = false;
  if (keeping == 0 && blank(b) && !blank(prev)) neutral = true;
  if (keeping == 0 && b == '<' && tagBlock) neutral = true;
  if (keeping == 0 && tagEnd == i - 1 && blockTag) neutral = true;
  return neutral;
}

/* Ends the open line before byte i when byte i would take it past its
 * length (at the last place to cut) or past the mail limit. */
void neutral_pass::breakIfLong(long i) {
  if (lineLength(i + 1) > W && cut >= 0 && usable(cut)) {
    lineBreak(cut);
  } else if (hard != 0 && lineLength(i + 1) > hard) {
    // The mail limit: a line without a place to cut is cut between
    // two whole characters.
    long at = reference >= start ? reference : i;
    while (at > start && ((BYTE)t[at] & 0xC0) == 0x80) --at;
    if (usable(at)) lineBreak(at);
  }
}

/* What byte i does to the line and the state: a line end of the text ends
 * the line; in markup, the tag, quote, declaration or reference it begins
 * or ends. tagHere, tagClosing and tagBlock: what the tag at i is. */
void neutral_pass::stepByte(long i, bool tagHere, bool tagClosing, bool tagBlock) {
  const char b = t[i];
  if (b == '\n') {
    wrap.append(t + start, (DWORD)(i + 1 - start), nlOption);
    start = i + 1;
    col = 0;
    cut = -1;
    reference = -1;
    return;
  }
  if (!markup) return;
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
      keepTag = wrapper::keepsSpace(name);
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

/* The pass through the whole text: a stretch at a time where nothing in
 * it can put a line end, else byte by byte. */
void neutral_pass::walk() {
  for (long i = 0; i <= L && !wrap.overflow; ++i) {
    if (markup && keeping == 0 && !(inTag && declaration) && i > 0 && i < L && t[i - 1] != '\n') {
      const long lim = start + bound - col < L ? start + bound - col : L;
      if (i < lim) i = withinLine(i, lim);
    }
    if (markup && inTag && !declaration && i > 0 && i < L && t[i - 1] != '\n' && throughTag(i)) continue;
    if (markup) i = skipStretch(i);
    // The tag that starts at byte i, looked up once for both the place
    // before it and the tag itself.
    bool tagHere = false, tagClosing = false, tagBlock = false;
    if (markup && !inTag && i < L && t[i] == '<') {
      tagHere = wrap.tagAt(i, name, sizeof name, &tagClosing);
      tagBlock = tagHere && wrapper::blockName(name);
    }
    if (placeBefore(i, tagBlock)) {
      // Past the line length only when no earlier place was found.
      if (lineLength(i) > W && usable(i)) lineBreak(i);
      else cut = i;
    }
    if (i == L) break;
    breakIfLong(i);
    stepByte(i, tagHere, tagClosing, tagBlock);
  }
}

/* After the pass: the open line goes out, ended when the output ends, and
 * its length is kept for the next flush when the sink consumes this one. */
void neutral_pass::finish(int final) {
  if (start < L) wrap.append(t + start, (DWORD)(L - start), nlOption);
  const long open = lineLength(L);
  if (final && open > 0) {
    // The end of the output ends its last line.
    endLine();
    wrap.r->wrap_column = 0;
  } else {
    wrap.r->wrap_column = consumes(wrap.r, final) ? (WORD)(open > 0xFFFF ? 0xFFFF : open) : 0;
  }
}

}  // namespace

void wrapper::runNeutral(int final) {
  neutral_pass pass(*this);
  // 40 KB of maps: the thread's own, off its stack.
  ThreadScratch<neutral_maps> maps;
  if (pass.markup) {
    markNeutral(maps->text, maps->blank, maps->tag, maps->quote, maps->wordEnd);
    pass.textStops = textStops;
    pass.tagStops = tagStops;
    pass.quoteBits = quoteBits;
    pass.wordEnds = wordEndBits;
  }
  pass.walk();
  if (overflow) return;
  pass.finish(final);
}

}  // namespace outputsink
