/*
 * Text matching of a chunk: the highlighting of every occurrence of a text
 * or pattern in the target. The record engine's text stream processor
 * splits each occurrence out into a run of its own in the item's highlight
 * font.
 */
#include <cstring>

#include "engine/chunk/chunk_properties.h"
#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "platform/nls.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr WORD kErrorArgument = 20017;

}  // namespace

WORD OmbryRTChunk::HighlightText(const char* text, WORD length) {
  if (text == nullptr) return kErrorArgument;
  // The length counts characters; the engine searches bytes, never past
  // the text's end.
  const WORD bytes = ChunkTextBytes(session, text, length);
  status = NOERROR;
  AlterRichText(QX_OP_HIGHLIGHT_TEXT, 0, bytes, 0, 0, nullptr, const_cast<char*>(text), nullptr, nullptr);
  return status;
}
