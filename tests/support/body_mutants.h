/*
 * Mutants of stored rich-text bodies, of the kinds that reach the readers'
 * damage paths: lengths that do not frame the record, signatures swapped
 * between records of one header kind, records cut short of their fixed
 * part, begin and end records out of balance, and a link, hotspot or table
 * begun and never ended. Each mutant carries given bytes (a known
 * paragraph) right after the mutation, in the same item value.
 */
#pragma once

#include <random>
#include <string>
#include <vector>

#include "support/record_frames.h"

namespace qxtest {

enum MutantKind {
  kBadLength,
  kSwappedSignatures,
  kShortFixedPart,
  kUnbalanced,
  kOpenLink,
  kOpenHotspot,
  kOpenTable,
  kMutantKinds
};
extern const char* const kMutantKindNames[kMutantKinds];

/* The body (framed as f) with a record the generator picks mutated by the
 * kind, and the bytes `after` right after the mutation. */
std::vector<BYTE> MutateBody(const std::vector<BYTE>& body, const std::vector<RecordFrame>& f, MutantKind kind,
                             std::mt19937& rng, const std::vector<BYTE>& after);

/* How the known paragraph (its text given) stands in a mutant, read by its
 * stored frames. A mutant whose records frame the whole stream, with the
 * paragraph's bytes
 * inside another record (a length that claims them, or its first byte the
 * pad of an odd length), is well formed to every reader: nothing tells it
 * from a body without that paragraph, so no road can be held to write it.
 * Where the frames do not cover the stream, the damage shows. */
enum class KnownParagraph { kText, kHidden, kUnframed };
KnownParagraph KnownParagraphIn(const std::vector<BYTE>& mutant, const char* known);

}  // namespace qxtest
