/*
 * The chunk operation's working record: its start, the set-aside paragraph
 * definitions and the record-marking switch.
 */
#include "engine/records/chunkprocess.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/bytes.h"
#include "platform/ods.h"
#include "qxplenimar/rtitem.h"

// Callers may hand over an uncleared record: the clear below is the only one.
static_assert(std::is_trivially_default_constructible_v<chunkprocess_info> &&
                  std::is_trivially_copyable_v<chunkprocess_info> && std::is_standard_layout_v<chunkprocess_info>,
              "InitChunkProcess clears the record with memset");

namespace {

/* The writer's column slots are most of the record; they are left as they
 * are (slot_levels, cleared, makes them read as unwritten). So is the
 * record scratch: each user writes the bytes it hands on before they are
 * read. */
constexpr size_t kSlotsStart = offsetof(chunkprocess_info, output) + offsetof(cdoutput_info, column_slots);
constexpr size_t kSlotsEnd = kSlotsStart + sizeof(cdoutput_info::column_slots);
constexpr size_t kScratchStart = offsetof(chunkprocess_info, record_scratch);
constexpr size_t kScratchEnd = kScratchStart + sizeof(chunkprocess_info::record_scratch);
// InitChunkProcess clears around these two gaps in ascending order. If they overlapped,
// kScratchStart - kSlotsEnd would wrap to a huge size_t and the middle memset would run far past
// the record.
static_assert(kSlotsEnd <= kScratchStart, "the scratch lies behind the column slots");

}  // namespace

// All three pointers are checked before the first write, so ERR_BAD_ARGUMENT leaves the record as
// it was.
STATUS InitChunkProcess(chunkprocess_info* process, LSXLsiSession* session, OmbryRTItem* item, DWORD action) {
  if (process == nullptr || session == nullptr || item == nullptr) return ERR_BAD_ARGUMENT;
  char* bytes = reinterpret_cast<char*>(process);
  memset(bytes, 0, kSlotsStart);
  memset(bytes + kSlotsEnd, 0, kScratchStart - kSlotsEnd);
  memset(bytes + kScratchEnd, 0, sizeof *process - kScratchEnd);
  // Field assignments must follow the clears, which would otherwise wipe them.
  process->session = session;
  process->action = action;
  cdoutput_info& out = process->output;
  out.session = session;
  out.item = item;
  out.note = item->note;
  qxbytes::putU16(out.scratch_pabdef, CD_SIGNATURE, SIG_CDPABDEFINITION);
  qxbytes::putU16(out.scratch_pabdef, CD_WORD_LENGTH, ODSLength(_CDPABDEFINITION));
  // Action 2356 or 2357 turns on margin fitting alone, 2355 border merging alone; with another
  // action both stay off.
  out.margin_fitting = action == QX_ACTION_FIT_MARGINS_1 || action == QX_ACTION_FIT_MARGINS_2;
  out.border_merging = action == QX_ACTION_MERGE_BORDERS;
  // Signature and length take one byte each in these two templates, unlike the WORD pair of the
  // definition above. The remaining bytes stay zero from the clear.
  process->paragraph_template[CD_SIGNATURE] = (BYTE)SIG_CDPARAGRAPH;
  process->paragraph_template[CD_BYTE_LENGTH] = CDPARAGRAPH_SIZE;
  process->pabreference_template[CD_SIGNATURE] = (BYTE)SIG_CDPABREFERENCE;
  process->pabreference_template[CD_BYTE_LENGTH] = CDPABREFERENCE_SIZE;
  return NOERROR;
}

// A failed initialisation returns before process is dereferenced. If CreateBodyItem fails, its
// status is returned and the record stays filled in.
STATUS StartChunkProcess(chunkprocess_info* process, LSXLsiSession* session, OmbryRTItem* item, DWORD action) {
  STATUS st = InitChunkProcess(process, session, item, action);
  return st != NOERROR ? st : CreateBodyItem(&process->output);
}

STATUS SetAsidePABDefinition(LSXLsiSession* session, const char* definition, DWORD length, int deleted) {
  if (session == nullptr || session->internal == nullptr || definition == nullptr) return ERR_BAD_ARGUMENT;
  _internal_SESS* s = session->internal;
  // Tested before allocating, so a full list costs no block and the index used below stays inside
  // saved_records.
  if (s->saved_record_count >= QX_SAVED_RECORDS_MAX) {
    snprintf(session->message1, sizeof session->message1, "%s",
             deleted ? "TARVO: Unable to save additional deleted PAB definitions."
                     : "TARVO: Unable to save additional obsoleted PAB definitions.");
    OmbryPostMessage(session->message1);
    return ERR_TOO_BIG;
  }
  char* copy = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "chunkproc", QX_PABDEF_HOST_SIZE, TRUE));
  if (copy == nullptr) return ERR_MEMORY;
  // At most QX_PABDEF_HOST_SIZE bytes are copied: a longer definition is cut to the block, a
  // shorter one is read only up to its length.
  memcpy(copy, definition, length < QX_PABDEF_HOST_SIZE ? length : QX_PABDEF_HOST_SIZE);
  // The count rises last, so a failed call leaves the list unchanged. The list now owns the block
  // until ClearSetAsidePABDefinitions frees it.
  s->saved_records[s->saved_record_count++] = copy;
  return NOERROR;
}

void ClearSetAsidePABDefinitions(LSXLsiSession* session) {
  if (session == nullptr || session->internal == nullptr) return;
  _internal_SESS* s = session->internal;
  // The second bound keeps the loop inside the array whatever the count says.
  for (DWORD i = 0; i < s->saved_record_count && i < QX_SAVED_RECORDS_MAX; ++i) {
    OmbryDeallocatePtr(session, s->saved_records[i]);
    s->saved_records[i] = nullptr;
  }
  // With the count at zero, a repeated call frees nothing and new definitions start again at slot
  // 0.
  s->saved_record_count = 0;
}

void SetRecordMarking(LSXLsiSession* session, int on) {
  // Any non-zero value is stored as 1; without a session or its internal part the request is
  // silently dropped.
  if (session != nullptr && session->internal != nullptr) session->internal->engine_switch = on ? 1 : 0;
}
