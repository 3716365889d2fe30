/*
 * Archive actions at the record: an attachment hotspot of the chunk has its
 * file copied into the zip archive that the caller handed over, under the
 * entry name the step made for it.
 */
#include "engine/records/zip_actions.h"

#include <cstring>

#include "engine/collections/collections.h"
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
  // The file name comes from the note: it stays one name below the base
  // (which the step copied with backslashes as "/", followed by a separator
  // unless it ended in a backslash), whatever "..", "/" or drive letter it
  // holds.
  char* entry = session->message1;
  const size_t entryLength = strlen(entry);
  const size_t baseLength = process->text1 != nullptr ? strlen(process->text1) : 0;
  size_t at = baseLength;
  if (baseLength != 0 && process->text1[baseLength - 1] != '\\') ++at;
  if (at < entryLength) CollectionSafeNameComponent(entry + at);
  if (ExtractFileToZip(process->chunk->item->note, internal, session->message1, zip, 0) == NOERROR)
    ++session->internal->found_count;
  return NOERROR;
}
