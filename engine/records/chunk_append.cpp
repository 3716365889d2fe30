/*
 * The append of another rich-text source into the output of the running
 * operation (AppendChunk): the source the action code names (another
 * chunk's target, an item of another note, a form, page or subform body,
 * an image resource, a note's form, or rows of the chunk's own item) is
 * opened or loaded, its note's faces are merged into the target note's
 * $Fonts, and each of its records goes through AppendChunk_OneCDRecord
 * (append_records.cpp), which makes it valid in the target.
 *
 * Everything an append opens, allocates or lends is given back on every
 * exit: the design note, a separately loaded chain, the paragraph-id pairs,
 * the field work blocks and the face translation.
 */
#include <strings.h>

#include <cstring>

#include "engine/records/append_internal.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/osmem.h"
#include "platform/ods.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::putU16;

namespace {

constexpr const char* kFileTag = "chunkapp";
/* Longest form name taken from the session or the note. */
constexpr size_t kFormNameMax = 131;
/* Class of the database's default form (NSFDbGetSpecialNoteID). */
constexpr WORD kDefaultFormClass = 0x8004;
/* Chunk target type of a section. */
constexpr WORD kTargetSection = 4;

/* Name patterns of the design notes an append opens. */
const char* designPattern(DWORD action) {
  switch (action) {
    case QX_OP_APPEND_SUBFORM:
      return "+U";
    case QX_OP_APPEND_FORM_BODY:
      return "-UW";
    case QX_OP_APPEND_PAGE_BODY:
      return "+W";
    case QX_OP_RESOURCE:
      return "+i";
    default:
      return nullptr;
  }
}

/* The paragraph definition a foreign source starts from. */
void resetScratchDefinition(BYTE* d) {
  // The later extension fields keep their values.
  putU16(d, CD_SIGNATURE, SIG_CDPABDEFINITION);
  putU16(d, CD_WORD_LENGTH, ODSLength(_CDPABDEFINITION));
  putU16(d, CDPABDEFINITION_PABID, 1);
  memset(d + 6, 0, CDPABDEFINITION_LEFTMARGIN - 6);
  putU16(d, CDPABDEFINITION_LEFTMARGIN, 1440);
  putU16(d, CDPABDEFINITION_RIGHTMARGIN, 0);
  putU16(d, CDPABDEFINITION_FIRSTLINELEFT, 1440);
  memset(d + CDPABDEFINITION_FIRSTLINELEFT + 2, 0, CDPABDEFINITION_FLAGS2 + 2 - (CDPABDEFINITION_FIRSTLINELEFT + 2));
  putU16(d, CDPABDEFINITION_TAB, 720);
}

/* The 2829 form: the session's form name, the note's Form item, or the
 * database's default form. Opens it into *form. */
STATUS openRenderedForm(chunkprocess_info* p, DBHANDLE db, NOTEHANDLE note, NOTEHANDLE* form) {
  LSXLsiSession* session = p->session;
  _internal_SESS* s = session->internal;
  OmbryRTItem* item = p->output.item;
  // The session's form name whole: its slot keeps whole characters.
  char name[kFormNameMax + 1] = {};
  if (s->append_form_name[0] != '\0') {
    snprintf(name, sizeof name, "%s", s->append_form_name);
  } else if (note != NULLHANDLE) {
    NSFItemGetText(note, "Form", name, sizeof name);
  }
  if (name[0] != '\0')
    return OpenNoteInDB(session, db, 0, name, "-UW", nullptr, form, 0, item->AutoDecrypt, &item->decryption_key);
  NOTEID id = 0;
  if (NSFDbGetSpecialNoteID(db, kDefaultFormClass, &id) != NOERROR) id = 0;
  return OpenNoteInDB(session, db, id, nullptr, nullptr, nullptr, form, 0, item->AutoDecrypt, &item->decryption_key);
}

/* The chunk's own item, or a note and item of another. */
bool isOwnItem(const OmbryRTItem* item, DBHANDLE db, NOTEHANDLE note, const char* name) {
  return item != nullptr && db == item->database && note == item->note && item->item_name != nullptr &&
         strcasecmp(name, item->item_name) == 0;
}

/* The records that the appended item object holds in place of its stored
 * item (CacheRecords): they are its content, which the note has not had
 * yet. NULL when it holds none, or the append names another item. */
bodycontext_info* heldRecords(OmbryRTItem* source, NOTEHANDLE note, const char* name) {
  if (source == nullptr || source->CacheRecords != 1 || source->note != note || source->item_name == nullptr ||
      strcasecmp(name, source->item_name) != 0)
    return nullptr;
  return *RTItemLoadedRecords(source);
}

/* Gives back the field work blocks the record step took, and puts the
 * chunk's own blocks back. */
struct WorkBlockGuard {
  OmbryRTChunk* chunk;
  DWORD handles[RTCHUNK_WORK_BLOCKS] = {};
  void* blocks[RTCHUNK_WORK_BLOCKS] = {};
  explicit WorkBlockGuard(OmbryRTChunk* c) : chunk(c) {
    if (chunk == nullptr || chunk->internal == nullptr) return;
    for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
      handles[i] = chunk->internal->work_handles[i];
      blocks[i] = chunk->internal->work_blocks[i];
      chunk->internal->work_handles[i] = NULLHANDLE;
      chunk->internal->work_blocks[i] = nullptr;
    }
  }
  ~WorkBlockGuard() {
    if (chunk == nullptr || chunk->internal == nullptr) return;
    FreeFieldWorkBlocks(chunk);
    for (int i = 0; i < RTCHUNK_WORK_BLOCKS; ++i) {
      chunk->internal->work_handles[i] = handles[i];
      chunk->internal->work_blocks[i] = blocks[i];
    }
  }
  WorkBlockGuard(const WorkBlockGuard&) = delete;
  WorkBlockGuard& operator=(const WorkBlockGuard&) = delete;
};

/* Ends an append: what it opened and took goes back; the status stays. */
STATUS finishAppend(chunkprocess_info* p, STATUS status, NOTEHANDLE designNote, bodycontext_info* owned) {
  LSXLsiSession* session = p->session;
  if (owned != nullptr) {
    ReleaseItemsRecords(session, owned);
    CleanupBodyContext(session, owned);
    OmbryDeallocatePtr(session, owned);
  }
  if (designNote != NULLHANDLE) NSFNoteClose(designNote);
  ClearPABIDMap(p);
  p->append_source = nullptr;
  p->field_generated = 0;
  session->internal->font_merge_count = 0;
  return status;
}

}  // namespace

void ClearPABIDMap(chunkprocess_info* p) {
  if (p->map_PABID_from != nullptr) OmbryDeallocatePtr(p->session, p->map_PABID_from);
  if (p->map_PABID_to != nullptr) OmbryDeallocatePtr(p->session, p->map_PABID_to);
  p->map_PABID_from = p->map_PABID_to = nullptr;
  p->map_PABID_count = p->map_PABID_capacity = 0;
}

STATUS AppendChunk(chunkprocess_info* p, WORD pabBase) {
  if (p == nullptr || p->session == nullptr || p->session->internal == nullptr || p->output.item == nullptr)
    return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = p->session;
  _internal_SESS* s = session->internal;
  OmbryRTItem* target = p->output.item;

  // 1. A fresh start.
  STATUS status = NOERROR;
  p->append_pab_shift = 0;
  ClearPABIDMap(p);
  p->field_generated = 0;
  p->begin_signature = 0;

  // 2. Only the sources below; the chunk supplies the design database.
  const DWORD action = p->action;
  switch (action) {
    case QX_OP_APPEND_RTCHUNK:
    case QX_OP_APPEND_RTITEM:
    case QX_OP_LINK_MATCHING:
    case QX_OP_APPEND_ROW:
    case QX_OP_SORT_REPLAY:
    case QX_OP_APPEND_SUBFORM:
    case QX_OP_APPEND_FORM_BODY:
    case QX_OP_APPEND_PAGE_BODY:
    case QX_OP_RESOURCE:
    case QX_RENDERED_NOTE_APPEND:
      break;
    default:
      return NOERROR;
  }
  OmbryRTChunk* chunk = action == QX_OP_SORT_REPLAY && p->other_chunk != nullptr ? p->other_chunk : p->chunk;
  if (chunk == nullptr || chunk->item == nullptr) return ERR_NOT_FOUND;
  OmbryRTItem* chunkItem = chunk->item;

  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  NOTEHANDLE designNote = NULLHANDLE;
  const char* itemName = "$Body";
  const WORD shift = pabBase != 0 ? (WORD)(pabBase + 1) : (WORD)0;
  bool resetScratch = true;
  bool ownRange = false;

  switch (action) {
    case QX_OP_APPEND_RTCHUNK: {
      OmbryRTChunk* other = p->other_chunk;
      if (other == nullptr || other->item == nullptr) return finishAppend(p, ERR_NOT_FOUND, NULLHANDLE, nullptr);
      db = other->item->database;
      note = other->item->note;
      itemName = other->item->item_name != nullptr ? other->item->item_name : "";
      p->append_first_record = s->target_first_record;
      p->append_last_record = s->target_last_record;
      ownRange = true;
      resetScratch = p->number2 == 0;
      status = target->MergeFontTables(note);
      break;
    }
    case QX_OP_APPEND_RTITEM:
      db = s->append_db;
      note = s->append_note;
      itemName = s->append_item_name[0] != '\0'                    ? s->append_item_name
                 : (p->text1 != nullptr && p->text1[0] != '\0') ? p->text1
                                                                  : "Body";
      resetScratch = p->number2 == 0;
      status = target->MergeFontTables(note);
      break;
    case QX_OP_LINK_MATCHING:
      db = s->link_db;
      note = s->link_note;
      itemName = p->text1 != nullptr ? p->text1 : "";
      status = target->MergeFontTables(note);
      break;
    case QX_OP_APPEND_ROW:
    case QX_OP_SORT_REPLAY:
      db = chunkItem->database;
      note = chunkItem->note;
      itemName = chunkItem->item_name != nullptr ? chunkItem->item_name : "";
      ownRange = true;
      resetScratch = false;
      chunk->status = NOERROR;
      break;
    case QX_RENDERED_NOTE_APPEND:
      db = s->append_db;
      status = openRenderedForm(p, db, s->append_note, &designNote);
      if (status == NOERROR) status = target->MergeFontTables(designNote);
      note = designNote;
      break;
    default:  // the design notes
      db = chunkItem->database;
      status = OpenNoteInDB(session, db, 0, p->text1, designPattern(action), nullptr, &designNote, 0,
                            target->AutoDecrypt, &target->decryption_key);
      if (p->chunk != nullptr) p->chunk->status = status;
      if (status == NOERROR) status = target->MergeFontTables(designNote);
      note = designNote;
      itemName = action == QX_OP_RESOURCE ? "$ImageData" : "$Body";
      break;
  }
  if (!ownRange) p->append_first_record = p->append_last_record = 0;
  if (action != QX_OP_APPEND_ROW && action != QX_OP_SORT_REPLAY) p->append_pab_shift = shift;
  if (resetScratch && action != QX_OP_APPEND_ROW && action != QX_OP_SORT_REPLAY) {
    resetScratchDefinition(p->output.scratch_pabdef);
  } else if (action == QX_OP_APPEND_RTCHUNK || action == QX_OP_APPEND_RTITEM) {
    memcpy(p->output.scratch_pabdef, p->retrieved_pabdef, QX_PABDEF_HOST_SIZE);
  }

  // 7. A new row built from column settings.
  if (action == QX_OP_APPEND_ROW && p->number3 == 0) {
    p->copy_paragraph = p->copy_reference = p->copy_text = 1;
    p->nested_tables = 0;
  }
  // 8. The note that links, files and objects are read from.
  p->append_db = db;
  p->append_note = note;
  // 9.
  if (status != NOERROR) return finishAppend(p, status, designNote, nullptr);

  // 10. The records: the item's own loaded chain, or a chain of our own.
  bodycontext_info* owned = nullptr;
  bodycontext_info* chain = nullptr;
  if (isOwnItem(chunkItem, db, note, itemName)) {
    bodycontext_info** loaded = RTItemLoadedRecords(chunkItem);
    if (*loaded == nullptr) *loaded = StoreItemsAndRecords(chunkItem, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    chain = *loaded;
  } else if (action == QX_OP_APPEND_RTITEM && (chain = heldRecords(s->append_item, note, itemName)) != nullptr) {
    // Walked where they are held; the item keeps them.
  } else if (note != NULLHANDLE) {
    owned = StoreItemsAndRecords(target, 0, 0, nullptr, 0, 0, note, itemName);
    chain = owned;
  }
  p->append_source = chain;
  // A source whose read stopped at damage would be appended cut there, as
  // if whole: nothing of it is appended.
  if (chain != nullptr) {
    const STATUS whole = ChainRecordsWhole(session, chain, "nothing is appended from it", ChainRoad::kEdit);
    if (whole != NOERROR) return finishAppend(p, whole, designNote, owned);
  }

  // The walk's own position fields serve the append: kept for the caller.
  const DWORD savedNumber = p->record_number;
  record_storage* savedRecord = p->current_record;
  WorkBlockGuard blocks(p->chunk);

  // 11. One paragraph break ahead of a source that opens a paragraph.
  record_storage* node = GetNextCDRecord(chain, nullptr);
  WORD previous = 0;
  if (node != nullptr && (node->signature == SIG_CDPABDEFINITION || node->signature == SIG_CDPABREFERENCE ||
                          node->signature == SIG_CDPARAGRAPH)) {
    if (action != QX_OP_APPEND_RTITEM && node->signature != SIG_CDPARAGRAPH) {
      char* paragraph = session->scratch_text;
      paragraph[0] = (char)SIG_CDPARAGRAPH;
      paragraph[1] = CDPARAGRAPH_SIZE;
      status = CopyCDUpdated(paragraph, SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE, &p->output);
      previous = SIG_CDPARAGRAPH;
    }
  }
  p->previous_signature = previous;

  // 12. The walk over the source.
  p->record_number = 0;
  while (status == NOERROR && node != nullptr) {
    p->current_record = node;
    STATUS st = AppendChunk_OneCDRecord(node->data, node->signature, node->length, p);
    if (st == ERR_ITEM_NOT_FOUND) {
      // Past the range nothing more is wanted.
      if (p->append_first_record != 0 && node->record_number > p->append_last_record) break;
      st = NOERROR;
    }
    if (st == ERR_ITEMS_END) st = NOERROR;
    status = st;
    if (status != NOERROR) break;
    p->previous_signature = node->signature;
    p->handled_signature = node->signature;
    node = p->current_record != nullptr ? p->current_record->next : nullptr;
  }
  p->record_number = savedNumber;
  p->current_record = savedRecord;

  // 14. A section goes on in the paragraph style that was in force.
  if (status == NOERROR && p->chunk != nullptr && p->chunk->target_type == kTargetSection) {
    if (p->pab_seen)
      status = CopyCDUpdated(reinterpret_cast<const char*>(p->output.scratch_pabdef), SIG_CDPABDEFINITION,
                             getU16(p->output.scratch_pabdef, CD_WORD_LENGTH), &p->output);
    if (status == NOERROR)
      status = CopyCDUpdated(reinterpret_cast<const char*>(p->pabreference_template), SIG_CDPABREFERENCE,
                             CDPABREFERENCE_SIZE, &p->output);
  }
  // 13, 15, 16.
  return finishAppend(p, status, designNote, owned);
}

void FreeFieldWorkBlocks(OmbryRTChunk* chunk) {
  if (chunk == nullptr || chunk->internal == nullptr) return;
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

STATUS AppendMemoryFailure(chunkprocess_info* p, STATUS status) {
  LSXLsiSession* session = p->session;
  snprintf(session->message1, sizeof session->message1, "%s", "TARVO: Memory allocation error");
  OmbryPostMessage(session->message1);
  AddInLogMessageText("Out of memory at %d in %s", status, __LINE__, kFileTag);
  if (p->chunk != nullptr) p->chunk->error = ENGERR_ALLOCATION;
  return status;
}
