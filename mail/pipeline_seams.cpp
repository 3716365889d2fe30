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

STATUS ProcessOpenEvent(MessageContext*, DBHANDLE, NOTEHANDLE, const char*, LONG, DWORD) {
  return not_built("Rendering of rich-text mail opened by a web client");
}

STATUS replace_links_in_note(MessageContext* context, NOTEHANDLE) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    AddInLogMessageText("%s: Doclink rewriting is not supported by this build: links in mail bodies are left as "
                        "they are",
                        0, gProgramName);
  if (context != nullptr) {
    context->links_found = 0;
    context->skip_conversion = 0;
    context->has_storage_links = 0;
    context->has_notes_bitmaps = 0;
  }
  return NOERROR;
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

STATUS GenerateHTMLForRTItem(OmbryRTItem*, WORD, const char*, const char*, FILE*) {
  return not_built("The HTML export of an item (GenerateHTMLForRTItem)");
}
