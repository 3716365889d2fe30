/*
 * The closing-tag stack's answers that the font markup asks for every run,
 * made inline where it asks: whether an entry holds a kind, and whether a
 * span is the main stack's top.
 */
#pragma once

#include "engine/render/xmlwalk.h"

namespace closingstack {

/* The place of "</span>" among the kinds each entry records. */
constexpr int kSpanKind = 10;

/* Whether an entry holds a kind's text exactly: it is where the kind was
 * last pushed. */
inline bool holdsKind(const xmlstack_info* e, int kind) { return e->exactAt[kind] == e->height; }

/* TagOnXMLStack(record, 0, "</span>", 1), without the call. */
inline bool spanOnTop(const xmlproperties_info* record) {
  const xmlstack_info* top = record->stack1;
  return top != nullptr && holdsKind(top, kSpanKind);
}

}  // namespace closingstack
