/*
 * An image's width and height from its records (GetDimensionsFromRecords) or
 * from an image file's bytes (GetDimensionsFromGraphicBuffer).
 *
 * From records: a resized CDGRAPHIC's destination size, an image or bitmap
 * header's size, or the image bytes themselves (a GIF's logical screen, a
 * JPEG's start-of-frame). The JPEG scan runs over the segments as one
 * stream: a marker that lies across two segments is read whole. Every
 * value is read within its segment's data and its record.
 */
#include <cstring>
#include <string>

#include "engine/records/graphic_records.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

constexpr WORD kTypeGif = 1;
constexpr WORD kTypeBmp = 100;
/* The JPEG scan stops this many bytes before the data it holds ends. */
constexpr size_t kJpegTail = 10;

WORD r16(const record_storage* n, DWORD at) {
  return n->data != nullptr && at + 2 <= n->length ? qxbytes::getU16(n->data, at) : 0;
}

bool startOfFrame(BYTE code) {
  return (code >= 0xC0 && code <= 0xC3) || (code >= 0xC5 && code <= 0xC7) || (code >= 0xC9 && code <= 0xCB) ||
         (code >= 0xCD && code <= 0xCF);
}

/* The JPEG scan over the segments: the bytes not yet scanned are kept, so
 * the scan goes on in the next segment where it stopped. */
struct JpegScan {
  std::string window;  /* bytes from the scan position on */
  bool started = false;
  size_t skip = 0;     /* bytes of a skipped marker segment still to pass */
  bool found = false;
  WORD width = 0;
  WORD height = 0;

  void feed(const BYTE* data, size_t n, bool first) {
    if (first && !started) {
      started = true;
      if (n < 2) return;
      data += 2;  // the start-of-image marker
      n -= 2;
    }
    if (skip >= n) {
      skip -= n;
      return;
    }
    window.append(reinterpret_cast<const char*>(data) + skip, n - skip);
    skip = 0;
    size_t at = 0;
    const auto* b = reinterpret_cast<const BYTE*>(window.data());
    while (at + kJpegTail < window.size()) {
      if (b[at] != 0xFF) {
        ++at;
        continue;
      }
      const BYTE code = b[at + 1];
      if (code == 0xFF || code == 0x00) {
        ++at;
        continue;
      }
      if (startOfFrame(code)) {
        height = (WORD)((b[at + 5] << 8) | b[at + 6]);
        width = (WORD)((b[at + 7] << 8) | b[at + 8]);
        found = true;
        return;
      }
      if ((code >= 0xD0 && code <= 0xD9) || code == 0x01) {
        at += 2;
        continue;
      }
      const size_t length = (size_t)((b[at + 2] << 8) | b[at + 3]);
      at += 2 + length;
    }
    if (at > window.size()) {
      skip = at - window.size();
      window.clear();
    } else {
      window.erase(0, at);
    }
  }
};

}  // namespace

STATUS GetDimensionsFromRecords(record_storage* first, WORD* width, WORD* height) {
  if (width == nullptr || height == nullptr) return ERR_NOT_FOUND;
  if (*width == 0) *width = 100;
  if (*height == 0) *height = 100;
  bool haveWidth = false, haveHeight = false;
  WORD type = 0;
  JpegScan jpeg;
  bool firstSegment = true;
  auto take = [&](WORD w, WORD h) {
    if (w != 0) {
      *width = w;
      haveWidth = true;
    }
    if (h != 0) {
      *height = h;
      haveHeight = true;
    }
  };
  for (record_storage* n = first; n != nullptr && !(haveWidth && haveHeight); n = n->next) {
    if (n->flags & RECORD_FLAG_OPAQUE) continue;
    switch (n->signature) {
      case SIG_CDGRAPHIC:
        if (r16(n, CDGRAPHIC_RESIZE) != 0) take(r16(n, CDGRAPHIC_DESTWIDTH), r16(n, CDGRAPHIC_DESTHEIGHT));
        break;
      case SIG_CDIMAGEHEADER:
        take(r16(n, CDIMAGEHEADER_WIDTH), r16(n, CDIMAGEHEADER_HEIGHT));
        type = r16(n, CDIMAGEHEADER_IMAGETYPE);
        break;
      case SIG_CDBITMAPHEADER:
        take(r16(n, CDBITMAPHEADER_WIDTH), r16(n, CDBITMAPHEADER_HEIGHT));
        break;
      case SIG_CDIMAGESEGMENT: {
        if (type != 0 || n->length < CDIMAGESEGMENT_SIZE) break;
        DWORD size = r16(n, CDIMAGESEGMENT_DATASIZE);
        if (size > (DWORD)n->length - CDIMAGESEGMENT_SIZE) size = (DWORD)n->length - CDIMAGESEGMENT_SIZE;
        const auto* data = reinterpret_cast<const BYTE*>(n->data) + CDIMAGESEGMENT_SIZE;
        if (firstSegment && size >= 3 && memcmp(data, "GIF", 3) == 0) {
          type = kTypeGif;
          if (size >= 10) take(qxbytes::getU16(data, 6), qxbytes::getU16(data, 8));
        } else if (firstSegment && size >= 2 && memcmp(data, "BM", 2) == 0) {
          type = kTypeBmp;
        } else {
          jpeg.feed(data, size, firstSegment);
          if (jpeg.found) {
            take(jpeg.width, jpeg.height);
            type = 2;
          }
        }
        firstSegment = false;
        break;
      }
      default:
        break;
    }
  }
  return NOERROR;
}

STATUS GetDimensionsFromGraphicBuffer(const char* bytes, DWORD length, WORD* width, WORD* height) {
  if (width == nullptr || height == nullptr) return ERR_NOT_FOUND;
  if (*width == 0) *width = 100;
  if (*height == 0) *height = 100;
  if (bytes != nullptr && length >= 10 && memcmp(bytes, "GIF", 3) == 0) {
    *width = qxbytes::getU16(bytes, 6);
    *height = qxbytes::getU16(bytes, 8);
  }
  return NOERROR;
}
