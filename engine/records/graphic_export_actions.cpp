/*
 * Graphic sizes, export and encoding at the record.
 *
 * ResetGraphicDimensions (2827) shows every graphic of the target at its
 * image's natural size in pixels, keeping the proportions of a graphic
 * sized on one side only. ExportGraphic (2367) writes the first image of
 * the operation to a file, named by the caller or after the item's
 * ImportExportFile with the image's extension. GetEncodedValue (2825)
 * leaves the base64 text of the first image, or of the file attached behind
 * the first file hotspot, in the session's scratch text; a text that would
 * not be shorter than the caller's maximum gives no text, and is never
 * encoded at all, so the scratch text is never overrun.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/construct/graphics.h"
#include "engine/records/image_record_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/session/attachments.h"
#include "engine/session/attachments_internal.h"
#include "engine/session/base64.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr double kTwipsPerInch = 1440.0;
constexpr double kPixelsPerInch = 96.0;
/* Hotspot types whose data name an attachment: a file and a file of a
 * MIME part. */
constexpr WORD kHotspotFile = 4;
constexpr WORD kHotspotFileMime = 10;

/* ---- 2827 ---- */

/* A destination side in pixels: pixels when the graphic says so (version
 * 2 and flag 0x01), else twips. */
double inPixels(WORD value, bool pixels) { return pixels ? value : value * kPixelsPerInch / kTwipsPerInch; }

/* The natural side times the scale, truncated to 16 bits. The product is
 * taken wider than a double, so that a scale a double holds just below its
 * true value gives the pixel less it gives on the 32-bit platform. */
WORD scaled(WORD natural, double scale) {
  const long double product = (long double)natural * (long double)scale;
  if (!(product > 0)) return 0;
  return (WORD)((uint64_t)product & 0xFFFF);
}

void resetDimensions(char* record, DWORD length, chunkprocess_info* p) {
  if (length < CDGRAPHIC_SIZE) return;
  p->output.item->Modified = 1;
  qxbytes::putU16(record, CDGRAPHIC_RESIZE, 0);
  const record_storage* image = NextReadableRecord(p->current_record);
  WORD width = 0, height = 0;
  if (image != nullptr && image->signature == SIG_CDIMAGEHEADER && image->length >= CDIMAGEHEADER_SIZE) {
    width = qxbytes::getU16(image->data, CDIMAGEHEADER_WIDTH);
    height = qxbytes::getU16(image->data, CDIMAGEHEADER_HEIGHT);
  } else if (image != nullptr && image->signature == SIG_CDBITMAPHEADER && image->length >= CDBITMAPHEADER_SIZE) {
    width = qxbytes::getU16(image->data, CDBITMAPHEADER_WIDTH);
    height = qxbytes::getU16(image->data, CDBITMAPHEADER_HEIGHT);
  }
  // Without a natural size there is no scale: the graphic keeps its size.
  if (width == 0 || height == 0) return;
  const WORD destWidth = qxbytes::getU16(record, CDGRAPHIC_DESTWIDTH);
  const WORD destHeight = qxbytes::getU16(record, CDGRAPHIC_DESTHEIGHT);
  const bool pixels = qxbytes::getU8(record, CDGRAPHIC_VERSION) >= 2 && (qxbytes::getU8(record, CDGRAPHIC_FLAGS) & 0x01) != 0;
  double scale = 1.0;
  if (destHeight != 0 && destWidth == 0) scale = inPixels(destHeight, pixels) / height;
  if (destWidth != 0 && destHeight == 0) scale = inPixels(destWidth, pixels) / width;
  qxbytes::putU16(record, CDGRAPHIC_DESTHEIGHT, scaled(height, scale));
  qxbytes::putU16(record, CDGRAPHIC_DESTWIDTH, scaled(width, scale));
  qxbytes::putU16(record, CDGRAPHIC_RESIZE, 1);
  qxbytes::putU8(record, CDGRAPHIC_VERSION, 2);
  qxbytes::putU8(record, CDGRAPHIC_FLAGS, (BYTE)(qxbytes::getU8(record, CDGRAPHIC_FLAGS) | 0x01));
}

/* ---- 2367 ---- */

bool containsAny(const char* text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (stristr(text, w) != nullptr) return true;
  return false;
}

/* The path without an extension of its own: the caller's, else the item's
 * ImportExportFile up to its ".cd". */
std::string basePath(const char* given, const OmbryRTItem* item) {
  if (given[0] != '\0') return given;
  const char* file = item != nullptr && item->ImportExportFile != nullptr ? item->ImportExportFile : "";
  std::string base = file;
  if (const char* cd = stristr(file, ".cd")) base.resize((size_t)(cd - file));
  return base;
}

STATUS exportGraphic(WORD signature, chunkprocess_info* p) {
  if (p->done != 0 || (signature != SIG_CDIMAGEHEADER && signature != SIG_CDBITMAPHEADER)) return NOERROR;
  record_storage* node = p->current_record;
  if (node == nullptr) return NOERROR;
  OmbryRTItem* item = p->output.item;
  LSXLsiSession* session = p->session;
  const char* given = p->text1 != nullptr ? p->text1 : "";
  std::string path;
  if (signature == SIG_CDIMAGEHEADER) {
    if (containsAny(given, {".gif", ".jpg", ".jpeg", ".png"})) {
      path = given;
    } else {
      const WORD type = node->length >= CDIMAGEHEADER_SIZE ? qxbytes::getU16(node->data, CDIMAGEHEADER_IMAGETYPE) : 0;
      path = basePath(given, item) + (type == IMAGE_TYPE_GIF ? ".gif" : type == IMAGE_TYPE_JPEG ? ".jpg" : ".png");
    }
  } else {
    path = stristr(given, ".gif") != nullptr ? std::string(given) : basePath(given, item) + ".gif";
  }
  // A path the message buffer cannot report is refused before any file.
  if (path.size() >= sizeof session->message1) return ERR_NOT_FOUND;
  memcpy(session->message1, path.c_str(), path.size() + 1);
  const STATUS status = signature == SIG_CDIMAGEHEADER ? GenerateGraphicFileFromCDRecords(item, path.c_str(), node)
                                                       : GenerateGIFFileFromBitmapRecords(item, path.c_str(), node);
  p->done = 1;
  if (status == NOERROR) {
    session->message1[0] = '\0';
  } else {
    // The writers post their own messages there: the failed path stays.
    memcpy(session->message1, path.c_str(), path.size() + 1);
  }
  return status;
}

/* ---- 2825 ---- */

void clearResult(LSXLsiSession* session) {
  session->scratch_text_length = 0;
  session->scratch_text[0] = '\0';
}

void encodeImage(chunkprocess_info* p) {
  record_storage* header = p->current_record;
  LSXLsiSession* session = p->session;
  p->done = 1;
  if (header == nullptr || header->length < CDIMAGEHEADER_SIZE) return;
  const uint64_t bytes = qxbytes::getU32(header->data, CDIMAGEHEADER_DATASIZE);
  const uint64_t predicted = 4 * ((bytes + 2) / 3);
  const uint64_t maximum = (uint64_t)(p->number1 > 0 ? p->number1 : 0);
  if (predicted >= maximum) return;
  // The segments decide what is written: a header that promises less than
  // they hold must not carry the text past the buffer.
  const uint64_t exact = Base64StreamLengthFromCDRecords(header, (int)p->number3, 0);
  if (exact >= maximum || exact >= sizeof session->scratch_text) return;
  const unsigned written = GenerateBase64StreamFromCDRecords(session, session->scratch_text, header, nullptr,
                                                             (int)p->number3, 0, nullptr);
  session->scratch_text_length = (WORD)written;
}

void encodeAttachment(const char* record, DWORD length, chunkprocess_info* p) {
  if (length < HOTSPOTBEGIN_SIZE) return;
  const WORD type = qxbytes::getU16(record, HOTSPOTBEGIN_TYPE);
  if (type != kHotspotFile && type != kHotspotFileMime) return;
  LSXLsiSession* session = p->session;
  p->done = 1;
  clearResult(session);
  // The name: the hotspot's data up to its length, its first NUL or the
  // record's end.
  DWORD n = qxbytes::getU16(record, HOTSPOTBEGIN_DATALENGTH);
  if (n > length - HOTSPOTBEGIN_SIZE) n = length - HOTSPOTBEGIN_SIZE;
  const char* data = record + HOTSPOTBEGIN_SIZE;
  n = (DWORD)strnlen(data, n);
  if (n == 0 || n >= sizeof session->message2) return;
  memcpy(session->message2, data, n);
  session->message2[n] = '\0';
  const NOTEHANDLE note = p->output.note != NULLHANDLE ? p->output.note : p->output.item->note;
  qxattach::Attachment attachment;
  if (note == NULLHANDLE || qxattach::find(note, session->message2, n, &attachment) != NOERROR) return;
  // Predicted from the file's size, and encoded only when it fits.
  const int lineMode = p->number3 == 1 ? QX_B64_LF : QX_B64_CRLF;
  const uint64_t predicted = Base64EncodedLength(attachment.object.FileSize, 0, Base64Layout(lineMode, 1, 68));
  const uint64_t maximum = (uint64_t)(p->number1 > 0 ? p->number1 : 0);
  if (predicted >= maximum || predicted >= sizeof session->scratch_text) return;
  const int written =
      GenerateBase64StreamFromAttachment(session, note, session->scratch_text, session->message2, nullptr, nullptr,
                                         lineMode);
  if (written <= 0 || (uint64_t)written != predicted) {
    clearResult(session);
    return;
  }
  session->scratch_text_length = (WORD)written;
}

STATUS encodedValue(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done != 0) return NOERROR;
  if (p->number2 == 0) {
    if (signature == SIG_CDIMAGEHEADER) encodeImage(p);
  } else if (signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN) {
    encodeAttachment(record, length, p);
  }
  return NOERROR;
}

}  // namespace

STATUS GraphicExportRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           record_step_info* step) {
  if (process == nullptr || step == nullptr || record == nullptr) return ERR_BAD_ARGUMENT;
  switch (process->action) {
    case QX_OP_RESET_GRAPHIC_DIMENSIONS:
      if (signature == SIG_CDGRAPHIC) resetDimensions(record, length, process);
      return NOERROR;
    case QX_OP_EXPORT_GRAPHIC:
      return exportGraphic(signature, process);
    case QX_OP_ENCODED_VALUE:
      return encodedValue(record, signature, length, process);
    default:
      return NOERROR;
  }
}
