/*
 * Services of parts of the engine that are not built yet, as the item's
 * backends call them (backend_seams.h).
 */
#include "engine/rtitem/backend_seams.h"

#include "engine/session/lsxsessi.h"
#include "platform/addin.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

STATUS notBuilt(const LSXLsiSession* session, const char* what) {
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED, ProductLabel(session), what);
  return ERR_NOT_SUPPORTED;
}

STATUS chunkNotBuilt(OmbryRTChunk* chunk, const char* what) {
  STATUS st = notBuilt(chunk != nullptr ? chunk->session : nullptr, what);
  if (chunk != nullptr) chunk->status = st;
  return st;
}

}  // namespace

STATUS ChunkRemove(OmbryRTChunk* chunk) {
  return chunkNotBuilt(chunk, "Removing a chunk's target (OmbryRTChunk::Remove)");
}
