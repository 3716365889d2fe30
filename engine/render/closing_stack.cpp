/*
 * The closing-tag stack: every renderer that opens an element pushes its
 * closing tag, and the record that ends a construct pops down to the tag it
 * knows, so it need not know what else is open. Two guards keep a pop from
 * closing across table structure: one writes cell, row and block closes
 * only inside a table, the other writes no list or block close across an
 * open table cell.
 *
 * A popped entry is kept in the run's record for its next push; the first
 * pushes of a run take entries from a small per-thread reserve, made with
 * new when it is empty. FreeXMLStacks hands what a run leaves, on its
 * stacks and kept, back to the reserve, so no entry outlives its run.
 *
 * Entries popped off the main stack one after the other lie at the head of
 * the kept ones in the order they go back: the first lay on the top that is
 * there now, the next on the first, and so on. While nothing else changed
 * the stack, such an entry pushed again with its own tag is what a push
 * would make of it, and goes back as it was: a run's span and a
 * paragraph's block are closed and opened again that way per run.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "engine/render/closing_stack.h"
#include "engine/render/markup_numbers.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/thread_spares.h"

namespace {

xmlstack_info** head(xmlproperties_info* r, WORD selector) { return selector == 0 ? &r->stack1 : &r->stack2; }

/* Entries the runs of a thread handed back, for its next runs: a text run
 * pushes and pops several, and the allocator cost more than the rest of a
 * push. */
thread_local ThreadSpares<xmlstack_info, 64> reserve;

/* The thread's reserve is reached through a call in a shared library:
 * asked only when the run keeps no popped entry. */
__attribute__((noinline)) xmlstack_info* newEntryFromReserve() {
  if (xmlstack_info* e = reserve.take(); e != nullptr) return e;
  return new (std::nothrow) xmlstack_info;
}

inline xmlstack_info* newEntry(xmlproperties_info* r) {
  if (xmlstack_info* e = r->stack_spares; e != nullptr) {
    r->stack_spares = e->next;
    return e;
  }
  return newEntryFromReserve();
}

/* A popped entry, kept for the run's next push. One popped off the main
 * stack may go back as it was; one off the second ends that. */
inline void keepEntry(xmlproperties_info* r, WORD selector, xmlstack_info* e) {
  e->next = r->stack_spares;
  r->stack_spares = e;
  r->stack_restorable = selector == 0 ? r->stack_restorable + 1 : 0;
}

void dropEntry(xmlstack_info* e) { reserve.give(e); }

/* The tags whose place in the stack each entry records (lower case). */
constexpr const char* kKinds[XML_STACK_KINDS] = {
    "</td>",  "</th>", "</tr>", "</table>", "</thead>", "</ul>", "</ol>", "</li>",    "</div>", "</p>",
    "</span>", "</a>",
    "</font>", "</strong>", "</b>", "</em>", "</i>",     "</u>",  "</s>",  "</strike>", "</sup>", "</sub>"};

/* The kinds' texts padded with NULs, and their lengths: a push of a kind
 * copies a fixed count of bytes rather than the caller's text byte by byte. */
constexpr size_t kKindTextRoom = 16;
static_assert(kKindTextRoom <= XML_STACK_TAG_SIZE, "a kind's padded text fits an entry");
struct kind_texts {
  char text[XML_STACK_KINDS][kKindTextRoom] = {};
  BYTE length[XML_STACK_KINDS] = {};
  constexpr kind_texts() {
    for (int k = 0; k < XML_STACK_KINDS; ++k) {
      size_t n = 0;
      while (kKinds[k][n] != '\0') text[k][n] = kKinds[k][n], ++n;
      length[k] = (BYTE)n;
    }
  }
};
constexpr kind_texts kKindTexts;

/* The kinds by the letter after their "</", and by their length: a bit
 * for each. */
constexpr size_t kKindLengthMax = 9;
struct kinds_by_letter {
  uint32_t kinds[256] = {};
  uint32_t byLength[kKindLengthMax + 2] = {};
  constexpr kinds_by_letter() {
    for (int k = 0; k < XML_STACK_KINDS; ++k) {
      kinds[(unsigned char)kKinds[k][2]] |= uint32_t{1} << k;
      size_t n = 0;
      while (kKinds[k][n] != '\0') ++n;
      byLength[n] |= uint32_t{1} << k;
    }
  }
};
constexpr kinds_by_letter kByLetter;

/* The kinds a tag may be by its length: none when it is longer than any. */
uint32_t kindsOfLength(const char* tag) {
  size_t n = 3;
  while (n <= kKindLengthMax && tag[n] != '\0') ++n;
  return kByLetter.byLength[n];
}

/* Whether the rest of a kind (lower case) and of a tag are the same text;
 * in any case, as strcasecmp compares. */
bool sameRest(const char* kind, const char* tag) {
  while (*kind != '\0' && *kind == *tag) ++kind, ++tag;
  return *kind == *tag;
}
/* tolower, asked only of the bytes it may change: ASCII but the capitals
 * is its own lower case in every locale. */
inline int lowerByte(unsigned char c) { return c < 0x80 && !(c >= 'A' && c <= 'Z') ? c : tolower(c); }
bool sameRestAnyCase(const char* kind, const char* tag) {
  // The tags are mostly written in lower case already.
  while (*kind != '\0' && (*kind == *tag || *kind == lowerByte((unsigned char)*tag))) ++kind, ++tag;
  return *kind == *tag || *kind == lowerByte((unsigned char)*tag);
}

/* The kinds by the address of their text in kKinds: the renderers mostly
 * ask about literals the linker keeps once, at those same addresses. A
 * tag at another address is looked at byte by byte. The multiplier that
 * picks a slot is chosen when the library loads so that every kind has a
 * slot of its own, and a look is one compare; should none be found, kinds
 * that share a slot take the next free one. Either way every kind is found
 * by its address. */
struct kinds_by_address {
  static constexpr size_t kSlots = 256;
  static constexpr int kShift = 56;
  const char* at[kSlots] = {};
  signed char kind[kSlots] = {};
  uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  bool ownSlots = false;
  size_t slot(const char* p) const { return (size_t)(((uintptr_t)p * multiplier) >> kShift); }
  kinds_by_address() {
    static_assert(XML_STACK_KINDS < kSlots / 2, "free slots end every search soon");
    static_assert(kSlots == size_t{1} << (64 - kShift), "the shift leaves a slot number");
    // Odd multipliers from a fixed sequence (splitmix64).
    uint64_t state = multiplier;
    for (int attempt = 0; attempt < 1000 && !ownSlots; ++attempt) {
      uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      multiplier = (z ^ (z >> 31)) | 1;
      bool taken[kSlots] = {};
      ownSlots = true;
      for (int k = 0; k < XML_STACK_KINDS && ownSlots; ++k) {
        const size_t i = slot(kKinds[k]);
        ownSlots = !taken[i];
        taken[i] = true;
      }
    }
    for (int k = 0; k < XML_STACK_KINDS; ++k) {
      size_t i = slot(kKinds[k]);
      while (at[i] != nullptr && at[i] != kKinds[k]) i = (i + 1) % kSlots;
      if (at[i] == nullptr) {
        at[i] = kKinds[k];
        kind[i] = (signed char)k;
      }
    }
  }
  /* The kind whose text is at p, or -1. */
  int find(const char* p) const {
    size_t i = slot(p);
    if (at[i] == p) return kind[i];
    if (ownSlots) return -1;
    for (; at[i] != nullptr; i = (i + 1) % kSlots)
      if (at[i] == p) return kind[i];
    return -1;
  }
};
const kinds_by_address kByAddress;

/* Every kind is a closing tag: "</" and a letter, which picks the few
 * kinds worth comparing whole. */
__attribute__((noinline)) int kindOfText(const char* tag) {
  if (tag[0] != '<' || tag[1] != '/' || tag[2] == '\0') return -1;
  for (uint32_t bits = kByLetter.kinds[(unsigned char)tag[2]] & kindsOfLength(tag); bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    if (sameRest(kKinds[k] + 3, tag + 3)) return k;
  }
  return -1;
}

/* The kind of a tag as written, or -1. Asked several times for every text
 * run, mostly of a literal found by its address. */
inline int kindOf(const char* tag) {
  if (const int k = kByAddress.find(tag); k >= 0) return k;
  return kindOfText(tag);
}

int kindOfAnyCase(const char* tag) {
  if (tag[0] != '<' || tag[1] != '/' || tag[2] == '\0') return -1;
  const unsigned char letter = (unsigned char)lowerByte((unsigned char)tag[2]);
  for (uint32_t bits = kByLetter.kinds[letter] & kindsOfLength(tag); bits != 0; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    if (sameRestAnyCase(kKinds[k] + 3, tag + 3)) return k;
  }
  return -1;
}

enum { kTd = 0, kTh, kTr, kTable, kThead, kUl, kOl, kLi, kDiv, kP, kSpan, kA, kFont };
static_assert(kKinds[kTd][3] == 'd' && kKinds[kTh][3] == 'h' && kKinds[kTr][3] == 'r' && kKinds[kUl][2] == 'u' &&
                  kKinds[kOl][2] == 'o' && kKinds[kLi][2] == 'l' && kKinds[kDiv][2] == 'd' && kKinds[kP][2] == 'p',
              "the kinds named are those of the list");
static_assert(kKinds[kSpan][2] == 's' && kKinds[kA][2] == 'a', "spans and links are kinds too");
static_assert(kUl == closingstack::kUlKind && kOl == closingstack::kOlKind && kLi == closingstack::kLiKind &&
                  kDiv == closingstack::kDivKind && kP == closingstack::kPKind,
              "the blocks' places are the ones a paragraph's start asks about");
static_assert(kSpan == closingstack::kSpanKind, "the span's place is the one the font markup asks about");
static_assert(kA == closingstack::kAnchorKind, "the anchor's place is the one the hotspots ask about");
static_assert(kKinds[kFont][2] == 'f' && XML_STACK_KINDS - kFont == 10, "the run's tags end the list");
static_assert(XML_STACK_KINDS <= 32, "a bit for each kind");
/* The run's tags where the font markup asks about them. */
constexpr bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
static_assert(kFont == (int)closingstack::kFontKind && sameText(kKinds[closingstack::kStrongKind], "</strong>") &&
                  sameText(kKinds[closingstack::kBKind], "</b>") && sameText(kKinds[closingstack::kEmKind], "</em>") &&
                  sameText(kKinds[closingstack::kIKind], "</i>") && sameText(kKinds[closingstack::kUKind], "</u>") &&
                  sameText(kKinds[closingstack::kSKind], "</s>") &&
                  sameText(kKinds[closingstack::kStrikeKind], "</strike>") &&
                  sameText(kKinds[closingstack::kSupKind], "</sup>") &&
                  sameText(kKinds[closingstack::kSubKind], "</sub>") && closingstack::kSubKind == XML_STACK_KINDS - 1,
              "the run's tags are where the font markup asks about them");
using closingstack::kRunKinds;

/* Tag texts compare as stored: at most 19 characters. */
bool same(const xmlstack_info* e, const char* tag) {
  // Inline: the stack is searched for every text run, and most tags differ
  // within their first three characters.
  const char* a = e->tag;
  while (*a != '\0' && *a == *tag) {
    ++a;
    ++tag;
  }
  return *a == *tag;
}

/* onStack for a tag not found by its address: apart, so that the look by
 * address saves no registers. */
__attribute__((noinline)) bool onStackByText(const xmlstack_info* e, const char* tag) {
  if (const int k = kindOfText(tag); k >= 0) return e->exactAt[k] != 0;
  for (; e != nullptr; e = e->next)
    if (same(e, tag)) return true;
  return false;
}

bool onStack(const xmlstack_info* e, const char* tag) {
  if (e == nullptr) return false;
  if (const int k = kByAddress.find(tag); k >= 0) return e->exactAt[k] != 0;
  return onStackByText(e, tag);
}

bool isOneOf(const char* tag, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (strcasecmp(tag, t) == 0) return true;
  return false;
}

/* Per kind the height of the topmost entry holding it in any case (0:
 * none): the top's exact heights unless an entry holds a kind in another
 * case; then they are made in made by a walk of the entries. */
const DWORD* anyCaseHeights(const xmlstack_info* top, DWORD (&made)[XML_STACK_KINDS]) {
  if (top->otherCase == 0) return top->exactAt;
  std::fill(std::begin(made), std::end(made), 0);
  for (const xmlstack_info* e = top; e != nullptr; e = e->next)
    if (const int k = kindOfAnyCase(e->tag); k >= 0 && made[k] == 0) made[k] = e->height;
  return made;
}

/* The two guards, given the kind of the tag in any case (kind) and the
 * heights of the kinds in any case (anyCaseAt). */
bool tableContextRefuses(const DWORD* anyCaseAt, int kind) {
  const auto open = [anyCaseAt](int k) { return anyCaseAt[k] != 0; };
  if (kind == kTd || kind == kTh) return !open(kTr) && !open(kTable);
  if (kind == kTr) return !open(kTable);
  if (kind == kLi || kind == kDiv || kind == kP) return !open(kTd) && !open(kTh) && !open(kTr) && !open(kTable);
  return false;
}

bool cellBoundaryRefuses(const DWORD* anyCaseAt, int kind) {
  if (kind != kLi && kind != kUl && kind != kOl && kind != kDiv && kind != kP) return false;
  // The nearer of the tag and an open table structure decides.
  const DWORD at = anyCaseAt[kind];
  DWORD structure = 0;
  for (int k : {kTd, kTh, kTr, kTable}) structure = std::max(structure, anyCaseAt[k]);
  return structure > at;
}

/* Appends an entry's text to a caller's buffer of room bytes; false when
 * it does not fit. */
bool appendTo(char* buffer, DWORD room, const xmlstack_info* e) {
  const size_t used = strnlen(buffer, room);
  const size_t n = e->length;
  if (used + n + 1 > room) return false;
  memcpy(buffer + used, e->tag, n + 1);
  return true;
}

/* Writes an entry's text at the write position, with the line end that
 * AddNewlines= asks after block closes. */
__attribute__((always_inline)) inline bool writeOut(xmlproperties_info* r, const xmlstack_info* e) {
  const char* text = e->tag;
  const bool lineEnd = (r->flags_a & (XMLA_NEWLINES_NL | XMLA_NEWLINES_CRLF)) &&
                       isOneOf(text, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
  const size_t n = e->length;
  if (!lineEnd) {
    // Mostly the write position is the text's end with room to spare: the
    // text goes in as AppendXMLText puts it there, without the call.
    char* p = r->write_position;
    if (p != nullptr && r->buffer != nullptr && p >= r->buffer && p < r->buffer + r->capacity && *p == '\0' &&
        (size_t)(r->buffer + r->capacity - p) > n) {
      markupnumbers::copyPiece(p, text, n);
      p[n] = '\0';
      r->write_position = p + n;
      return true;
    }
    return AppendXMLText(r, text, (DWORD)n) == NOERROR;
  }
  if (EnsureXMLRoom(r, (DWORD)(n + 2)) != NOERROR) return false;
  memcpy(r->write_position, text, n);
  r->write_position += n;
  // AddNewlines=Yes (or NL) ends its lines with a line feed, CRLF with both,
  // as the line wrapper does.
  if (r->flags_a & XMLA_NEWLINES_CRLF) *r->write_position++ = '\r';
  *r->write_position++ = '\n';
  *r->write_position = '\0';
  return true;
}

/* A pop, made in each of its two callers: most pops write at the write
 * position and have no buffer to ask about. */
__attribute__((always_inline)) inline int popEntries(xmlproperties_info* r, WORD selector, const char* tag, int write,
                                                     int onlyIfPresent, char* buffer, DWORD bufferRoom, int stopBefore,
                                                     int tableContext, int cellBoundary) {
  if (r == nullptr) return 0;
  xmlstack_info** h = head(r, selector);
  if (*h == nullptr) return 0;
  if ((onlyIfPresent || stopBefore) && tag == nullptr) return 0;
  // The tag's kind, when it is one as written: then an entry holds it
  // exactly when the entry's own height is where the kind was last pushed.
  const int exact = tag != nullptr ? kindOf(tag) : -1;
  const auto holds = [tag, exact](const xmlstack_info* e) {
    return exact >= 0 ? closingstack::holdsKind(e, exact) : same(e, tag);
  };
  if (onlyIfPresent && !(exact >= 0 ? (*h)->exactAt[exact] != 0 : onStack(*h, tag))) return 0;
  if ((tableContext || cellBoundary) && tag != nullptr) {
    // A tag that is a kind as written is that kind in any case too.
    const int kind = exact >= 0 ? exact : kindOfAnyCase(tag);
    DWORD made[XML_STACK_KINDS];
    const DWORD* anyCaseAt = anyCaseHeights(*h, made);
    if (tableContext && tableContextRefuses(anyCaseAt, kind)) return 0;
    if (cellBoundary && cellBoundaryRefuses(anyCaseAt, kind)) return 0;
  }
  int popped = 0;
  while (*h != nullptr) {
    xmlstack_info* top = *h;
    if (stopBefore && holds(top)) break;
    if (write) {
      // A text that cannot be written stays on the stack: a later pop (at
      // the latest the run's end) writes it or drops it, and nothing is
      // closed out of order.
      const bool ok = buffer != nullptr ? appendTo(buffer, bufferRoom, top) : writeOut(r, top);
      if (!ok) break;
    }
    *h = top->next;
    const bool match = tag != nullptr && holds(top);
    keepEntry(r, selector, top);
    popped = 1;
    if (tag == nullptr || match) break;
  }
  return popped;
}

}  // namespace

namespace {

/* Puts a filled entry on top: its height and the kinds' heights from the
 * entry below, then its own kind (exact) or its count of kinds held in
 * another case. */
__attribute__((always_inline)) inline void putOnTop(xmlproperties_info* r, WORD selector, xmlstack_info* e,
                                                    int exact) {
  xmlstack_info** h = head(r, selector);
  e->next = *h;
  if (const xmlstack_info* below = e->next; below != nullptr) {
    e->height = below->height + 1;
    memcpy(e->exactAt, below->exactAt, sizeof e->exactAt);
    e->exactKinds = below->exactKinds;
    e->otherCase = below->otherCase;
  } else {
    e->height = 1;
    memset(e->exactAt, 0, sizeof e->exactAt);
    e->exactKinds = 0;
    e->otherCase = 0;
  }
  if (exact >= 0) {
    e->exactAt[exact] = e->height;
    e->exactKinds |= uint32_t{1} << exact;
  } else if (kindOfAnyCase(e->tag) >= 0) {
    ++e->otherCase;
  }
  *h = e;
}

/* A push the common case does not answer: a tag not known by its
 * address, or no entry kept by the run. */
__attribute__((noinline)) xmlstack_info* pushApart(xmlproperties_info* r, WORD selector, const char* tag, WORD id) {
  // Every field is set below: the entry is not cleared first.
  r->stack_restorable = 0;
  xmlstack_info* e = newEntry(r);
  if (e == nullptr) return nullptr;
  // A tag that is a kind as written is that kind in any case too. Its
  // text is the kind's own, which is copied whole.
  const int exact = kindOf(tag);
  size_t n = 0;
  if (exact >= 0) {
    memcpy(e->tag, kKindTexts.text[exact], kKindTextRoom);
    n = kKindTexts.length[exact];
  } else {
    // Byte by byte: most tags are a few characters.
    while (n < XML_STACK_TAG_SIZE - 1 && tag[n] != '\0') {
      e->tag[n] = tag[n];
      ++n;
    }
    e->tag[n] = '\0';
  }
  e->length = (BYTE)n;
  e->id = id;
  putOnTop(r, selector, e, exact);
  return e;
}

/* Most pushes are of a literal known by its address, with an entry the
 * run kept from a pop: made without a call, so without saving registers.
 * exact is the tag's kind as its address tells (-1: none). */
__attribute__((always_inline)) inline xmlstack_info* pushKnown(xmlproperties_info* r, WORD selector, const char* tag,
                                                               int exact, WORD id) {
  xmlstack_info* e = r->stack_spares;
  if (e == nullptr || exact < 0) return pushApart(r, selector, tag, id);
  r->stack_spares = e->next;
  if (selector == 0 && r->stack_restorable != 0 && closingstack::holdsKind(e, exact)) {
    // Popped last, off the top that is there now, holding this tag: its
    // text, height and kinds' heights are what they would be made again.
    --r->stack_restorable;
    e->id = id;
    e->next = r->stack1;
    r->stack1 = e;
    return e;
  }
  r->stack_restorable = 0;
  memcpy(e->tag, kKindTexts.text[exact], kKindTextRoom);
  e->length = kKindTexts.length[exact];
  e->id = id;
  putOnTop(r, selector, e, exact);
  return e;
}

__attribute__((always_inline)) inline xmlstack_info* push(xmlproperties_info* r, WORD selector, const char* tag,
                                                          WORD id) {
  if (r == nullptr || tag == nullptr) return nullptr;
  return pushKnown(r, selector, tag, kByAddress.find(tag), id);
}

}  // namespace

xmlstack_info* closingstack::pushKind(xmlproperties_info* record, int kind) {
  if (record == nullptr || kind < 0 || kind >= XML_STACK_KINDS) return nullptr;
  return pushKnown(record, 0, kKinds[kind], kind, 0);
}

xmlstack_info* PushXMLStackWithID(xmlproperties_info* r, WORD selector, const char* tag, WORD id) {
  return push(r, selector, tag, id);
}

xmlstack_info* PushXMLStack(xmlproperties_info* r, WORD selector, const char* tag) { return push(r, selector, tag, 0); }

namespace {

/* Closes the run's font markup of the kinds open (bits of kRunKinds). */
__attribute__((noinline)) void popRunTags(xmlproperties_info* r, WORD selector, xmlstack_info** h, uint32_t open) {
  // Each pop writes every entry down to and with the topmost of its kind,
  // and stops at one that cannot be written; it may take later kinds too.
  for (int k = kFont; k < XML_STACK_KINDS && (open >> k) != 0; ++k) {
    if (!((open >> k) & 1) || *h == nullptr || (*h)->exactAt[k] == 0) continue;
    while (*h != nullptr) {
      xmlstack_info* top = *h;
      if (!writeOut(r, top)) break;
      *h = top->next;
      const bool match = closingstack::holdsKind(top, k);
      keepEntry(r, selector, top);
      if (match) break;
    }
  }
}

}  // namespace

void PopXMLRunTags(xmlproperties_info* r, WORD selector) {
  if (r == nullptr) return;
  xmlstack_info** h = head(r, selector);
  if (*h == nullptr) return;
  // The kinds open, asked of the top entry: most runs open none, and are
  // answered without saving registers.
  if (const uint32_t open = (*h)->exactKinds & kRunKinds; open != 0) popRunTags(r, selector, h, open);
}

int PopXMLStackToBuffer(xmlproperties_info* r, WORD selector, const char* tag, int write, int onlyIfPresent,
                        char* buffer, DWORD bufferRoom, int stopBefore, int tableContext, int cellBoundary) {
  return popEntries(r, selector, tag, write, onlyIfPresent, buffer, bufferRoom, stopBefore, tableContext,
                    cellBoundary);
}

namespace {

/* A pop at the write position that the common case does not answer. */
__attribute__((noinline)) int popEntriesApart(xmlproperties_info* r, WORD selector, const char* tag, int write,
                                              int onlyIfPresent, int stopBefore, int tableContext, int cellBoundary) {
  return popEntries(r, selector, tag, write, onlyIfPresent, nullptr, 0, stopBefore, tableContext, cellBoundary);
}

/* Writes a popped entry's text at the write position when it goes in
 * there as it is, with no line end and no flush; false, having written
 * nothing, when it does not. A kind's text (at most 16 bytes) is copied
 * without a call to memcpy (copyPiece's short lengths), so that the pop
 * that writes it saves no registers; a longer text is left to the general
 * pop. */
inline bool writeInPlace(xmlproperties_info* r, const xmlstack_info* e) {
  if (r->flags_a & (XMLA_NEWLINES_NL | XMLA_NEWLINES_CRLF)) return false;
  const size_t n = e->length;
  char* p = r->write_position;
  if (n > kKindTextRoom || p == nullptr || r->buffer == nullptr || p < r->buffer || p >= r->buffer + r->capacity ||
      *p != '\0' || (size_t)(r->buffer + r->capacity - p) <= n)
    return false;
  markupnumbers::copyPiece(p, e->tag, n);
  p[n] = '\0';
  r->write_position = p + n;
  return true;
}

/* A pop of the tag of kind k (the kind's own text) with no stop and no
 * table guard; r is not NULL. */
__attribute__((always_inline)) inline int popKnownKind(xmlproperties_info* r, WORD selector, const char* tag, int k,
                                                       int write, int onlyIfPresent, int cellBoundary) {
  xmlstack_info** h = head(r, selector);
  xmlstack_info* top = *h;
  if (top == nullptr) return 0;
  if (top->exactAt[k] == 0 && onlyIfPresent) return 0;
  if (closingstack::holdsKind(top, k) && (!write || writeInPlace(r, top))) {
    *h = top->next;
    keepEntry(r, selector, top);
    return 1;
  }
  return popEntriesApart(r, selector, tag, write, onlyIfPresent, 0, 0, cellBoundary);
}

}  // namespace

// Most pops name a tag known by its address, with no stop and no table
// guard: the tag is not open, or it is the top entry. Those are answered
// here without saving registers. The cell guard refuses no tag at the top,
// since no table structure lies above it.
int PopXMLStack(xmlproperties_info* r, WORD selector, const char* tag, int write, int onlyIfPresent, int stopBefore,
                int tableContext, int cellBoundary) {
  if (r != nullptr && tag != nullptr && !stopBefore && !tableContext) {
    if (*head(r, selector) == nullptr) return 0;
    if (const int k = kByAddress.find(tag); k >= 0)
      return popKnownKind(r, selector, tag, k, write, onlyIfPresent, cellBoundary);
  }
  return popEntriesApart(r, selector, tag, write, onlyIfPresent, stopBefore, tableContext, cellBoundary);
}

int closingstack::popKind(xmlproperties_info* record, int kind, int cellBoundary) {
  if (record == nullptr || kind < 0 || kind >= XML_STACK_KINDS) return 0;
  return popKnownKind(record, 0, kKinds[kind], kind, 1, 1, cellBoundary);
}

namespace {

/* The span's pop at a run's end: its kind is known, so there is no look
 * by address and no argument to ask. Inline: asked at every run's end. */
__attribute__((always_inline)) inline int popRunSpan(xmlproperties_info* r, WORD selector, xmlstack_info** h) {
  xmlstack_info* top = *h;
  if (top == nullptr) return 0;
  if (top->exactAt[kSpan] == 0) return 0;
  if (closingstack::holdsKind(top, kSpan) && writeInPlace(r, top)) {
    *h = top->next;
    keepEntry(r, selector, top);
    return 1;
  }
  return popEntriesApart(r, selector, kKinds[kSpan], 1, 1, 0, 0, 0);
}

/* A run's end with run tags open: apart, so that the common end saves no
 * registers. */
__attribute__((noinline)) int runEndWithTags(xmlproperties_info* r, WORD selector, xmlstack_info** h,
                                             uint32_t open) {
  popRunTags(r, selector, h, open);
  return popRunSpan(r, selector, h);
}

}  // namespace

int PopXMLRunEnd(xmlproperties_info* r, WORD selector, int runTags) {
  if (r == nullptr) return 0;
  xmlstack_info** h = head(r, selector);
  if (*h == nullptr) return 0;
  if (runTags) {
    if (const uint32_t open = (*h)->exactKinds & kRunKinds; open != 0) return runEndWithTags(r, selector, h, open);
  }
  return popRunSpan(r, selector, h);
}

xmlstack_info* PopXMLStackToPointToBuffer(xmlproperties_info* r, WORD selector, xmlstack_info* entry, char* buffer,
                                          DWORD room) {
  if (r == nullptr) return nullptr;
  xmlstack_info** h = head(r, selector);
  while (*h != nullptr && *h != entry) {
    xmlstack_info* top = *h;
    if (buffer != nullptr && !appendTo(buffer, room, top)) return nullptr;
    *h = top->next;
    keepEntry(r, selector, top);
  }
  return *h;
}

int TagOnXMLStack(xmlproperties_info* r, WORD selector, const char* tag, int topOnly) {
  if (r == nullptr || tag == nullptr) return 0;
  xmlstack_info* top = *head(r, selector);
  if (topOnly) {
    if (top == nullptr) return 0;
    // A kind known by its address is the top entry's text exactly when
    // the top is where the kind was last pushed: no text is compared.
    if (const int k = kByAddress.find(tag); k >= 0) return closingstack::holdsKind(top, k) ? 1 : 0;
    return same(top, tag) ? 1 : 0;
  }
  return onStack(top, tag) ? 1 : 0;
}

int RunTagOnXMLStack(xmlproperties_info* r, WORD selector) {
  if (r == nullptr) return 0;
  const xmlstack_info* top = *head(r, selector);
  return top != nullptr && (top->exactKinds & kRunKinds) != 0 ? 1 : 0;
}

int BlockTagOnXMLStack(xmlproperties_info* r, WORD selector) {
  return r != nullptr && closingstack::blockOpenAt(*head(r, selector)) ? 1 : 0;
}

int ParagraphBlockOnXMLStack(xmlproperties_info* r, WORD selector) {
  return r != nullptr ? closingstack::paragraphBlockAt(*head(r, selector)) : 0;
}

WORD TagOnXMLStackWithID(xmlproperties_info* r, WORD selector, const char* tag, int topOnly) {
  if (r == nullptr || tag == nullptr) return 0;
  xmlstack_info* top = *head(r, selector);
  if (topOnly) return top != nullptr && same(top, tag) ? top->id : 0;
  for (xmlstack_info* e = top; e != nullptr; e = e->next)
    if (e->id != 0 && same(e, tag)) return e->id;
  return 0;
}

namespace {

/* TagOnXMLStackBefore of a stack that holds entries. */
__attribute__((noinline)) int tagBeforeByText(const xmlstack_info* top, const char* tag, const char* stop1,
                                              const char* stop2, const char* stop3) {
  if (const int k = kindOf(tag); k >= 0) {
    // Known tags are answered from the top entry: the tag must be nearer
    // the top than every stop. One not open is before none.
    const DWORD at = top->exactAt[k];
    if (at == 0) return 0;
    bool known = true;
    DWORD nearestStop = 0;
    for (const char* stop : {stop1, stop2, stop3}) {
      if (stop == nullptr) continue;
      const int s = kindOf(stop);
      if (s < 0) {
        known = false;
        break;
      }
      nearestStop = std::max(nearestStop, top->exactAt[s]);
    }
    if (known) return at >= nearestStop ? 1 : 0;
  }
  for (const xmlstack_info* e = top; e != nullptr; e = e->next) {
    if (same(e, tag)) return 1;
    if ((stop1 != nullptr && same(e, stop1)) || (stop2 != nullptr && same(e, stop2)) ||
        (stop3 != nullptr && same(e, stop3)))
      return 0;
  }
  return 0;
}

}  // namespace

// An empty stack, as it often is, answers at once, and tags and stops all
// found by their address from the top entry; only other texts are looked
// at apart, where the search saves its registers.
int TagOnXMLStackBefore(xmlproperties_info* r, WORD selector, const char* tag, const char* stop1, const char* stop2,
                        const char* stop3) {
  if (r == nullptr || tag == nullptr) return 0;
  const xmlstack_info* top = *head(r, selector);
  if (top == nullptr) return 0;
  const int k = kByAddress.find(tag);
  if (k < 0) return tagBeforeByText(top, tag, stop1, stop2, stop3);
  const DWORD at = top->exactAt[k];
  if (at == 0) return 0;
  DWORD nearestStop = 0;
  for (const char* stop : {stop1, stop2, stop3}) {
    if (stop == nullptr) continue;
    const int s = kByAddress.find(stop);
    if (s < 0) return tagBeforeByText(top, tag, stop1, stop2, stop3);
    nearestStop = std::max(nearestStop, top->exactAt[s]);
  }
  return at >= nearestStop ? 1 : 0;
}

int TagOnXMLStackBeforeTag(xmlproperties_info* r, WORD selector, const char* tag, const char* stop1,
                           const char* stop2) {
  if (stop1 == nullptr) return 0;
  return TagOnXMLStackBefore(r, selector, tag, stop1, stop2, nullptr);
}

void FreeXMLStacks(xmlproperties_info* r) {
  if (r == nullptr) return;
  r->stack_restorable = 0;
  for (xmlstack_info** h : {&r->stack1, &r->stack2, &r->stack_spares}) {
    while (*h != nullptr) {
      xmlstack_info* top = *h;
      *h = top->next;
      dropEntry(top);
    }
  }
}
