/*
 * CopyCDUpdatedToRec: the record writer's hand-over into the output chain
 * of a running HTML import.
 */
#include "engine/session/import_output.h"

#include <cstring>
#include <new>

#include "engine/session/record_chain.h"
#include "platform/addin.h"

STATUS CopyCDUpdatedToRec(const char* record, WORD signature, DWORD length, htmlimport_info* import) {
  if (import == nullptr || (record == nullptr && length != 0) || length > QX_RECORD_LENGTH_MAX) return ERR_BAD_ARGUMENT;
  auto* node = new (std::nothrow) record_storage;
  char* data = new (std::nothrow) char[length + (length & 1)];
  if (node == nullptr || data == nullptr) {
    delete node;
    delete[] data;
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "impout");
    return ERR_MEMORY;
  }
  if (length) memcpy(data, record, length);
  if (length & 1) data[length] = 0;
  node->signature = signature;
  node->length = length;
  node->data = data;
  node->flags = RECORD_FLAG_OWNS_DATA;

  record_storage* after = import->insert_after ? import->insert_after : import->last_record;
  if (after == nullptr) {
    // A chain whose end was not kept: find it rather than lose it.
    after = import->first_record;
    while (after != nullptr && after->next != nullptr) after = after->next;
  }
  if (after != nullptr && after->record_number >= QX_RECORD_NUMBER_MAX) {
    ReleaseRecordNode(node);
    AddInLogMessageText("More than %ld rich text records written at %d in %s", ERR_TOO_BIG, (long)QX_RECORD_NUMBER_MAX,
                        __LINE__, "impout");
    return ERR_TOO_BIG;
  }
  if (after == nullptr) {
    node->record_number = 1;
    import->first_record = node;
  } else {
    after->InsertRecordAfter(node);
    node->record_number = after->record_number + 1;
  }
  if (import->insert_after != nullptr) import->insert_after = node;
  if (node->next == nullptr) import->last_record = node;
  if (import->first_record == nullptr) import->first_record = node;
  return NOERROR;
}
