/*
 * Target start and stop matching (CheckStartStop): decides at each record
 * of a walk, level by level of the walk list, whether the chunk's target
 * begins or ends there, and calls the boundary and record steps.
 *
 * The walk descends past a level when the level matches (its target or
 * region now holds the walk's position) and climbs back to it when that
 * target ends. Levels record the walk's nesting counters as they are
 * passed, so that records of constructs nested inside a target neither end
 * it nor begin one of its kind. The begin and end tests of the target types
 * are MatchInitiator and MatchTerminator (target_tests.cpp).
 */
#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtchunk.h"

namespace {

using qxbytes::getU16;

bool isParagraphType(WORD t) { return t == 21 || t == 36 || (t >= 40 && t <= 45); }
bool isTextRecord(WORD s) { return s == SIG_CDTEXT || s == SIG_CDTEXT_FFE4; }
bool isCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }
bool isRowOrColumn(const chunkdef_info* l) { return l != nullptr && (l->target_type == 5 || l->target_type == 6); }
bool isRowOverColumn(const chunkdef_info* l) {
  return l != nullptr && l->target_type == 5 && l->walk_next != nullptr && l->walk_next->target_type == 6;
}

constexpr WORD kGraphic = 15;
constexpr WORD kStylized = 10;
constexpr WORD kPreSection = 43;
constexpr WORD kLayer = 108;

WORD constructOf(const char* record, WORD signature, DWORD length) {
  if ((signature != SIG_CDBEGIN && signature != SIG_CDEND) || length < CDBEGIN_SIZE) return 0;
  return getU16(record, CDBEGIN_SIGNATURE);
}

/* The walk moves past level: its target or region holds the walk's
 * position, it records the walk's counters, and the next level waits. */
void descend(chunkprocess_info* p, chunkdef_info* level, bool clearFlags) {
  p->outer_level = level;
  p->current_level = level->walk_next;
  if (clearFlags) {
    level->closed = 0;
    level->container = 0;
  }
  level->held_hotspot_depth = p->hotspot_depth;
  level->held_layer_depth = p->layer_depth;
  level->held_table_depth = p->input_table_depth;
  level->held_large_paragraph = p->large_paragraph;
  level->held_begin_depth = p->begin_depth;
}

void resetNextCounter(chunkprocess_info* p) {
  if (p->current_level != nullptr) p->current_level->counter = 0;
}

void climbTo(chunkprocess_info* p, chunkdef_info* level) {
  p->current_level = level;
  p->outer_level = level->walk_previous;
}

bool simpleDefinition(const chunkprocess_info* p) {
  return p->chunk != nullptr && p->chunk->internal != nullptr && p->chunk->internal->simple != 0;
}

/* Whether the record lies in a construct nested inside the outer level's
 * target, so that it cannot end it. */
bool nestedInOuter(const chunkprocess_info* p, const chunkdef_info* o, WORD s, WORD construct) {
  const bool hotspotEnd = EqualsValidHotspotEnd(s) && p->begin_depth == o->held_begin_depth;
  if (EqualsValidHotspotBegin(s)) {
    if (p->hotspot_depth != o->held_hotspot_depth + 1) return true;
  } else if (o->target_type != kGraphic && (hotspotEnd || (s == SIG_CDEND && construct == SIG_CDV4HOTSPOTEND))) {
    if (o->held_hotspot_depth != p->hotspot_depth + 1) return true;
  } else if (o->target_type != kGraphic && o->target_type != kPreSection) {
    if (o->held_hotspot_depth != p->hotspot_depth) return true;
    if (s == SIG_CDBEGIN && construct == kLayer && p->layer_depth != o->held_layer_depth + 1) return true;
    if (s == SIG_CDEND && construct == kLayer && o->held_layer_depth == p->layer_depth) return true;
    if (o->held_layer_depth < p->layer_depth) return true;
  }
  if (isTableBegin(s) && p->input_table_depth != o->held_table_depth + 1) return true;
  if (isTableEnd(s) || (s == SIG_CDEND && isTableEnd(construct)))
    return o->held_table_depth != p->input_table_depth + 1;
  return o->held_table_depth != p->input_table_depth && !isParagraphType(o->target_type);
}

/* The records that end one target of the current level and may begin the
 * next: table cells, runs of a StylizedText level, the first record of a
 * paragraph under a paragraph-type level, a CDGRAPHIC under a Graphic
 * level. */
bool offeredAgain(const chunkprocess_info* p, WORD s) {
  if (isCell(s)) return true;
  const chunkdef_info* c = p->current_level;
  if (c == nullptr) return false;
  if (c->target_type == kStylized) return isTextRecord(s);
  if (c->relation != CHUNK_RELATION_PLAIN) return false;
  if (isParagraphType(c->target_type)) return s == SIG_CDPARAGRAPH || s == SIG_CDPABREFERENCE;
  return c->target_type == kGraphic && s == SIG_CDGRAPHIC;
}

/* The tests of CheckStartStop, apart from its quick answer. */
__attribute__((noinline)) STATUS matchStartStop(char* record, WORD s, DWORD length, chunkprocess_info* p) {
  const WORD previous = p->previous_signature;
  const WORD construct = constructOf(record, s, length);
  bool descended = false;
  bool climbed = false;
  STATUS status = NOERROR;

  // 1. Deferred descent.
  chunkdef_info* level = p->current_level;
  if (level != nullptr && level->deferred_record != 0 && level->deferred_record == p->record_number) {
    level->deferred_record = 0;
    descend(p, level, true);
    resetNextCounter(p);
    descended = true;
  }
  // 2. A first paragraph counts as paragraph 1 (with or without a CDPARAGRAPH
  // of its own: the descent at the first record asks no begin test of it).
  level = p->current_level;
  if (level != nullptr && isParagraphType(level->target_type) &&
      (level->relation == CHUNK_RELATION_BEFORE || level->relation == CHUNK_RELATION_ENDS_WITH) &&
      p->record_number == 1 && level->number_count > 0 && level->starts[0] > 1) {
    level->counter = 1;
    level->counted_at = 0;
  }
  // 3. Descent.
  while ((level = p->current_level) != nullptr && level->closed == 0) {
    DWORD one = 0;
    bool goOn = false;
    switch (level->relation) {
      case CHUNK_RELATION_BEFORE:
        if ((level->target_type == 12 || isParagraphType(level->target_type)) && level->number_count > 0 &&
            level->starts[0] == 1)
          return NOERROR;  // nothing lies before the first record or paragraph
        [[fallthrough]];
      case CHUNK_RELATION_EVERYTHING:
      case CHUNK_RELATION_ENDS_WITH:
        descend(p, level, true);
        resetNextCounter(p);
        goOn = true;
        break;
      case CHUNK_RELATION_PLAIN:
      case CHUNK_RELATION_INSIDE:
        if (!MatchInitiator(level, record, s, previous, &one, p)) {
          if (isCell(s) && isRowOrColumn(level) && isRowOrColumn(p->outer_level)) climbTo(p, p->outer_level);
          break;
        }
        if (one && level->walk_next == nullptr && !p->inside) {
          // A target of one record: start, record and stop here.
          p->inside = 1;
          status = ProcessStartChunk(record, s, length, p);
          if (status == NOERROR) status = ProcessChunkRecord(record, s, length, p);
          if (status == NOERROR) {
            status = ProcessStopChunk(record, s, length, p);
            p->record_consumed = 1;
          }
          p->inside = 0;
          if (simpleDefinition(p)) p->matching_off = 1;
          return status;
        }
        descend(p, level, true);
        // Under a level with '*' the inner level counts across its targets.
        if (level->starts[0] != 0) resetNextCounter(p);
        goOn = true;
        break;
      case CHUNK_RELATION_OUTSIDE:
        if (MatchInitiator(level, record, s, previous, &one, p) && one) {
          level->deferred_record = p->record_number + 1;
          break;
        }
        descend(p, level, true);
        resetNextCounter(p);
        goOn = true;
        break;
      case CHUNK_RELATION_AFTER: {
        const int began = MatchInitiator(level, record, s, previous, &one, p);
        const bool complete = began && one;
        DWORD excluded = 0;
        const bool ended = !complete && MatchTerminator(level, record, s, previous, &excluded, began, p);
        if (!complete && !ended) break;
        if (ended && excluded) {
          descend(p, level, true);  // the region begins with this record
          resetNextCounter(p);
          goOn = true;
        } else {
          level->deferred_record = p->record_number + 1;
        }
        break;
      }
      case CHUNK_RELATION_STARTS_WITH:
        if (!MatchInitiator(level, record, s, previous, &one, p)) break;
        descend(p, level, true);
        resetNextCounter(p);
        goOn = true;
        break;
      default:
        break;
    }
    if (!goOn) break;
    descended = true;
  }
  // 4. Start.
  if (p->current_level == nullptr && !p->inside) {
    p->inside = 1;
    return ProcessStartChunk(record, s, length, p);
  }
  if (descended) return NOERROR;

  // 5. Records of constructs nested inside the outer level's target.
  chunkdef_info* o = p->outer_level;
  if (o != nullptr && (o->relation == CHUNK_RELATION_PLAIN || o->relation == CHUNK_RELATION_INSIDE) &&
      nestedInOuter(p, o, s, construct))
    return NOERROR;

  // 6. Climb.
  int ended = 0;
  bool endIncluded = false;
  while (o != nullptr) {
    DWORD one = 0;
    DWORD excluded = 0;
    bool stop = false;
    switch (o->relation) {
      case CHUNK_RELATION_EVERYTHING:
      case CHUNK_RELATION_AFTER:
      case CHUNK_RELATION_STARTS_WITH:
        o = o->walk_previous;
        continue;
      case CHUNK_RELATION_PLAIN:
      case CHUNK_RELATION_INSIDE: {
        if (!MatchTerminator(o, record, s, previous, &excluded, 0, p)) {
          stop = true;
          break;
        }
        climbTo(p, o);
        climbed = true;
        ++ended;
        endIncluded = !excluded;
        o = o->walk_previous;
        if (isCell(s) && isRowOverColumn(o)) {
          // A column ended at a cell: the row is tested again at it too.
          climbTo(p, o);
          o = o->walk_previous;
        }
        if (excluded && p->inside) {
          status = ProcessStopChunk(record, s, length, p);
          p->inside = 0;
          if (simpleDefinition(p)) p->matching_off = 1;
          if (status != NOERROR) return status;
        }
        const chunkdef_info* c = p->current_level;
        if ((c->relation == CHUNK_RELATION_PLAIN && p->outer_level != nullptr &&
             p->outer_level->relation == CHUNK_RELATION_INSIDE && p->outer_level->target_type == c->target_type) ||
            (c->target_type == 1 && isTableEnd(s)))
          stop = true;
        break;
      }
      case CHUNK_RELATION_OUTSIDE:
      case CHUNK_RELATION_BEFORE:
        if (!MatchInitiator(o, record, s, previous, &one, p)) {
          stop = true;
          break;
        }
        climbTo(p, o);
        climbed = true;
        ++ended;
        if (o->relation == CHUNK_RELATION_BEFORE) {
          o->closed = 1;
          if (o->walk_previous != nullptr) o->walk_previous->closed = 1;
        }
        o = o->walk_previous;
        break;
      case CHUNK_RELATION_ENDS_WITH: {
        const int began = MatchInitiator(o, record, s, previous, &one, p);
        const bool complete = began && one;
        if (!complete && !MatchTerminator(o, record, s, previous, &excluded, began, p)) {
          stop = true;
          break;
        }
        climbTo(p, o);
        climbed = true;
        ++ended;
        endIncluded = complete || !excluded;
        if (!endIncluded && p->inside) {
          // The record that closes the region is not part of it.
          status = ProcessStopChunk(record, s, length, p);
          p->inside = 0;
          if (simpleDefinition(p)) p->matching_off = 1;
          if (status != NOERROR) return status;
        }
        o->closed = 1;
        if (o->walk_previous != nullptr) o->walk_previous->closed = 1;
        o->container = 0;
        o = o->walk_previous;
        break;
      }
      default:
        stop = true;
        break;
    }
    if (stop) break;
  }

  // 7. The record that ends a target.
  chunkdef_info* c = p->current_level;
  if (c != nullptr && p->inside) {
    if (isTableEnd(s) && ended >= 2) {
      // Closes a row and its table: part of neither.
    } else if (c->relation == CHUNK_RELATION_INSIDE || c->relation == CHUNK_RELATION_OUTSIDE ||
               c->relation == CHUNK_RELATION_BEFORE) {
      status = ProcessStopChunk(record, s, length, p);
      p->inside = 0;
    } else {
      bool left = isCell(s) || (c->target_type == kStylized && isTextRecord(s));
      if (c->target_type == kGraphic && !(s == SIG_CDEND && endIncluded) &&
          (s < 149 || s > 160 || s == SIG_CDGRAPHIC))
        left = true;
      if (isParagraphType(c->target_type) &&
          (s == SIG_CDPARAGRAPH || s == SIG_CDPRETABLEBEGIN || isTableBegin(s) || isCell(s) || isTableEnd(s)))
        left = true;
      if (!left) {
        status = ProcessChunkRecord(record, s, length, p);
        p->record_consumed = 1;
      }
    }
    if (status == NOERROR && p->inside) status = ProcessStopChunk(record, s, length, p);
    p->inside = 0;
    if (simpleDefinition(p)) p->matching_off = 1;
    if (status != NOERROR) return status;
  }

  // 8. Restart: a record that ends one target may begin the next.
  if ((descended || climbed) && !p->matching_off && offeredAgain(p, s)) {
    while ((level = p->current_level) != nullptr) {
      DWORD one = 0;
      DWORD excluded = 0;
      bool goOn = false;
      switch (level->relation) {
        case CHUNK_RELATION_EVERYTHING:
          descend(p, level, false);
          goOn = true;
          break;
        case CHUNK_RELATION_OUTSIDE:
        case CHUNK_RELATION_AFTER: {
          const int began = MatchInitiator(level, record, s, previous, &one, p);
          if (MatchTerminator(level, record, s, previous, &excluded, began, p)) {
            descend(p, level, false);
            goOn = true;
          }
          break;
        }
        case CHUNK_RELATION_PLAIN:
        case CHUNK_RELATION_INSIDE:
        case CHUNK_RELATION_STARTS_WITH:
          if (!MatchInitiator(level, record, s, previous, &one, p)) break;
          if (isCell(s) && isRowOverColumn(level) &&
              !MatchInitiator(level->walk_next, record, s, previous, &one, p))
            break;
          descend(p, level, false);
          p->record_consumed = 0;
          goOn = true;
          break;
        default:
          break;
      }
      if (!goOn) break;
    }
    if (p->current_level == nullptr && !p->inside) {
      p->inside = 1;
      status = ProcessStartChunk(record, s, length, p);
    }
  }
  // 9.
  return status;
}

}  // namespace

STATUS CheckStartStop(char* record, WORD s, DWORD length, chunkprocess_info* p) {
  if (p == nullptr || record == nullptr) return ERR_BAD_ARGUMENT;
  if (WalkHasNothingToMatch(p)) return NOERROR;
  return matchStartStop(record, s, length, p);
}
