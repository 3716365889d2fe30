/*
 * A graphic's properties and storage at the record (graphic_properties.h).
 *
 * The reading codes answer for the first graphic of the target: each sets
 * the done flag once it has its answer. The writing codes change every
 * CDGRAPHIC of the target in place. Code 68 moves an image's records into
 * a CD storage attachment ("storage") or back ("inline"); the records it
 * consumes ahead of the walk carry the removal mark and are dropped when
 * the walk reaches them. Code 73 writes an image's segment data as one
 * zip entry.
 */
#include "engine/records/graphic_properties.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/records/graphic_records.h"
#include "engine/records/image_records.h"
#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/ombryzip.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;

/* Fixed parts the readers need before they look at a record's fields. */
bool holds(const record_storage* n, WORD signature, DWORD size) {
  return n != nullptr && n->signature == signature && n->length >= size && n->data != nullptr;
}
bool isGraphic(const record_storage* n) { return holds(n, SIG_CDGRAPHIC, CDGRAPHIC_SIZE); }
bool isImageHeader(const record_storage* n) { return holds(n, SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE); }
bool isBitmapHeader(const record_storage* n) { return holds(n, SIG_CDBITMAPHEADER, CDBITMAPHEADER_SIZE); }
bool isStorageLink(const record_storage* n) { return holds(n, SIG_CDSTORAGELINK, CDSTORAGELINK_SIZE); }
bool isText(const record_storage* n) { return n != nullptr && n->signature == SIG_CDTEXT; }
bool isHotspotEnd(const record_storage* n) { return n != nullptr && n->signature == SIG_CDHOTSPOTEND; }
bool isResource(const record_storage* n) { return n != nullptr && IsResourceRecord((WORD)n->signature); }

/* An image header whose data lie elsewhere (an image resource or a link). */
bool segmentless(const record_storage* n) { return isImageHeader(n) && getU32(n->data, CDIMAGEHEADER_SEGCOUNT) == 0; }

/* The first record after n for which stop says yes; NULL when none. */
template <typename Stop>
record_storage* firstAfter(const record_storage* n, Stop stop) {
  for (record_storage* r = NextReadableRecord(n); r != nullptr; r = NextReadableRecord(r))
    if (stop(r)) return r;
  return nullptr;
}

/* The width or height of a CDGRAPHIC as text: pixels, or inches. */
void graphicSize(char* out, const char* graphic, WORD size) {
  if (graphic[CDGRAPHIC_FLAGS] & 0x01)
    snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%ld", (long)size);
  else
    snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%5.3f", (double)((float)size / 1440.0f));
}

/* Codes 29 (height) and 31 (width) into the third message buffer. */
void readSize(record_storage* node, chunkprocess_info* process, bool height) {
  char* out = process->session->message3;
  const char* d = node->data;
  if (isGraphic(node)) {
    if (height && getU16(d, CDGRAPHIC_RESIZE) == 0) return;
    const WORD size = getU16(d, height ? CDGRAPHIC_DESTHEIGHT : CDGRAPHIC_DESTWIDTH);
    graphicSize(out, d, size);
    // A zero size leaves its text and lets a later record answer.
    if (size != 0) process->done = 1;
  } else if (isBitmapHeader(node)) {
    const WORD size = getU16(d, height ? CDBITMAPHEADER_HEIGHT : CDBITMAPHEADER_WIDTH);
    if (height && size == 0) return;
    snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%ld", (long)size);
    process->done = 1;
  } else if (isImageHeader(node)) {
    const WORD size = getU16(d, height ? CDIMAGEHEADER_HEIGHT : CDIMAGEHEADER_WIDTH);
    if (size == 0) return;
    snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%ld", (long)size);
    process->done = 1;
  } else if (node->signature == SIG_CDIMAGESEGMENT) {
    WORD width = 0, h = 0;
    GetDimensionsFromRecords(node, &width, &h);
    snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%ld", (long)(height ? h : width));
    process->done = 1;
  }
}

/* Code 52: width to height into the third message buffer. */
void readRatio(record_storage* node, chunkprocess_info* process) {
  WORD width = 0, height = 0;
  if (isBitmapHeader(node)) {
    width = getU16(node->data, CDBITMAPHEADER_WIDTH);
    height = getU16(node->data, CDBITMAPHEADER_HEIGHT);
  } else if (isImageHeader(node)) {
    width = getU16(node->data, CDIMAGEHEADER_WIDTH);
    height = getU16(node->data, CDIMAGEHEADER_HEIGHT);
  } else if (node->signature == SIG_CDIMAGESEGMENT) {
    GetDimensionsFromRecords(node, &width, &height);
  } else {
    return;
  }
  if (width == 0 || height == 0) return;
  snprintf(process->session->message3, QX_MESSAGE_BUFFER_SIZE, "%5.4f", (double)((float)width / (float)height));
  process->done = 1;
}

/* Code 53: "pixels" or "inches" into the first message buffer. */
void readUnit(record_storage* node, chunkprocess_info* process) {
  const char* unit = nullptr;
  if (isGraphic(node)) {
    if (getU16(node->data, CDGRAPHIC_RESIZE) != 0 && getU16(node->data, CDGRAPHIC_DESTHEIGHT) != 0)
      unit = (node->data[CDGRAPHIC_FLAGS] & 0x01) ? "pixels" : "inches";
  } else if ((isBitmapHeader(node) && getU16(node->data, CDBITMAPHEADER_HEIGHT) != 0) ||
             (isImageHeader(node) && getU16(node->data, CDIMAGEHEADER_HEIGHT) != 0) ||
             node->signature == SIG_CDIMAGESEGMENT) {
    unit = "pixels";
  }
  if (unit == nullptr) return;
  strcpy(process->session->message1, unit);
  process->done = 1;
}

/* The image kind's word in the format texts: by the header's type, a PNG
 * being a header of another type followed by record 82. */
const char* kindName(const record_storage* header) {
  const WORD type = getU16(header->data, CDIMAGEHEADER_IMAGETYPE);
  if (type == 2) return "JPEG";
  if (type == 1) return "GIF";
  const record_storage* after = NextReadableRecord(header);
  return after != nullptr && after->signature == SIG_CDIMAGEHEADER2 ? "PNG" : "GIF";
}

/* Code 50: the format into the first message buffer. */
void readFormat(record_storage* node, chunkprocess_info* process) {
  char* out = process->session->message1;
  if (isBitmapHeader(node)) {
    strcpy(out, "Notes Bitmap");
    process->done = 1;
    return;
  }
  if (isStorageLink(node) && getU16(node->data, CDSTORAGELINK_TYPE) == 4) {
    strcpy(out, "URL reference");
    process->done = 1;
    return;
  }
  if (!isImageHeader(node)) {
    strcpy(out, "Undetermined");
    return;
  }
  const char* kind = kindName(node);
  process->done = 1;
  if (!segmentless(node)) {
    strcpy(out, kind);
    return;
  }
  const record_storage* r = firstAfter(node, [](const record_storage* n) {
    return isText(n) || isHotspotEnd(n) || isResource(n) || n->signature == SIG_CDSTORAGELINK;
  });
  if (IsImageResource(r)) {
    snprintf(out, QX_MESSAGE_BUFFER_SIZE, "%s Image Resource%s", kind, ImageResourceIsFormula(r) ? " (formula)" : "");
  } else if (isStorageLink(r) && getU16(r->data, CDSTORAGELINK_TYPE) == 4) {
    // An image kept at a URL: its kind by the header's own type.
    const WORD type = getU16(node->data, CDIMAGEHEADER_IMAGETYPE);
    strcpy(out, type == 1 ? "GIF URL reference" : type == 2 ? "JPEG URL reference" : "Unknown URL reference");
  } else {
    strcpy(out, kind);
  }
}

/* The image resource after a segment-less header h: its plain name into
 * the first message buffer. 0 with *named set when it gave the name; 1028
 * for a name outside its record or too long for the buffer. */
STATUS resourceName(const record_storage* h, chunkprocess_info* process, bool* named) {
  *named = false;
  const record_storage* r = firstAfter(h, [](const record_storage* n) { return isText(n) || isResource(n); });
  if (!IsImageResource(r) || ImageResourceIsFormula(r)) return NOERROR;
  const char* name = nullptr;
  WORD length = 0;
  if (!ImageResourceName(r, &name, &length) || length >= QX_MESSAGE_BUFFER_SIZE) return ERR_NOT_FOUND;
  memcpy(process->session->message1, name, length);
  process->session->message1[length] = '\0';
  *named = true;
  return NOERROR;
}

/* Code 51: the image resource's name, or "%d.%x" of where the image lies. */
STATUS readOffset(record_storage* node, chunkprocess_info* process) {
  if (!isGraphic(node) || ImagePosition(node) == nullptr) return NOERROR;
  record_storage* first = NextReadableRecord(node);
  record_storage* second = NextReadableRecord(first);
  record_storage* h = nullptr;
  if (segmentless(first))
    h = first;
  else if (first != nullptr && first->signature != SIG_CDIMAGEHEADER && segmentless(second))
    h = second;
  if (h != nullptr) {
    bool named = false;
    const STATUS status = resourceName(h, process, &named);
    if (status != NOERROR) return status;
    if (named) {
      process->done = 1;
      return NOERROR;
    }
  }
  const record_storage* p = node;
  for (record_storage* r = second; r != nullptr && !isText(r); r = NextReadableRecord(r)) {
    if (r->signature != SIG_CDBITMAPHEADER) continue;
    if (ImagePosition(r) != nullptr) p = r;
    break;
  }
  const recordextra_image* at = ImagePosition(p);
  snprintf(process->session->message1, QX_MESSAGE_BUFFER_SIZE, "%d.%x", (int)at->segment, (unsigned)at->offset);
  process->done = 1;
  return NOERROR;
}

/* Code 56: a name for the graphic that no other graphic of any note has:
 * its image resource's name, or its kind, place and the note's id. */
STATUS uniqueName(record_storage* node, chunkprocess_info* process) {
  if (!isGraphic(node) || ImagePosition(node) == nullptr) return NOERROR;
  record_storage* first = NextReadableRecord(node);
  if (segmentless(first)) {
    bool named = false;
    const STATUS status = resourceName(first, process, &named);
    if (status != NOERROR) return status;
    if (named) {
      process->done = 1;
      return NOERROR;
    }
  }
  WORD kind = 1;
  const record_storage* p = node;
  for (record_storage* r = first; r != nullptr && !isText(r); r = NextReadableRecord(r)) {
    if (r->signature == SIG_CDBITMAPHEADER) {
      if (ImagePosition(r) != nullptr) p = r;
      break;
    }
    if (isImageHeader(r)) kind = getU16(r->data, CDIMAGEHEADER_IMAGETYPE);
  }
  ORIGINATORID oid{};
  OmbryRTItem* item = process->output.item;
  if (item != nullptr && item->note != NULLHANDLE) NSFNoteGetInfo(item->note, _NOTE_OID, &oid);
  const recordextra_image* at = ImagePosition(p);
  char* out = process->session->message1;
  snprintf(out, QX_MESSAGE_BUFFER_SIZE, "_%d_%.6d%.6x%.8lx%.8lx", kind == 2 ? 2 : kind == 1 ? 1 : 3, (int)at->segment,
           (unsigned)at->offset, (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  strupr(out);
  process->done = 1;
  return NOERROR;
}

/* Code 67: how the first graphic's image is kept. */
void readStorage(record_storage* node, chunkprocess_info* process) {
  if (!isGraphic(node)) return;
  const record_storage* r = firstAfter(node, [](const record_storage* n) {
    const WORD s = (WORD)n->signature;
    return s == SIG_CDSTORAGELINK || s == SIG_CDIMAGESEGMENT || s == SIG_CDBITMAPSEGMENT || s == SIG_CDGRAPHIC ||
           isText(n) || isHotspotEnd(n) || isResource(n);
  });
  const char* kind = "Undetermined";
  if (r == nullptr || r->signature == SIG_CDGRAPHIC || isText(r) || isHotspotEnd(r)) {
    kind = "Undetermined";
  } else if (IsImageResource(r)) {
    kind = ImageResourceIsFormula(r) ? "Image Resource (formula)" : "Image Resource";
  } else if (r->signature == SIG_CDIMAGESEGMENT || r->signature == SIG_CDBITMAPSEGMENT) {
    kind = "Inline";
  } else if (r->signature == SIG_CDSTORAGELINK) {
    const WORD type = isStorageLink(r) ? getU16(r->data, CDSTORAGELINK_TYPE) : 0;
    kind = type == 1 ? "Storage Link Attachment" : type == 4 ? "Storage Link URL" : "Storage Link";
  } else {
    kind = "Unknown";
  }
  strcpy(process->session->message1, kind);
  process->done = 1;
}

/* Codes 30, 32 and 40 on every CDGRAPHIC. */
void setGraphic(char* record, DWORD length, chunkprocess_info* process) {
  if (length < CDGRAPHIC_SIZE) return;
  const LONG value = process->number2;
  BYTE* d = reinterpret_cast<BYTE*>(record);
  if (process->action == QX_OP_IMAGE_IN_PIXELS_WRITE) {
    d[CDGRAPHIC_FLAGS] = value != 0 ? (BYTE)(d[CDGRAPHIC_FLAGS] | 0x01) : (BYTE)(d[CDGRAPHIC_FLAGS] & ~0x01);
  } else {
    const DWORD at = process->action == QX_OP_GRAPHIC_HEIGHT_WRITE ? CDGRAPHIC_DESTHEIGHT : CDGRAPHIC_DESTWIDTH;
    qxbytes::putU16(d, at, (WORD)value);
    d[CDGRAPHIC_FLAGS] = 0;
    d[CDGRAPHIC_VERSION] = 2;
    qxbytes::putU16(d, CDGRAPHIC_RESIZE, value != 0 ? 1 : 0);
  }
  process->output.item->Modified = 1;
}

/* The records of an image's run after its CDGRAPHIC. A bitmap's colour
 * and pattern tables belong to it as much as its segments: left behind,
 * they would split the bitmap between the attachment and the body. */
bool inImageRun(const record_storage* n) {
  switch (n->signature) {
    case SIG_CDIMAGEHEADER:
    case SIG_CDIMAGESEGMENT:
    case SIG_CDIMAGEHEADER2:
    case SIG_CDBITMAPHEADER:
    case SIG_CDBITMAPSEGMENT:
    case SIG_CDWINMETAHEADER:
    case SIG_CDIMAGE_FF87:
    case SIG_CDCOLORTABLE:
    case SIG_CDPATTERNTABLE:
      return true;
    default:
      return false;
  }
}

/* Code 68: images made inline, or moved into CD storage. */
STATUS switchStorage(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step) {
  record_storage* node = process->current_record;
  if (node == nullptr) return NOERROR;
  if (signature != SIG_CDGRAPHIC) {
    if (node->flags & RECORD_FLAG_REMOVE) step->to_copy = 0;
    return NOERROR;
  }
  const char* direction = process->text1 != nullptr ? process->text1 : "";
  const bool toInline = strcasecmp(direction, "inline") == 0;
  const bool toStorage = strcasecmp(direction, "storage") == 0;
  if ((!toInline && !toStorage) || length < CDGRAPHIC_SIZE) return NOERROR;
  record_storage* r = firstAfter(node, [](const record_storage* n) {
    const WORD s = (WORD)n->signature;
    return s == SIG_CDIMAGEHEADER2 || s == SIG_CDSTORAGELINK || s == SIG_CDIMAGESEGMENT || s == SIG_CDBITMAPSEGMENT ||
           isText(n) || isHotspotEnd(n) || isResource(n);
  });
  if (r == nullptr) return NOERROR;
  LSXLsiSession* session = process->session;

  if (toInline) {
    if (!isStorageLink(r) || getU16(r->data, CDSTORAGELINK_TYPE) != 1) return NOERROR;
    const DWORD n = getU16(r->data, CDSTORAGELINK_LENGTH);
    // The reference is read only within its record.
    if (n > (DWORD)r->length - CDSTORAGELINK_REFERENCE || n >= sizeof session->message2) return ERR_NOT_FOUND;
    memcpy(session->message2, r->data + CDSTORAGELINK_REFERENCE, n);
    session->message2[n] = '\0';
    const STATUS status = ConvertCDStorageToCDRecords(process, session->message2, r, 1);
    if (status != NOERROR && status != ERR_MEMORY && process->number1 == QX_OP_EXPORT_GRAPHIC) {
      // Readying the images for an export: an attachment that cannot be
      // read back keeps its link as stored (nothing of it was written),
      // is named, and the images after it are still made ready.
      AddInLogMessageText("%s: The image kept in the attachment '%s' (record %ld) cannot be read back; its link is "
                          "kept as stored",
                          status, ProductLabel(session), session->message2, (long)node->record_number);
      return NOERROR;
    }
    step->to_copy = 0;
    r->flags |= RECORD_FLAG_REMOVE;
    record_storage* after = NextReadableRecord(r);
    if (after != nullptr && after->signature == SIG_CDBITMAPHEADER) after->flags |= RECORD_FLAG_REMOVE;
    return status;
  }

  const WORD s = (WORD)r->signature;
  if (s != SIG_CDIMAGESEGMENT && s != SIG_CDBITMAPSEGMENT && s != SIG_CDIMAGEHEADER2) return NOERROR;
  // The run ends at the first record that is no part of the image, or
  // with the item's records: such a run is stored whole all the same.
  record_storage* last = nullptr;
  for (record_storage* n = NextReadableRecord(node); n != nullptr && inImageRun(n); n = NextReadableRecord(n)) last = n;
  if (last == nullptr) return NOERROR;
  for (record_storage* n = NextReadableRecord(node);; n = NextReadableRecord(n)) {
    n->flags |= RECORD_FLAG_REMOVE;
    if (n == last) break;
  }
  step->to_copy = 0;
  return ConvertCDRecordsToCDStorage(process, node, last);
}

/* Code 73: the segment data of the image after header into the archive
 * as one entry, the segments after `from`, at most count of them. */
STATUS imageToZip(record_storage* header, record_storage* from, DWORD count, chunkprocess_info* process) {
  process->done = 1;
  if (count == 0) return NOERROR;
  const record_storage* r =
      firstAfter(header, [](const record_storage* n) { return isText(n) || isHotspotEnd(n) || isResource(n); });
  if (IsImageResource(r)) return NOERROR;
  auto* zip = reinterpret_cast<zipstorage*>(process->text2);
  const char* name = process->text1;
  if (zip == nullptr || name == nullptr) return ERR_GENERAL;
  DWORD written = 0;
  int result = 0;
  STATUS refused = NOERROR;
  for (record_storage* n = from; n != nullptr && n->signature == SIG_CDIMAGESEGMENT && written < count;
       n = NextReadableRecord(n)) {
    const DWORD size = n->length >= CDIMAGESEGMENT_SIZE ? getU16(n->data, CDIMAGESEGMENT_DATASIZE) : 0;
    if (n->length < CDIMAGESEGMENT_SIZE || size > (DWORD)n->length - CDIMAGESEGMENT_SIZE) {
      refused = ERR_NOT_FOUND;  // a data size beyond its record
      break;
    }
    ++written;
    result = OmbryAddToZipFile(zip, name, n->data + CDIMAGESEGMENT_SIZE, size, written == 1, written == count, 0);
    if (result != 0) break;
  }
  // An image with fewer segments than its count still closes its entry.
  if (result == 0 && written != 0 && written < count) result = OmbryAddToZipFile(zip, name, "", 0, 0, 1, 0);
  if (result != 0) {
    AddInLogMessageText("%s: Unable to add the image to the archive entry %s (zip status %d)", ERR_GENERAL,
                        ProductLabel(process->session), name, result);
    return ERR_GENERAL;
  }
  if (refused != NOERROR) return refused;
  // The entry counts in the session's found counter, which the chunk's
  // zip methods clear before and return after.
  _internal_SESS* s = process->session->internal;
  if (written != 0 && s != nullptr) ++s->found_count;
  return NOERROR;
}

STATUS addImageToZip(record_storage* node, chunkprocess_info* process) {
  if (node == nullptr) return NOERROR;
  if (node->signature == SIG_CDBITMAPHEADER) {
    process->done = 1;  // a Notes bitmap is not exported
    return NOERROR;
  }
  if (!isImageHeader(node)) return NOERROR;
  const DWORD count = getU32(node->data, CDIMAGEHEADER_SEGCOUNT);
  record_storage* second = NextReadableRecord(node);
  // A PNG's record 82 stands between its header and its segments and holds
  // the image's own count: the header's may be short of it (its size over
  // a whole segment, rounded down), which would cut the image.
  if (holds(second, SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_SIZE)) {
    const DWORD own = getU32(second->data, CDIMAGEHEADER2_SEGCOUNT);
    return imageToZip(node, NextReadableRecord(second), own != 0 ? own : count, process);
  }
  if (count == 0) return NOERROR;
  record_storage* from = second != nullptr && second->signature == SIG_CDIMAGEHEADER2 ? NextReadableRecord(second) : second;
  return imageToZip(node, from, count, process);
}

}  // namespace

STATUS GraphicPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                             record_step_info* step) {
  record_storage* node = process->current_record;
  switch (process->action) {
    case QX_OP_GRAPHIC_HEIGHT_WRITE:
    case QX_OP_GRAPHIC_WIDTH_WRITE:
    case QX_OP_IMAGE_IN_PIXELS_WRITE:
      if (signature == SIG_CDGRAPHIC) setGraphic(record, length, process);
      return NOERROR;
    case QX_OP_GRAPHIC_STORAGE_WRITE:
      return switchStorage(record, signature, length, process, step);
    default:
      break;
  }
  // The readers answer once, for the first graphic.
  if (process->done || node == nullptr || node->data == nullptr) return NOERROR;
  switch (process->action) {
    case QX_OP_GRAPHIC_HEIGHT:
    case QX_OP_GRAPHIC_WIDTH:
      readSize(node, process, process->action == QX_OP_GRAPHIC_HEIGHT);
      return NOERROR;
    case QX_OP_IMAGE_IN_PIXELS:
      if (!isGraphic(node)) return NOERROR;
      strcpy(process->session->message1, (node->data[CDGRAPHIC_FLAGS] & 0x01) ? "TRUE" : "FALSE");
      process->done = 1;
      return NOERROR;
    case QX_OP_GRAPHIC_FORMAT:
      readFormat(node, process);
      return NOERROR;
    case QX_OP_GRAPHIC_OFFSET:
      return readOffset(node, process);
    case QX_OP_GRAPHIC_RATIO:
      readRatio(node, process);
      return NOERROR;
    case QX_OP_GRAPHIC_UNIT:
      readUnit(node, process);
      return NOERROR;
    case QX_OP_GRAPHIC_NAME:
      return uniqueName(node, process);
    case QX_OP_GRAPHIC_STORAGE:
      readStorage(node, process);
      return NOERROR;
    case QX_OP_IMAGE_TO_ZIP:
      return addImageToZip(node, process);
    default:
      return NOERROR;
  }
}
