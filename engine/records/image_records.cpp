/*
 * Readers over the records of one image (image_records.h).
 */
#include "engine/records/image_records.h"

#include "engine/records/record_edits.h"
#include "engine/session/bytes.h"

// Reads facts out of a single record node without changing it. The formula and name readers both
// rest on this test, whose null and minimum-length checks must come before a fixed field is read.
bool IsImageResource(const record_storage* node) {
  if (node == nullptr || !IsResourceRecord((WORD)node->signature) || node->length < CDRESOURCE_SIZE) return false;
  return qxbytes::getU16(node->data, CDRESOURCE_TYPE) == CDRESOURCE_TYPE_NAMEDELEMENT &&
         qxbytes::getU16(node->data, CDRESOURCE_CLASS) == CDRESOURCE_CLASS_IMAGE;
}

// False also covers a node that is no image resource, so it does not prove a literal name.
bool ImageResourceIsFormula(const record_storage* node) {
  return IsImageResource(node) && (qxbytes::getU32(node->data, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA) != 0;
}

bool ImageResourceName(const record_storage* node, const char** name, WORD* length) {
  if (!IsImageResource(node)) return false;
  // The fixed part, the 8-byte replica ID, then both hints.
  const DWORD at = CDRESOURCE_NAMEDELEMENT_NAME + (DWORD)qxbytes::getU16(node->data, CDRESOURCE_SERVERHINT) +
                   qxbytes::getU16(node->data, CDRESOURCE_FILEHINT);
  const DWORD n = qxbytes::getU16(node->data, CDRESOURCE_LENGTH1);
  // Testing the start first keeps the subtraction from wrapping: with length 60 and start 50, a
  // name of 12 exceeds the 10 bytes left and is refused.
  if (at > (DWORD)node->length || n > (DWORD)node->length - at) return false;
  *name = node->data + at;
  *length = (WORD)n;
  // An empty name also succeeds, with length 0.
  return true;
}

const recordextra_image* ImagePosition(const record_storage* node) {
  if (node == nullptr) return nullptr;
  // The cast below checks nothing itself; this signature test is what ties the extra data to
  // recordextra_image.
  if (node->signature != SIG_CDGRAPHIC && node->signature != SIG_CDBITMAPHEADER) return nullptr;
  return static_cast<const recordextra_image*>(RecordExtra(node));
}
