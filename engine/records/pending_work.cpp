/*
 * Work that the record walk hands to parts of the engine that are not built
 * yet: the removal of the attachments a removed target names, the place of
 * a merged table cell and the field rendering of code 88. Each says in the
 * log what is missing and returns 1103, so that an operation that needs it
 * fails honestly instead of reporting work it did not do.
 */
#include "engine/records/record_engine.h"
#include "engine/records/walk_internal.h"
#include "engine/session/lsxsessi.h"
#include "platform/addin.h"

namespace {

const char* programName(LSXLsiSession* session) {
  return session != nullptr && session->product_label[0] != '\0' ? session->product_label : QX_PRODUCT_LABEL;
}

}  // namespace

STATUS RemoveAttachmentsFromChunk(chunkprocess_info* process, DWORD firstRecord, DWORD lastRecord) {
  AddInLogMessageText("%s: Removing the attachments of records %lu to %lu is not supported by this build",
                      ERR_NOT_SUPPORTED, programName(process != nullptr ? process->session : nullptr),
                      (unsigned long)firstRecord, (unsigned long)lastRecord);
  return ERR_NOT_SUPPORTED;
}

STATUS RetrieveTargetCellNotBuilt(DWORD recordNumber, chunkprocess_info* process) {
  AddInLogMessageText("%s: Finding the row and column of the merged cell at record %lu (RetrieveTargetCell) is "
                      "not supported by this build",
                      ERR_NOT_SUPPORTED, programName(process != nullptr ? process->session : nullptr),
                      (unsigned long)recordNumber);
  return ERR_NOT_SUPPORTED;
}

STATUS FieldRenderingNotBuilt(chunkprocess_info* process) {
  AddInLogMessageText("%s: Rendering fields and appending table rows (code 88) is not supported by this build",
                      ERR_NOT_SUPPORTED, programName(process != nullptr ? process->session : nullptr));
  return ERR_NOT_SUPPORTED;
}
