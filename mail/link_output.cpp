/*
 * The output side of the doclink record walk (link_walk.h): the buffers that
 * become the field's new item values, the reserve that holds the records of
 * a link construct, and the generators of replacement records. Records are
 * written in their on-disk form through byte-offset accessors.
 */
#include <cstring>
#include <new>

#include "qxplenimar/base64.h"
#include "engine/session/item_snapshot.h"
#include "mail/link_walk.h"
#include "mail/message_context.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "platform/osmem.h"

namespace {

const char kUnit[] = "QXcdrec";

struct link_icon {
  WORD kind;
  const char* name;
  DWORD length;
  const char* base64;
};

const link_icon kLinkIcons[] = {
#include "mail/link_icon_data.inc"
};

/* On-disk offsets of the generated records. */
#define TEXT_FONT 4
#define TEXT_SIZE 8
#define HOTSPOT_TYPE 4
#define HOTSPOT_FLAGS 6
#define HOTSPOT_DATALENGTH 10
#define HOTSPOT_SIZE 12
#define GRAPHIC_VERSION 24
#define GRAPHIC_SIZE 28
#define IMAGEHEADER_TYPE 6
#define IMAGEHEADER_WIDTH 8
#define IMAGEHEADER_HEIGHT 10
#define IMAGEHEADER_DATASIZE 12
#define IMAGEHEADER_SEGCOUNT 16
#define IMAGEHEADER_SIZE 28
#define IMAGESEGMENT_DATASIZE 6
#define IMAGESEGMENT_SEGSIZE 8
#define IMAGESEGMENT_SIZE 10
#define ALTTEXT_LENGTH 4
#define ALTTEXT_SIZE 12

#define FACE_DEFAULT 1     /* the platform's sans-serif face */
#define FACE_TYPEWRITER 4
#define LINK_ATTRIBUTES 4  /* underlined */
#define LINK_COLOR 4       /* blue */
#define TEXT_POINTS 10

int log_level(const linkwalk_info* walk) { return walk->context != nullptr ? walk->context->log_level : 0; }

STATUS memory_failure(const linkwalk_info* walk, int line) {
  if (log_level(walk) > 1)
    AddInLogMessageText("Quillonex: Memory could not be allocated at %d in %s", ERR_MEMORY, line, kUnit);
  else
    AddInLogMessageText("Quillonex: Memory could not be allocated", ERR_MEMORY);
  return ERR_MEMORY;
}

/* A scratch block of the QX pool for one generated record. */
BYTE* scratch(linkwalk_info* walk, DWORD size, int line) {
  ombry_qx_allocation* block = OmbryQXAllocate(walk->context, line, kUnit, size);
  if (block == nullptr) return nullptr;
  memset(block->data, 0, size);
  return static_cast<BYTE*>(block->data);
}

void give_back(linkwalk_info* walk, BYTE* data) { OmbryQXDeallocatePtr(walk->context, data); }

/* A record header in on-disk form: word header for 0xFFnn, long header
 * for the signatures the walk writes below 0x100 that carry a long one,
 * byte header otherwise. Returns the header's size. */
DWORD put_header(BYTE* out, WORD signature, DWORD length) {
  if (signature >= 0xFF00) {
    qxbytes::putU16(out, 0, signature);
    qxbytes::putU16(out, 2, static_cast<WORD>(length));
    return CD_WSIG_SIZE;
  }
  if (signature == SIG_CDGRAPHIC || signature == SIG_CDIMAGEHEADER || signature == SIG_CDIMAGESEGMENT) {
    qxbytes::putU16(out, 0, signature);
    qxbytes::putU32(out, 2, length);
    return CD_LSIG_SIZE;
  }
  qxbytes::putU8(out, 0, static_cast<BYTE>(signature));
  qxbytes::putU8(out, 1, static_cast<BYTE>(length));
  return CD_BSIG_SIZE;
}

/* A small record without variable part, written at once. */
STATUS write_small(linkwalk_info* walk, WORD signature, DWORD length, WORD word, DWORD wordAt) {
  BYTE record[8] = {};
  put_header(record, signature, length);
  if (wordAt != 0) qxbytes::putU16(record, wordAt, word);
  return CopyCDUpdatedQX(record, length, walk);
}

}  // namespace

/* ---- Output buffers ---- */

STATUS CreateBodyItemQX(linkwalk_info* walk) {
  MessageContext* context = walk->context;
  if (walk->current_buffer != nullptr) StoreBodyItemQX(walk);
  ombry_qx_allocation* block = OmbryQXAllocate(context, __LINE__, kUnit, sizeof(body_item_buffer));
  if (block == nullptr) return memory_failure(walk, __LINE__);
  auto* buffer = new (block->data) body_item_buffer{};
  buffer->capacity = QX_BODY_BUFFER_CAPACITY;
  if (OSMemAlloc(MEM_SHARE, QX_BODY_BUFFER_CAPACITY, &buffer->memory) != NOERROR) {
    OmbryQXDeallocatePtr(context, buffer);
    return memory_failure(walk, __LINE__);
  }
  buffer->state = 1;
  buffer->begin = static_cast<BYTE*>(OSLockObject(buffer->memory));
  if (buffer->begin == nullptr) {
    OSMemFree(buffer->memory);
    OmbryQXDeallocatePtr(context, buffer);
    AddInLogMessageText("Quillonex: Memory could not be locked", ERR_MEMORY);
    return ERR_MEMORY;
  }
  buffer->state = 2;
  qxbytes::putU16(buffer->begin, 0, TYPE_COMPOSITE);
  buffer->end = buffer->begin + 2;
  buffer->length = 2;
  if (walk->first_buffer == nullptr)
    walk->first_buffer = buffer;
  else
    walk->current_buffer->next = buffer;
  walk->current_buffer = buffer;
  return NOERROR;
}

STATUS StoreBodyItemQX(linkwalk_info* walk) {
  body_item_buffer* buffer = walk->current_buffer;
  if (buffer == nullptr || buffer->state != 2) return NOERROR;
  buffer->length = static_cast<DWORD>(buffer->end - buffer->begin);
  buffer->block = BLOCKID{buffer->memory, 0};
  OSUnlockObject(buffer->memory);
  buffer->begin = buffer->end = nullptr;
  buffer->state = 3;
  return NOERROR;
}

STATUS AppendBodyItemsQX(linkwalk_info* walk, const char* itemName) {
  StoreBodyItemQX(walk);
  const WORD nameLength = static_cast<WORD>(strlen(itemName));
  // The field is replaced whole or not at all: what the note held comes
  // back when an append fails.
  ItemSnapshot before;
  STATUS st = before.Take(walk->note, itemName);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  st = NSFItemDelete(walk->note, itemName, nameLength);
  if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
  for (body_item_buffer* buffer = walk->first_buffer; st == NOERROR && buffer != nullptr; buffer = buffer->next)
    st = NSFItemAppendByBLOCKID(walk->note, walk->item_flags, itemName, nameLength, buffer->block, buffer->length,
                                nullptr);
  if (st != NOERROR) {
    const STATUS restored = before.Restore();
    if (restored != NOERROR)
      AddInLogMessageText("%s: The rich text item %s could not be put back", restored, gProgramName, itemName);
  }
  return st;
}

void ReleaseBodyItemsQX(linkwalk_info* walk) {
  body_item_buffer* buffer = walk->first_buffer;
  while (buffer != nullptr) {
    body_item_buffer* next = buffer->next;
    if (buffer->state == 2) OSUnlockObject(buffer->memory);
    if (buffer->state >= 1) OSMemFree(buffer->memory);
    OmbryQXDeallocatePtr(walk->context, buffer);
    buffer = next;
  }
  walk->first_buffer = walk->current_buffer = nullptr;
}

namespace {

/* CopyCDUpdatedQX for a record that does not fit the current buffer, or
 * with no buffer to write in: a new buffer, or the failure. */
__attribute__((noinline)) STATUS copy_into_new_buffer(const BYTE* record, DWORD length, linkwalk_info* walk) {
  const DWORD rounded = length + (length & 1);
  if (rounded > QX_BODY_BUFFER_CAPACITY - 2) {
    if (log_level(walk) > 1)
      AddInLogMessageText("Quillonex: Record would exceed total allocated spaced at CDR1385", ERR_MEMORY);
    return ERR_MEMORY;
  }
  if (CreateBodyItemQX(walk) != NOERROR) {
    AddInLogMessageText("Quillonex: Memory could not be created at CDR1396", ERR_MEMORY);
    return ERR_MEMORY;
  }
  body_item_buffer* buffer = walk->current_buffer;
  memcpy(buffer->end, record, length);
  if (length & 1) buffer->end[length] = 0;
  buffer->end += rounded;
  buffer->length = static_cast<DWORD>(buffer->end - buffer->begin);
  return NOERROR;
}

}  // namespace

STATUS CopyCDUpdatedQX(const BYTE* record, DWORD length, linkwalk_info* walk) {
  // Every record of a body comes here: the usual case, a record that fits
  // the current buffer, takes no more than the copy.
  const DWORD rounded = length + (length & 1);
  body_item_buffer* buffer = walk->current_buffer;
  if (rounded > QX_BODY_BUFFER_CAPACITY - 2 || buffer == nullptr || buffer->state != 2 ||
      static_cast<DWORD>(buffer->end - buffer->begin) + rounded > buffer->capacity)
    return copy_into_new_buffer(record, length, walk);
  BYTE* at = buffer->end;
  buffer->end = at + rounded;
  buffer->length = static_cast<DWORD>(buffer->end - buffer->begin);
  if (length & 1) at[length] = 0;
  memcpy(at, record, length);
  return NOERROR;
}

/* ---- Reserve ---- */

STATUS StoreCDInReserve(const BYTE* record, DWORD length, WORD signature, linkwalk_info* walk) {
  const DWORD rounded = length + (length & 1);
  reserve_block* last = walk->reserve;
  bool heldBefore = last != nullptr && last->used > 0;
  while (last != nullptr && last->next != nullptr) {
    last = last->next;
    heldBefore = heldBefore || last->used > 0;
  }
  if (last == nullptr || last->used + rounded > QX_RESERVE_BLOCK_FILL || last->capacity < last->used + rounded) {
    // An ordinary block, or one of the record's own size for a record that
    // would not fit into one: it keeps its place among the held records.
    const DWORD capacity = rounded > QX_RESERVE_BLOCK_FILL ? rounded : QX_RESERVE_BLOCK_SIZE;
    auto* block = new (std::nothrow) reserve_block{};
    // Not cleared: only the bytes below used are ever read, and a block is
    // made for nearly every link construct of a body.
    BYTE* held = block != nullptr ? new (std::nothrow) BYTE[capacity] : nullptr;
    if (held == nullptr) {
      delete block;
      AddInLogMessageText("Quillonex: Memory could not be stored at CDR1661", ERR_MEMORY);
      return ERR_MEMORY;
    }
    block->held = held;
    block->capacity = capacity;
    if (last == nullptr)
      walk->reserve = block;
    else
      last->next = block;
    last = block;
  }
  if (walk->first_held_signature == 0 && !heldBefore) walk->first_held_signature = signature;
  memcpy(last->held + last->used, record, length);
  if (length & 1) last->held[last->used + length] = 0;
  last->used += rounded;
  return NOERROR;
}

STATUS RestoreCDFromReserve(linkwalk_info* walk) {
  STATUS st = NOERROR;
  for (reserve_block* block = walk->reserve; block != nullptr; block = block->next)
    if (st == NOERROR && block->used > 0) st = CopyCDUpdatedQX(block->held, block->used, walk);
  DiscardReserve(walk);
  walk->link_resolved = 0;
  return st;
}

namespace {

void freeReserveBlocks(reserve_block* block) {
  while (block != nullptr) {
    reserve_block* next = block->next;
    delete[] block->held;
    delete block;
    block = next;
  }
}

}  // namespace

void DiscardReserve(linkwalk_info* walk) {
  // An ordinary first block stays, emptied, for the next link construct: a
  // body holds dozens of them, and a block made and freed for each one was
  // a 32 KB allocation (and a trim of the heap) per construct. ReleaseReserve
  // frees it at the end of the walk.
  reserve_block* first = walk->reserve;
  if (first != nullptr && first->capacity == QX_RESERVE_BLOCK_SIZE) {
    freeReserveBlocks(first->next);
    first->next = nullptr;
    first->used = 0;
  } else {
    freeReserveBlocks(first);
    walk->reserve = nullptr;
  }
  walk->first_held_signature = 0;
}

void ReleaseReserve(linkwalk_info* walk) {
  freeReserveBlocks(walk->reserve);
  walk->reserve = nullptr;
  walk->first_held_signature = 0;
}

/* ---- Generators ---- */

STATUS GenerateCDTextQX(const char* text, linkwalk_info* walk, WORD pad, int linkStyle, int noticeStyle) {
  const size_t textLength = text != nullptr ? strlen(text) : 0;
  const DWORD length = static_cast<DWORD>(TEXT_SIZE + textLength + pad);
  if (length > QX_CD_LENGTH_MAX) return ERR_GENERAL;
  BYTE* record = scratch(walk, length + 1, __LINE__);
  if (record == nullptr) return memory_failure(walk, __LINE__);
  put_header(record, SIG_CDTEXT, length);
  qxbytes::putU8(record, TEXT_FONT + FONTID_FACE, noticeStyle ? FACE_TYPEWRITER : FACE_DEFAULT);
  qxbytes::putU8(record, TEXT_FONT + FONTID_ATTRIB, !noticeStyle && linkStyle ? LINK_ATTRIBUTES : 0);
  qxbytes::putU8(record, TEXT_FONT + FONTID_COLOR, !noticeStyle && linkStyle ? LINK_COLOR : 0);
  qxbytes::putU8(record, TEXT_FONT + FONTID_SIZE, TEXT_POINTS);
  if (textLength > 0) memcpy(record + TEXT_SIZE, text, textLength);
  const STATUS st = CopyCDUpdatedQX(record, length, walk);
  give_back(walk, record);
  return st;
}

STATUS GenerateCDPabRefQX(linkwalk_info* walk, WORD pabId, int newParagraph) {
  if (newParagraph) {
    const STATUS st = write_small(walk, SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE, 0, 0);
    if (st != NOERROR) return st;
  }
  return write_small(walk, SIG_CDPABREFERENCE, CDPABREFERENCE_SIZE, pabId, CDPABREFERENCE_PABID);
}

STATUS GenerateURLHotspotQX(const char* text, const char* url, linkwalk_info* walk, WORD iconKind) {
  const char* shown = text != nullptr ? text : "";
  const char* target = url != nullptr ? url : "";
  const size_t urlLength = strlen(target);
  // The URL and its NUL, then two zero bytes.
  const DWORD length = static_cast<DWORD>(HOTSPOT_SIZE + urlLength + 1 + 2);
  if (length > QX_CD_LENGTH_MAX) return ERR_GENERAL;
  STATUS st = GenerateCDTextQX("", walk, 0, 0, 0);
  if (st != NOERROR) return st;
  BYTE* record = scratch(walk, length + 1, __LINE__);
  if (record == nullptr) return memory_failure(walk, __LINE__);
  put_header(record, SIG_CDV4HOTSPOTBEGIN, length);
  qxbytes::putU16(record, HOTSPOT_TYPE, 11);
  qxbytes::putU32(record, HOTSPOT_FLAGS, 0x1008);
  qxbytes::putU16(record, HOTSPOT_DATALENGTH, static_cast<WORD>(urlLength + 1));
  memcpy(record + HOTSPOT_SIZE, target, urlLength);
  st = CopyCDUpdatedQX(record, length, walk);
  give_back(walk, record);
  if (st == NOERROR) st = GenerateCDTextQX(shown, walk, 0, 1, 0);
  if (st == NOERROR && shown[0] == '\0' && urlLength > 0 && iconKind != 0)
    st = GenerateCDGraphicQX(walk, 1, iconKind);
  if (st == NOERROR) st = write_small(walk, SIG_CDV4HOTSPOTEND, 2, 0, 0);
  if (st == NOERROR) st = GenerateCDTextQX("", walk, 0, 0, 0);
  return st;
}

DWORD link_icon_image(WORD iconKind, BYTE* out, DWORD room, const char** name) {
  const link_icon* icon = &kLinkIcons[2];
  for (const link_icon& candidate : kLinkIcons)
    if (candidate.kind == iconKind) icon = &candidate;
  if (name != nullptr) *name = icon->name;
  const unsigned textLength = static_cast<unsigned>(strlen(icon->base64));
  if (room < (textLength * 3 + 3) / 4) return 0;
  return static_cast<DWORD>(B64ToBinaryL(icon->base64, reinterpret_cast<char*>(out), textLength));
}

STATUS GenerateCDGraphicQX(linkwalk_info* walk, WORD imageType, WORD iconKind) {
  const DWORD bufferSize = 2048;
  BYTE* buffer = scratch(walk, bufferSize, __LINE__);
  if (buffer == nullptr) return memory_failure(walk, __LINE__);
  // The image goes behind the room its four records need.
  const DWORD imageAt = GRAPHIC_SIZE + IMAGEHEADER_SIZE + IMAGESEGMENT_SIZE;
  const char* name = nullptr;
  const DWORD size = link_icon_image(iconKind, buffer + imageAt, 1024, &name);
  const DWORD nameLength = static_cast<DWORD>(strlen(name));
  STATUS st = size == 0 ? ERR_GENERAL : NOERROR;

  // CDGRAPHIC: all sizes 0, version 1.
  BYTE* record = buffer;
  if (st == NOERROR) {
    put_header(record, SIG_CDGRAPHIC, GRAPHIC_SIZE);
    qxbytes::putU8(record, GRAPHIC_VERSION, 1);
    st = CopyCDUpdatedQX(record, GRAPHIC_SIZE, walk);
  }
  if (st == NOERROR) {
    record = buffer + GRAPHIC_SIZE;
    put_header(record, SIG_CDIMAGEHEADER, IMAGEHEADER_SIZE);
    qxbytes::putU16(record, IMAGEHEADER_TYPE, imageType);
    qxbytes::putU16(record, IMAGEHEADER_WIDTH, 12);
    qxbytes::putU16(record, IMAGEHEADER_HEIGHT, 14);
    qxbytes::putU32(record, IMAGEHEADER_DATASIZE, size);
    qxbytes::putU32(record, IMAGEHEADER_SEGCOUNT, 1);
    st = CopyCDUpdatedQX(record, IMAGEHEADER_SIZE, walk);
  }
  if (st == NOERROR) {
    // The segment's fixed part right before the image bytes.
    const DWORD segmentSize = size + (size & 1);
    record = buffer + imageAt - IMAGESEGMENT_SIZE;
    put_header(record, SIG_CDIMAGESEGMENT, IMAGESEGMENT_SIZE + segmentSize);
    qxbytes::putU16(record, IMAGESEGMENT_DATASIZE, static_cast<WORD>(size));
    qxbytes::putU16(record, IMAGESEGMENT_SEGSIZE, static_cast<WORD>(segmentSize));
    if (size & 1) record[IMAGESEGMENT_SIZE + size] = 0;
    st = CopyCDUpdatedQX(record, IMAGESEGMENT_SIZE + segmentSize, walk);
  }
  if (st == NOERROR) {
    record = buffer + imageAt + size + 1;
    memset(record, 0, ALTTEXT_SIZE);
    put_header(record, SIG_CDALTTEXT, ALTTEXT_SIZE + nameLength);
    qxbytes::putU16(record, ALTTEXT_LENGTH, static_cast<WORD>(nameLength));
    memcpy(record + ALTTEXT_SIZE, name, nameLength);
    st = CopyCDUpdatedQX(record, ALTTEXT_SIZE + nameLength, walk);
  }
  give_back(walk, buffer);
  return st;
}
