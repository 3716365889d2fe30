/*
 * MD5 digests of images held as records (see qxplenimar/md5.h): an image
 * record chain read 64 bytes at a time straight from its segments, and the
 * image of an image resource design element.
 */
#include <cstring>

#include "engine/session/image_resource.h"
#include "engine/session/md5.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/base64.h"

STATUS MD5HashFromCDRecords(record_storage* header, char* out) {
  if (out == nullptr || header == nullptr || header->signature != SIG_CDIMAGEHEADER || header->data == nullptr ||
      header->length < CDIMAGEHEADER_SIZE)
    return ERR_GENERAL;
  uint64_t count = qxbytes::getU32(header->data, CDIMAGEHEADER_DATASIZE);
  record_storage* node = header->next;
  if (node != nullptr && node->signature == SIG_CDIMAGEHEADER2 && node->data != nullptr &&
      node->length >= CDIMAGEHEADER2_SIZE) {
    count = qxbytes::getU32(node->data, CDIMAGEHEADER2_DATASIZE);
    node = node->next;
  }
  if (node == nullptr || node->signature != SIG_CDIMAGESEGMENT || count == 0) return ERR_GENERAL;

  DWORD state[4];
  MD5InitialState(state);
  DWORD offset = 0;
  char block[64];
  uint64_t left = count;
  // Blocks past the segments' end read as zeros, so the digest always
  // covers the header's count.
  for (; left >= 64; left -= 64) {
    GetNextImage64ByteBlock(&node, &offset, block);
    MD5ProcessBlocks(state, reinterpret_cast<const BYTE*>(block), 1);
  }
  GetNextImage64ByteBlock(&node, &offset, block);
  MD5FinishDigest(state, reinterpret_cast<const BYTE*>(block), (size_t)left, count, out);
  return NOERROR;
}

STATUS MD5HashFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, char* out) {
  if (name == nullptr || out == nullptr) return ERR_GENERAL;
  LoadedImageResource image(session);
  const STATUS st = image.Load(db, name);
  if (st != NOERROR) return st;
  return MD5HashFromCDRecords(image.header, out);
}
