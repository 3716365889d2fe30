/*
 * Text matching of a chunk: the highlighting of every occurrence of a text
 * or pattern in the target. The record engine's text stream processor
 * splits each occurrence out into a run of its own in the item's highlight
 * font.
 */
#include <cstring>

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
  const size_t stringLength = strnlen(text, 0xFFFF);
  const NLS_PINFO charset = session != nullptr && session->internal != nullptr ? session->internal->lmbcs : 0;
  WORD bytes = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  if (length == 0) {
    if (NLS_string_bytes(p, NLS_NULLTERM, &bytes, charset) != NLS_SUCCESS) {
      bytes = (WORD)stringLength;
    } else if (bytes > 0 && text[bytes - 1] == '\0') {
      --bytes;
    }
  } else {
    // Characters beyond the text's own are not asked for.
    WORD characters = 0;
    if (NLS_string_chars(p, (WORD)stringLength, &characters, charset) != NLS_SUCCESS || length >= characters ||
        NLS_string_bytes(p, length, &bytes, charset) != NLS_SUCCESS)
      bytes = (WORD)stringLength;
  }
  if (bytes > stringLength) bytes = (WORD)stringLength;
  status = NOERROR;
  AlterRichText(QX_OP_HIGHLIGHT_TEXT, 0, bytes, 0, 0, nullptr, const_cast<char*>(text), nullptr, nullptr);
  return status;
}
