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

double ChunkGetPropertyNumber(OmbryRTChunk*, const char* name) {
  // An item without a chunk counts as complex text; so does every chunk
  // until the chunk can read its properties.
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    AddInLogMessageText("%s: Chunk properties are not supported by this build: every body counts as complex text",
                        0, gProgramName);
  return name != nullptr && strcmp(name, "ComplexText") == 0 ? 1.0 : 0.0;
}
