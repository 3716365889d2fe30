/*
 * What a chunk does with its definition and its item: the funnel through
 * which every operation reaches the record engine (AlterRichText, and
 * AlterMIME for MIME items), the definition changes (ZoomIn, ZoomOut,
 * DefineSubChunk), target navigation (Exists and the moves, each answered
 * by a probe walk), and the event-raising calls of the HTML renderer.
 */
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/chunk/funnel_hook.h"

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/qxtext.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* The item's rich text exists in its note (or the item is a MIME item). */
bool itemPresent(OmbryRTItem* item) {
  // Container type 3 counts as present without a look at the note, so the checks of note handle
  // and item name apply to the other types alone. They must come before NSFItemInfo, whose
  // arguments include strlen of the name.
  if (item == nullptr) return false;
  if (item->GetContainerType() == 3) return true;
  if (item->note == NULLHANDLE || item->item_name == nullptr) return false;
  BLOCKID itemBlock{}, valueBlock{};
  WORD type = 0;
  DWORD length = 0;
  return NSFItemInfo(item->note, item->item_name, (WORD)strlen(item->item_name), &itemBlock, &type, &valueBlock,
                     &length) == NOERROR;
}

/* Appends a parsed chain behind the chunk's innermost level. */
void appendLevels(OmbryRTChunk* chunk, chunkdef_info* levels) {
  // Linking hands the levels over to the chunk's chain, so the caller must not release them
  // afterwards. The caller also has to make sure that chunk->internal exists.
  chunkdef_info* inner = InnermostChunkDefinition(chunk->internal->definition);
  if (inner == nullptr) {
    chunk->internal->definition = levels;
  } else {
    inner->next = levels;
  }
}

/* A copy of one level: relation, type, ranges, and its match text and kind
 * (own copy). The walk state starts cleared. */
chunkdef_info* copyLevel(const chunkdef_info* level) {
  // The next link is not copied; DefineSubChunk joins the copies itself in the order of the
  // original chain. A null result means memory ran out, also when only the match text could not be
  // allocated.
  auto* copy = new (std::nothrow) chunkdef_info();
  if (copy == nullptr) return nullptr;
  copy->relation = level->relation;
  copy->target_type = level->target_type;
  copy->number_count = level->number_count;
  memcpy(copy->starts, level->starts, sizeof copy->starts);
  memcpy(copy->ends, level->ends, sizeof copy->ends);
  copy->match_kind = level->match_kind;
  if (level->match_text != nullptr) {
    size_t n = strlen(level->match_text);
    copy->match_text = new (std::nothrow) char[n + 1];
    if (copy->match_text == nullptr) {
      delete copy;
      return nullptr;
    }
    memcpy(copy->match_text, level->match_text, n + 1);
  }
  return copy;
}

/* Every hexadecimal digit of [text, text + n), as a number; stops at the
 * first other character. */
DWORD hexNumber(const char* text, size_t n) {
  // Each digit shifts the value by four bits: "1A" gives 1, then 1 * 16 + 10 = 26. Callers ask for
  // at most 8 digits, which is what a DWORD holds; more would push the first ones out.
  DWORD value = 0;
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    value = (value << 4) | (DWORD)digit;
  }
  return value;
}

/* A universal id from 32 hexadecimal digits; zero for any other text. */
UNIVERSALNOTEID universalId(const char* text) {
  UNIVERSALNOTEID id{};
  if (text == nullptr || strlen(text) != 32) return id;
  // Each half is written high part first, so the first eight digits go to Innards[1] and the next
  // eight to Innards[0], and likewise for the note half.
  id.File.Innards[1] = hexNumber(text, 8);
  id.File.Innards[0] = hexNumber(text + 8, 8);
  id.Note.Innards[1] = hexNumber(text + 16, 8);
  id.Note.Innards[0] = hexNumber(text + 24, 8);
  return id;
}

WORD textLength(const char* text) { return text != nullptr ? (WORD)strlen(text) : 0; }

// Atomic, so that a hook can be set while another thread is inside AlterRichText. Null means that
// operations go straight on to the engine.
std::atomic<chunk_operation_hook> operationHook{nullptr};

}  // namespace

// The hook applies to the operations of all chunks in the process, and a null argument removes it
// again.
void SetChunkOperationHookForTests(chunk_operation_hook hook) { operationHook.store(hook); }

/* ---- the funnel ---- */

int OmbryRTChunk::AlterRichText(WORD code, DWORD number1, DWORD number2, DWORD number3, DWORD number4, char* text1,
                                char* text2, const char* subDefinition, OmbryRTChunk* other) {
  // Cleared before the hook runs, because a hook that takes the operation over answers through the
  // chunk's status.
  status = NOERROR;
  if (chunk_operation_hook hook = operationHook.load(); hook != nullptr) {
    const chunk_operation_args args{code, number1, number2, number3, number4, text1, text2, subDefinition, other};
    // Non-zero means the hook has dealt with the operation and its status is the result; zero lets
    // the operation continue to the record engine.
    if (hook(this, &args) != 0) return status;
  }
  if (internal == nullptr) return status = ERR_NOT_FOUND;
  // Decided up front because it settles two later cases: an item that is not in its note, and a
  // sub-definition that cannot be parsed. Both fail an edit but not a read.
  const bool modifies = ActionModifies(code, number1) != 0;
  if (!itemPresent(item)) {
    // Nothing to walk. A read finds nothing; an edit must not be reported
    // (or saved) as done.
    if (!modifies) return NOERROR;
    // The item itself may be null here, since itemPresent refuses that too; the message then shows
    // an empty name. Long names are cut to at most 256 bytes.
    const std::string_view name = item != nullptr && item->item_name != nullptr ? item->item_name : "";
    PostSessionMessage(session, "TARVO: Rich text item '%.*s' is not in its note.",
                       (int)qxtext::CutBytes(name, 256), name.data());
    return status = ERR_NOT_FOUND;
  }

  // Kept so that a sub-definition can lower the flag for this one walk. It has to be put back
  // afterwards, or later operations on the chunk would run with the flag of a narrowing that is
  // gone.
  const DWORD simple = internal->simple;
  chunkdef_info* oneShot = nullptr;
  if (subDefinition != nullptr && subDefinition[0] != '\0') {
    DWORD subSimple = 0;
    // The sub-definition is parsed as a continuation of the innermost level but is not linked into
    // the chunk's chain. It goes to ProcessChunk as a separate argument and is released after the
    // walk, so it lasts for one operation.
    oneShot = ParseDefinition(session, 0, InnermostChunkDefinition(internal->definition), subDefinition, &subSimple);
    if (oneShot == nullptr && modifies) {
      // An edit on the whole chunk instead of its narrowed part would
      // change what the caller meant to keep.
      error = ENGERR_GENERAL;
      return status = ERR_NOT_FOUND;
    }
    internal->simple = simple && subSimple ? 1 : 0;
  }
  STATUS result = ProcessChunk(this, item->note, item->item_name, code, number1, number2, number3, number4, text1,
                               text2, 0, oneShot, other);
  internal->simple = simple;
  ReleaseChunkDefinition(oneShot);

  // A real failure of the walk wins over whatever the walk left in status. ERR_NO_CHANGE is no
  // failure: found in status, it becomes NOERROR and returns before the save below.
  if (result != NOERROR && result != ERR_NO_CHANGE) return status = result;
  if (status == ERR_NO_CHANGE) return status = NOERROR;
  if (status != NOERROR) return status;
  // Reached only when the walk left no error and no ERR_NO_CHANGE in status. The result of the
  // save then becomes the result of the operation, so a failed save is reported to the caller.
  if (item->AutoSave == 1) return status = NSFNoteUpdate(item->note, UPDATE_FORCE);
  return NOERROR;
}

int OmbryRTChunk::AlterMIME(WORD, WORD, WORD, WORD, WORD, char*, char*, const char*, OmbryRTChunk*) {
  status = NOERROR;
  if (item != nullptr && item->AutoSave == 1) return NSFNoteUpdate(item->note, UPDATE_FORCE);
  return NOERROR;
}

/* ---- definition changes ---- */

int OmbryRTChunk::ZoomIn(const char* subDefinition) {
  if (internal == nullptr) return 0;
  // Only the first of several zooms saves the outer definition. After two calls of ZoomIn, one
  // ZoomOut therefore goes back to the definition before the first, not to the one between them.
  const bool keepOuter = saved_definition == nullptr;
  DWORD subSimple = 0;
  chunkdef_info* levels =
      ParseDefinition(session, 0, InnermostChunkDefinition(internal->definition), subDefinition, &subSimple);
  if (levels == nullptr) return 0;
  if (keepOuter) {
    // The text must be taken before appendLevels runs, because afterwards the chain already
    // contains the zoomed levels.
    saved_definition = NormalisedDefinition(internal->definition);
    if (saved_definition == nullptr) {
      // The new levels do not belong to the chunk yet, so they are released here; the definition
      // stays as it was.
      ReleaseChunkDefinition(levels);
      return 0;
    }
  }
  // The narrowed chain counts as simple only when both the old levels and the new ones are.
  internal->simple = internal->simple && subSimple ? 1 : 0;
  appendLevels(this, levels);
  SetDefinition(internal->definition);
  return 1;
}

void OmbryRTChunk::ZoomOut() {
  if (internal == nullptr || saved_definition == nullptr) return;
  // The saved text is parsed again only when the current text differs from it. The parse has no
  // outer level, since the saved text describes the whole chain from its first level.
  if (definition_text == nullptr || strcmp(definition_text, saved_definition) != 0) {
    DWORD simple = 0;
    chunkdef_info* chain = ParseDefinition(session, 0, nullptr, saved_definition, &simple);
    internal->simple = simple;
    SetDefinition(chain);
  }
  // The chunk owns this array. Setting it to null also tells the next ZoomIn to save the outer
  // definition afresh.
  delete[] saved_definition;
  saved_definition = nullptr;
}

OmbryRTChunk* OmbryRTChunk::DefineSubChunk(const char* subDefinition) {
  // The result is a new chunk on the same session and item, which the caller owns. It gets copies
  // of this chunk's levels followed by the parsed ones, so later moves or zooms of either chunk
  // leave the other's chain alone.
  if (internal == nullptr) return nullptr;
  auto* sub = new (std::nothrow) OmbryRTChunk(session, item);
  if (sub == nullptr) return nullptr;
  chunkdef_info* last = nullptr;
  for (const chunkdef_info* level = internal->definition; level != nullptr; level = level->next) {
    chunkdef_info* copy = copyLevel(level);
    if (copy == nullptr) {
      delete sub;
      return nullptr;
    }
    if (last == nullptr) {
      sub->internal->definition = copy;
    } else {
      last->next = copy;
    }
    last = copy;
  }
  DWORD subSimple = 0;
  // Parsed against the last copied level, not this chunk's own, and with no outer level when the
  // definition is empty.
  chunkdef_info* levels = ParseDefinition(session, 0, last, subDefinition, &subSimple);
  if (levels == nullptr) {
    delete sub;
    return nullptr;
  }
  sub->internal->simple = internal->simple && subSimple ? 1 : 0;
  appendLevels(sub, levels);
  if (sub->SetDefinition(sub->internal->definition) != NOERROR) {
    delete sub;
    return nullptr;
  }
  return sub;
}

/* ---- navigation ---- */

namespace {

/* One probe: 1 when the chunk's target exists. */
int probe(OmbryRTChunk* chunk) {
  // The answer comes back through the session's record numbers, so they are zeroed first;
  // otherwise the numbers of an earlier probe would count as a find. Without an internal session
  // the answer is 0.
  _internal_SESS* s = chunk->session != nullptr ? chunk->session->internal : nullptr;
  if (s != nullptr) {
    s->target_first_record = 0;
    s->target_last_record = 0;
  }
  chunk->AlterRichText(QX_OP_PROBE, QX_PROBE_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return s != nullptr && s->target_first_record != 0 ? 1 : 0;
}

/* The innermost level when it has numbers, else NULL. */
chunkdef_info* numberedLevel(OmbryRTChunk* chunk) {
  if (chunk->internal == nullptr) return nullptr;
  chunkdef_info* level = InnermostChunkDefinition(chunk->internal->definition);
  return level != nullptr && level->number_count != 0 ? level : nullptr;
}

DWORD rangeCount(const chunkdef_info* level) {
  // number_count may exceed the arrays, so loops over starts and ends use this bound instead.
  return level->number_count < CHUNK_RANGES_MAX ? level->number_count : CHUNK_RANGES_MAX;
}

void moveStarts(chunkdef_info* level, int step) {
  for (DWORD i = 0; i < rangeCount(level); ++i) {
    // A start of 0 stays put on a backward step, because the unsigned subtraction would wrap to
    // the largest DWORD.
    if (step < 0 && level->starts[i] == 0) continue;
    level->starts[i] += (DWORD)step;
  }
}

}  // namespace

int OmbryRTChunk::Exists() {
  const int found = probe(this);
  // A failed probe counts as "not there" and leaves no error behind. The moves below keep the
  // status of their probe.
  status = NOERROR;
  return found;
}

int OmbryRTChunk::GetNextTarget(int) {
  chunkdef_info* level = numberedLevel(this);
  if (level == nullptr) return 0;
  for (DWORD i = 0; i < rangeCount(level); ++i) {
    // The end is compared with the start already moved. A range 2 to 4 becomes start 3, and since
    // 4 >= 3 the end moves to 5; an end of 0 is left alone.
    ++level->starts[i];
    if (level->ends[i] != 0 && level->ends[i] >= level->starts[i]) ++level->ends[i];
  }
  // The move is not taken back when the probe fails, so after an answer of 0 the chunk stands on
  // the number past the last target found.
  SetDefinition(internal->definition);
  return probe(this);
}

int OmbryRTChunk::GetPreviousTarget(int) {
  chunkdef_info* level = numberedLevel(this);
  if (level == nullptr) return 0;
  for (DWORD i = 0; i < rangeCount(level); ++i) {
    // The mirror of GetNextTarget: 3 to 5 becomes 2 to 4, and a start of 0 is not lowered further.
    if (level->starts[i] != 0) --level->starts[i];
    if (level->ends[i] != 0 && level->ends[i] >= level->starts[i]) --level->ends[i];
  }
  SetDefinition(internal->definition);
  return probe(this);
}

int OmbryRTChunk::GetLastTarget(int) {
  chunkdef_info* level = numberedLevel(this);
  if (level == nullptr) return 0;
  int found = 0;
  do {
    // Steps forward until a probe fails, then back until one succeeds. With three targets and a
    // start of 1, it finds 2 and 3, fails at 4, and goes back to 3.
    moveStarts(level, 1);
    SetDefinition(internal->definition);
  } while (probe(this));
  for (;;) {
    moveStarts(level, -1);
    SetDefinition(internal->definition);
    // Reaching 0 in the first range ends the search backwards with nothing found; without this
    // test the loop would never end on an item with no target.
    if (level->starts[0] == 0) break;
    if (probe(this)) {
      found = 1;
      break;
    }
  }
  SetDefinition(internal->definition);
  return found;
}

/* ---- event raising ---- */

int OmbryRTChunk::RaiseActOnText(const char* text, WORD length) {
  // A chunk without a handler answers 0; otherwise the handler's own answer is passed on
  // unchanged. The other two raising calls with a handler work alike.
  if (internal == nullptr || internal->ActOnText == nullptr) return 0;
  return internal->ActOnText(this, text, length);
}

int OmbryRTChunk::RaiseQueryExportNames(const char* kind, const char* fileName, const char* url) {
  if (internal == nullptr || internal->QueryExportNames == nullptr) return 0;
  return internal->QueryExportNames(this, kind, fileName, url);
}

int OmbryRTChunk::RaiseQueryLinkData(const char*, WORD, WORD linkKind, const char* replicaText,
                                     const char* viewText, const char* noteText, const char* text1,
                                     const char* text2, const char* text3) {
  if (internal == nullptr || internal->QueryLinkData == nullptr) return 0;
  // Stays zero when the replica text is null or has neither of the two forms tested below.
  TIMEDATE replica{};
  const size_t n = replicaText != nullptr ? strlen(replicaText) : 0;
  if (n == 16 && strchr(replicaText, ':') != nullptr) {
    replica.Innards[0] = hexNumber(replicaText + 8, 8);
    replica.Innards[1] = hexNumber(replicaText, 8);
  } else if (n > 17 && strchr(replicaText, ':') != nullptr && replicaText[0] == '_') {
    // The work copy is cut after 18 characters.
    char* work = session != nullptr ? session->scratch_text : nullptr;
    // Room for the 18 characters and their NUL when there is no session to lend its scratch text.
    // With a session, the copy overwrites what the scratch text held.
    char local[19];
    if (work == nullptr) work = local;
    memcpy(work, replicaText, 18);
    work[18] = '\0';
    replica.Innards[0] = hexNumber(work + 10, 8);
    replica.Innards[1] = hexNumber(work + 2, 8);
  }
  UNIVERSALNOTEID view = universalId(viewText);
  UNIVERSALNOTEID note = universalId(noteText);
  // The three ids live on this stack frame, so a handler that needs them after it returns has to
  // copy them.
  return internal->QueryLinkData(this, linkKind, replicaText, textLength(replicaText), &replica, &view, &note, text1,
                                 textLength(text1), text2, textLength(text2), text3, textLength(text3));
}

int OmbryRTChunk::RaiseReplaceHTMLScripting(const char*, const char*, const char*, const char*, const char*) {
  return 0;
}
