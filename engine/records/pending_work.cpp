/*
 * Work that the record walk hands to parts of the engine that are not built
 * yet: the font properties of a target's text. It says in the log what is missing and returns
 * 1103, so that an operation that needs it fails honestly instead of
 * reporting work it did not do.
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

STATUS ProcessTextStreamNotBuilt(char*, WORD, DWORD, chunkprocess_info* process) {
  AddInLogMessageText("%s: Reading the font of a target's text (ProcessTextStream) is not supported by this build",
                      ERR_NOT_SUPPORTED, programName(process != nullptr ? process->session : nullptr));
  return ERR_NOT_SUPPORTED;
}
