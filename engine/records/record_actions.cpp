/*
 * The record step of every operation (ProcessChunkRecord): each record that
 * lies inside a target passes here. Records up to the skip-through number
 * are dropped at entry; the operation's action then works on the record;
 * the common exit writes the record into the rebuilt body of a modifying
 * operation (unchanged, changed in place, replaced, or not at all) and
 * frees a replacement block the action made.
 *
 * The actions whose record work is a single step stand here: the archive
 * entry name of an attachment (76), the dropping of a target's records
 * (2396, 2397) and the collection of the records the renderer turns into
 * HTML (2419). The other actions come with their modules: a code without an
 * action goes straight to the common exit, so a modifying walk copies the
 * target's records unchanged and a reading walk does nothing with them.
 */
#include <cctype>
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/bytes.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Error number of an entry name that does not fit. */
constexpr WORD kErrorArgument = 20017;

bool equalNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
  return *a == *b;
}

}  // namespace

STATUS AttachmentEntryName(const char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (signature != SIG_CDHOTSPOTBEGIN && signature != SIG_CDV4HOTSPOTBEGIN) return NOERROR;
  if (length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const WORD type = qxp::getU16(record, HOTSPOTBEGIN_TYPE);
  DWORD dataLength = qxp::getU16(record, HOTSPOTBEGIN_DATALENGTH);
  if ((type != 4 && type != 10) || dataLength == 0) return NOERROR;
  // The names are read within the hotspot's data and the record.
  if (dataLength > length - HOTSPOTBEGIN_SIZE) dataLength = length - HOTSPOTBEGIN_SIZE;
  const char* data = record + HOTSPOTBEGIN_SIZE;
  const char* nul = static_cast<const char*>(memchr(data, '\0', dataLength));
  const size_t internalLength = nul != nullptr ? (size_t)(nul - data) : dataLength;
  const char* shown = nullptr;
  size_t shownLength = 0;
  if (dataLength > internalLength + 1) {
    shown = data + internalLength + 1;
    const char* end = static_cast<const char*>(memchr(shown, '\0', dataLength - internalLength - 1));
    shownLength = end != nullptr ? (size_t)(end - shown) : dataLength - internalLength - 1;
  }

  LSXLsiSession* session = process->session;
  char* entry = session->message2;
  const size_t room = sizeof session->message2;
  const char* base = process->text1 != nullptr ? process->text1 : "";
  const size_t baseLength = strlen(base);
  const bool separator = baseLength != 0 && base[baseLength - 1] != '\\';
  const char* extension = nullptr;
  size_t extensionLength = 0;
  if (shown != nullptr) {
    for (size_t i = shownLength; i-- > 0;)
      if (shown[i] == '.') {
        extension = shown + i;
        extensionLength = shownLength - i;
        break;
      }
  }
  const size_t needed = baseLength + (separator ? 1 : 0) + internalLength + extensionLength + 1;
  if (internalLength + 1 > sizeof session->message1 || needed > room) {
    process->chunk->error = kErrorArgument;
    return ERR_GENERAL;
  }
  memcpy(session->message1, data, internalLength);
  session->message1[internalLength] = '\0';
  size_t at = 0;
  if (baseLength != 0) {
    memcpy(entry, base, baseLength);
    at = baseLength;
    if (separator) entry[at++] = '\\';
  }
  memcpy(entry + at, data, internalLength);
  at += internalLength;
  entry[at] = '\0';
  if (extension != nullptr) {
    char wanted[QX_MESSAGE_BUFFER_SIZE];
    memcpy(wanted, extension, extensionLength);
    wanted[extensionLength] = '\0';
    const char* dot = strrchr(entry, '.');
    if (dot == nullptr || !equalNoCase(dot, wanted)) {
      memcpy(entry + at, wanted, extensionLength + 1);
      at += extensionLength;
    }
  }
  for (size_t i = 0; i < at; ++i)
    if (entry[i] == '\\') entry[i] = '/';
  memcpy(session->message1, entry, at + 1);
  return NOERROR;
}

STATUS ProcessChunkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  const char* toWrite = record;
  DWORD toCopy = length;
  STATUS status = NOERROR;
  ombry_allocation* owned = nullptr;

  record_storage* node = process->current_record;
  const DWORD number = node != nullptr ? node->record_number : process->record_number;
  if (process->skip_through != 0 && number <= process->skip_through) {
    toCopy = 0;
  } else {
    process->skip_through = 0;
    switch (process->action) {
      case QX_OP_ATTACHMENTS_TO_ZIP:
        status = AttachmentEntryName(record, signature, length, process);
        if (status != NOERROR) return status;
        break;
      case QX_OP_RENDERED_NOTE:
        return FieldRenderingNotBuilt(process);
      case QX_OP_SORT_REPLAY:
      case QX_OP_DROP_TARGET:
        toCopy = 0;
        break;
      case QX_OP_GENERATE_XML:
        // Without a renderer context (the code sent by a host on its own)
        // there is nothing to hand the records to.
        if (process->chunk == nullptr || process->chunk->internal == nullptr ||
            process->chunk->internal->renderer_context == nullptr)
          break;
        if (process->first_record == nullptr) process->first_record = node;
        if (process->start_flag || process->target_first_node == nullptr) process->target_first_node = node;
        process->chunk->internal->renderer_context->current_record = node;
        break;
      default:
        break;
    }
  }

  // Common exit.
  process->start_flag = 0;
  if (process->modifies) {
    if (toCopy != 0) {
      LSXLsiSession* session = process->session;
      const bool keepMark = (process->action == QX_OP_LINK_MATCHING || process->action == QX_OP_WIKI_MATCHING) &&
                            node != nullptr && toWrite == reinterpret_cast<const char*>(node->data) &&
                            (node->flags & RECORD_FLAG_MARKED);
      if (keepMark) SetRecordMarking(session, 1);
      status = CopyCDUpdated(toWrite, signature, toCopy, &process->output);
      if (keepMark) SetRecordMarking(session, 0);
    } else if (process->action != QX_OP_HIGHLIGHT && process->action != QX_OP_HIGHLIGHT_TEXT) {
      process->output.item->Modified = 1;
    }
  }
  if (owned != nullptr) OmbryDeallocate(process->session, owned);
  return status;
}
