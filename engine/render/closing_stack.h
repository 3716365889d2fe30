/*
 * The closing-tag stack's answers that the font markup and the hotspots
 * ask for every run and every walk, made inline where they ask: whether an
 * entry holds a kind, whether a span is the main stack's top, whether an
 * anchor is open, and which of a run's tags are open; and the push of a
 * run's tag, whose kind the font markup knows.
 */
#pragma once

#include <cstdint>

#include "engine/render/xmlwalk.h"

namespace closingstack {

/* The places of the block tags, "</span>" and "</a>" among the kinds each
 * entry records. */
constexpr int kUlKind = 5, kOlKind = 6, kLiKind = 7, kDivKind = 8, kPKind = 9;
constexpr int kSpanKind = 10;
constexpr int kAnchorKind = 11;

/* The places of a run's font markup tags, which end the list of kinds. */
enum {
  kFontKind = 12,
  kStrongKind,
  kBKind,
  kEmKind,
  kIKind,
  kUKind,
  kSKind,
  kStrikeKind,
  kSupKind,
  kSubKind
};
constexpr uint32_t kindBit(int kind) { return uint32_t{1} << kind; }
constexpr uint32_t kRunKinds = kindBit(kSubKind + 1) - kindBit(kFontKind);

/* Whether an entry holds a kind's text exactly: it is where the kind was
 * last pushed. */
inline bool holdsKind(const xmlstack_info* e, int kind) { return e->exactAt[kind] == e->height; }

/* TagOnXMLStack(record, 0, "</span>", 1), without the call. */
inline bool spanOnTop(const xmlproperties_info* record) {
  const xmlstack_info* top = record->stack1;
  return top != nullptr && holdsKind(top, kSpanKind);
}

/* TagOnXMLStack(record, 0, "</span>", 0), without the call: whether a span
 * is open anywhere on the main stack, for a run's end to close. */
inline bool spanOpen(const xmlproperties_info* record) {
  const xmlstack_info* top = record->stack1;
  return top != nullptr && top->exactAt[kSpanKind] != 0;
}

/* TagOnXMLStack(record, 0, "</a>", 0), without the call: whether an anchor
 * is open anywhere on the main stack. Asked for every walk of a hotspot's
 * content. */
inline bool anchorOpen(const xmlproperties_info* record) {
  const xmlstack_info* top = record->stack1;
  return top != nullptr && top->exactAt[kAnchorKind] != 0;
}

/* PushXMLStack(record, 0, tag) of the tag of a kind (a run's markup,
 * kSpanKind or kFontKind to kSubKind, or a paragraph's block), without the
 * look for its kind. */
xmlstack_info* pushKind(xmlproperties_info* record, int kind);

/* The run's font markup tags open on the main stack, a bit each
 * (kindBit): asked once, in place of a TagOnXMLStack for each. */
inline uint32_t runKindsOpen(const xmlproperties_info* record) {
  const xmlstack_info* top = record->stack1;
  return top != nullptr ? top->exactKinds & kRunKinds : 0;
}

/* BlockTagOnXMLStack of the entry on top (NULL: an empty stack): whether a
 * block tag is open. Every paragraph's start asks it. */
inline bool blockOpenAt(const xmlstack_info* top) {
  constexpr uint32_t kBlockKinds =
      kindBit(kDivKind) | kindBit(kPKind) | kindBit(kLiKind) | kindBit(kOlKind) | kindBit(kUlKind);
  return top != nullptr && (top->exactKinds & kBlockKinds) != 0;
}

/* ParagraphBlockOnXMLStack of the entry on top (NULL: an empty stack): 1
 * when a "</div>", 2 when a "</p>" is the nearest of the blocks and lists
 * open, else 0. Answered from the top entry's heights. */
inline int paragraphBlockAt(const xmlstack_info* top) {
  if (top == nullptr) return 0;
  const DWORD div = top->exactAt[kDivKind], p = top->exactAt[kPKind];
  const DWORD lists = top->exactAt[kOlKind] > top->exactAt[kUlKind] ? top->exactAt[kOlKind] : top->exactAt[kUlKind];
  if (div != 0 && div >= (p > lists ? p : lists)) return 1;
  if (p != 0 && p >= (div > lists ? div : lists)) return 2;
  return 0;
}

/* PopXMLStack(record, 0, tag, 1, 1, 0, 0, cellBoundary) of the tag of a
 * kind, without the look for its kind: a paragraph's start closes the
 * previous paragraph's block so. */
int popKind(xmlproperties_info* record, int kind, int cellBoundary);

}  // namespace closingstack
