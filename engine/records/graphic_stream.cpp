/*
 * The check and repair of one image's record sequence (ProcessGraphicStream).
 *
 * An image is a CDGRAPHIC followed by an image header and its segments (GIF,
 * JPEG, PNG), a platform bitmap (header, segments, colour and pattern
 * tables) or a metafile (header and segments). Mail that passed through
 * other systems often carries damaged sequences: counts that disagree with
 * the segments present, headers after their data, several images run into
 * one, segments cut short. A scan gathers the facts of one image; the check
 * (operation 2823) reports what disagrees, the repair (2822) changes the
 * records in the chain and writes the image into the rebuilt item.
 *
 * Every field is read within its record: the bytes come with mail. The
 * check changes no record: an invalid segment only counts as removed.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/records/graphic_records.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "platform/cdrecords.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// Offset of the image bytes within a segment record: they start right after its fixed part. Thus a
// record needs this many bytes plus its data size to be whole.
constexpr DWORD kSegmentData = CDIMAGESEGMENT_SIZE;
/* The first metafile segment's header, at 12 of the record. */
constexpr DWORD kMetaType = 12;
// These offsets count from the start of the record. The metafile header begins at 12, so its size
// in words lies at 12 + 2, its version at 12 + 4 and its parameter count at 12 + 16 = 28.
constexpr DWORD kMetaHeaderSize = 14;
constexpr DWORD kMetaVersion = 16;
constexpr DWORD kMetaParameters = 28;
/* The synthetic GIF header segment: "GIF89a", screen width and height, a
 * 256-colour global table flag, two zero bytes. */
constexpr WORD kSyntheticGifBytes = 14;
// The largest screen given to a GIF whose first segment has to be replaced. limitHeaderSize scales
// a larger header down to these two bounds.
constexpr WORD kLimitWidth = 1600;
constexpr WORD kLimitHeight = 2400;

// Reads a field only when both its bytes lie within the record. A null node, a node without data
// and a short record all give 0, so a caller cannot tell a missing field from a stored zero; where
// that matters, the length has to be tested as well.
WORD r16(const record_storage* n, DWORD at) {
  return n != nullptr && n->data != nullptr && at + 2 <= n->length ? qxbytes::getU16(n->data, at) : 0;
}
DWORD r32(const record_storage* n, DWORD at) {
  return n != nullptr && n->data != nullptr && at + 4 <= n->length ? qxbytes::getU32(n->data, at) : 0;
}
// The write counterpart of r16: a field that does not fit its record is left out without any sign
// to the caller, and nothing past the record is touched.
void w16(record_storage* n, DWORD at, WORD v) {
  if (n != nullptr && n->data != nullptr && at + 2 <= n->length) qxbytes::putU16(n->data, at, v);
}
void w32(record_storage* n, DWORD at, DWORD v) {
  if (n != nullptr && n->data != nullptr && at + 4 <= n->length) qxbytes::putU32(n->data, at, v);
}


/* ---- image segments ---- */

/* The data bytes of an image segment within its record. */
DWORD segmentBytes(const record_storage* n) {
  // A record shorter than the fixed part holds no data, and returning here also keeps the unsigned
  // subtraction below from wrapping.
  if (n->length < kSegmentData) return 0;
  // The declared size is cut to what the record really holds: a record with 50 bytes after its
  // fixed part that declares 200 gives 50. Callers compare this result with the bytes they need
  // before using segmentData, which checks nothing itself.
  return std::min<DWORD>(r16(n, CDIMAGESEGMENT_DATASIZE), n->length - kSegmentData);
}
const BYTE* segmentData(const record_storage* n) { return reinterpret_cast<const BYTE*>(n->data) + kSegmentData; }

// A segment is sound when its segment size is the data size plus at most 3 bytes of padding and
// the record holds all the data. With 101 data bytes, segment sizes 101 to 104 pass and 105 fails;
// a segment size below the data size fails too.
bool validSegment(const record_storage* n) {
  if (n->length < kSegmentData) return false;
  const DWORD data = r16(n, CDIMAGESEGMENT_DATASIZE);
  const DWORD size = r16(n, CDIMAGESEGMENT_SEGSIZE);
  return data <= size && size <= data + 3 && n->length >= data + kSegmentData;
}
// Four characters are enough, since "GIF87a" and "GIF89a" both begin with them.
bool gifStart(const record_storage* n) {
  return segmentBytes(n) >= 4 && memcmp(segmentData(n), "GIF8", 4) == 0;
}
// Compares bytes 1 to 3 of the PNG signature and skips byte 0, which is not a letter. Four bytes
// must therefore be present.
bool pngStart(const record_storage* n) {
  return segmentBytes(n) >= 4 && memcmp(segmentData(n) + 1, "PNG", 3) == 0;
}
/* The GIF's logical screen, when the segment holds it. */
bool gifScreen(const record_storage* n, WORD* width, WORD* height) {
  // Six signature bytes and two words make 10. On false the out values are left as they were, so
  // callers load them with a fallback size first and may ignore the result.
  if (segmentBytes(n) < 10) return false;
  *width = qxbytes::getU16(segmentData(n), 6);
  *height = qxbytes::getU16(segmentData(n), 8);
  return true;
}
/* The PNG's size (low 16 bits of its big-endian words), when held. */
bool pngSize(const record_storage* n, WORD* width, WORD* height) {
  // A PNG has 8 signature bytes, then the length and name of its first chunk (8 more), then width
  // at 16 and height at 20, which makes 24. As in gifScreen, a short segment leaves the out values
  // alone.
  if (segmentBytes(n) < 24) return false;
  // Only the last two bytes of each four-byte number are used. A width stored as 00 00 03 20 gives
  // 0x0320 = 800; a size above 65535 would lose its upper half.
  const BYTE* b = segmentData(n);
  *width = (WORD)((b[18] << 8) | b[19]);
  *height = (WORD)((b[22] << 8) | b[23]);
  return true;
}
// Accepts only a standard metafile header: type 1, a header of 9 words, version 0x100 or 0x300 and
// no parameters.
bool validMetaSegment(const record_storage* n) {
  // The length test at the end is needed because r16 returns 0 for a field outside the record,
  // which would pass for a parameter count of 0. With it, the record must hold at least 30 bytes.
  return r16(n, kMetaType) == 1 && r16(n, kMetaHeaderSize) == 9 &&
         (r16(n, kMetaVersion) == 0x100 || r16(n, kMetaVersion) == 0x300) && r16(n, kMetaParameters) == 0 &&
         n->length >= kMetaParameters + 2;
}

/* ---- records made here ---- */

/* A zeroed record of the chain's own (flag 2), numbered as number. */
record_storage* makeRecord(WORD signature, DWORD length, DWORD number) {
  // The header's form comes from the record table. A signature not listed there is judged by its
  // high byte: 0xFF means a word header, anything else a byte header.
  const cd_record_kind* info = CdRecordKind(signature);
  const BYTE kind = info != nullptr ? info->headerKind : ((signature & 0xFF00) == 0xFF00 ? CD_HEADER_WORD : CD_HEADER_BYTE);
  auto* node = new (std::nothrow) record_storage();
  if (node == nullptr) return nullptr;
  // The block is rounded up to an even size, so a record of 13 bytes gets 14 while its length
  // stays 13. The trailing parentheses zero it, which lets the makers below set only the fields
  // they need.
  node->data = new (std::nothrow) char[length + (length & 1)]();
  if (node->data == nullptr) {
    delete node;
    return nullptr;
  }
  WriteHostCdHeader(node->data, signature, kind, length);
  node->signature = signature;
  node->length = length;
  // Marks the data as belonging to the node, since it was allocated here and does not point into a
  // buffer of the item.
  node->flags = RECORD_FLAG_OWNS_DATA;
  node->record_number = number;
  return node;
}

/* The records of one image and the facts the scan gathers. */
struct ImageFacts {
  record_storage* graphic = nullptr;
  record_storage* begin = nullptr;
  // The latest image header met. An earlier one stays in the chain and shows only through
  // moreHeaders.
  record_storage* header = nullptr;
  bool moreHeaders = false;
  bool headerAfterSegment = false;
  record_storage* header2 = nullptr;
  bool moreHeader2 = false;
  record_storage* bitmapHeader = nullptr;
  bool moreBitmapHeaders = false;
  record_storage* metaHeader = nullptr;
  bool moreMetaHeaders = false;
  record_storage* firstSegment = nullptr;
  DWORD segments = 0;
  // Sum of the data sizes declared by the valid segments; the checks and repairs compare it with
  // the size in the header or in the PNG's size record.
  DWORD bytes = 0;
  // The latest GIF start met. The two counts after it begin again at each start, so gifSegments
  // smaller than segments means that image segments lie before this start.
  record_storage* gifStart = nullptr;
  DWORD gifSegments = 0;
  DWORD gifBytes = 0;
  record_storage* pngStart = nullptr;
  DWORD pngSegments = 0;
  DWORD pngBytes = 0;
  record_storage* firstBitmapSegment = nullptr;
  DWORD bitmapSegments = 0;
  record_storage* firstMetaSegment = nullptr;
  DWORD metaSegments = 0;
  DWORD metaBytes = 0;
  bool patternTable = false;
  // The last record that belongs to the image. writeImage stops only on meeting this node, so it
  // must stay linked: a rule that drops it first moves stop back to the previous node.
  record_storage* stop = nullptr;
  record_storage* split = nullptr; /* the CDGRAPHIC of an image split off */
  // Fallback size: 100 unless the CDGRAPHIC has a nonzero size of its own. Later rules may put the
  // image header's size here, and made headers use it when the data do not tell.
  WORD width = 100;
  WORD height = 100;
};

/* The state of one call. */
struct Stream {
  chunkprocess_info* process;
  LSXLsiSession* session;
  bool repair;
  // In the check, level 0 stops at the first finding, level 1 only counts and higher levels also
  // word each finding. Above 2, emit posts the message as well.
  LONG level;
  char noteText[40];
  char locator[80];
  char faulty[96];
  bool imageDefect;   /* the current image's first defect was counted */
  bool anyRule;       /* a repair rule fired for the current image */
  STATUS failure;     /* 263 once a record could not be made */
};

const char* label(const Stream& s) {
  return ProductLabel(s.session);
}

// The two target position fields of the session serve as counters during these operations.
// Returning references lets the callers increment them in place.
DWORD& defects(Stream& s) { return s.session->internal->target_first_record; }
DWORD& unfixable(Stream& s) { return s.session->internal->target_last_record; }

/* Appends a line to the chunk's report in event string 1, as far as the
 * slot holds it; once full, nothing more is added. */
void report(Stream& s, const char* message) {
  OmbryRTChunk* chunk = s.process->chunk;
  if (chunk == nullptr || chunk->event_strings[0] == nullptr || chunk->internal == nullptr) return;
  const DWORD capacity = chunk->internal->event_string_sizes[0];
  // The chunk's link_kind is used as the write position in the event string. A line of 20
  // characters written at 0 ends with a zero byte at 20 and moves the position to 21, so the lines
  // follow each other as separate strings.
  const DWORD at = chunk->link_kind;
  // There must be room for at least one character and the closing zero byte.
  if (capacity == 0 || at + 1 >= capacity) return;
  char line[QX_MESSAGE_BUFFER_SIZE + 16];
  // The leading number is the current count of images that cannot be repaired. Rules that report
  // such an image therefore raise the count before calling this.
  const int n = snprintf(line, sizeof line, "%d) %s", (int)unfixable(s), message);
  if (n < 0) return;
  const DWORD room = capacity - at - 1;
  const DWORD take = std::min<DWORD>((DWORD)n, room);
  memcpy(chunk->event_strings[0] + at, line, take);
  chunk->event_strings[0][at + take] = '\0';
  // A cut line fills the slot: nothing more goes in.
  chunk->link_kind = (WORD)std::min<DWORD>(take < (DWORD)n ? capacity : at + take + 1, 0xFFFF);
}

/* Logs the message in the first message buffer; posts it above level 2;
 * with reported, also adds it to the chunk's report. */
void emit(Stream& s, bool reported) {
  // The message passes as an argument and not as the format, so a percent sign inside it is
  // printed as it stands.
  AddInLogMessageText("%s", NOERROR, s.session->message1);
  if (s.level > 2) OmbryPostMessage(s.session->message1);
  if (reported) report(s, s.session->message1);
}

template <typename... Args>
void say(Stream& s, bool reported, const char* format, Args... args) {
  // The text stays in the first message buffer after the call, and some callers hand it on to
  // report or OmbryPostMessage. Arguments must not point into that buffer, as it is being
  // overwritten here.
  snprintf(s.session->message1, sizeof s.session->message1, format, args...);
  emit(s, reported);
}

// Counts a finding of the repair each time a rule fires. The check counts differently, through its
// own once-per-image flag.
void defect(Stream& s) {
  s.anyRule = true;
  ++defects(s);
}
void cannotFix(Stream& s) { ++unfixable(s); }

/* Links a made record in before a node; false (and the call's 263) when it
 * could not be made. */
bool insertBefore(Stream& s, record_storage* before, record_storage* made) {
  // The makers return NULL when memory runs out, and this is the one place where that becomes the
  // call's failure. Callers can thus pass a maker's result straight in and test only the return
  // value.
  if (made == nullptr) {
    s.failure = ERR_MEMORY;
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, "graphicstream");
    return false;
  }
  // From here on the chain owns the made record.
  before->InsertRecordBefore(made);
  return true;
}

record_storage* newText(DWORD number) {
  // The record is only the fixed part of a CDTEXT, without characters. It serves as a boundary,
  // because scan ends an image at any CDTEXT.
  record_storage* n = makeRecord(SIG_CDTEXT, CDTEXT_SIZE, number);
  if (n != nullptr) qxbytes::putU32(n->data, CDTEXT_FONTID, 1u | (10u << 24));
  return n;
}

record_storage* newGraphic(const record_storage* model, BYTE version, DWORD number) {
  record_storage* n = makeRecord(SIG_CDGRAPHIC, CDGRAPHIC_SIZE, number);
  if (n == nullptr) return nullptr;
  // The version argument counts only when there is no usable model; otherwise the model's own
  // version is copied along with its size and flags.
  if (model != nullptr && model->length >= CDGRAPHIC_SIZE) {
    memcpy(n->data, model->data, CDGRAPHIC_SIZE);
    // The model may be longer than the fixed part that was copied. Its header would then state a
    // length this record does not have, so a fresh one is written.
    WriteHostCdHeader(n->data, SIG_CDGRAPHIC, CD_HEADER_LONG, CDGRAPHIC_SIZE);
  } else {
    n->data[CDGRAPHIC_VERSION] = (char)version;
  }
  return n;
}

record_storage* newImageHeader(WORD type, WORD width, WORD height, DWORD bytes, DWORD segments, DWORD number) {
  // For a PNG, callers pass 0 for bytes and segments, as those counts are kept in the record made
  // by newImageHeader2.
  record_storage* n = makeRecord(SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE, number);
  if (n == nullptr) return nullptr;
  w16(n, CDIMAGEHEADER_IMAGETYPE, type);
  w16(n, CDIMAGEHEADER_WIDTH, width);
  w16(n, CDIMAGEHEADER_HEIGHT, height);
  w32(n, CDIMAGEHEADER_DATASIZE, bytes);
  w32(n, CDIMAGEHEADER_SEGCOUNT, segments);
  return n;
}

record_storage* newImageHeader2(DWORD bytes, DWORD segments, DWORD number) {
  record_storage* n = makeRecord(SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_SIZE, number);
  if (n == nullptr) return nullptr;
  w16(n, CDIMAGEHEADER2_IMAGETYPE, 4);
  w32(n, CDIMAGEHEADER2_DATASIZE, bytes);
  w32(n, CDIMAGEHEADER2_SEGCOUNT, segments);
  return n;
}

record_storage* newSyntheticGif(WORD width, WORD height, DWORD number) {
  record_storage* n = makeRecord(SIG_CDIMAGESEGMENT, kSegmentData + kSyntheticGifBytes, number);
  if (n == nullptr) return nullptr;
  // Data size and segment size are equal, so the made segment passes validSegment like a stored
  // one.
  w16(n, CDIMAGESEGMENT_DATASIZE, kSyntheticGifBytes);
  w16(n, CDIMAGESEGMENT_SEGSIZE, kSyntheticGifBytes);
  memcpy(n->data + kSegmentData, "GIF89a", 6);
  qxbytes::putU16(n->data, kSegmentData + 6, width);
  qxbytes::putU16(n->data, kSegmentData + 8, height);
  // The top bit of 0xE7 announces a global colour table, and its low three bits, 7, give the
  // table's size as 2 to the power of 7 + 1, which is 256 colours.
  n->data[kSegmentData + 10] = (char)0xE7;
  return n;
}

/* Removes and frees a node of the image. */
void drop(record_storage* n) { ConsumeRecord(n); }

/* ---- the scan ---- */

/* The run of valid image segments from n on, up to the next image start. */
void runOf(record_storage* n, DWORD* count, DWORD* bytes) {
  *count = 0;
  *bytes = 0;
  // split needs these totals for the new image's header before the new image has been scanned.
  for (record_storage* r = n; r != nullptr && r->signature == SIG_CDIMAGESEGMENT; r = NextReadableRecord(r)) {
    // Damaged segments are passed over without ending the run. The repair's scan of the new image
    // drops them, so counting them here would leave the header too high.
    if (!validSegment(r)) continue;
    // The run's own first segment is usually a GIF or PNG start, so only a later one ends the run.
    if (r != n && (gifStart(r) || pngStart(r))) break;
    ++*count;
    *bytes += r16(r, CDIMAGESEGMENT_DATASIZE);
  }
}

/* Limits a GIF header's size to 1600 by 2400, keeping its ratio. */
void limitHeaderSize(record_storage* header) {
  DWORD width = r16(header, CDIMAGEHEADER_WIDTH);
  DWORD height = r16(header, CDIMAGEHEADER_HEIGHT);
  if (width <= kLimitWidth && height <= kLimitHeight) return;
  // The ratio is kept through whole percentages, which round down. For 3200 by 1200 the height is
  // 120000 / 3200 = 37 percent of the new width, so the result is 1600 by 592 and not exactly 600.
  if (width > kLimitWidth) {
    height = (height * 100 / width) * kLimitWidth / 100;
    width = kLimitWidth;
  }
  // Tests the height as already scaled by the width rule, so an image too large both ways is
  // reduced twice. For 1000 by 4800 the width becomes 20 percent of 2400, which is 480.
  if (height > kLimitHeight && height != 0) {
    width = (width * 100 / height) * kLimitHeight / 100;
    height = kLimitHeight;
  }
  w16(header, CDIMAGEHEADER_WIDTH, (WORD)width);
  w16(header, CDIMAGEHEADER_HEIGHT, (WORD)height);
}

void countSegment(ImageFacts& f, record_storage* n) {
  const DWORD data = r16(n, CDIMAGESEGMENT_DATASIZE);
  if (f.firstSegment == nullptr) f.firstSegment = n;
  ++f.segments;
  f.bytes += data;
  // The counts go back to zero before this segment is added below, so the start segment itself is
  // included. With a start at the second of three segments, gifSegments ends at 2 and segments at
  // 3.
  if (gifStart(n)) {
    f.gifStart = n;
    f.gifSegments = 0;
    f.gifBytes = 0;
  }
  if (pngStart(n)) {
    f.pngStart = n;
    f.pngSegments = 0;
    f.pngBytes = 0;
  }
  if (f.gifStart != nullptr) {
    ++f.gifSegments;
    f.gifBytes += data;
  }
  if (f.pngStart != nullptr) {
    ++f.pngSegments;
    f.pngBytes += data;
  }
}

/* Splits the image before n: an empty run, a new CDGRAPHIC and (for image
 * segments) a new header. The run ends this image. */
void split(Stream& s, ImageFacts& f, record_storage* n, record_storage* previous, bool bitmap) {
  // The empty run takes the number of the record before n. As it becomes the stop record, the
  // skip-through number set from it covers the first image and not the records of the split-off
  // one.
  const DWORD before = previous != nullptr ? (DWORD)previous->record_number : (DWORD)n->record_number;
  record_storage* text = newText(before);
  if (!insertBefore(s, n, text)) return;
  f.stop = text;
  // A bitmap gets a CDGRAPHIC without a size, which repairBitmap later fills from the bitmap
  // header. A GIF or PNG takes over the fields of the first image's CDGRAPHIC.
  record_storage* graphic = bitmap ? newGraphic(nullptr, 1, n->record_number)
                                   : newGraphic(f.graphic, 2, n->record_number);
  if (!insertBefore(s, n, graphic)) return;
  // ProcessGraphicStream continues with this node once the first image is written. It is set
  // before the headers are made; if one of those cannot be made, the failure code ends the call
  // first.
  f.split = graphic;
  // A bitmap starts with its own header, n itself, so none has to be made.
  if (bitmap) return;
  DWORD count = 0, bytes = 0;
  runOf(n, &count, &bytes);
  // The first image's size stands in when the start segment is too short to hold its own.
  WORD width = f.width, height = f.height;
  if (gifStart(n)) {
    gifScreen(n, &width, &height);
    insertBefore(s, n, newImageHeader(1, width, height, bytes, count, n->record_number));
  } else {
    // The PNG's header gets no counts; they go into the size record placed between it and the
    // first segment.
    pngSize(n, &width, &height);
    if (insertBefore(s, n, newImageHeader(3, width, height, 0, 0, n->record_number)))
      insertBefore(s, n, newImageHeader2(bytes, count, n->record_number));
  }
}

// Walks from the CDGRAPHIC to the image's end and fills the facts. In a check it changes no
// record. In a repair it also drops damaged segments, replaces a damaged GIF start and splits off
// a second image, so the facts describe the chain as it then stands.
void scan(Stream& s, ImageFacts& f, record_storage* graphic) {
  f.graphic = graphic;
  f.stop = graphic;
  if (r16(graphic, CDGRAPHIC_DESTWIDTH) != 0) f.width = r16(graphic, CDGRAPHIC_DESTWIDTH);
  if (r16(graphic, CDGRAPHIC_DESTHEIGHT) != 0) f.height = r16(graphic, CDGRAPHIC_DESTHEIGHT);
  record_storage* previous = graphic;
  record_storage* n = NextReadableRecord(graphic);
  while (n != nullptr && s.failure == NOERROR) {
    const WORD sig = n->signature;
    // These records are no part of the image. The loop ends before stop moves, so stop keeps
    // pointing to the last record that is.
    if (sig == SIG_CDTEXT || sig == SIG_CDPABREFERENCE || sig == SIG_CDPARAGRAPH || sig == SIG_CDGRAPHIC) break;
    // Fetched ahead because n may be freed below, after which it could no longer lead to its
    // successor.
    record_storage* following = NextReadableRecord(n);
    switch (sig) {
      case SIG_CDBEGIN:
        if (f.begin == nullptr) f.begin = n;
        break;
      case SIG_CDIMAGEHEADER:
        if (f.header != nullptr) f.moreHeaders = true;
        f.header = n;
        // Stays set even if another header stood before the segments; rule 2 then builds a new
        // header from the data.
        if (f.firstSegment != nullptr) f.headerAfterSegment = true;
        break;
      case SIG_CDIMAGEHEADER2:
        if (f.header2 != nullptr) f.moreHeader2 = true;
        f.header2 = n;
        break;
      case SIG_CDBITMAPHEADER:
        // A bitmap header after another header means a second image has been run into this one.
        // The check cannot split, so it only notes a repeated bitmap header further down.
        if (s.repair && (f.bitmapHeader != nullptr || f.header != nullptr || f.header2 != nullptr)) {
          split(s, f, n, previous, true);
          return;
        }
        if (f.bitmapHeader != nullptr) f.moreBitmapHeaders = true;
        f.bitmapHeader = n;
        break;
      case SIG_CDWINMETAHEADER:
        if (f.metaHeader != nullptr) f.moreMetaHeaders = true;
        f.metaHeader = n;
        break;
      case SIG_CDIMAGESEGMENT:
        if (!validSegment(n)) {
          // Counted for each damaged segment, in the check and the repair alike, apart from the
          // count of one per image that verify makes.
          ++defects(s);
          // The check changes no record: the segment only counts as gone.
          if (!s.repair) break;
          // Recognises a damaged segment directly behind a GIF header, where the GIF's screen
          // should be. It has to be worked out before n is dropped.
          const bool afterGifHeader = previous != nullptr && previous == f.header &&
                                      r16(f.header, CDIMAGEHEADER_IMAGETYPE) == 1;
          // A replacement start makes sense only when more image data follow and the next segment
          // does not begin a GIF itself.
          const bool damagedFirst = afterGifHeader && following != nullptr &&
                                    following->signature == SIG_CDIMAGESEGMENT && following->length > 18 &&
                                    !gifStart(following);
          drop(n);
          if (damagedFirst) {
            // A header too large for a synthetic screen is limited first,
            // and the screen takes its size.
            WORD width = f.width, height = f.height;
            // The header and the made screen must agree after the limit is applied, or rule 3
            // would find two different sizes and count one more defect.
            if (r16(f.header, CDIMAGEHEADER_WIDTH) > kLimitWidth || r16(f.header, CDIMAGEHEADER_HEIGHT) > kLimitHeight) {
              limitHeaderSize(f.header);
              width = r16(f.header, CDIMAGEHEADER_WIDTH);
              height = r16(f.header, CDIMAGEHEADER_HEIGHT);
            }
            record_storage* synthetic = newSyntheticGif(width, height, following->record_number);
            if (!insertBefore(s, following, synthetic)) return;
            // The made segment takes the dropped one's place in the facts as well: it becomes the
            // previous record, the stop record and a counted segment.
            previous = synthetic;
            f.stop = synthetic;
            countSegment(f, synthetic);
          }
          n = following;
          // Skips the end of the loop, so the freed node never becomes stop or previous.
          continue;
        }
        // A start after segments already counted belongs to another image. The split sets stop to
        // the empty run, which is why scan returns without touching it again.
        if (s.repair && f.firstSegment != nullptr && (gifStart(n) || pngStart(n))) {
          split(s, f, n, previous, false);
          return;
        }
        countSegment(f, n);
        break;
      case SIG_CDBITMAPSEGMENT:
        if (f.firstBitmapSegment == nullptr) f.firstBitmapSegment = n;
        ++f.bitmapSegments;
        break;
      case SIG_CDPATTERNTABLE:
        f.patternTable = true;
        break;
      case SIG_CDWINMETASEG:
        if (f.firstMetaSegment == nullptr) f.firstMetaSegment = n;
        ++f.metaSegments;
        f.metaBytes += r16(n, CDWINMETASEG_DATASIZE);
        break;
      default:
        break;
    }
    // Reached by records of other kinds too: whatever lies between the CDGRAPHIC and the end of
    // the image is written with it.
    f.stop = n;
    previous = n;
    // The CDEND belongs to the image, so the loop ends after it has become the stop record.
    if (sig == SIG_CDEND) break;
    n = following;
  }
}

/* ---- writing ---- */

/* Writes the image's records from its CDGRAPHIC through its stop record,
 * leaving out those the filter refuses; the skip-through number then covers
 * them. */
template <typename Filter>
STATUS writeImage(Stream& s, const ImageFacts& f, Filter keep) {
  STATUS st = NOERROR;
  for (record_storage* n = f.graphic; n != nullptr; n = NextReadableRecord(n)) {
    // Records go out as they now stand in the chain, with all changes made by the rules. A refused
    // record leaves the status at 0 and the walk goes on.
    if (keep(n)) st = CopyCDUpdated(n->data, (WORD)n->signature, (DWORD)n->length, &s.process->output);
    if (st != NOERROR) return st;
    // Tested after the writing, so the stop record itself is included.
    if (n == f.stop) break;
  }
  // Set only when the whole image was written. Made records carry numbers of their neighbours, so
  // a made stop record gives a usable number too.
  s.process->skip_through = f.stop->record_number;
  return NOERROR;
}

STATUS writeAll(Stream& s, const ImageFacts& f) {
  return writeImage(s, f, [](const record_storage*) { return true; });
}

/* Without image and metafile records: the bitmap alone stays. */
STATUS writeBitmapOnly(Stream& s, const ImageFacts& f) {
  // The CDGRAPHIC, the bitmap's tables and records of other kinds are kept; only the image and
  // metafile records named here are left out.
  return writeImage(s, f, [](const record_storage* n) {
    const WORD sig = n->signature;
    return sig != SIG_CDIMAGEHEADER && sig != SIG_CDIMAGESEGMENT && sig != SIG_CDWINMETAHEADER &&
           sig != SIG_CDWINMETASEG && sig != SIG_CDIMAGEHEADER2;
  });
}

void clearSize(ImageFacts& f) {
  // A display size kept from damaged data may not fit the image any more. With size and resize
  // flag at 0, the CDGRAPHIC no longer imposes one.
  w16(f.graphic, CDGRAPHIC_DESTWIDTH, 0);
  w16(f.graphic, CDGRAPHIC_DESTHEIGHT, 0);
  w16(f.graphic, CDGRAPHIC_RESIZE, 0);
}

long number(const record_storage* n) { return (long)n->record_number; }

/* ---- the check (2823) ---- */

void verify(Stream& s, ImageFacts& f) {
  // Compares the gathered facts with the headers and reports each disagreement on its own, so at
  // levels above 0 one image can give several lines but adds only one to the defect counter here.
  const long at = number(f.graphic);
  const char* L = label(s);
  const char* N = s.noteText;
  // Each finding: counted once per image; level 0 stops at the first.
  auto found = [&]() -> bool {
    if (!s.imageDefect) ++defects(s);
    s.imageDefect = true;
    // Set at each finding, so the walk moves past the whole image even when level 0 ends the check
    // at once. An image without findings leaves the number alone.
    s.process->skip_through = f.stop->record_number;
    return s.level == 0;
  };
  const bool tell = s.level > 1;
  if (f.moreHeaders) {
    if (found()) return;
    if (tell) say(s, true, "%s: Defect detected!: %s Faulty graphic at record #%ld. Scenario #5", L, N, at);
  }
  if (f.moreHeader2) {
    if (found()) return;
    if (tell) say(s, true, "%s: Defect detected! %s Faulty graphic at record #%ld. Scenario #29", L, N, at);
  }
  if (f.moreMetaHeaders) {
    if (found()) return;
    if (tell) say(s, true, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #10)", L, N, at);
  }
  if (f.moreBitmapHeaders) {
    if (found()) return;
    if (tell) say(s, true, "%s: Defect detected! %s Faulty graphic at record #%ld. Fixed (scenario #15)", L, N, at);
  }
  if (f.firstMetaSegment != nullptr && !validMetaSegment(f.firstMetaSegment)) {
    if (found()) return;
    const record_storage* m = f.firstMetaSegment;
    if (tell)
      say(s, true,
          "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
          "(scenario #33).",
          L, N, at, (unsigned)r16(m, kMetaType), (unsigned)r16(m, kMetaVersion), (unsigned)r16(m, kMetaVersion),
          (unsigned)r16(m, kMetaParameters));
  }
  if (f.headerAfterSegment) {
    if (found()) return;
    if (tell) say(s, true, "%s: %s Faulty graphic at record #%ld. Fixed (scenario #21).", L, N, at);
  }
  if (f.header == nullptr && f.segments > 0) {
    if (found()) return;
    if (tell) say(s, true, "%s: %s Faulty graphic at record #%ld. Possibly fixable (Scenario #4)", L, N, at);
  }
  // Applies only without a PNG size record. Where there is one, it holds the totals, and the next
  // test compares those instead.
  if (f.header != nullptr && f.header2 == nullptr && r32(f.header, CDIMAGEHEADER_DATASIZE) != f.bytes) {
    if (found()) return;
    if (tell)
      say(s, true, "%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in img header. Scenario #6", L,
          N, at, (long)f.bytes, (long)r32(f.header, CDIMAGEHEADER_DATASIZE));
  }
  if (f.header2 != nullptr && r32(f.header2, CDIMAGEHEADER2_DATASIZE) != f.bytes) {
    if (found()) return;
    if (tell)
      say(s, true, "%s: %s Faulty graphic at record #%ld. %ld bytes found, %ld bytes in PNG header. Scenario #31", L,
          N, at, (long)f.bytes, (long)r32(f.header2, CDIMAGEHEADER2_DATASIZE));
  }
  // The scenario tells the direction: 3 segments found against 5 in the header give number 12, and
  // 6 against 5 give number 13.
  if (f.bitmapHeader != nullptr && r16(f.bitmapHeader, CDBITMAPHEADER_SEGCOUNT) != f.bitmapSegments) {
    if (found()) return;
    const long inHeader = r16(f.bitmapHeader, CDBITMAPHEADER_SEGCOUNT);
    if (tell)
      say(s, true, "%s: %s Faulty graphic at record #%ld. %ld bmp segs found, %ld segs in header. Scenario #%d", L, N,
          at, (long)f.bitmapSegments, inHeader, (long)f.bitmapSegments < inHeader ? 12 : 13);
  }
  if (f.header != nullptr && f.header2 == nullptr) {
    const DWORD count = r32(f.header, CDIMAGEHEADER_SEGCOUNT);
    // True when image segments lie before the latest GIF start. If the header counts 2 and three
    // segments are present, with the latest start at the second, the message ends in "a": the
    // header fits what follows that start.
    const bool restart = f.gifStart != nullptr && f.gifSegments != f.segments;
    // A restart is a finding even when the total agrees with the header; then only the line about
    // several starts is written.
    if (count != f.segments || restart) {
      if (found()) return;
      if (tell && restart)
        say(s, true, "%s: %s Faulty graphic at record #%ld. Multiple GIF starts. Scenario #3%s", L, N, at,
            f.gifSegments == count ? "a" : "b");
      if (tell && f.segments == 0)
        say(s, true, "%s: %s Faulty graphic at record #%ld. No img segs found, %ld segs in header. Scenario #1a", L, N,
            at, (long)count);
      else if (tell && f.segments < count)
        say(s, true, "%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #1", L, N,
            at, (long)f.segments, (long)count);
      else if (tell && f.segments > count)
        say(s, true, "%s: %s Faulty graphic at record #%ld. %ld img segs found, %ld segs in header. Scenario #2", L, N,
            at, (long)f.segments, (long)count);
    }
  }
  if (f.header2 != nullptr) {
    const DWORD count = r32(f.header2, CDIMAGEHEADER2_SEGCOUNT);
    // The same test as for a GIF, with the counts of the PNG's size record.
    const bool restart = f.pngStart != nullptr && f.pngSegments != f.segments;
    if (count != f.segments || restart) {
      if (found()) return;
      if (tell && restart)
        say(s, true, "%s: %s Faulty graphic at record #%ld. Multiple PNG starts. Scenario #30%s", L, N, at,
            f.pngSegments == count ? "a" : "b");
      if (tell && f.segments < count)
        say(s, true, "%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #27", L,
            N, at, (long)f.segments, (long)count);
      else if (tell && f.segments > count)
        say(s, true, "%s: %s Faulty graphic at record #%ld. %ld PNG segs found, %ld segs in header. Scenario #28", L,
            N, at, (long)f.segments, (long)count);
    }
  }
  if (f.metaHeader != nullptr && r16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT) != f.metaSegments) {
    if (found()) return;
    const long inHeader = r16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT);
    if (tell)
      say(s, true, "%s: %s Faulty graphic at record #%ld. %ld meta segs found, %ld segs in header. Scenario #%d", L, N,
          at, (long)f.metaSegments, inHeader, (long)f.metaSegments < inHeader ? 7 : 8);
  }
}

/* ---- the repair (2822) ---- */

enum class Outcome { Go, Done, Unfixable };

/* Rules 2 to 4: the image header and the first segment. */
Outcome repairHeader(Stream& s, ImageFacts& f) {
  // 2. A header after the data.
  if (f.header != nullptr && f.headerAfterSegment && f.firstSegment != nullptr) {
    // A header behind the data cannot simply be moved; a new one is built from the first segment,
    // which works only if that segment begins a GIF.
    defect(s);
    say(s, false, "%s Missing image header. Scenario #21 %s)", s.faulty, s.locator);
    if (!gifStart(f.firstSegment)) {
      // The count goes up before report writes the line, so the number in front of the line
      // includes this image.
      cannotFix(s);
      report(s, s.session->message1);
      return Outcome::Unfixable;
    }
    WORD width = f.width, height = f.height;
    gifScreen(f.firstSegment, &width, &height);
    // The counts run from the latest GIF start, so they match the segments that form that GIF.
    record_storage* header =
        newImageHeader(1, width, height, f.gifBytes, f.gifSegments, f.firstSegment->record_number);
    if (!insertBefore(s, f.firstSegment, header)) return Outcome::Done;
    // The late header would make a second one: the new one takes its place.
    if (f.stop == f.header) f.stop = f.header->previous;
    // The stop record was moved back just above in case it was this header, because the node is
    // freed here.
    drop(f.header);
    f.header = header;
    f.headerAfterSegment = false;
    return Outcome::Go;
  }
  // 3. A header before the data.
  if (f.header != nullptr && f.firstSegment != nullptr) {
    WORD width = 0, height = 0;
    if (gifStart(f.firstSegment)) {
      // The data decide: the type and size in the header follow the GIF's first segment. Only a
      // differing size counts as a defect.
      w16(f.header, CDIMAGEHEADER_IMAGETYPE, 1);
      if (gifScreen(f.firstSegment, &width, &height) &&
          (r16(f.header, CDIMAGEHEADER_WIDTH) != width || r16(f.header, CDIMAGEHEADER_HEIGHT) != height)) {
        w16(f.header, CDIMAGEHEADER_WIDTH, width);
        w16(f.header, CDIMAGEHEADER_HEIGHT, height);
        defect(s);
      }
    } else if (pngStart(f.firstSegment) && f.header2 == nullptr) {
      // The data begin a PNG but there is no size record. One is made with the totals of the scan,
      // and the header's own size and counts are cleared, since later rules read the totals from
      // the new record.
      w16(f.header, CDIMAGEHEADER_IMAGETYPE, 3);
      record_storage* header2 = newImageHeader2(f.bytes, f.segments, f.header->record_number);
      if (!insertBefore(s, f.header, header2)) return Outcome::Done;
      f.header2 = header2;
      w16(f.header, CDIMAGEHEADER_WIDTH, 0);
      w16(f.header, CDIMAGEHEADER_HEIGHT, 0);
      w32(f.header, CDIMAGEHEADER_DATASIZE, 0);
      w32(f.header, CDIMAGEHEADER_SEGCOUNT, 0);
      defect(s);
    } else if (!pngStart(f.firstSegment) && r16(f.header, CDIMAGEHEADER_IMAGETYPE) == 1) {
      // The header says GIF, but the first segment does not begin one, so a made screen goes in
      // front. The header's own size is preferred over the CDGRAPHIC's.
      if (r16(f.header, CDIMAGEHEADER_WIDTH) != 0) f.width = r16(f.header, CDIMAGEHEADER_WIDTH);
      if (r16(f.header, CDIMAGEHEADER_HEIGHT) != 0) f.height = r16(f.header, CDIMAGEHEADER_HEIGHT);
      record_storage* synthetic = newSyntheticGif(f.width, f.height, f.firstSegment->record_number);
      if (!insertBefore(s, f.firstSegment, synthetic)) return Outcome::Done;
      f.firstSegment = synthetic;
      w16(f.header, CDIMAGEHEADER_WIDTH, f.width);
      w16(f.header, CDIMAGEHEADER_HEIGHT, f.height);
      // The count is raised by one and not set to the number found, so an existing mismatch stays
      // visible. With 3 in the header and 2 present, this gives 4 against 3, and repairCounts
      // still corrects it.
      w32(f.header, CDIMAGEHEADER_SEGCOUNT, r32(f.header, CDIMAGEHEADER_SEGCOUNT) + 1);
      w32(f.header, CDIMAGEHEADER_DATASIZE, r32(f.header, CDIMAGEHEADER_DATASIZE) + kSyntheticGifBytes);
      ++f.segments;
      f.bytes += kSyntheticGifBytes;
      f.gifStart = synthetic;
      // The made start is now the first segment, so its run is the whole image and repairCounts
      // sees no restart.
      f.gifSegments = f.segments;
      f.gifBytes = f.bytes;
      defect(s);
    }
    return Outcome::Go;
  }
  // 4. Segments without a header.
  if (f.header == nullptr && f.segments > 0) {
    defect(s);
    // Goes round again only after a stray segment was dropped. It ends with a made header, with no
    // segments left, or at data that are neither GIF nor PNG and have no bitmap behind them.
    while (f.header == nullptr && f.firstSegment != nullptr && f.segments > 0) {
      record_storage* first = f.firstSegment;
      WORD width = f.width, height = f.height;
      if (gifStart(first)) {
        gifScreen(first, &width, &height);
        record_storage* header = newImageHeader(1, width, height, f.bytes, f.segments, first->record_number);
        if (!insertBefore(s, first, header)) return Outcome::Done;
        f.header = header;
      } else if (pngStart(first)) {
        pngSize(first, &width, &height);
        record_storage* header = newImageHeader(3, width, height, 0, 0, first->record_number);
        if (!insertBefore(s, first, header)) return Outcome::Done;
        record_storage* header2 = newImageHeader2(f.bytes, f.segments, first->record_number);
        if (!insertBefore(s, first, header2)) return Outcome::Done;
        f.header = header;
        f.header2 = header2;
      } else if (f.firstBitmapSegment != nullptr && f.firstBitmapSegment != first) {
        // A stray segment in front of a bitmap goes.
        record_storage* next = NextReadableRecord(first);
        --f.segments;
        // The minimum keeps the unsigned total from wrapping below zero.
        f.bytes -= std::min<DWORD>(f.bytes, r16(first, CDIMAGESEGMENT_DATASIZE));
        if (f.stop == first) f.stop = first->previous;
        drop(first);
        f.firstSegment = nullptr;
        // Looks for the next valid image segment up to the stop record, as other records may stand
        // between two segments. Finding none ends the outer loop.
        for (record_storage* r = next; r != nullptr && f.segments > 0; r = NextReadableRecord(r)) {
          if (r->signature == SIG_CDIMAGESEGMENT && validSegment(r)) {
            f.firstSegment = r;
            break;
          }
          if (r == f.stop) break;
        }
      } else {
        cannotFix(s);
        say(s, true, "%s Missing image header. Scenario #4 - Unfixable %s", s.faulty, s.locator);
        OmbryPostMessage(s.session->message1);
        break;
      }
    }
  }
  return Outcome::Go;
}

/* Rule 7 and 8: a metafile's leading segment and its amount of data. */
void repairMetafile(Stream& s, ImageFacts& f) {
  if (f.firstMetaSegment != nullptr && !validMetaSegment(f.firstMetaSegment)) {
    // The image may already have been counted by an earlier rule; a bad leading segment alone adds
    // no second count.
    if (!s.anyRule) defect(s);
    const record_storage* m = f.firstMetaSegment;
    if (s.level > 1)
      say(s, true,
          "%s: %s Faulty leading win meta seg at record #%ld [vals %02x %02x %02x %02x]. Likely unfixable "
          "(scenario #33).",
          label(s), s.noteText, number(f.graphic), (unsigned)r16(m, kMetaType), (unsigned)r16(m, kMetaVersion),
          (unsigned)r16(m, kMetaVersion), (unsigned)r16(m, kMetaParameters));
    // Drops leading segments until one has a proper metafile header, since drawing starts from
    // that header. Counts and bytes are lowered along the way so the size test below sees only
    // what remains.
    while (f.firstMetaSegment != nullptr && !validMetaSegment(f.firstMetaSegment)) {
      record_storage* gone = f.firstMetaSegment;
      record_storage* next = NextReadableRecord(gone);
      --f.metaSegments;
      f.metaBytes -= std::min<DWORD>(f.metaBytes, r16(gone, CDWINMETASEG_DATASIZE));
      // Must be worked out before stop is moved: if the dropped segment was the stop record,
      // whatever follows it no longer belongs to the image.
      f.firstMetaSegment = next != nullptr && next->signature == SIG_CDWINMETASEG && gone != f.stop ? next : nullptr;
      if (f.stop == gone) f.stop = gone->previous;
      drop(gone);
    }
    if (f.firstMetaSegment == nullptr && f.metaHeader != nullptr) {
      say(s, false,
          "%s: Defect detected! %s Win meta header with no valid segments at record #%ld. Possibly unfixable "
          "(scenario #1a)",
          label(s), s.noteText, number(f.metaHeader));
      // With no valid segment left, the header would describe nothing, so it goes too.
      if (f.stop == f.metaHeader) f.stop = f.metaHeader->previous;
      drop(f.metaHeader);
      f.metaHeader = nullptr;
      f.metaSegments = 0;
      f.metaBytes = 0;
    }
  }
  if (f.metaHeader != nullptr) {
    const DWORD count = r16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT);
    const DWORD bytes = r32(f.metaHeader, CDWINMETAHEADER_SIZEBYTES);
    const DWORD have = f.metaSegments;
    // The metafile is given up when more than 4 segments are missing, or when fewer than seven
    // tenths of the segments or bytes are there. Of 10 segments, 7 are enough and 6 are not; of
    // 100, 95 are too few because 5 are missing. The 64-bit product keeps the byte count times ten
    // from overflowing.
    const bool tooLittle = have == 0 || (have < count && count - have > 4) ||
                           (have < count && have * 10 / count < 7) ||
                           (f.metaBytes < bytes && (DWORD)((unsigned long long)f.metaBytes * 10 / bytes) < 7);
    if (tooLittle) {
      for (record_storage* r = NextReadableRecord(f.graphic); r != nullptr;) {
        record_storage* next = NextReadableRecord(r);
        // Read before the drop, because the drop may move stop back to a node already passed and
        // the loop would then miss its end.
        const bool last = r == f.stop;
        if (r->signature == SIG_CDWINMETASEG || r == f.metaHeader) {
          if (f.stop == r) f.stop = r->previous;
          drop(r);
        }
        if (last) break;
        r = next;
      }
      f.metaHeader = nullptr;
      f.firstMetaSegment = nullptr;
      f.metaSegments = 0;
      f.metaBytes = 0;
    }
  }
}

/* A PNG's size record counts what its segments hold, as a GIF's header
 * does: after a split of two streams run together, the first keeps the
 * counts of both. */
void repairPngCounts(Stream& s, ImageFacts& f) {
  // With no segments there is nothing to count, and the record's own numbers are left as they are.
  if (f.segments == 0) return;
  if (r32(f.header2, CDIMAGEHEADER2_SEGCOUNT) == f.segments && r32(f.header2, CDIMAGEHEADER2_DATASIZE) == f.bytes)
    return;
  defect(s);
  w32(f.header2, CDIMAGEHEADER2_SEGCOUNT, f.segments);
  w32(f.header2, CDIMAGEHEADER2_DATASIZE, f.bytes);
  snprintf(s.session->message1, sizeof s.session->message1,
           "%s: %s Reset byte count in PNG header at record #%ld. Fixed", label(s), s.noteText, number(f.graphic));
  if (s.level >= 1) emit(s, false);
}

/* Rules 9 and 10: the image header's counts. */
Outcome repairCounts(Stream& s, ImageFacts& f, bool* skipBitmapRule) {
  // A PNG's totals are settled by its size record alone; everything after the next line deals with
  // images that have only the plain header.
  if (f.header != nullptr && f.header2 != nullptr) repairPngCounts(s, f);
  if (f.header == nullptr || f.header2 != nullptr) return Outcome::Go;
  const char* L = label(s);
  const long at = number(f.graphic);
  const DWORD count = r32(f.header, CDIMAGEHEADER_SEGCOUNT);
  const bool restart = f.gifStart != nullptr && f.gifSegments != f.segments;
  if (count != f.segments || restart) {
    defect(s);
    if (restart) {
      clearSize(f);
      // The header fits the run from the latest GIF start, so the image segments before it are
      // surplus. With 2 in the header and a start at the second of three segments, the first
      // segment is left out of the writing.
      if (f.gifSegments == count) {
        w32(f.header, CDIMAGEHEADER_DATASIZE, f.gifBytes);
        const record_storage* start = f.gifStart;
        bool before = true;
        STATUS st = writeImage(s, f, [&](const record_storage* n) {
          // Turned off at the start segment, so from there on all records are written; before it,
          // only image segments are refused.
          if (n == start) before = false;
          return !(before && n->signature == SIG_CDIMAGESEGMENT);
        });
        // An Outcome cannot carry a platform error, so it goes into failure, which the caller
        // tests before the outcome.
        if (st != NOERROR) s.failure = st;
        say(s, false, "%s: %s Skipped extraneous image segments at record #%ld. Attempted fix (scenario #3a)", L,
            s.noteText, at);
        OmbryPostMessage(s.session->message1);
        return Outcome::Done;
      }
      if (count == f.segments) return Outcome::Go;
    }
    if (f.segments < count && f.segments == 0) {
      // The header is about to go, but its size is kept, as repairBitmap may need it to build a
      // bitmap header.
      if (r16(f.header, CDIMAGEHEADER_WIDTH) != 0) f.width = r16(f.header, CDIMAGEHEADER_WIDTH);
      if (r16(f.header, CDIMAGEHEADER_HEIGHT) != 0) f.height = r16(f.header, CDIMAGEHEADER_HEIGHT);
      if (f.stop == f.header) f.stop = f.header->previous;
      drop(f.header);
      f.header = nullptr;
      say(s, false,
          "%s: Defect detected! %s Image header with no image segments at record #%ld. Possibly unfixable "
          "(scenario #1a)",
          L, s.noteText, at);
      // A bitmap or metafile in the same run can still show the picture; without either, the image
      // is lost.
      if (f.bitmapSegments == 0 && f.metaSegments == 0) {
        cannotFix(s);
        report(s, s.session->message1);
        return Outcome::Unfixable;
      }
      return Outcome::Go;
    }
    // The image is cut short while the bitmap beside it is complete, for example 2 of 4 image
    // segments but 5 of 5 bitmap segments. The complete form is written alone.
    if (f.segments < count && f.bitmapHeader != nullptr &&
        r16(f.bitmapHeader, CDBITMAPHEADER_SEGCOUNT) == f.bitmapSegments) {
      clearSize(f);
      STATUS st = writeBitmapOnly(s, f);
      if (st != NOERROR) s.failure = st;
      say(s, false, "%s: %s Skipped extraneous image and meta segments at record #%ld. Fixed (scenario #18a)", L,
          s.noteText, at);
      OmbryPostMessage(s.session->message1);
      return Outcome::Done;
    }
    // Otherwise the header is made to agree with what is present. If segments are missing, the
    // picture may stay incomplete, which is why the two messages differ.
    w32(f.header, CDIMAGEHEADER_SEGCOUNT, f.segments);
    w32(f.header, CDIMAGEHEADER_DATASIZE, f.bytes);
    snprintf(s.session->message1, sizeof s.session->message1,
             f.segments < count ? "%s: %s Reset byte count in image header at record #%ld. Attempted partial fix for "
                                  "Scenario #1"
                                : "%s: %s Reset byte count in image header at record #%ld. Fixed (scenario #2)",
             L, s.noteText, at);
    // The text is put in the message buffer at any level, but logged only from level 1 on.
    if (s.level >= 1) emit(s, false);
    return Outcome::Go;
  }
  // The segment count agrees and only the byte total differs. After this fix the bitmap rule is
  // passed over and the image is written as it stands.
  if (r32(f.header, CDIMAGEHEADER_DATASIZE) != f.bytes) {
    defect(s);
    w32(f.header, CDIMAGEHEADER_DATASIZE, f.bytes);
    clearSize(f);
    snprintf(s.session->message1, sizeof s.session->message1,
             "%s: %s Reset byte count in image header at record #%ld. Attempted fix for Scenario #6", L, s.noteText,
             at);
    if (s.level >= 1) emit(s, false);
    *skipBitmapRule = true;
  }
  return Outcome::Go;
}

/* Rule 11: bitmap and metafile headers. */
Outcome repairBitmap(Stream& s, ImageFacts& f) {
  const char* L = label(s);
  const long at = number(f.graphic);
  if (f.bitmapHeader != nullptr) {
    record_storage* b = f.bitmapHeader;
    // Missing sizes are filled in order: the bitmap's own size becomes its display size, and that
    // becomes the CDGRAPHIC's. This is also how a CDGRAPHIC made by a split for a bitmap gets its
    // size.
    if (r16(b, CDBITMAPHEADER_DESTWIDTH) == 0) w16(b, CDBITMAPHEADER_DESTWIDTH, r16(b, CDBITMAPHEADER_WIDTH));
    if (r16(b, CDBITMAPHEADER_DESTHEIGHT) == 0) w16(b, CDBITMAPHEADER_DESTHEIGHT, r16(b, CDBITMAPHEADER_HEIGHT));
    bool resized = false;
    if (r16(f.graphic, CDGRAPHIC_DESTWIDTH) == 0) {
      w16(f.graphic, CDGRAPHIC_DESTWIDTH, r16(b, CDBITMAPHEADER_DESTWIDTH));
      resized = true;
    }
    if (r16(f.graphic, CDGRAPHIC_DESTHEIGHT) == 0) {
      w16(f.graphic, CDGRAPHIC_DESTHEIGHT, r16(b, CDBITMAPHEADER_DESTHEIGHT));
      resized = true;
    }
    // Set only when a size was filled in, so that the CDGRAPHIC's new size is marked as one to
    // apply.
    if (resized) w16(f.graphic, CDGRAPHIC_RESIZE, 1);
    const DWORD count = r16(b, CDBITMAPHEADER_SEGCOUNT);
    if (count != f.bitmapSegments) {
      defect(s);
      // At least half of the stated segments, rounded up, is enough to keep the bitmap: with 5
      // stated, 3 pass and 2 do not. A number above the stated one passes as well, so the last
      // branch is reached only when the header states 0.
      if (f.bitmapSegments > 0 && count != 0 && f.bitmapSegments >= (count + 1) / 2) {
        w16(b, CDBITMAPHEADER_SEGCOUNT, (WORD)f.bitmapSegments);
        say(s, false, "%s: %s Reset seg count in bitmap header at record #%ld. Attempted fix for Scenario #16", L,
            s.noteText, at);
      } else if (s.level > 1 && f.bitmapSegments < count) {
        cannotFix(s);
        say(s, true, "%s: Defect detected! %s Too few bitmap segments at record #%ld. Presumed unfixable (scenario #12)",
            L, s.noteText, at);
        return Outcome::Unfixable;
      } else if (s.level > 1) {
        say(s, true, "%s: %s Too many bitmap segments at record #%ld. Left untouched Scenario #13", L, s.noteText, at);
      }
    }
    return Outcome::Go;
  }
  if (f.firstBitmapSegment != nullptr) {
    defect(s);
    // Bitmap segments without a header get one that describes 8 bits per pixel and 256 colours.
    // The size comes from the facts, that is from an image header or the CDGRAPHIC, or else 100.
    record_storage* b = makeRecord(SIG_CDBITMAPHEADER, CDBITMAPHEADER_SIZE, f.firstBitmapSegment->record_number);
    if (!insertBefore(s, f.firstBitmapSegment, b)) return Outcome::Done;
    w16(b, CDBITMAPHEADER_DESTWIDTH, f.width);
    w16(b, CDBITMAPHEADER_DESTHEIGHT, f.height);
    w16(b, CDBITMAPHEADER_WIDTH, f.width);
    w16(b, CDBITMAPHEADER_HEIGHT, f.height);
    w16(b, CDBITMAPHEADER_BITSPERPIXEL, 8);
    w16(b, CDBITMAPHEADER_SAMPLESPERPIXEL, 1);
    w16(b, CDBITMAPHEADER_BITSPERSAMPLE, 8);
    w16(b, CDBITMAPHEADER_SEGCOUNT, (WORD)f.bitmapSegments);
    w16(b, CDBITMAPHEADER_COLORCOUNT, 256);
    // Depends on the scan having met a pattern table, so the header does not announce patterns
    // that are not there.
    w16(b, CDBITMAPHEADER_PATTERNCOUNT, f.patternTable ? 64 : 0);
    f.bitmapHeader = b;
    if (f.metaHeader != nullptr && f.metaSegments == 0) {
      if (f.stop == f.metaHeader) f.stop = f.metaHeader->previous;
      drop(f.metaHeader);
      f.metaHeader = nullptr;
    }
    return Outcome::Go;
  }
  if (f.metaHeader != nullptr && r16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT) != f.metaSegments) {
    defect(s);
    const DWORD count = r16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT);
    // Few segments can be missing here, because repairMetafile has already removed a metafile with
    // too many gone. The count is lowered to fit, yet the image still counts as one that cannot be
    // repaired.
    if (f.metaSegments < count) {
      // (No bitmap header here: the bitmap case was handled above.)
      say(s, false, "%s: Defect detected! %s Too few win meta segments at record #%ld. Scenario #7", L, s.noteText,
          at);
      w16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT, (WORD)f.metaSegments);
      cannotFix(s);
      report(s, s.session->message1);
    } else {
      say(s, false,
          "%s: Defect detected! %s Reset byte count plus bytes in win meta header at record #%ld. Attempted fix for "
          "Scenario #8",
          L, s.noteText, at);
      clearSize(f);
      w16(f.metaHeader, CDWINMETAHEADER_SEGCOUNT, (WORD)f.metaSegments);
      // Surplus segments are kept, so the byte total has to grow with the count.
      w32(f.metaHeader, CDWINMETAHEADER_SIZEBYTES, f.metaBytes);
    }
  }
  return Outcome::Go;
}

// Runs the rules in a fixed order, since later ones rely on the header and counts settled by
// earlier ones. Go leaves the writing to the caller, Done means the image is already dealt with,
// and Unfixable that it is not to be written.
Outcome repair(Stream& s, ImageFacts& f) {
  // 1. A graphic with nothing to show goes.
  if (f.header == nullptr && f.metaHeader == nullptr && f.bitmapHeader == nullptr && f.segments == 0 &&
      f.metaSegments == 0 && f.bitmapSegments == 0) {
    defect(s);
    // Nothing is written and only the CDGRAPHIC itself is covered, so the records after it go
    // through the ordinary walk.
    s.process->skip_through = f.graphic->record_number;
    return Outcome::Done;
  }
  Outcome o = repairHeader(s, f);
  if (o != Outcome::Go || s.failure != NOERROR) return o;
  // 5. Several image headers.
  if (f.moreHeaders && f.header != nullptr) {
    defect(s);
    // Go still leads to the image being written, with the counts left as they are.
    if (s.level == 0) return Outcome::Go;
  }
  // 6. Several PNG headers: the rest is left as it is.
  if (f.moreHeader2 && f.header2 != nullptr) {
    defect(s);
    return Outcome::Go;
  }
  repairMetafile(s, f);
  if (s.failure != NOERROR) return Outcome::Done;
  bool skipBitmapRule = false;
  o = repairCounts(s, f, &skipBitmapRule);
  // All three cases end the rules here; with skipBitmapRule the outcome is Go and the caller
  // writes the image.
  if (o != Outcome::Go || s.failure != NOERROR || skipBitmapRule) return o;
  return repairBitmap(s, f);
}

}  // namespace

STATUS ProcessGraphicStream(char*, WORD, DWORD, chunkprocess_info* process) {
  if (process == nullptr || process->session == nullptr || process->session->internal == nullptr)
    return ERR_BAD_ARGUMENT;
  record_storage* graphic = process->current_record;
  if (graphic == nullptr) return NOERROR;
  // Records other than a CDGRAPHIC are left to the walk; the rest of an image is reached from its
  // CDGRAPHIC.
  if (graphic->signature != SIG_CDGRAPHIC) return NOERROR;
  Stream s{};
  s.process = process;
  s.session = process->session;
  // An action other than the repair is handled as a check.
  s.repair = process->action == QX_OP_FIXUP_GRAPHICS;
  s.level = process->number1;
  ORIGINATORID oid{};
  NOTEHANDLE note = process->output.note != NULLHANDLE
                        ? process->output.note
                        : (process->output.item != nullptr ? process->output.item->note : NULLHANDLE);
  // Without a note the id stays zeroed, and the messages then show 32 zeros.
  if (note != NULLHANDLE) NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // Four numbers of eight hexadecimal digits, the upper half of each pair first, which is the
  // usual written form of a universal id. With the closing zero byte that makes 33 of the 40
  // bytes.
  snprintf(s.noteText, sizeof s.noteText, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
           (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
  snprintf(s.faulty, sizeof s.faulty, "%s: Defect detected! Faulty image.", label(s));

  // A repair goes round once for each image split off the one before; each gets new facts and
  // flags, while the counters in the session run on.
  while (graphic != nullptr) {
    snprintf(s.locator, sizeof s.locator, "[UNID %s, Rec# %ld]", s.noteText, number(graphic));
    s.imageDefect = false;
    s.anyRule = false;
    ImageFacts f;
    scan(s, f, graphic);
    if (s.failure != NOERROR) return s.failure;
    if (!s.repair) {
      verify(s, f);
      return NOERROR;
    }
    const Outcome o = repair(s, f);
    // Tested before the outcome, because rules return Done when a record could not be made or a
    // write failed, and that must not pass for success.
    if (s.failure != NOERROR) return s.failure;
    if (o == Outcome::Unfixable) return ERR_GENERAL;
    if (o == Outcome::Done) return NOERROR;
    // The common end: the image as it now stands.
    const STATUS st = writeAll(s, f);
    if (st != NOERROR) return st;
    // NULL when the scan split nothing off, which ends the loop.
    graphic = f.split;
  }
  return NOERROR;
}
