/*
 * CopyCDUpdatedToRec: the record writer's hand-over into the output chain
 * of a running HTML import; and the scratch record that builders of large
 * records fill before they hand it over.
 */
#include "engine/session/import_output.h"

#include <cstring>

#include "engine/session/record_arena.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;

// Copies rich text records into arena nodes, links them into an import's doubly linked chain and
// keeps that chain's paragraph definitions findable by id. CopyCDUpdatedToRec builds a node and
// passes it to LinkRecordIntoImport, which numbers it, refreshes both chain ends and enters a
// definition in pabdef_by_id. The table of shared settings stores ids alone and resolves them
// through that index, so a definition must be linked before it is offered for sharing.
// ForgetImportRecord has to see a node while its data still holds the id it was indexed under.
STATUS CopyCDUpdatedToRec(const char* record, WORD signature, DWORD length, htmlimport_info* import) {
  if (import == nullptr || (record == nullptr && length != 0) || length > QX_RECORD_LENGTH_MAX) return ERR_BAD_ARGUMENT;
  record_storage* node = NewArenaNode(&import->chain_memory.arena, length);
  if (node == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "html");
    return ERR_MEMORY;
  }
  if (length) memcpy(node->data, record, length);
  // The pad byte lies beyond the recorded length: a 5-byte record gets data[5] zeroed while length
  // stays 5.
  if (length & 1) node->data[length] = 0;
  node->signature = signature;
  node->length = length;

  const STATUS st = LinkRecordIntoImport(import, node);
  // A refused node was never linked, so it still belongs to this function.
  if (st != NOERROR) ReleaseRecordNode(node);
  return st;
}

STATUS LinkRecordIntoImport(htmlimport_info* import, record_storage* node) {
  record_storage* after = import->insert_after ? import->insert_after : import->last_record;
  if (after == nullptr) {
    // A chain whose end was not kept: find it rather than lose it.
    after = import->first_record;
    while (after != nullptr && after->next != nullptr) after = after->next;
  } else if (import->insert_after == nullptr) {
    // Records linked in behind the kept end (a table skeleton's) come first.
    while (after->next != nullptr) after = after->next;
  }
  // Tested before anything is linked, so a refusal leaves the chain as it was.
  if (after != nullptr && after->record_number >= QX_RECORD_NUMBER_MAX) {
    AddInLogMessageText("More than %ld rich text records written at %d in %s", ERR_TOO_BIG, (long)QX_RECORD_NUMBER_MAX,
                        __LINE__, "html");
    return ERR_TOO_BIG;
  }
  if (after == nullptr) {
    node->record_number = 1;
  } else {
    // Read before the insertion, while next still tells an append from an insertion in the middle;
    // a plain append leaves remembered searches valid.
    if (after->next != nullptr) ++import->chain_edits;
    after->InsertRecordAfter(node);
    node->record_number = after->record_number + 1;
  }
  // Moving the insertion point along keeps the order of arrival: A and then B put behind X give X,
  // A, B.
  if (import->insert_after != nullptr) import->insert_after = node;
  // The chain's real ends: an insertion may have happened anywhere.
  record_storage* last = import->last_record != nullptr ? import->last_record : node;
  while (last->next != nullptr) last = last->next;
  import->last_record = last;
  record_storage* first = import->first_record != nullptr ? import->first_record : node;
  while (first->previous != nullptr) first = first->previous;
  import->first_record = first;
  import->latest_record = node;
  // The length must cover both bytes of the id. A later definition with the same id takes over the
  // slot.
  if (node->signature == SIG_CDPABDEFINITION && node->data != nullptr && node->length >= CDPABDEFINITION_PABID + 2)
    import->pabdef_by_id[getU16(node->data, CDPABDEFINITION_PABID)] = node;
  return NOERROR;
}

record_storage* ImportDefinitionById(htmlimport_info* import, WORD id) {
  if (import == nullptr) return nullptr;
  // A WORD cannot exceed the 65,536 slots, so the index needs no range check.
  record_storage* d = import->pabdef_by_id[id];
  // A definition whose id was changed in place is no longer the id's.
  if (d == nullptr || d->signature != SIG_CDPABDEFINITION || d->length < CDPABDEFINITION_SIZE ||
      getU16(d->data, CDPABDEFINITION_PABID) != id)
    return nullptr;
  return d;
}

void ForgetImportRecord(htmlimport_info* import, const record_storage* node) {
  if (import != nullptr) ++import->chain_edits;
  if (import == nullptr || node == nullptr || node->signature != SIG_CDPABDEFINITION || node->data == nullptr ||
      node->length < CDPABDEFINITION_PABID + 2)
    return;
  record_storage*& slot = import->pabdef_by_id[getU16(node->data, CDPABDEFINITION_PABID)];
  // The slot may already name a newer definition of the same id, which must stay.
  if (slot == node) slot = nullptr;
}

WORD ImportNextPabId(htmlimport_info* import, WORD* counter) {
  // A counter at 65,534 still yields 65,535 as a usable id; the next call leaves the counter there
  // and refuses.
  if (*counter < 0xFFFF) return ++*counter;
  if (import != nullptr && !import->pabids_exhausted) {
    import->pabids_exhausted = 1;
    AddInLogMessageText("HTML import refused: the document needs more than %u paragraph definitions; nothing of it "
                        "was stored",
                        ERR_TOO_BIG, 65535u);
  }
  return 0xFFFF;
}

namespace {

/* FNV-1a of the definition's bytes, its id left out. */
DWORD definitionHash(const BYTE* d, DWORD length) {
  DWORD h = 2166136261u;
  for (DWORD i = 0; i < length; ++i) {
    // Definitions that differ only in id must hash alike, to match what sameSettings ignores.
    if (i == CDPABDEFINITION_PABID || i == CDPABDEFINITION_PABID + 1) continue;
    h = (h ^ d[i]) * 16777619u;
  }
  return h;
}

bool sameSettings(const record_storage* r, const BYTE* d, DWORD length) {
  const BYTE* b = reinterpret_cast<const BYTE*>(r->data);
  // Equal lengths are established first, so neither memcmp runs past the stored record.
  return r->length == length && memcmp(b, d, CDPABDEFINITION_PABID) == 0 &&
         memcmp(b + CDPABDEFINITION_PABID + 2, d + CDPABDEFINITION_PABID + 2, length - CDPABDEFINITION_PABID - 2) == 0;
}

}  // namespace

WORD ImportSharedDefinition(htmlimport_info* import, const BYTE* definition, DWORD length) {
  if (import == nullptr || definition == nullptr || length < CDPABDEFINITION_SIZE) return 0;
  constexpr DWORD kMask = HTMLIMPORT_SHARED_SLOTS - 1;
  // Linear probing: slot 131,071 is followed by slot 0. An id that no longer resolves is stepped
  // over, not taken as the end, since entries behind it may still match.
  for (DWORD at = definitionHash(definition, length) & kMask;; at = (at + 1) & kMask) {
    const WORD id = import->shared_pabdef_ids[at];
    if (id == 0) return 0;
    const record_storage* d = ImportDefinitionById(import, id);
    if (d != nullptr && sameSettings(d, definition, length)) return id;
  }
}

void ImportShareDefinition(htmlimport_info* import, WORD id) {
  // A null import also ends here, because the look-up returns null for it.
  const record_storage* d = ImportDefinitionById(import, id);
  // Half full at most, so that a look-up always meets a free slot soon.
  if (d == nullptr || id == 0 || import->shared_pabdef_count >= HTMLIMPORT_SHARED_SLOTS / 2) return;
  constexpr DWORD kMask = HTMLIMPORT_SHARED_SLOTS - 1;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(d->data);
  // Equal settings are not looked for: a duplicate lands further along the probe path, and
  // look-ups return the earlier entry while it resolves.
  DWORD at = definitionHash(bytes, d->length) & kMask;
  while (import->shared_pabdef_ids[at] != 0) at = (at + 1) & kMask;
  import->shared_pabdef_ids[at] = id;
  ++import->shared_pabdef_count;
}

// Restarts this node as the next record, its data placed directly behind the structure, so the
// caller must have allocated that room. The clear argument is a count of bytes to zero, not a
// switch, and is independent of newLength.
record_storage* record_storage::CreateRecordData(WORD newSignature, DWORD newLength, WORD clear) {
  record_number = record_number + 1;
  signature = newSignature;
  length = newLength;
  flags = RECORD_FLAG_OWNS_DATA;
  data = reinterpret_cast<char*>(this + 1);
  if (clear != 0) memset(data, 0, clear);
  return this;
}
