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

STATUS CopyCDUpdatedToRec(const char* record, WORD signature, DWORD length, htmlimport_info* import) {
  if (import == nullptr || (record == nullptr && length != 0) || length > QX_RECORD_LENGTH_MAX) return ERR_BAD_ARGUMENT;
  record_storage* node = NewRecordNode(length);
  if (node == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "html");
    return ERR_MEMORY;
  }
  if (length) memcpy(node->data, record, length);
  if (length & 1) node->data[length] = 0;
  node->signature = signature;
  node->length = length;

  const STATUS st = LinkRecordIntoImport(import, node);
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
  if (after != nullptr && after->record_number >= QX_RECORD_NUMBER_MAX) {
    AddInLogMessageText("More than %ld rich text records written at %d in %s", ERR_TOO_BIG, (long)QX_RECORD_NUMBER_MAX,
                        __LINE__, "html");
    return ERR_TOO_BIG;
  }
  if (after == nullptr) {
    node->record_number = 1;
  } else {
    after->InsertRecordAfter(node);
    node->record_number = after->record_number + 1;
  }
  if (import->insert_after != nullptr) import->insert_after = node;
  // The chain's real ends: an insertion may have happened anywhere.
  record_storage* last = import->last_record != nullptr ? import->last_record : node;
  while (last->next != nullptr) last = last->next;
  import->last_record = last;
  record_storage* first = import->first_record != nullptr ? import->first_record : node;
  while (first->previous != nullptr) first = first->previous;
  import->first_record = first;
  import->latest_record = node;
  return NOERROR;
}

record_storage* record_storage::CreateRecordData(WORD newSignature, DWORD newLength, WORD clear) {
  record_number = record_number + 1;
  signature = newSignature;
  length = newLength;
  flags = RECORD_FLAG_OWNS_DATA;
  data = reinterpret_cast<char*>(this + 1);
  if (clear != 0) memset(data, 0, clear);
  return this;
}
