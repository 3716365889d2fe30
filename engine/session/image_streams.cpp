/*
 * Base64 of images held as records (see qxplenimar/base64.h): the image
 * reader over a chain of image segments, the exact length of the encoded
 * text, the writers to a FILE, a caller's buffer (optionally handed on to
 * the renderer's output) or a named cache, and the same for the image of an
 * image resource design element.
 *
 * The size of an image is its header's count capped by what the segments
 * hold, so that the predicted length, by which callers size their buffers,
 * is always the written one, and no reader leaves a segment's record.
 */
#include <climits>
#include <cstring>
#include <new>

#include "engine/render/xmlproperties.h"
#include "engine/session/base64.h"
#include "engine/session/image_resource.h"
#include "engine/session/json_text.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

const char kFileTag[] = "rtproc2";
/* Where a segment's image bytes start in its host-form record. */
const DWORD kSegmentData = CDIMAGESEGMENT_SIZE;
/* Largest block taken in place. */
const DWORD kInPlaceMax = 64382;
/* Slack of the image resource's buffer, and the size above which it comes
 * from the heap rather than the pool. */
const DWORD kResourceSlack = 512;
const DWORD kPoolBufferMax = 64893;
/* Staging of the cache writer. */
const size_t kCacheFlushAt = 32672;

bool isSegment(const record_storage* node) {
  return node != nullptr && node->signature == SIG_CDIMAGESEGMENT && node->data != nullptr;
}

/* Image bytes the segment's record holds: its DataSize, never past the record. */
DWORD segmentBytes(const record_storage* node) {
  if (node->length < kSegmentData) return 0;
  const DWORD size = qxbytes::getU16(node->data, CDIMAGESEGMENT_DATASIZE);
  const DWORD held = node->length - kSegmentData;
  return size < held ? size : held;
}

/* Puts the cursor on an image byte, passing on to the following segments;
 * false at the end of the image. */
bool settle(record_storage** node, DWORD* offset) {
  if (*offset < kSegmentData) *offset = kSegmentData;
  while (*offset >= kSegmentData + segmentBytes(*node)) {
    record_storage* next = (*node)->next;
    if (!isSegment(next)) return false;
    *node = next;
    *offset = kSegmentData;
  }
  return true;
}

/* Gathers up to length bytes into buffer, zero-filling behind them. */
int gatherImageBytes(WORD length, record_storage** node, DWORD* offset, char* buffer) {
  DWORD got = 0;
  while (got < length && settle(node, offset)) {
    const DWORD left = kSegmentData + segmentBytes(*node) - *offset;
    const DWORD take = length - got < left ? length - got : left;
    memcpy(buffer + got, (*node)->data + *offset, take);
    *offset += take;
    got += take;
  }
  memset(buffer + got, 0, length - got);
  return (int)got;
}

/* The first segment and the header's count of an image chain; false when
 * the chain is no image. */
bool imageStart(record_storage* header, record_storage** retFirst, DWORD* retCount) {
  if (header == nullptr || header->signature != SIG_CDIMAGEHEADER || header->data == nullptr ||
      header->length < CDIMAGEHEADER_SIZE)
    return false;
  DWORD count = qxbytes::getU32(header->data, CDIMAGEHEADER_DATASIZE);
  record_storage* next = header->next;
  if (next != nullptr && next->signature == SIG_CDIMAGEHEADER2 && next->data != nullptr &&
      next->length >= CDIMAGEHEADER2_SIZE) {
    count = qxbytes::getU32(next->data, CDIMAGEHEADER2_DATASIZE);
    next = next->next;
  }
  if (!isSegment(next)) return false;
  *retFirst = next;
  *retCount = count;
  return true;
}

/* Encodes one line and finishes it as the layout says (line end, space of a
 * full line in mode 2, escaping in mode 3); returns its characters in out. */
size_t encodeLine(const base64_layout& layout, const BYTE* p, size_t n, bool full, char* out) {
  char line[QX_JSON_BASE64_WORK_SIZE];
  size_t k = Base64EncodeRun(p, n, layout.escape ? line : out);
  char* at = (layout.escape ? line : out) + k;
  memcpy(at, layout.lineEnd, layout.lineEndLength);
  k += layout.lineEndLength;
  if (full && layout.space) (layout.escape ? line : out)[k++] = ' ';
  if (layout.escape) k = JSONEscapeText(line, k, out, QX_JSON_BASE64_WORK_SIZE * 6, nullptr);
  return k;
}

/* Where the image writer's lines go: a FILE, or the caller's buffer, whose
 * staged text may be handed on to the renderer's output. */
struct LineSink {
  FILE* file = nullptr;
  char* out = nullptr;
  size_t pos = 0;
  xmlproperties_info* renderer = nullptr;
  size_t handOnAbove = 0;

  void put(const char* text, size_t n) {
    if (file != nullptr) {
      fwrite(text, 1, n, file);
      return;
    }
    memcpy(out + pos, text, n);
    pos += n;
    if (renderer != nullptr && pos > handOnAbove) handOn();
  }

  /* Appends the staged text to the renderer's output and lets it flush.
   * When the renderer cannot take it (its buffer is full, a flush failed),
   * nothing more is handed on: the caller's buffer, sized for the whole
   * text, keeps the rest. */
  void handOn() {
    xmlproperties_info* r = renderer;
    DWORD used = MeasureXMLText(r);
    if (used + pos + 1 > r->capacity) {
      if (FlushXMLOutput(r, 0) != NOERROR) {
        renderer = nullptr;
        return;
      }
      used = MeasureXMLText(r);
      if (used + pos + 1 > r->capacity) {
        renderer = nullptr;
        return;
      }
    }
    memcpy(r->buffer + used, out, pos);
    r->buffer[used + pos] = '\0';
    r->write_position = r->buffer + used + pos;
    pos = 0;
    if (FlushXMLOutput(r, 0) != NOERROR) renderer = nullptr;
  }
};

}  // namespace

bool ImageReader::start(record_storage* header) {
  DWORD count = 0;
  if (!imageStart(header, &node, &count)) return false;
  uint64_t held = 0;
  for (record_storage* n = node; isSegment(n) && held < count; n = n->next) held += segmentBytes(n);
  remaining = held < count ? held : count;
  offset = 0;
  return true;
}

size_t ImageReader::next(WORD lineBytes, const BYTE** p) {
  if (remaining == 0 || lineBytes == 0 || lineBytes > kImageReadMax) return 0;
  char* out = nullptr;
  const int n = GetNextImageByteBlock(lineBytes, &node, &offset, &out, gathered);
  if (n <= 0) {
    remaining = 0;
    return 0;
  }
  const size_t got = (uint64_t)n < remaining ? (size_t)n : (size_t)remaining;
  remaining -= got;
  *p = reinterpret_cast<const BYTE*>(out);
  return got;
}

char GetNextImageChar(record_storage** node, DWORD* offset) {
  if (node == nullptr || offset == nullptr || !isSegment(*node)) return 0;
  if (!settle(node, offset)) return 0;
  return (*node)->data[*offset];
}

int GetNextImageByteBlock(WORD length, record_storage** node, DWORD* offset, char** out, char* buffer) {
  if (node == nullptr || offset == nullptr || out == nullptr || buffer == nullptr || length == 0) return 0;
  *out = buffer;
  if (!isSegment(*node) || !settle(node, offset)) {
    memset(buffer, 0, length);
    return 0;
  }
  const DWORD left = kSegmentData + segmentBytes(*node) - *offset;
  if (length < left) {
    DWORD n = left < kInPlaceMax ? left : kInPlaceMax;
    n -= n % length;
    *out = (*node)->data + *offset;
    *offset += n;
    return (int)n;
  }
  return gatherImageBytes(length, node, offset, buffer);
}

int GetNextImage64ByteBlock(record_storage** node, DWORD* offset, char buffer[64]) {
  if (node == nullptr || offset == nullptr || buffer == nullptr) return 0;
  if (!isSegment(*node)) {
    memset(buffer, 0, 64);
    return 0;
  }
  return gatherImageBytes(64, node, offset, buffer);
}

unsigned Base64StreamLengthFromCDRecords(record_storage* header, int lineMode, int lineBreaks) {
  ImageReader reader;
  if (!reader.start(header)) return 0;
  const base64_layout layout = Base64Layout(lineMode, lineBreaks);
  const uint64_t n = reader.remaining;
  uint64_t slashes = 0;
  if (layout.escape) {
    const BYTE* p = nullptr;
    for (size_t k; (k = reader.next((WORD)layout.lineBytes, &p)) > 0;) slashes += Base64SlashCount(p, k);
  }
  const uint64_t chars = Base64EncodedLength(n, slashes, layout);
  return chars > UINT_MAX - 1 ? 0 : (unsigned)chars;
}

unsigned GenerateBase64StreamFromCDRecords(LSXLsiSession*, char* out, record_storage* header, FILE* file,
                                           int lineMode, int lineBreaks, xmlproperties_info* renderer) {
  if (out == nullptr && file == nullptr) return 0;
  ImageReader reader;
  if (!reader.start(header)) return 0;
  const base64_layout layout = Base64Layout(lineMode, lineBreaks);
  LineSink sink;
  sink.file = file;
  sink.out = out;
  if (file == nullptr && renderer != nullptr && renderer->buffer != nullptr && renderer->flush_size > 0) {
    sink.renderer = renderer;
    sink.handOnAbove = renderer->flush_size / 2;
  }
  char line[QX_JSON_BASE64_WORK_SIZE * 6];
  const BYTE* p = nullptr;
  for (size_t n; (n = reader.next((WORD)layout.lineBytes, &p)) > 0;) {
    for (; n >= layout.lineBytes; p += layout.lineBytes, n -= layout.lineBytes)
      sink.put(line, encodeLine(layout, p, layout.lineBytes, true, line));
    if (n > 0) sink.put(line, encodeLine(layout, p, n, false, line));
  }
  if (file != nullptr) return 0;
  out[sink.pos] = '\0';
  return (unsigned)sink.pos;
}

unsigned GenerateBase64StreamFromCDRecordsToCache(LSXLsiSession* session, const char* cacheName,
                                                  record_storage* header, int lineMode, int lineBreaks) {
  if (session == nullptr || cacheName == nullptr) return 0;
  ImageReader reader;
  if (!reader.start(header)) return 0;
  // The cache takes mode 2 without its continuation space and mode 3 with
  // plain CR LF.
  base64_layout layout = Base64Layout(lineMode, lineBreaks);
  layout.space = false;
  layout.escape = false;
  char* stage = session->scratch_text;
  size_t staged = 0;
  uint64_t total = 0;
  bool failed = false;
  auto flush = [&]() {
    if (staged == 0 || failed) return;
    const DWORD stored = session->CopyToCachedStuff((DWORD)staged, cacheName, stage, 0);
    total += stored;
    failed = stored < staged;  // the cache refused memory: stop
    staged = 0;
  };
  const BYTE* p = nullptr;
  for (size_t n; !failed && (n = reader.next((WORD)layout.lineBytes, &p)) > 0;) {
    for (; n >= layout.lineBytes && !failed; p += layout.lineBytes, n -= layout.lineBytes) {
      staged += encodeLine(layout, p, layout.lineBytes, true, stage + staged);
      if (staged >= kCacheFlushAt) flush();
    }
    if (n > 0 && !failed) staged += encodeLine(layout, p, n, false, stage + staged);
  }
  flush();
  return total > UINT_MAX ? UINT_MAX : (unsigned)total;
}

int Base64StreamLengthFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, int lineMode,
                                        int lineBreaks) {
  if (name == nullptr) return 0;
  LoadedImageResource image(session);
  if (image.Load(db, name) != NOERROR) return 0;
  const unsigned n = Base64StreamLengthFromCDRecords(image.header, lineMode, lineBreaks);
  return n > INT_MAX ? 0 : (int)n;
}

char* GenerateBase64streamFromImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* file,
                                            DWORD* retLength, LONG* retLarge, const char* prefix, int lineMode,
                                            int lineBreaks, xmlproperties_info* renderer) {
  if (retLength != nullptr) *retLength = 0;
  if (retLarge != nullptr) *retLarge = 0;
  if (name == nullptr || session == nullptr) return nullptr;
  LoadedImageResource image(session);
  if (image.Load(db, name) != NOERROR) return nullptr;
  const size_t prefixLength = prefix != nullptr ? strlen(prefix) : 0;
  if (file != nullptr) {
    if (prefixLength > 0) fputs(prefix, file);
    GenerateBase64StreamFromCDRecords(session, nullptr, image.header, file, lineMode, lineBreaks, renderer);
    return nullptr;
  }
  const unsigned predicted = Base64StreamLengthFromCDRecords(image.header, lineMode, lineBreaks);
  if (predicted == 0) return nullptr;
  const uint64_t size = (uint64_t)predicted + kResourceSlack + prefixLength;
  if (size > UINT_MAX) return nullptr;
  // Only a caller that learns where the buffer came from can be given one
  // from the heap; any other gets a pool block whatever its size.
  const bool large = size > kPoolBufferMax && retLarge != nullptr;
  char* buffer = large ? new (std::nothrow) char[size]()
                       : static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, (DWORD)size, TRUE));
  if (buffer == nullptr) return nullptr;
  if (retLarge != nullptr) *retLarge = large ? 1 : 0;
  memcpy(buffer, prefix != nullptr ? prefix : "", prefixLength);
  const unsigned written = GenerateBase64StreamFromCDRecords(session, buffer + prefixLength, image.header, nullptr,
                                                             lineMode, lineBreaks, renderer);
  if (retLength != nullptr) *retLength = written;
  return buffer;
}
