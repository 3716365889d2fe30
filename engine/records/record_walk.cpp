/*
 * The record walk driver: ProcessChunk carries out one chunk operation by
 * one walk over the records of the chunk's item, and Process_OneCDRecord is
 * its step for each record.
 *
 * ProcessChunk builds the operation's working record (chunkprocess_info),
 * prepares what the code needs, loads the item's records when they are not
 * in memory, runs the passes some codes make before the walk, and hands
 * every record to Process_OneCDRecord. That step keeps the nesting
 * counters, asks the target matching (CheckStartStop) where targets begin
 * and end, and passes the records inside a target to the record step
 * (ProcessChunkRecord). A modifying operation writes the item anew through
 * the record writer: the records outside targets are written in bulk (the
 * pending-copy mark) at the next target's start or by the tail copy after
 * the walk; the new body then replaces the item's loaded records and is
 * committed to the note.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/records/link_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_edits.h"
#include "engine/records/record_engine.h"
#include "engine/records/resumed_walk.h"
#include "engine/records/table_field_actions.h"
#include "engine/records/text_stream.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_arena.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/osmem.h"
#include "qxplenimar/md5.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

WORD (*ControlBreak)(void) = nullptr;

namespace {

using qxbytes::getU16;
using qxbytes::putU16;

constexpr const char* kFileTag = "recwalk";
constexpr DWORD kLongestRecord = kWalkLongestRecord;
constexpr WORD kLowestSignature = kWalkLowestSignature;
/* The interrupt hook is asked at records 1, 101, 201 ... */
constexpr DWORD kBreakInterval = 100;
/* Construct signatures that CDBEGIN and CDEND name. */
constexpr WORD kLayerConstruct = 108;
constexpr WORD kV5HotspotEnd = 127;

bool isTableBegin(WORD s) { return s == SIG_CDTABLEBEGIN || s == SIG_CDNESTEDTABLEBEGIN; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

/* The construct a CDBEGIN or CDEND names, or 0 for a record too short. */
WORD constructOf(const char* record, DWORD length) {
  return length >= CDBEGIN_SIZE ? getU16(record, CDBEGIN_SIGNATURE) : 0;
}

/* The scratch paragraph definition every walk starts from. */
void initialScratchDefinition(BYTE* d) {
  memset(d, 0, QX_PABDEF_HOST_SIZE);
  putU16(d, CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(d, CD_WORD_LENGTH, CDPABDEFINITION_PIECE1_END);
  putU16(d, CDPABDEFINITION_PABID, 1);
  putU16(d, CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(d, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  putU16(d, CDPABDEFINITION_TAB, 720);
  putU16(d, CDPABDEFINITION_FLAGS, 0x0100);
  putU16(d, CDPABDEFINITION_FLAGS2, 0x0494);
  putU16(d, CDPABDEFINITION_LEFTOFFSET, 1440);
  putU16(d, CDPABDEFINITION_FIRSTOFFSET, 1440);
  putU16(d, CDPABDEFINITION_RIGHTPERCENT, 100);
}

/* Links the chain and the one-shot levels into the walk list and clears
 * their per-walk state; the chain itself is not changed. */
chunkdef_info* linkWalkList(chunkdef_info* chain, chunkdef_info* oneShot) {
  chunkdef_info* first = chain != nullptr ? chain : oneShot;
  chunkdef_info* previous = nullptr;
  auto link = [&previous](chunkdef_info* level) {
    level->walk_previous = previous;
    level->walk_next = nullptr;
    if (previous != nullptr) previous->walk_next = level;
    level->counter = 0;
    level->closed = 0;
    level->container = 0;
    level->deferred_record = 0;
    level->held_hotspot_depth = level->held_layer_depth = level->held_table_depth = 0;
    level->held_large_paragraph = level->held_begin_depth = 0;
    memset(level->first_font, 0, sizeof level->first_font);
    level->counted_at = 0;
    previous = level;
  };
  for (chunkdef_info* level = chain; level != nullptr; level = level->next) link(level);
  for (chunkdef_info* level = oneShot; level != nullptr; level = level->next) link(level);
  return first;
}

/* The five work blocks of code 2416: all are had, or none is kept. */
void freeWorkBlocks(OmbryRTChunk* chunk) {
  _internal_RTCHUNK* internal = chunk->internal;
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
    if (internal->work_handles[i] != NULLHANDLE) {
      if (internal->work_blocks[i] != nullptr) OSUnlockObject(internal->work_handles[i]);
      OSMemFree(internal->work_handles[i]);
    }
    internal->work_handles[i] = NULLHANDLE;
    internal->work_blocks[i] = nullptr;
  }
}

STATUS allocateWorkBlocks(OmbryRTChunk* chunk) {
  _internal_RTCHUNK* internal = chunk->internal;
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
    internal->work_handles[i] = NULLHANDLE;
    internal->work_blocks[i] = nullptr;
  }
  for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
    DHANDLE handle = NULLHANDLE;
    STATUS st = OSMemAlloc(MEM_SHARE, QX_SEGMENT_SIZE, &handle);
    void* block = st == NOERROR ? OSLockObject(handle) : nullptr;
    if (st == NOERROR && block == nullptr) {
      OSMemFree(handle);
      st = ERR_MEMORY;
    }
    if (st != NOERROR) {
      AddInLogMessageText("Out of memory at %d in %s", st, __LINE__, kFileTag);
      freeWorkBlocks(chunk);
      return st;
    }
    memset(block, 0, QX_SEGMENT_SIZE);
    internal->work_handles[i] = handle;
    internal->work_blocks[i] = block;
  }
  return NOERROR;
}

void freeSortRows(LSXLsiSession* session, sortitem_info* rows, WORD count) {
  if (rows == nullptr) return;
  // Each row owns a pool copy of its key, unless it still points at the
  // static empty key.
  for (WORD i = 0; i < count; ++i) {
    const char* key = rows[i].key;
    if (key != nullptr && key[0] != '\0') OmbryDeallocatePtr(session, const_cast<char*>(key));
  }
  OmbryDeallocatePtr(session, rows);
}

/* The end of every operation: what the working record holds goes, then the
 * record itself. The chunk's work blocks never outlive the operation. */
STATUS finish(chunkprocess_info* process, STATUS status) {
  LSXLsiSession* session = process->session;
  // What one operation leaves in the session never reaches the next, also
  // after a failure.
  ClearSetAsidePABDefinitions(session);
  SetRecordMarking(session, 0);
  session->internal->override_color = 0;
  session->internal->override_color_flags = 0;
  freeSortRows(session, process->sort_rows, process->sort_row_count);
  process->sort_rows = nullptr;
  process->sort_row_count = 0;
  if (process->digest != nullptr) OmbryDeallocatePtr(session, process->digest);
  process->digest = nullptr;
  if (process->action == QX_OP_FIELD_REWRITE) freeWorkBlocks(process->chunk);
  ResetLinkGlobals();
  ForgetRendererPass(process);
  ForgetEnvelopeEnds(process);
  delete process;
  return status;
}

/* Releases the records a failed modifying walk wrote. */
void dropWrittenRecords(chunkprocess_info* process) {
  CleanupBodyItems(&process->output, 0);
  bodycontext_info** written = RTItemRecordsBeingWritten(process->output.item);
  if (written != nullptr && *written != nullptr) {
    CleanupBodyContext(process->session, *written);
    OmbryDeallocatePtr(process->session, *written);
    *written = nullptr;
  }
}

/* WikiDelimiters= of the operation's property string: four characters, the
 * opening and the closing pair. */
void setWikiDelimiters(chunkprocess_info* process) {
  const char* properties = process->session->internal->link_properties;
  char value[QX_MESSAGE_BUFFER_SIZE];
  if (properties != nullptr && ExtractProperty(properties, "WikiDelimiters=", value) == 1 && strlen(value) == 4) {
    memcpy(process->wiki_open, value, 2);
    memcpy(process->wiki_close, value + 2, 2);
  } else if (process->action == QX_OP_WIKI_MATCHING) {
    memcpy(process->wiki_open, "((", 2);
    memcpy(process->wiki_close, "))", 2);
  }
}

/* Code 2396: orders the rows kept by the collecting pass. 1026 without two
 * rows or a key. */
STATUS sortKeptRows(chunkprocess_info* process) {
  OmbryRTChunk* chunk = process->chunk;
  _internal_RTCHUNK* internal = chunk->internal;
  bool anyKey = false;
  for (WORD i = 0; i < internal->sort_row_count && internal->sort_rows != nullptr; ++i)
    if (internal->sort_rows[i].key != nullptr && internal->sort_rows[i].key[0] != '\0') anyKey = true;
  if (internal->sort_row_count < 2 || internal->sort_rows == nullptr || !anyKey) return ERR_SORT_ROWS;

  // Only the words NUMERIC and REVERSE matter: a copy that fits will do.
  LSXLsiSession* session = process->session;
  const char* kind = process->text1 != nullptr ? process->text1 : "";
  size_t n = strnlen(kind, QX_SCRATCH_TEXT_SIZE - 1);
  memcpy(session->scratch_text, kind, n);
  session->scratch_text[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (session->scratch_text[i] >= 'a' && session->scratch_text[i] <= 'z') session->scratch_text[i] -= 'a' - 'A';
  global_IntlFlags = (chunk->AccentSensitive ? 1 : 0) | (chunk->CaseSensitive ? 2 : 0);
  const bool numeric = strstr(session->scratch_text, "NUMERIC") != nullptr;
  const bool reverse = strstr(session->scratch_text, "REVERSE") != nullptr;
  int (*compare)(const void*, const void*) =
      numeric && reverse ? cmpsortnr : (reverse ? cmpsortr : (numeric ? cmpsortn : cmpsort));
  qsort(internal->sort_rows, internal->sort_row_count, sizeof(sortitem_info), compare);
  process->sort_rows = internal->sort_rows;
  process->sort_row_count = internal->sort_row_count;
  return NOERROR;
}

/* The paragraph string of codes 2364, 2417 and 2442 into the operation's
 * paragraph settings. */
STATUS parseParagraphSettings(chunkprocess_info* process, const char* text, const char* second) {
  return process->output.item->ParseParagraphString(
      text, second, reinterpret_cast<char*>(process->paragraph_new), reinterpret_cast<char*>(process->paragraph_match),
      &process->flags_add, &process->flags_remove, &process->flags2_add, &process->flags2_remove, &process->flags3_add,
      &process->flags3_remove, process->list_wanted, process->list_unwanted, &process->shift_left_offset,
      &process->shift_right_offset, &process->shift_left_percent, &process->shift_right_percent, process->was_set);
}

/* Step 15: what the code needs before the walk. */
STATUS prepareCode(chunkprocess_info* process, chunkdef_info* oneShot) {
  OmbryRTChunk* chunk = process->chunk;
  OmbryRTItem* item = process->output.item;
  LSXLsiSession* session = process->session;
  switch (process->action) {
    case QX_OP_RENDERED_NOTE:
      return item->MergeFontTables(session->internal->link_note);
    case QX_OP_CELL_COLOR_WRITE:
      return PrepareCellColor(process);
    case QX_OP_CHANGE_PARAGRAPH:
    case QX_OP_APPEND_PARAGRAPH:
      return parseParagraphSettings(process, process->text1, process->text2);
    case QX_OP_APPEND_LAYER: {
      const char* p = process->text2;
      for (int i = 0; p != nullptr && i < 4; ++i) {
        p = strchr(p, ';');
        if (p != nullptr) ++p;
      }
      return p != nullptr ? parseParagraphSettings(process, p, nullptr) : NOERROR;
    }
    case QX_OP_REMOVE:
      if (session->internal->target_first_record != 0) {
        process->target_first_record = session->internal->target_first_record;
        process->target_last_record = session->internal->target_last_record;
        return RemoveAttachmentsFromChunk(chunk, process);
      }
      return NOERROR;
    case QX_OP_GENERATE_XML:
      SetRendererPieces(process, oneShot);
      return NOERROR;
    case QX_OP_TEXT_MD5:
    case QX_OP_RICHTEXT_MD5:
      process->digest =
          static_cast<md5hash_info*>(OmbryAllocatePtr(session, __LINE__, kFileTag, sizeof(md5hash_info), TRUE));
      if (process->digest == nullptr) return ERR_MEMORY;
      return MD5HashPrepare(process->digest);
    case QX_OP_FIELD_REWRITE:
      return allocateWorkBlocks(chunk);
    default:
      if (process->action != QX_OP_FIELD) {
        for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) chunk->internal->work_handles[i] = NULLHANDLE;
      }
      return NOERROR;
  }
}

/* The consolidation pass of code 49 over the loaded records. */
void consolidate(bodycontext_info* records, OmbryRTItem* item) {
  auto isText = [](const record_storage* n) { return n != nullptr && n->signature == SIG_CDTEXT; };
  auto isEmptyText = [](const record_storage* n) {
    return n != nullptr && n->signature == SIG_CDTEXT && n->length <= CDTEXT_SIZE;
  };
  auto encloses = [](const record_storage* n, WORD signature, WORD construct) {
    return n != nullptr && n->signature == signature && constructOf(n->data, n->length) == construct;
  };
  auto drop = [records](record_storage* n) {
    if (records->first_record == n) records->first_record = n->next;
    return ConsumeRecord(n);
  };

  bool html = false;
  record_storage* node = records->first_record;
  while (node != nullptr) {
    record_storage* next = node->next;
    if (node->signature == SIG_CDTEXT && isText(next)) {
      if (isEmptyText(node)) {
        node = drop(node);
      } else if (isEmptyText(next)) {
        drop(next);
      } else {
        node = next;
      }
      continue;
    }
    if (encloses(node, SIG_CDBEGIN, SIG_CDTEXT) && item->AutoMergeText && isEmptyText(next) && next->next != nullptr &&
        !isText(next->next)) {
      record_storage* before = node->previous;
      record_storage* fourth = node;
      for (int i = 0; i < 4 && fourth != nullptr; ++i) fourth = fourth->next;
      if (isText(before) || encloses(before, SIG_CDEND, SIG_CDTEXT) || isText(fourth) ||
          encloses(fourth, SIG_CDBEGIN, SIG_CDTEXT)) {
        // Only an envelope that closes before any text is empty: drop it up
        // to its own CDEND, or nothing.
        record_storage* end = next;
        while (end != nullptr && !encloses(end, SIG_CDEND, SIG_CDTEXT) && !(isText(end) && !isEmptyText(end)))
          end = end->next;
        if (end != nullptr && end->signature == SIG_CDEND) {
          record_storage* after = end->next;
          while (node != after) node = drop(node);
          continue;
        }
      }
    }
    if (node->signature == SIG_CDHTMLBEGIN) {
      if (html) {
        node = drop(node);
      } else if (next == nullptr) {
        node = drop(node);
      } else if (next->signature == SIG_CDHTMLEND) {
        drop(node);
        node = drop(next);
      } else if (isEmptyText(next) && next->next == nullptr) {
        node = drop(node);
      } else if (isEmptyText(next) && next->next->signature == SIG_CDHTMLEND) {
        drop(next->next);
        node = drop(node);
      } else {
        html = true;
        node = next;
      }
      continue;
    }
    if (node->signature == SIG_CDHTMLEND) {
      if (!html) {
        node = drop(node);
      } else {
        html = false;
        node = next;
      }
      continue;
    }
    node = next;
  }
}

/* Step 23: the records from the pending-copy mark to the end. */
STATUS tailCopy(chunkprocess_info* process, bodycontext_info* records) {
  LSXLsiSession* session = process->session;
  DWORD number = 0;
  for (record_storage* node = GetNextCDRecord(records, nullptr); node != nullptr; node = node->next) {
    if (++number < process->pending_copy) continue;
    if (node->signature == SIG_CDPABREFERENCE && node->length >= CDPABREFERENCE_SIZE) {
      // A definition that the edit set aside comes back before the first
      // reference to it.
      _internal_SESS* s = session->internal;
      const WORD id = getU16(node->data, CDPABREFERENCE_PABID);
      for (DWORD i = 0; i < s->saved_record_count && i < QX_SAVED_RECORDS_MAX; ++i) {
        const char* definition = static_cast<const char*>(s->saved_records[i]);
        if (definition == nullptr || getU16(definition, CDPABDEFINITION_PABID) != id) continue;
        DWORD length = getU16(definition, CD_WORD_LENGTH);
        if (length < CD_WSIG_SIZE || length > QX_PABDEF_HOST_SIZE) length = QX_PABDEF_HOST_SIZE;
        STATUS st = CopyCDUpdated(definition, SIG_CDPABDEFINITION, length, &process->output);
        if (st != NOERROR) return st;
        break;
      }
    }
    STATUS st = CopyCDRecordNode(node, &process->output);
    if (st != NOERROR) return st;
  }
  process->pending_copy = 0;
  return NOERROR;
}

/* Step 37 of the codes: the highest paragraph-definition id of the item, or
 * 50 without one, for the appends that follow. */
STATUS primePABIDs(chunkprocess_info* process) {
  OmbryRTItem* item = process->output.item;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  if (*loaded == nullptr && item->GetContainerType() != 3)
    *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  process->current_record = GetNextCDRecord(*loaded, nullptr);
  RetrievePABDEF(QX_PABID_ANY, QX_PABSEARCH_FORWARD, process);
  const WORD id = getU16(process->retrieved_pabdef, CDPABDEFINITION_PABID);
  process->session->internal->last_pab_id = id != 0 ? id : 50;
  return NOERROR;
}

/* Step 28: the body ends with a text run; the last segment is closed. */
STATUS closeBody(chunkprocess_info* process) {
  cdoutput_info* out = &process->output;
  if (out->text_state != QX_TEXT_STATE_TEXT && out->text_state != QX_TEXT_STATE_EMPTY) {
    STATUS st = WriteClosingTextRun(process);
    if (st != NOERROR) return st;
  }
  return StoreBodyItem(out);
}

/* Step 29: the new body replaces the loaded records and goes into the note. */
STATUS commitBody(chunkprocess_info* process) {
  OmbryRTItem* item = process->output.item;
  LSXLsiSession* session = process->session;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  bodycontext_info** written = RTItemRecordsBeingWritten(item);
  if (*loaded != nullptr && *loaded != *written) {
    // Records the new chain shares with the old one outlive the old chain:
    // its arena goes under the new one's once its nodes are released.
    record_arena* kept = nullptr;
    if (process->output.lent && process->output.lender == *loaded && *written != nullptr &&
        (*written)->arena != nullptr) {
      kept = (*loaded)->arena;
      (*loaded)->arena = nullptr;
    }
    CleanupBodyContext(session, *loaded);
    OmbryDeallocatePtr(session, *loaded);
    if (kept != nullptr) ArenaKeep((*written)->arena, kept);
  }
  *loaded = *written;
  *written = nullptr;
  if (item->CacheRecords == 1 || *loaded == nullptr) return NOERROR;
  item->Commit();
  // A commit that failed keeps the records and its status: the operation
  // reports it, so the note is not saved without the edit.
  if (*loaded != nullptr) return item->status != NOERROR ? item->status : (STATUS)ERR_GENERAL;
  return NOERROR;
}

STATUS walkChunk(OmbryRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code, DWORD number1,
                 DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2, DWORD,
                 chunkdef_info* oneShot, OmbryRTChunk* other, resumed_walk_info* resumed);

}  // namespace

STATUS ProcessChunk(OmbryRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code, DWORD number1,
                    DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2, DWORD unused,
                    chunkdef_info* oneShot, OmbryRTChunk* other) {
  if (chunk == nullptr || chunk->internal == nullptr) return ERR_NOT_FOUND;
  const STATUS notBuilt = AnswerNotBuilt(chunk, code);
  if (notBuilt != NOERROR) return notBuilt;
  return WalkChunk(chunk, note, itemName, code, number1, number2, number3, number4, text1, text2, unused, oneShot,
                   other);
}

STATUS WalkChunk(OmbryRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code, DWORD number1,
                 DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2, DWORD unused,
                 chunkdef_info* oneShot, OmbryRTChunk* other) {
  resumed_walk_info resumed{};
  STATUS status = walkChunk(chunk, note, itemName, code, number1, number2, number3, number4, text1, text2, unused,
                            oneShot, other, &resumed);
  // Only a walk that wrote on in the chain diverges; no other status is
  // taken for it.
  if (status != QX_WRITER_RESUME_DIVERGED || resumed.context == nullptr) return status;
  // The chain could not be written on in place: it is rewritten.
  RestoreAfterDivergedWalk(chunk->item, &resumed);
  return walkChunk(chunk, note, itemName, code, number1, number2, number3, number4, text1, text2, unused, oneShot,
                   other, nullptr);
}

namespace {

/* The user interrupted the walk: said, and ERR_GENERAL. */
STATUS interrupted(chunkprocess_info* process) {
  LSXLsiSession* session = process->session;
  snprintf(session->message1, sizeof session->message1, "%s", "TARVO: Interrupted by user!");
  OmbryPostMessage(session->message1);
  return ERR_GENERAL;
}

/* A text run counted: its header becomes the item's last text run. */
void takeTextRun(const char* record, chunkprocess_info* process) {
  BYTE* header = RTItemLastTextRun(process->output.item);
  if (header != nullptr) memcpy(header, record, CDTEXT_SIZE);
}

/* A paragraph definition counted where it fits no level exactly: it
 * becomes the scratch definition. */
void takeDefinition(const char* record, DWORD length, chunkprocess_info* process) {
  cdoutput_info* out = &process->output;
  // A loaded record may be longer than the scratch definition.
  const DWORD n = length < QX_PABDEF_HOST_SIZE ? length : QX_PABDEF_HOST_SIZE;
  memset(out->scratch_pabdef + CDPABDEFINITION_LEFTOFFSET, 0, QX_PABDEF_HOST_SIZE - CDPABDEFINITION_LEFTOFFSET);
  memcpy(out->scratch_pabdef, record, n);
  putU16(out->scratch_pabdef, CD_WORD_LENGTH, (WORD)n);
  process->pab_seen = 1;
}

/* countRecord's part for the record's type: where it stands among tables,
 * CDBEGIN constructs, hotspots, layers and paragraphs. previous: the
 * signature of the record before it (0 for the first). */
__attribute__((always_inline)) inline void countRecordType(char* record, WORD signature, DWORD length,
                                                           WORD previous, chunkprocess_info* process) {
  // One dispatch on the signature, since most records take part in none
  // of them.
  auto innermost = [process]() -> WORD {
    return process->begin_depth > 0 ? process->begin_stack[process->begin_depth - 1] : (WORD)0;
  };
  switch (signature) {
    case SIG_CDBEGIN: {
      const WORD construct = constructOf(record, length);
      if (construct == SIG_CDPRETABLEBEGIN) {
        process->pretable = 1;
        ++process->input_table_depth;
      }
      if (process->begin_depth < QX_BEGIN_STACK_MAX) process->begin_stack[process->begin_depth++] = construct;
      if (construct == SIG_CDV4HOTSPOTBEGIN || construct == SIG_CDHOTSPOTBEGIN || construct == SIG_CDV5HOTSPOTBEGIN) {
        ++process->hotspot_depth;
      } else if (construct == kLayerConstruct) {
        ++process->layer_depth;
      }
      break;
    }
    case SIG_CDEND: {
      const WORD construct = constructOf(record, length);
      if (process->begin_depth > 0) --process->begin_depth;
      if (construct == SIG_CDV4HOTSPOTEND || construct == SIG_CDHOTSPOTEND || construct == kV5HotspotEnd) {
        --process->hotspot_depth;
      } else if (construct == kLayerConstruct) {
        --process->layer_depth;
      }
      break;
    }
    case SIG_CDPRETABLEBEGIN:
      if (process->pretable == 0) {
        process->pretable = 1;
        ++process->input_table_depth;
      }
      break;
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
      if (process->pretable == 0) ++process->input_table_depth;
      break;
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
      process->pretable = 0;
      break;
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND:
      process->table_underflow = 0;
      if (process->input_table_depth > 0) {
        --process->input_table_depth;
      } else {
        process->table_underflow = 1;
      }
      break;
    case SIG_CDHOTSPOTBEGIN:
      // Right behind a V4 hotspot begin it is part of that hotspot.
      if (previous != SIG_CDV4HOTSPOTBEGIN && innermost() != SIG_CDV4HOTSPOTBEGIN)
        ++process->hotspot_depth;
      break;
    case SIG_CDV4HOTSPOTBEGIN:
      if (innermost() != SIG_CDV4HOTSPOTBEGIN) ++process->hotspot_depth;
      break;
    case SIG_CDHOTSPOTEND:
    case SIG_CDV4HOTSPOTEND:
      if (innermost() != SIG_CDV4HOTSPOTBEGIN) --process->hotspot_depth;
      break;
    case SIG_CDTEXT:
      if (length >= CDTEXT_SIZE) takeTextRun(record, process);
      break;
    case SIG_CDPABDEFINITION: {
      cdoutput_info* out = &process->output;
      if (!out->exact_fit[out->level] && length >= CD_WSIG_SIZE) takeDefinition(record, length, process);
      break;
    }
    case SIG_CDPABREFERENCE: {
      cdoutput_info* out = &process->output;
      if (!out->exact_fit[out->level] && length >= CDPABREFERENCE_SIZE)
        process->current_pab_id = getU16(record, CDPABREFERENCE_PABID);
      break;
    }
    case SIG_CDLARGEPARAGRAPH:
      if (length >= CDLARGEPARAGRAPH_FLAGS + 2) {
        const WORD flags = getU16(record, CDLARGEPARAGRAPH_FLAGS);
        if (!process->inside && (flags & 0x0001)) process->large_paragraph = 1;
        if (flags & 0x0002) process->large_paragraph = 0;
      }
      break;
    default:
      break;
  }
}

/* Process_OneCDRecord's bookkeeping of a record read, before the target
 * matching: its number, the user's interrupt (ERR_GENERAL), and where it
 * stands among tables, CDBEGIN constructs, hotspots, layers and
 * paragraphs. */
__attribute__((always_inline)) inline STATUS countRecord(char* record, WORD signature, DWORD length,
                                                         chunkprocess_info* process) {
  process->record_consumed = 0;
  ++process->record_number;
  if (ControlBreak != nullptr && process->record_number % kBreakInterval == 1 && ControlBreak() != 0)
    return interrupted(process);
  process->current_record_number = process->record_number;
  process->previous_signature = process->record_number == 1 ? 0 : process->handled_signature;
  process->handled_signature = signature;
  countRecordType(record, signature, length, process->previous_signature, process);
  return NOERROR;
}

/* Process_OneCDRecord's step, inline in the walk: it runs once per record. */
__attribute__((always_inline)) inline STATUS stepRecord(char* record, WORD signature, DWORD length,
                                                        chunkprocess_info* process) {
  STATUS status = countRecord(record, signature, length, process);
  if (status != NOERROR) return status;
  // Asked inline: a whole-body walk has nothing to match at most records.
  if (!process->matching_off && !WalkHasNothingToMatch(process))
    status = CheckStartStop(record, signature, length, process);
  if (isTableBegin(signature)) process->pretable = 0;
  process->previous_signature = signature;
  if (status != NOERROR) return status;

  process->current_record_number = process->record_number;
  if (process->record_consumed) return NOERROR;
  if (process->inside) {
    // The rendering walk's record step, inline: it only marks where the
    // renderer stands.
    if (process->action == QX_OP_GENERATE_XML && !process->modifies) {
      HandRecordToRenderer(process);
      return NOERROR;
    }
    return ProcessChunkRecord(record, signature, length, process);
  }
  if (process->modifies && length != 0 && process->pending_copy == 0) {
    process->pending_copy = process->record_number;
    process->pending_node = process->current_record;
  }
  return NOERROR;
}

/* Whether the rest of the walk is a rendering's that no target starts or
 * stops in: it does not modify, and the target matching is off or has
 * nothing to test. The record step then never changes that, nor where the
 * walk stands. */
bool onlyHandsOver(const chunkprocess_info* process) {
  return !process->modifies && process->action == QX_OP_GENERATE_XML &&
         (process->matching_off || WalkHasNothingToMatch(process));
}

/* HandOverTheRest's walk once the hand-over only moves the renderer's
 * record on (renderer: the renderer to move, or NULL), which nothing in it
 * changes. The walk ends with it: what is read after it is kept (the
 * walk's record, numbers and signatures, the renderer's record, the item's
 * last text run, the interrupt hook's questions), written back before
 * anything else may read them (the user's interrupt check and the return)
 * as each record's step would have left them. Where the records stand
 * among tables, constructs and paragraphs (the levels, depths, the scratch
 * definition and paragraph id) is not counted: the render reads its own
 * records, and the operation ends with the walk. */
STATUS countTheRest(chunkprocess_info* process, xmlproperties_info* renderer) {
  DWORD number = process->record_number;
  record_storage* counted = nullptr;  // the last record counted here
  // Of the text runs counted, the last one leaves its mark (the item's last
  // text run), and nothing here reads it: it is set once, on settling.
  const char* lastText = nullptr;
  auto settle = [&](record_storage* at) {
    process->current_record = at;
    if (lastText != nullptr) takeTextRun(lastText, process);
    lastText = nullptr;
    if (counted == nullptr) return;
    process->record_consumed = 0;
    process->record_number = process->current_record_number = number;
    process->previous_signature = process->handled_signature = (WORD)counted->signature;
    if (renderer != nullptr) renderer->current_record = counted;
  };
  STATUS status = NOERROR;
  // Records before the next one at which the interrupt hook is asked (its
  // number 1 past a multiple of kBreakInterval).
  DWORD untilAsked = (kBreakInterval + 1 - (number + 1) % kBreakInterval) % kBreakInterval;
  record_storage* node = process->current_record;
  for (; node != nullptr && node->length != 0; node = node->next) {
    if (node->data == nullptr) {
      status = ERR_BAD_ARGUMENT;
      break;
    }
    if (untilAsked == 0) {
      untilAsked = kBreakInterval;
      if (ControlBreak != nullptr) {
        settle(node);
        if (ControlBreak() != 0) {
          process->record_consumed = 0;
          process->record_number = number + 1;
          return interrupted(process);
        }
      }
    }
    --untilAsked;
    ++number;
    if (node->signature == SIG_CDTEXT && node->length >= CDTEXT_SIZE) lastText = node->data;
    counted = node;
  }
  settle(node);
  return status;
}

}  // namespace

STATUS HandOverTheRest(chunkprocess_info* process) {
  cdoutput_info* out = &process->output;
  const bool inside = process->inside != 0;
  // Nothing this loop runs gives the chunk another renderer context.
  _internal_RTCHUNK* chunk = process->chunk != nullptr ? process->chunk->internal : nullptr;
  xmlproperties_info* renderer = chunk != nullptr ? chunk->renderer_context : nullptr;
  for (record_storage* node = process->current_record; node != nullptr && node->length != 0;
       node = process->current_record = node->next) {
    // Once the target has its first record and nothing is passed over,
    // the hand-over only moves the renderer's record on, to the end.
    if (!inside || (process->skip_through == 0 && !process->start_flag && process->first_record != nullptr &&
                    process->target_first_node != nullptr))
      return countTheRest(process, inside ? renderer : nullptr);
    const WORD signature = node->signature;
    const DWORD length = node->length;
    const bool tableBegin = isTableBegin(signature);
    if (tableBegin && out->level < QX_WRITER_MAX_LEVEL) ++out->level;
    char* record = node->data;
    if (record == nullptr) return ERR_BAD_ARGUMENT;
    const STATUS status = countRecord(record, signature, length, process);
    if (status != NOERROR) return status;
    if (tableBegin) process->pretable = 0;
    process->previous_signature = signature;
    HandRecordToRenderer(process);
    if (isTableEnd(signature) && out->level > 0) --out->level;
  }
  return NOERROR;
}

namespace {

/* WalkChunk's walk; with resumed, an append at the end of held records may
 * write on in them (resumed_walk.h). */
STATUS walkChunk(OmbryRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD code, DWORD number1,
                 DWORD number2, DWORD number3, DWORD number4, char* text1, char* text2, DWORD,
                 chunkdef_info* oneShot, OmbryRTChunk* other, resumed_walk_info* resumed) {
  if (chunk == nullptr || chunk->internal == nullptr) return ERR_NOT_FOUND;
  chunk->error = 0;
  OmbryRTItem* item = chunk->item;
  LSXLsiSession* session = chunk->session;
  if (item == nullptr || item->internal == nullptr || session == nullptr || session->internal == nullptr)
    return ERR_NOT_FOUND;

  chunkdef_info* first = linkWalkList(GetChunkDefFromChunk(chunk), oneShot);
  session->internal->override_color = 0;
  session->internal->override_color_flags = 0;

  // Left uncleared here: InitChunkProcess clears what a walk reads, and a
  // walk runs for every rendering, so a second clear of its 60 KB is waste.
  auto* process = new (std::nothrow) chunkprocess_info;
  if (process == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
    return ERR_MEMORY;
  }
  InitChunkProcess(process, session, item, code);
  process->output.note = note;
  process->output.pab_counter = 1;
  process->chunk = chunk;
  process->other_chunk = other;
  process->text_wildcards = chunk->TextWildcards;
  process->set_implied = chunk->SetImpliedProperties;
  process->first_level = process->current_level = first;
  process->number1 = (LONG)number1;
  process->number2 = (LONG)number2;
  process->number3 = (LONG)number3;
  process->number4 = (LONG)number4;
  process->text1 = text1;
  process->text2 = text2;
  process->done = 0;
  process->pab_seen = 1;
  (void)itemName;  // the writer takes the item's own name

  ParseLevelFonts(process, oneShot);
  item->default_font_face = 1;
  item->default_font_attributes = 0;
  item->default_font_color = 0;
  item->default_font_size = 10;
  global_client_preference = RTItemClientPreference(item);
  setWikiDelimiters(process);
  initialScratchDefinition(process->output.scratch_pabdef);

  if (code == QX_OP_PRIME_PABID) return finish(process, primePABIDs(process));

  if (code == QX_OP_SORT_REPLAY) {
    STATUS st = sortKeptRows(process);
    if (st != NOERROR) return finish(process, st);
  }
  ClearSetAsidePABDefinitions(session);
  process->modifies = (DWORD)ActionModifies(code, number1);
  if ((code == QX_OP_HIGHLIGHT_TEXT || code == QX_OP_REPLACE_TEXT_QUICK || code == QX_OP_FIND ||
       code == QX_OP_FIND_REPLACE) &&
      (text2 == nullptr || (strchr(text2, '*') == nullptr && strchr(text2, '?') == nullptr)))
    process->text_wildcards = 0;

  STATUS status = CheckTextRunOperation(process);
  if (status == NOERROR) status = prepareCode(process, oneShot);
  if (status == NOERROR) status = PrepareOperationFont(process);
  if (status != NOERROR) {
    // A row sort keeps its rows in the chunk when it cannot start.
    if (code == QX_OP_SORT_REPLAY) process->sort_rows = nullptr, process->sort_row_count = 0;
    return finish(process, status);
  }
  if (process->modifies) {
    // An edit writes the whole item anew from the records read: over an
    // item whose read stopped at damage it would save the item cut there.
    // Nothing is written; the damage is named in the log.
    const STATUS whole = RTItemRecordsWhole(item, ChainRoad::kEdit);
    if (whole != NOERROR) {
      if (code == QX_OP_SORT_REPLAY) process->sort_rows = nullptr, process->sort_row_count = 0;
      return finish(process, whole);
    }
  }
  if (process->modifies) {
    const bool resumes = resumed != nullptr && BeginResumedWalk(process, oneShot, resumed);
    status = CreateBodyItem(&process->output);
    if (status != NOERROR) {
      if (resumes) UndoResumedWalk(process, resumed);
      dropWrittenRecords(process);
      if (code == QX_OP_SORT_REPLAY) process->sort_rows = nullptr, process->sort_row_count = 0;
      return finish(process, status);
    }
  }

  process->record_number = 0;
  bodycontext_info** loaded = RTItemLoadedRecords(item);
  if (*loaded == nullptr && item->GetContainerType() != 3)
    *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  bodycontext_info* records = *loaded;
  if (records == nullptr && process->modifies) {
    // Nothing was read (a MIME item whose records are not in memory, or no
    // memory for them): a rebuilt body would replace the item's content.
    dropWrittenRecords(process);
    if (code == QX_OP_SORT_REPLAY) process->sort_rows = nullptr, process->sort_row_count = 0;
    return finish(process, item->GetContainerType() == 3 ? (STATUS)ERR_NOT_FOUND : (STATUS)ERR_MEMORY);
  }
  // The records the walk writes as they stand may be shared with the
  // chain it rewrites.
  if (process->modifies && process->output.resumed == nullptr) process->output.lender = RecordLender(records);
  // A chain the writer made carries its own marks in the bit of the
  // removal mark.
  if (UsesRemovalMarks(code)) ClearRemovalMarks(records);
  process->current_record = GetNextCDRecord(records, nullptr);
  process->previous_signature = 0;

  if (code == QX_OP_HIDE_FORMULA_WRITE || code == QX_OP_CHANGE_PARAGRAPH || code == QX_OP_APPEND_PARAGRAPH) {
    RetrievePABDEF(QX_PABID_ANY, QX_PABSEARCH_FORWARD, process);
    process->last_pab_id = getU16(process->retrieved_pabdef, CDPABDEFINITION_PABID);
  } else if (code == QX_OP_GENERATE_XML) {
    status = FillRendererTables(process, records);
    if (status != NOERROR) return finish(process, status);
  } else if (code == QX_OP_CONSOLIDATE && records != nullptr) {
    consolidate(records, item);
    process->current_record = GetNextCDRecord(records, nullptr);
  }

  // The walk.
  cdoutput_info* out = &process->output;
  while (process->current_record != nullptr && process->current_record->length != 0) {
    if (onlyHandsOver(process)) {
      status = HandOverTheRest(process);
      break;
    }
    record_storage* node = process->current_record;
    const WORD signature = node->signature;
    if (!process->modifies && isTableBegin(signature) && out->level < QX_WRITER_MAX_LEVEL) ++out->level;
    if (process->modifies && (node->length > kLongestRecord || signature < kLowestSignature)) {
      if (signature < kLowestSignature) {
        AddInLogMessageText("Invalid RT record type of %ld", NOERROR, (long)signature);
      } else {
        AddInLogMessageText("Invalid RT record length of %ld", NOERROR, (long)node->length);
      }
      status = ERR_GENERAL;
      break;
    }
    status = node->data != nullptr ? stepRecord(node->data, signature, node->length, process) : ERR_BAD_ARGUMENT;
    if (status != NOERROR) break;
    if (!process->modifies && isTableEnd(signature) && out->level > 0) --out->level;
    process->previous_signature = signature;
    process->current_record = process->current_record != nullptr ? process->current_record->next : nullptr;
  }

  if ((status == NOERROR || status == ERR_ITEM_NOT_FOUND) && process->modifies && process->pending_copy != 0 &&
      process->pending_copy <= process->record_number)
    status = tailCopy(process, records);
  if (status == ERR_ITEM_NOT_FOUND) status = NOERROR;
  if (status == NOERROR && process->inside) {
    BYTE header[CDTEXT_SIZE];
    memcpy(header, RTItemTextTemplate(item), CDTEXT_SIZE);
    putU16(header, CD_SIGNATURE, SIG_CDTEXT);
    status = ProcessStopChunk(reinterpret_cast<char*>(header), SIG_CDTEXT, CDTEXT_SIZE, process);
    process->inside = 0;
  }
  if (code == QX_OP_GENERATE_XML) {
    // A render in pieces is finished even after a piece failed, so that the
    // output is complete; the first failure stays the operation's status.
    STATUS finished = FinishRendererPieces(process);
    if (status == NOERROR) status = finished;
  }
  if (code == QX_OP_MERGE_CELLS && status == NOERROR && process->done == 0) status = ERR_GENERAL;

  if (process->modifies) {
    if (status == NOERROR) status = closeBody(process);
    if (status == NOERROR && resumed != nullptr && resumed->on) status = CommitResumedWalk(process, resumed);
    if (status == NOERROR) {
      status = commitBody(process);
    } else {
      if (resumed != nullptr && resumed->on) UndoResumedWalk(process, resumed);
      dropWrittenRecords(process);
    }
  }
  if (code == QX_OP_TEXT_MD5 || code == QX_OP_RICHTEXT_MD5) {
    STATUS st = MD5HashFinalize(process->digest, session->scratch_text);
    if (st == NOERROR) session->scratch_text_length = (WORD)strlen(session->scratch_text);
    if (status == NOERROR) status = st;
  }
  if (status == NOERROR && (code == QX_OP_SORT_ROWS || code == QX_OP_SORT_COLLECT)) {
    freeSortRows(session, chunk->internal->sort_rows, chunk->internal->sort_row_count);
    chunk->internal->sort_rows = process->sort_rows;
    chunk->internal->sort_row_count = process->sort_row_count;
    process->sort_rows = nullptr;
    process->sort_row_count = 0;
  } else if (code == QX_OP_SORT_REPLAY) {
    chunk->internal->sort_rows = nullptr;
    chunk->internal->sort_row_count = 0;
  }
  if (!process->modifies && (status == NOERROR || chunk->status == NOERROR)) chunk->status = ERR_NO_CHANGE;
  if (out->error != 0) chunk->error = out->error;
  return finish(process, status);
}

}  // namespace

STATUS Process_OneCDRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (record == nullptr || process == nullptr) return ERR_BAD_ARGUMENT;
  return stepRecord(record, signature, length, process);
}

record_storage* ConsumeRecord(record_storage* node) {
  if (node == nullptr) return nullptr;
  record_storage* next = node->next;
  if (node->previous != nullptr) node->previous->next = next;
  if (next != nullptr) next->previous = node->previous;
  node->next = node->previous = nullptr;
  ReleaseRecordNode(node);
  return next;
}
