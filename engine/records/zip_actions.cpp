/*
 * Archive actions at the record: an attachment hotspot of the chunk has its
 * file copied into the zip archive that the caller handed over, under the
 * entry name the step made for it.
 */
#include "engine/records/zip_actions.h"

#include <cstring>

#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

STATUS AttachmentToZip(const char* name, size_t nameLength, chunkprocess_info* process) {
  if (process->text2 == nullptr || process->chunk == nullptr || process->chunk->item == nullptr) return NOERROR;
  char internal[QX_MESSAGE_BUFFER_SIZE];
  if (nameLength == 0 || nameLength >= sizeof internal) return NOERROR;
  memcpy(internal, name, nameLength);
  internal[nameLength] = '\0';
  LSXLsiSession* session = process->session;
  zipstorage* zip = reinterpret_cast<zipstorage*>(process->text2);
  if (ExtractFileToZip(process->chunk->item->note, internal, session->message1, zip, 0) == NOERROR)
    ++session->internal->found_count;
  return NOERROR;
}
