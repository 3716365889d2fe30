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

/* The places of "</span>" and "</a>" among the kinds each entry records. */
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

/* PushXMLStack(record, 0, tag) of the tag of a kind of a run's markup
 * (kSpanKind, or kFontKind to kSubKind), without the look for its kind. */
xmlstack_info* pushKind(xmlproperties_info* record, int kind);

/* The run's font markup tags open on the main stack, a bit each
 * (kindBit): asked once, in place of a TagOnXMLStack for each. */
inline uint32_t runKindsOpen(const xmlproperties_info* record) {
  const xmlstack_info* top = record->stack1;
  return top != nullptr ? top->exactKinds & kRunKinds : 0;
}

}  // namespace closingstack
