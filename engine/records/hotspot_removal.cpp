/*
 * The record step of RemoveHotspots (2389), RemoveLinks (2390) and
 * RemoveSections (2391): the hotspot, link and section records go, the text
 * they carry stays. A construct found at its first record has its later
 * records marked (RECORD_FLAG_REMOVE) and each marked record is dropped when
 * the walk reaches it; survivors are copied by the record step.
 *
 * A mark never runs to the end of the item: an envelope whose CDEND is
 * missing marks nothing beyond itself, so damaged rich text loses no text.
 * Which CDEND closes which envelope is found once for the walk, in one pass
 * over the records, and every edit asks that answer.
 */
#include "engine/records/record_edits.h"

#include <new>
#include <unordered_map>
#include <vector>

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;

constexpr WORD kLinkHotspot = 11;
constexpr WORD kFurtherLink = 32;
constexpr WORD kSectionA = 12;
constexpr WORD kSectionB = 13;
constexpr DWORD kResourceLinkFlag = 0x1000;

bool isDoclink(WORD s) { return s == SIG_CDLINK2 || s == SIG_CDLINKEXPORT2; }
bool belongsToHotspot(WORD s) { return s == SIG_CDTARGET || s == SIG_CDIDNAME || s == SIG_CDTABLECELL_IDNAME; }

/* The construct a CDBEGIN or CDEND node names (0 for others). */
WORD construct(const record_storage* n) {
  return (n->signature == SIG_CDBEGIN || n->signature == SIG_CDEND) && n->length >= CDBEGIN_SIZE
             ? getU16(n->data, CDBEGIN_SIGNATURE)
             : (WORD)0;
}
bool isBegin(const record_storage* n) { return n->signature == SIG_CDBEGIN; }
bool isEnd(const record_storage* n) { return n->signature == SIG_CDEND; }
bool beginOfHotspot(const record_storage* n) { return isBegin(n) && EqualsValidHotspotBegin(construct(n)); }
bool endOfHotspot(const record_storage* n) { return isEnd(n) && EqualsValidHotspotSignature(construct(n)); }

WORD hotspotType(const record_storage* n) {
  return n->length >= HOTSPOTBEGIN_TYPE + 2 ? getU16(n->data, HOTSPOTBEGIN_TYPE) : (WORD)0;
}
DWORD hotspotFlags(const record_storage* n) {
  return n->length >= HOTSPOTBEGIN_FLAGS + 4 ? getU32(n->data, HOTSPOTBEGIN_FLAGS) : 0;
}
WORD resourceType(const record_storage* n) {
  return n->length >= CDRESOURCE_TYPE + 2 ? getU16(n->data, CDRESOURCE_TYPE) : (WORD)0;
}
bool isSection(const record_storage* n) {
  const WORD type = hotspotType(n);
  return type == kSectionA || type == kSectionB;
}
bool marked(const record_storage* n) { return (n->flags & RECORD_FLAG_REMOVE) != 0; }
void mark(record_storage* n) { n->flags |= RECORD_FLAG_REMOVE; }

}  // namespace

/* Which CDEND closes each envelope of the walk's records. */
struct envelope_ends {
  std::unordered_map<const record_storage*, record_storage*> end_of;
};

namespace {

/* The kind of envelope a CDBEGIN or CDEND names: hotspots of every record
 * form are one kind, doclinks another, any other construct its own. */
WORD envelopeKind(const record_storage* n) {
  const WORD c = construct(n);
  if (EqualsValidHotspotSignature(c)) return SIG_CDHOTSPOTBEGIN;
  if (isDoclink(c)) return SIG_CDLINK2;
  return c;
}

/* One pass over the records: a CDEND closes the innermost open envelope of
 * its kind, and the envelopes opened inside that one and never ended stay
 * unclosed; a CDEND of no open envelope closes nothing. */
envelope_ends* pairEnvelopes(record_storage* any) {
  auto* pairs = new (std::nothrow) envelope_ends;
  if (pairs == nullptr) return nullptr;
  record_storage* first = any;
  while (first->previous != nullptr) first = first->previous;
  std::vector<record_storage*> open;
  for (record_storage* n = first; n != nullptr; n = n->next) {
    if (isBegin(n)) {
      open.push_back(n);
    } else if (isEnd(n)) {
      const WORD kind = envelopeKind(n);
      for (size_t k = open.size(); k > 0; --k) {
        if (envelopeKind(open[k - 1]) != kind) continue;
        pairs->end_of[open[k - 1]] = n;
        open.resize(k - 1);
        break;
      }
    }
  }
  return pairs;
}

/* The CDEND that closes the envelope opened at begin, or NULL: the same
 * answer for every edit of the walk, found in one pass over the records. */
record_storage* envelopeEnd(chunkprocess_info* process, record_storage* begin) {
  if (process->envelope_ends == nullptr) process->envelope_ends = pairEnvelopes(begin);
  if (process->envelope_ends == nullptr) return nullptr;  // no memory: nothing is marked
  const auto found = process->envelope_ends->end_of.find(begin);
  return found != process->envelope_ends->end_of.end() ? found->second : nullptr;
}

/* Marks first up to and including last. */
void markRange(record_storage* first, record_storage* last) {
  for (record_storage* n = first; n != nullptr; n = n->next) {
    mark(n);
    if (n == last) return;
  }
}

/* ---- 2389 ---- */

/* Whether the nearest CDBEGIN before the node opens a hotspot or doclink.
 * The search back stops at the record asked last, whose answer is kept. */
bool insideHotspotEnvelope(chunkprocess_info* process, const record_storage* node) {
  const record_storage* begin = nullptr;
  for (const record_storage* n = node->previous; n != nullptr; n = n->previous) {
    if (n == process->envelope_probe) {
      begin = process->envelope_begin;
      break;
    }
    if (isBegin(n)) {
      begin = n;
      break;
    }
  }
  process->envelope_probe = node;
  process->envelope_begin = begin;
  if (begin == nullptr) return false;
  const WORD c = construct(begin);
  return EqualsValidHotspotBegin(c) || isDoclink(c);
}

bool dropsHotspotRecord(chunkprocess_info* process, record_storage* node) {
  const WORD s = node->signature;
  if (EqualsValidHotspotSignature(s)) return true;
  if (IsResourceRecord(s)) {
    const WORD type = resourceType(node);
    return type == 1 || type == 2 || type == 5;
  }
  if (s == SIG_CDBAR || s == SIG_CDBUTTON || isDoclink(s)) return true;
  if (isBegin(node)) {
    const WORD c = construct(node);
    if (EqualsValidHotspotBegin(c)) return true;
    if (c == SIG_CDBAR || isDoclink(c)) {
      // The envelope's records go with it, when it is closed.
      if (record_storage* end = envelopeEnd(process, node); end != nullptr) markRange(node->next, end);
      return true;
    }
    return false;
  }
  if (isEnd(node)) {
    const WORD c = construct(node);
    return EqualsValidHotspotSignature(c) || isDoclink(c);
  }
  if (belongsToHotspot(s)) return insideHotspotEnvelope(process, node);
  return false;
}

/* ---- 2390 ---- */

/* Whether the hotspot that starts at the node is a link. keepResourceLinks:
 * URL hotspots and URL resources are not counted as links. */
bool isLink(const record_storage* node, bool keepResourceLinks) {
  for (const record_storage* n = node; n != nullptr; n = n->next) {
    if (EqualsValidHotspotBegin(n->signature)) {
      const WORD type = hotspotType(n);
      if (type == kLinkHotspot) {
        if (keepResourceLinks && (hotspotFlags(n) & kResourceLinkFlag) != 0) return false;
        continue;
      }
      if (type == kFurtherLink) continue;
      return false;
    }
    if (IsResourceRecord(n->signature)) {
      const WORD type = resourceType(n);
      if (type == 2 || (type == 1 && !keepResourceLinks)) continue;
      return false;
    }
    if (EqualsValidHotspotEnd(n->signature)) return true;
  }
  return true;
}

/* At a hotspot begin or a CDBEGIN opening one: the link's records are
 * marked and the current record is dropped once its end is found. */
void removeLink(chunkprocess_info* process, record_storage* node, bool keepResourceLinks, DWORD* toCopy) {
  record_storage* begin = node;
  while (begin != nullptr && !EqualsValidHotspotBegin(begin->signature)) begin = begin->next;
  if (begin == nullptr || !isLink(node, keepResourceLinks)) return;
  // What lies between a CDBEGIN and its hotspot begin belongs to the link.
  if (begin != node)
    for (record_storage* n = node->next; n != begin; n = n->next) mark(n);

  const bool enveloped = isBegin(node);
  for (record_storage* n = node->next; n != nullptr; n = n->next) {
    const WORD s = n->signature;
    if (EqualsValidHotspotEnd(s)) {
      mark(n);
      if (!enveloped) {
        *toCopy = 0;
        return;
      }
    } else if (isBegin(n)) {
      record_storage* end = envelopeEnd(process, n);
      if (isDoclink(construct(n))) {
        if (end == nullptr) {
          mark(n);
          continue;
        }
        markRange(n, end);
      }
      if (end == nullptr) continue;
      n = end;  // an envelope of the link's text stays whole
    } else if (endOfHotspot(n)) {
      mark(n);
      *toCopy = 0;
      return;
    } else if (EqualsValidHotspotBegin(s) || belongsToHotspot(s) || IsResourceRecord(s) || isDoclink(s)) {
      mark(n);
    }
  }
}

/* ---- 2391 ---- */

/* The hotspot end after the node, or NULL. */
record_storage* hotspotEndAfter(record_storage* node) {
  for (record_storage* n = node->next; n != nullptr; n = n->next)
    if (EqualsValidHotspotEnd(n->signature)) return n;
  return nullptr;
}

void removeSection(chunkprocess_info* process, record_storage* node, DWORD* toCopy) {
  record_storage* first = node;
  while (first != nullptr && first->signature != SIG_CDV5HOTSPOTBEGIN &&
         first->signature != SIG_CDV4HOTSPOTBEGIN && first->signature != SIG_CDHOTSPOTBEGIN)
    first = first->next;
  if (first == nullptr || !isSection(first)) return;
  *toCopy = 0;

  const bool enveloped = isBegin(node);
  // Open sections, the one being removed included: a bare begin is open
  // already; an enveloped one is counted when the scan meets it.
  int open = enveloped ? 0 : 1;
  for (record_storage* n = node->next; n != nullptr; n = n->next) {
    const WORD s = n->signature;
    if (EqualsValidHotspotEnd(s)) {
      --open;
      mark(n);
      if (!enveloped && open <= 0) return;
    } else if (EqualsValidHotspotBegin(s)) {
      if (isSection(n)) {
        mark(n);
        ++open;
      } else if (record_storage* end = hotspotEndAfter(n); end != nullptr) {
        n = end;  // another kind of hotspot stays whole
      } else {
        return;
      }
    } else if (beginOfHotspot(n)) {
      record_storage* next = n->next;
      if (next != nullptr && EqualsValidHotspotBegin(next->signature) && isSection(next)) {
        mark(n);
        mark(next);
        ++open;  // a nested section: its end is met before the removed one's
        n = next;
      } else if (record_storage* end = hotspotEndAfter(n); end != nullptr) {
        n = end;
        if (n->next != nullptr && endOfHotspot(n->next)) n = n->next;
      } else {
        return;
      }
    } else if (endOfHotspot(n)) {
      mark(n);
      if (open <= 0) return;
    } else if (s == SIG_CDBAR) {
      mark(n);
    } else if (isBegin(n) && construct(n) == SIG_CDBAR) {
      if (record_storage* end = envelopeEnd(process, n); end != nullptr) {
        markRange(n, end);
        n = end;
      } else {
        mark(n);
      }
    }
  }
}

void dropSectionBar(chunkprocess_info* process, record_storage* node, DWORD* toCopy) {
  if (node->signature == SIG_CDBAR) {
    *toCopy = 0;
  } else if (isBegin(node) && construct(node) == SIG_CDBAR) {
    // Section titles whose section begins outside the target go too.
    if (record_storage* end = envelopeEnd(process, node); end != nullptr) markRange(node->next, end);
    *toCopy = 0;
  } else if (isEnd(node) && construct(node) == SIG_CDBAR) {
    *toCopy = 0;
  }
}

}  // namespace

void ForgetEnvelopeEnds(chunkprocess_info* process) {
  delete process->envelope_ends;
  process->envelope_ends = nullptr;
}

STATUS RemoveHotspotRecord(char*, WORD signature, DWORD, chunkprocess_info* process, record_step_info* step) {
  record_storage* node = process->current_record;
  if (node == nullptr) return NOERROR;
  if (marked(node)) {
    step->to_copy = 0;
    return NOERROR;
  }
  switch (process->action) {
    case QX_OP_REMOVE_HOTSPOTS:
      if (dropsHotspotRecord(process, node)) step->to_copy = 0;
      break;
    case QX_OP_REMOVE_LINKS:
      if (EqualsValidHotspotBegin(signature) || beginOfHotspot(node)) {
        removeLink(process, node, process->number1 != 0, &step->to_copy);
      } else if (isDoclink(signature)) {
        step->to_copy = 0;
      } else if (isBegin(node) && isDoclink(construct(node))) {
        if (record_storage* end = envelopeEnd(process, node); end != nullptr) {
          markRange(node, end);
          step->to_copy = 0;
        }
      }
      break;
    case QX_OP_REMOVE_SECTIONS:
      if (EqualsValidHotspotBegin(signature) || beginOfHotspot(node)) {
        removeSection(process, node, &step->to_copy);
      } else {
        dropSectionBar(process, node, &step->to_copy);
      }
      break;
    default:
      break;
  }
  return NOERROR;
}
