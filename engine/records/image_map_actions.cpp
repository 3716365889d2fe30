/*
 * Image maps and bitmap conversion at the record.
 *
 * SetImageHotspot (2447) adds one area to the first graphic of the
 * operation: a graphic without a map gets a new one after its closing
 * CDEND; a graphic that has one gets the area as the map's last, before the
 * map's CDEND. A target that holds neither gets the area at its stop.
 *
 * ConvertBitmaps (2807) rewrites each platform bitmap held in the item (not
 * one behind a storage link) as GIF image records, which take the place of
 * the bitmap header; the bitmap's segments and tables went into them and
 * are dropped. A bitmap that does not convert stays whole, header, segments
 * and tables, so no bitmap is left without its data.
 */
#include "engine/construct/graphics.h"
#include "engine/construct/hotspots.h"
#include "engine/records/image_record_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtitem.h"

namespace {

/* The construct a CDBEGIN or CDEND names; 0 for a record too short. */
WORD constructOf(const char* record, DWORD length) {
  return length >= CDBEGIN_SIZE ? qxbytes::getU16(record, CDBEGIN_SIGNATURE) : (WORD)0;
}
bool isMapBegin(const record_storage* n) {
  return n != nullptr && n->signature == SIG_CDBEGIN && constructOf(n->data, n->length) == SIG_CDMAPELEMENT;
}

/* 2447. */
STATUS imageHotspot(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (p->done != 0 || signature != SIG_CDEND) return NOERROR;
  const WORD construct = constructOf(record, length);
  cdoutput_info* out = &p->output;
  STATUS status = NOERROR;
  if (construct == SIG_CDGRAPHIC && !isMapBegin(NextReadableRecord(p->current_record))) {
    // The graphic's end first, then a new map with the area.
    status = CopyCDUpdated(record, signature, length, out);
    if (status == NOERROR)
      status = GenerateImageHotspot(p->text2, nullptr, nullptr, nullptr, nullptr, 1, 1, p->text1, (DWORD)p->number3, p);
  } else if (construct == SIG_CDMAPELEMENT) {
    // The area as the map's last, then the map's end. A failed area is
    // not hidden behind a good end.
    status = GenerateImageHotspot(p->text2, nullptr, nullptr, nullptr, nullptr, 1, 1, p->text1, (DWORD)p->number3, p);
    const STATUS ended = CopyCDUpdated(record, signature, length, out);
    if (status == NOERROR) status = ended;
  } else {
    return NOERROR;
  }
  step->to_copy = 0;
  out->item->Modified = 1;
  p->done = 1;
  return status;
}

bool isBitmapPart(WORD s) {
  return s == SIG_CDBITMAPSEGMENT || s == SIG_CDCOLORTABLE || s == SIG_CDPATTERNTABLE || s == SIG_CDTRANSPARENTTABLE;
}

/* 2807. */
STATUS convertBitmap(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (isBitmapPart(signature)) {
    // Its data went into the GIF records of its header.
    step->to_copy = 0;
    return NOERROR;
  }
  if (signature != SIG_CDBITMAPHEADER) return NOERROR;
  record_storage* header = p->current_record;
  const record_storage* before = PreviousReadableRecord(header);
  if (header == nullptr || (before != nullptr && before->signature == SIG_CDSTORAGELINK)) return NOERROR;
  const STATUS converted = GenerateGIFRecordsFromBitmapRecords(p, header);
  if (converted == NOERROR) {
    step->to_copy = 0;
    return NOERROR;
  }
  AddInLogMessageText("Unable to convert bitmap graphic", converted);
  // The bitmap stays whole: its header and, ahead of the walk, its
  // segments and tables, which the step then passes over.
  cdoutput_info* out = &p->output;
  STATUS status = CopyCDUpdated(record, signature, length, out);
  for (record_storage* n = NextReadableRecord(header); status == NOERROR && n != nullptr && isBitmapPart((WORD)n->signature);
       n = NextReadableRecord(n)) {
    status = CopyCDUpdated(n->data, (WORD)n->signature, (DWORD)n->length, out);
    p->skip_through = (DWORD)n->record_number;
  }
  step->to_copy = 0;
  return status;
}

}  // namespace

STATUS ImageMapRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, record_step_info* step) {
  if (process == nullptr || step == nullptr || record == nullptr) return ERR_BAD_ARGUMENT;
  switch (process->action) {
    case QX_OP_SET_IMAGE_HOTSPOT:
      return imageHotspot(record, signature, length, process, step);
    case QX_OP_CONVERT_BITMAPS:
      return convertBitmap(record, signature, length, process, step);
    default:
      return NOERROR;
  }
}
