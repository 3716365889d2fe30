/*
 * Finding text and named elements: the ordinal of the first text run that
 * holds (starts with, ends with, equals) a text in a font, or of the first
 * table, button or layer whose name matches, counted over the whole item,
 * so that a caller can build a definition that addresses it. The search
 * looks inside the chunk's target or after it, so that repeated calls step
 * through the occurrences. The walks read the item's loaded records and
 * change nothing; the probe that finds the target leaves its first and last
 * record in the session's position counters.
 */
#include <cctype>
#include <cstring>

#include "engine/construct/fonts.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/text_search.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Error number of a definition the searches cannot follow. */
constexpr WORD kErrorArgument = 20017;
/* Target types found by name. */
constexpr WORD kTable = 1, kButton = 3, kLayer = 29;
/* Match modes of the kind words beyond the relations of the search. */
constexpr WORD kModeEvent = 5;
/* A text-effect record: its FONTID overrides the next text run's. */
constexpr DWORD kTextEffectFont = 4;

struct KindWord {
  const char* word;
  size_t compared;
  WORD mode;
};

constexpr KindWord kKindWords[] = {
    {"EXACT", 5, QX_MATCH_EQUALS},  {"ENTIRE", 5, QX_MATCH_EQUALS}, {"STARTS", 6, QX_MATCH_STARTS},
    {"ENDS", 4, QX_MATCH_ENDS},     {"SUBSTR", 6, QX_MATCH_CONTAINS}, {"EVENT", 5, kModeEvent},
    {"FONT", 4, CHUNK_MATCH_FONT},  {"NOTFONT", 7, CHUNK_MATCH_NOTFONT},
};

WORD modeOfKind(const char* kind) {
  if (kind == nullptr) return QX_MATCH_ANY;
  for (const KindWord& k : kKindWords) {
    if (strlen(kind) < k.compared) continue;
    bool same = true;
    for (size_t i = 0; i < k.compared && same; ++i)
      same = toupper((unsigned char)kind[i]) == (unsigned char)k.word[i];
    if (same) return k.mode;
  }
  return QX_MATCH_ANY;
}

/* The definitions the searches follow: Everything alone, or levels that
 * each name one target (Everything, a plain or After level with one number,
 * an Inside level with one number and a level after it). */
bool searchable(const chunkdef_info* chain) {
  if (chain == nullptr) return true;
  if (chain->next == nullptr && chain->relation == CHUNK_RELATION_EVERYTHING) return true;
  for (const chunkdef_info* level = chain; level != nullptr; level = level->next) {
    if (level->relation == CHUNK_RELATION_EVERYTHING) continue;
    const bool one = level->number_count == 1 && level->ends[0] == 0;
    if ((level->relation == CHUNK_RELATION_PLAIN || level->relation == CHUNK_RELATION_AFTER) && one) continue;
    if (level->relation == CHUNK_RELATION_INSIDE && one && level->next != nullptr) continue;
    return false;
  }
  return true;
}

/* The construct a CDBEGIN or CDEND node names, 0 for others. */
WORD constructOf(const record_storage* n) {
  if ((n->signature != SIG_CDBEGIN && n->signature != SIG_CDEND) || n->length < CDBEGIN_SIZE) return 0;
  return qxbytes::getU16(n->data, CDBEGIN_SIGNATURE);
}

/* The colour of a text envelope: its first CDCOLOR before its CDEND. */
const BYTE* envelopeColor(const record_storage* begin) {
  for (const record_storage* n = begin->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CDEND) return nullptr;
    if (n->signature == SIG_CDCOLOR && n->length >= CDCOLOR_SIZE)
      return reinterpret_cast<const BYTE*>(n->data) + CDCOLOR_VALUE;
  }
  return nullptr;
}

bool inRange(int inside, DWORD number, DWORD first, DWORD last) {
  return inside ? number >= first && number <= last : number > last;
}

/* The probe of the chunk's target: its first and last record. */
void probeTarget(OmbryRTChunk* chunk, DWORD* first, DWORD* last) {
  _internal_SESS* s = chunk->session->internal;
  s->target_first_record = 0;
  s->target_last_record = 0;
  chunk->AlterRichText(QX_OP_PROBE, QX_PROBE_SEARCH, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  *first = s->target_first_record;
  *last = s->target_last_record;
}

bool textMatches(OmbryRTChunk* chunk, const char* text, WORD textLength, const char* pattern, WORD patternLength,
                 WORD mode) {
  if (mode < QX_MATCH_EQUALS || mode > QX_MATCH_CONTAINS) return true;
  int at = 0;
  WORD matched = 0;
  if (patternLength != 0) {
    at = SearchBuffer(text, textLength, pattern, patternLength, chunk->TextWildcards, chunk->CaseSensitive,
                      chunk->AccentSensitive, chunk->SearchWordBoundaries, chunk->RegularExpression, &matched,
                      chunk->session->internal->lmbcs);
    if (at < 0) return false;
  }
  switch (mode) {
    case QX_MATCH_EQUALS: return at == 0 && matched == textLength;
    case QX_MATCH_STARTS: return at == 0;
    case QX_MATCH_ENDS: return (DWORD)at + matched == textLength;
    default: return true;
  }
}

bool usable(OmbryRTChunk* chunk) {
  return chunk != nullptr && chunk->internal != nullptr && chunk->item != nullptr && chunk->session != nullptr &&
         chunk->session->internal != nullptr;
}

}  // namespace

int FindTextChunkInternal(OmbryRTChunk* chunk, int inside, DWORD first, DWORD last, const char* text,
                          WORD textLength, WORD mode, fontspec_info* spec, fontspec_mask* mask) {
  if (first == 0 || last == 0 || !usable(chunk)) return 0;
  bodycontext_info** loaded = RTItemLoadedRecords(chunk->item);
  if (loaded == nullptr) return 0;
  DWORD number = 0;
  int runs = 0;
  bool envelope = false;
  const BYTE* color = nullptr;
  const BYTE* override = nullptr;
  for (record_storage* n = GetNextCDRecord(*loaded, nullptr); n != nullptr; n = n->next) {
    ++number;
    const WORD s = n->signature;
    const WORD construct = constructOf(n);
    if (s == SIG_CDBEGIN && construct == SIG_CDTEXT) {
      ++runs;
      envelope = true;
      color = envelopeColor(n);
    } else if (s == SIG_CDTEXT && !envelope) {
      ++runs;
    } else if (s == SIG_CDEND && construct == SIG_CDTEXT) {
      envelope = false;
      color = nullptr;
    }
    if (!inRange(inside, number, first, last)) continue;
    if (s == SIG_CDTEXTEFFECT) {
      override = n->length >= kTextEffectFont + 4 ? reinterpret_cast<const BYTE*>(n->data) + kTextEffectFont
                                                  : nullptr;
      continue;
    }
    if (s == SIG_CDBEGIN) continue;
    if (s != SIG_CDTEXT || n->length < CDTEXT_SIZE) {
      override = nullptr;
      continue;
    }
    const BYTE* font = override != nullptr ? override : reinterpret_cast<const BYTE*>(n->data) + CDTEXT_FONTID;
    override = nullptr;
    if (!FontNotFilteredExt(font, color, &spec[1], &mask[1])) continue;
    const DWORD length = n->length - CDTEXT_SIZE;
    const WORD runLength = length > 0xFFFF ? (WORD)0xFFFF : (WORD)length;
    if (textMatches(chunk, n->data + CDTEXT_SIZE, runLength, text != nullptr ? text : "", textLength, mode))
      return runs;
  }
  return 0;
}

int FindNamedChunkInternal(OmbryRTChunk* chunk, int inside, DWORD first, DWORD last, const char* name,
                           WORD nameLength, WORD mode, WORD targetType, const char*) {
  if (first == 0 || last == 0 || !usable(chunk)) return 0;
  WORD kind;
  switch (targetType) {
    case kTable: kind = SIG_CDPRETABLEBEGIN; break;
    case kButton: kind = SIG_CDBUTTON; break;
    case kLayer: kind = SIG_CDLAYER; break;
    default: return 0;
  }
  bodycontext_info** loaded = RTItemLoadedRecords(chunk->item);
  if (loaded == nullptr) return 0;
  DWORD number = 0;
  int elements = 0;
  bool envelope = false;
  const char* known = nullptr;  // the name of the element being walked
  WORD knownLength = 0;
  for (record_storage* n = GetNextCDRecord(*loaded, nullptr); n != nullptr; n = n->next) {
    ++number;
    const WORD construct = constructOf(n);
    if (n->signature == SIG_CDBEGIN && construct == kind) {
      ++elements;
      envelope = true;
      known = nullptr;
      knownLength = 0;
      for (const record_storage* a = n->next; a != nullptr && a->signature != SIG_CDEND; a = a->next) {
        // Lengths come from the record: the name is read only within it.
        if (kind == SIG_CDBUTTON && a->signature == SIG_CDBUTTON && a->length >= CDBUTTON_SIZE) {
          known = a->data + CDBUTTON_SIZE;
          knownLength = (WORD)(a->length - CDBUTTON_SIZE);
          break;
        }
        if (kind != SIG_CDBUTTON && a->signature == SIG_CDIDNAME && a->length >= CDIDNAME_SIZE) {
          const DWORD n1 = qxbytes::getU16(a->data, CDIDNAME_IDLENGTH);
          known = a->data + CDIDNAME_TEXT;
          knownLength = (WORD)(n1 <= a->length - CDIDNAME_SIZE ? n1 : a->length - CDIDNAME_SIZE);
          break;
        }
      }
    } else if (n->signature == kind && !envelope) {
      ++elements;
    } else if (n->signature == SIG_CDEND && construct == kind) {
      envelope = false;
      known = nullptr;
    }
    if (known != nullptr && inRange(inside, number, first, last) &&
        MatchStringInBuffer(known, knownLength, name != nullptr ? name : "", nameLength, mode, chunk->TextWildcards,
                            chunk->CaseSensitive, chunk->AccentSensitive, chunk->SearchWordBoundaries,
                            chunk->RegularExpression, nullptr, chunk->session->internal->lmbcs))
      return elements;
  }
  return 0;
}

int OmbryRTChunk::FindTextChunk(int inside, const char* text, WORD textLength, const char* kind,
                                const char* font) {
  if (!usable(this)) return 0;
  if (!searchable(internal->definition)) {
    status = kErrorArgument;
    return 0;
  }
  const WORD mode = modeOfKind(kind);
  fontspec_info spec[2]{};
  fontspec_mask mask[2]{};
  if (ParseFontString("", font != nullptr ? font : "", item, spec, mask) != NOERROR) return 0;
  DWORD first = 0, last = 0;
  probeTarget(this, &first, &last);
  if (text != nullptr) textLength = (WORD)strnlen(text, textLength);
  return FindTextChunkInternal(this, inside, first, last, text, text != nullptr ? textLength : 0, mode, spec, mask);
}

int OmbryRTChunk::FindNamedChunk(int inside, const char* typeName, const char* name, WORD nameLength,
                                 const char* kind, const char* unused) {
  if (!usable(this)) return 0;
  if (!searchable(internal->definition)) {
    status = kErrorArgument;
    return 0;
  }
  const WORD type = typeName != nullptr ? LookupTargetType(typeName) : 0;
  const WORD mode = modeOfKind(kind);
  DWORD first = 0, last = 0;
  probeTarget(this, &first, &last);
  if (first == 0) return 0;
  if (name != nullptr) nameLength = (WORD)strnlen(name, nameLength);
  return FindNamedChunkInternal(this, inside, first, last, name, name != nullptr ? nameLength : 0, mode, type, unused);
}
