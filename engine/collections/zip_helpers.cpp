/*
 * The chunk's archive helpers that the collection exporters use for every
 * page: the image of the graphic the chunk stands on, and the files of its
 * attachment hotspots, each written into a zip archive by a record action.
 * The action counts the entries it wrote in the session's found counter.
 */
#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "qxplenimar/rtchunk.h"

namespace {

WORD zipAction(OmbryRTChunk* chunk, WORD code, zipstorage* zip, const char* name) {
  if (zip == nullptr || name == nullptr || chunk->session == nullptr || chunk->session->internal == nullptr)
    return 0;
  _internal_SESS* state = chunk->session->internal;
  state->found_count = 0;
  chunk->AlterRichText(code, 0, 0, 0, 0, const_cast<char*>(name), reinterpret_cast<char*>(zip), nullptr, nullptr);
  return state->found_count;
}

}  // namespace

WORD OmbryRTChunk::AddImageToZip(zipstorage* zip, const char* entryName) {
  return zipAction(this, QX_OP_IMAGE_TO_ZIP, zip, entryName);
}

WORD OmbryRTChunk::AddAttachmentsToZip(zipstorage* zip, const char* baseName) {
  return zipAction(this, QX_OP_ATTACHMENTS_TO_ZIP, zip, baseName);
}
