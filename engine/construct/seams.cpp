/*
 * Services of other parts of the engine that are not built yet (seams.h).
 */
#include "engine/construct/seams.h"

#include "engine/records/chunkprocess.h"
#include "engine/session/lsxsessi.h"
#include "platform/addin.h"

namespace {

// Refuses a request to append records: it logs a message and returns ERR_NOT_SUPPORTED without
// writing to the output. The message starts with the session's product label, or the built-in
// label when there is none.
const char* programName(chunkprocess_info* process) {
  LSXLsiSession* session = process != nullptr ? process->session : nullptr;
  return session != nullptr && session->product_label[0] != '\0' ? session->product_label : QX_PRODUCT_LABEL;
}

}  // namespace

STATUS AppendChunk(chunkprocess_info* process, WORD) {
  // A null process is accepted and logged as operation 0.
  AddInLogMessageText("%s: Appending the records of another source (operation %lu) is not supported by this build "
                      "(no chunk append)",
                      ERR_NOT_SUPPORTED, programName(process),
                      (unsigned long)(process != nullptr ? process->action : 0));
  return ERR_NOT_SUPPORTED;
}
