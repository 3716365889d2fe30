/*
 * The honest answers of the pieces the pipeline calls that are not built
 * yet (pipeline_seams.h).
 */
#include "mail/pipeline_seams.h"

#include <atomic>
#include <cstring>

#include "mail/message_context.h"
#include "mail/startup.h"
#include "platform/addin.h"

namespace {

STATUS not_built(const char* what) {
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED, gProgramName, what);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

STATUS CreateJournalRecord(MessageContext*, DBHANDLE, NOTEHANDLE) {
  return not_built("The journal memo (CreateJournalRecord)");
}
