/*
 * Archive actions at the record: an attachment hotspot of the chunk has its
 * file copied into the zip archive that the caller handed over, under the
 * entry name the step made for it.
 */
#include "engine/records/zip_actions.h"

#include <cstring>

#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "platform/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

STATUS AttachmentToZip(const char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process->text2 == nullptr || process->chunk == nullptr || process->chunk->item == nullptr) return NOERROR;
  if (signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN) return NOERROR;
  if (length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const WORD type = qxp::getU16(record, HOTSPOTBEGIN_TYPE);
  DWORD dataLength = qxp::getU16(record, HOTSPOTBEGIN_DATALENGTH);
  if ((type != 4 && type != 10) || dataLength == 0) return NOERROR;
  if (dataLength > length - HOTSPOTBEGIN_SIZE) dataLength = length - HOTSPOTBEGIN_SIZE;
  // The attachment's internal name: the data up to its first NUL.
  const char* data = record + HOTSPOTBEGIN_SIZE;
  const char* nul = static_cast<const char*>(memchr(data, '\0', dataLength));
  const size_t nameLength = nul != nullptr ? (size_t)(nul - data) : dataLength;
  LSXLsiSession* session = process->session;
  char name[QX_MESSAGE_BUFFER_SIZE];
  if (nameLength == 0 || nameLength >= sizeof name) return NOERROR;
  memcpy(name, data, nameLength);
  name[nameLength] = '\0';
  zipstorage* zip = reinterpret_cast<zipstorage*>(process->text2);
  if (ExtractFileToZip(process->chunk->item->note, name, session->message1, zip, 0) == NOERROR)
    ++session->internal->found_count;
  return NOERROR;
}
