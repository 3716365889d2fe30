/*
 * Graphics import (graphics.h): image bytes to image records, image
 * resources and raw CD files, and image records back to image files.
 */
#include "engine/construct/graphics.h"
#include "engine/session/cd_record_table.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/construct/attributes.h"
#include "engine/construct/construct_internal.h"
#include "engine/construct/generators.h"
#include "engine/session/attachments.h"
#include "engine/session/bytes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "platform/bitmap.h"
#include "platform/cdrecords.h"
#include "platform/nif.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxconstruct::FirstFailure;
using qxconstruct::RecordBlock;
using qxconstruct::RecordFits;
using qxconstruct::RefuseTooLong;

namespace {

// Stands in for a dimension that neither the caller nor the picture's data gives.
constexpr WORD kDefaultSize = 100;
constexpr WORD kGraphicVersion = 2;
constexpr BYTE kGraphicSizeInPixels = 0x01;
constexpr BYTE kGraphicAligned = 0x02;
constexpr WORD kGraphicResize = 1;
constexpr WORD kImageHeader2Type = 4;
constexpr WORD kFloatLeft = 1, kFloatRight = 2;
constexpr WORD kAlignTop = 2, kAlignMiddle = 1, kAlignBottom = 5;
constexpr WORD kBorderStyleSolid = 1;
constexpr WORD kBorderColorFlags = 1;
// Data bytes one segment carries at most. It has to stay even: a full segment then needs no pad
// byte, and a block of CDIMAGESEGMENT_SIZE + kSegmentMax bytes is enough.
constexpr DWORD kSegmentMax = CDIMAGESEGMENT_DATA_MAX;
constexpr size_t kErrorTextMax = 4089;
constexpr WORD kOdsBitmapHeader = 162; /* the ODS type of CDBITMAPHEADER */

// NULL and the empty string both count as not given, so either one leaves out the record or
// bracket that depends on the text.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

// JPEG stores its numbers high byte first, so they are put together by hand: the bytes 0x03 0x20
// give 800.
WORD be16(const BYTE* p) { return (WORD)(p[0] << 8 | p[1]); }

// Rounds up, so a last partial segment counts as one: 10240 bytes make 1 segment, 10241 make 2,
// and 0 bytes make none.
DWORD segmentsOf(DWORD size) { return (size + kSegmentMax - 1) / kSegmentMax; }

/* Type 4 is read as PNG. */
WORD readType(WORD type) { return type == IMAGE_TYPE_PNG_OTHER ? IMAGE_TYPE_PNG : type; }

// The length is tested before the compare, so data shorter than the signature is refused without
// being read past its end.
bool pngSignature(const BYTE* b, DWORD n) {
  static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return n >= sizeof kSignature && memcmp(b, kSignature, sizeof kSignature) == 0;
}

/* The frame header's size of a JPEG. The scan follows segment lengths but
 * never reads past the data: a segment running past it ends the scan. */
bool jpegSize(const BYTE* b, DWORD n, WORD* width, WORD* height) {
  // Skips the two bytes of the start marker. They are not checked here.
  DWORD i = 2;
  while (i + 10 <= n) {
    // Between segments the scan moves on byte by byte until it meets the 0xFF that starts a
    // marker.
    if (b[i] != 0xFF) {
      ++i;
      continue;
    }
    while (i < n && b[i] == 0xFF) ++i;
    // The loop's bound was tested before the fill bytes were skipped, so it is tested again here:
    // the width below is read from b[i + 6] and b[i + 7].
    if (i + 7 >= n) return false;
    const BYTE marker = b[i];
    // Frame headers 0xC0 to 0xC3 are the ones accepted. After the marker come a 2-byte length and
    // one precision byte, which puts the height at i + 4 and the width at i + 6.
    if (marker >= 0xC0 && marker <= 0xC3) {
      *height = be16(b + i + 4);
      *width = be16(b + i + 6);
      return true;
    }
    // A segment's length counts its own two bytes but not the marker. For FF D8 FF E0 00 10 the
    // marker is at i = 3, the length is 16, and the next marker is looked for at 3 + 1 + 16 = 20.
    // Even a length of 0 moves i forward, so the loop ends.
    const DWORD next = i + 1 + be16(b + i + 1);
    if (next > n) return false;
    i = next;
  }
  // No frame header was found. width and height are left as the caller set them, which headerSize
  // relies on for its default.
  return false;
}

/* The picture's own size, when the data tells it. */
bool dataSize(const BYTE* b, DWORD n, WORD type, WORD* width, WORD* height) {
  // Fills width and height only when it returns true, so callers may preset them with a fallback.
  switch (type) {
    case IMAGE_TYPE_GIF:
      // The GIF size lies in bytes 6 to 9, low byte first.
      if (n < IMAGE_BYTES_MIN) return false;
      *width = qxbytes::getU16(b, 6);
      *height = qxbytes::getU16(b, 8);
      return true;
    case IMAGE_TYPE_JPEG:
      return jpegSize(b, n, width, height);
    case IMAGE_TYPE_PNG:
      // The PNG header holds width and height as 32-bit numbers, high byte first, at 16 and 20.
      // The record fields are WORDs, so the low halves at 18 and 22 are taken: 00 00 03 20 gives
      // 800.
      if (!pngSignature(b, n) || n < 24) return false;
      *width = (WORD)(qxbytes::getU8(b, 18) << 8 | qxbytes::getU8(b, 19));
      *height = (WORD)(qxbytes::getU8(b, 22) << 8 | qxbytes::getU8(b, 23));
      return true;
    default:
      return false;
  }
}

/* The header's size: a given size wins, then the data's, then 100. */
void headerSize(const BYTE* b, DWORD n, WORD type, WORD* width, WORD* height) {
  // Each dimension is settled on its own and nothing is scaled: with width 50 and height 0 given,
  // a 200 x 100 GIF is written as 50 x 100.
  WORD w = kDefaultSize, h = kDefaultSize;
  // The result may be ignored, because w and h keep their 100 when the data tells no size.
  dataSize(b, n, type, &w, &h);
  if (*width == 0) *width = w;
  if (*height == 0) *height = h;
}

/* ---- records ---- */

STATUS hand(cdoutput_info* output, const BYTE* record, WORD signature, size_t length) {
  // Rounds an odd length up, 13 to 14 for example, so the record's buffer must have one more byte
  // behind an odd record.
  return CopyCDUpdated(reinterpret_cast<const char*>(record), signature, (DWORD)((length + 1) & ~(size_t)1), output);
}

// Completes a record with a long header in host form. The callers fill in just the fields behind
// the header, and length is what goes into the header before hand rounds it.
STATUS writeLong(cdoutput_info* output, BYTE* record, WORD signature, DWORD length) {
  qxbytes::putU16(record, CD_SIGNATURE, signature);
  qxbytes::putU32(record, CD_LONG_LENGTH_HOST, length);
  return hand(output, record, signature, length);
}

// Compares the whole word without regard to case, so "Left" matches and "top left" does not.
bool sideAligned(const char* alignment) {
  return alignment != nullptr && (strcasecmp(alignment, "left") == 0 || strcasecmp(alignment, "right") == 0);
}

// With both sizes 0 the record asks for no scaling and the picture keeps the size in its image
// header. If either is set, both are written and marked as pixels, so a missing one goes out as 0.
STATUS writeGraphic(cdoutput_info* output, const char* alignment, WORD destWidth, WORD destHeight) {
  BYTE r[CDGRAPHIC_SIZE] = {};
  qxbytes::putU8(r, CDGRAPHIC_VERSION, kGraphicVersion);
  BYTE flags = sideAligned(alignment) ? kGraphicAligned : 0;
  if (destWidth != 0 || destHeight != 0) {
    qxbytes::putU16(r, CDGRAPHIC_DESTWIDTH, destWidth);
    qxbytes::putU16(r, CDGRAPHIC_DESTHEIGHT, destHeight);
    qxbytes::putU16(r, CDGRAPHIC_RESIZE, kGraphicResize);
    flags |= kGraphicSizeInPixels;
  }
  qxbytes::putU8(r, CDGRAPHIC_FLAGS, flags);
  return writeLong(output, r, SIG_CDGRAPHIC, CDGRAPHIC_SIZE);
}

// Size and segment count are parameters and not derived here, because for a PNG the callers leave
// the data size in this record at 0 and put the real one into a CDIMAGEHEADER2.
STATUS writeImageHeader(cdoutput_info* output, WORD type, WORD width, WORD height, DWORD size, DWORD segments) {
  BYTE r[CDIMAGEHEADER_SIZE] = {};
  qxbytes::putU16(r, CDIMAGEHEADER_IMAGETYPE, type);
  qxbytes::putU16(r, CDIMAGEHEADER_WIDTH, width);
  qxbytes::putU16(r, CDIMAGEHEADER_HEIGHT, height);
  qxbytes::putU32(r, CDIMAGEHEADER_DATASIZE, size);
  qxbytes::putU32(r, CDIMAGEHEADER_SEGCOUNT, segments);
  return writeLong(output, r, SIG_CDIMAGEHEADER, CDIMAGEHEADER_SIZE);
}

// This record has a one-byte length in its header, so it sets the header itself and cannot go
// through writeLong.
STATUS writeImageHeader2(cdoutput_info* output, DWORD size, DWORD segments) {
  BYTE r[CDIMAGEHEADER2_SIZE] = {};
  qxbytes::putU8(r, CD_SIGNATURE, (BYTE)SIG_CDIMAGEHEADER2);
  qxbytes::putU8(r, CD_BYTE_LENGTH, CDIMAGEHEADER2_SIZE);
  qxbytes::putU16(r, CDIMAGEHEADER2_IMAGETYPE, kImageHeader2Type);
  qxbytes::putU32(r, CDIMAGEHEADER2_DATASIZE, size);
  qxbytes::putU32(r, CDIMAGEHEADER2_SEGCOUNT, segments);
  return hand(output, r, SIG_CDIMAGEHEADER2, CDIMAGEHEADER2_SIZE);
}

/* One segment from data into block (CDIMAGESEGMENT_SIZE + 10240 bytes). */
STATUS writeSegment(cdoutput_info* output, BYTE* block, const BYTE* data, DWORD n) {
  // The data size keeps the true count and the segment size the padded one: n = 4521 gives 4521
  // and 4522, and the record is CDIMAGESEGMENT_SIZE + 4522 bytes long.
  const WORD even = (WORD)((n + 1) & ~1u);
  // Clears the fixed part only, since the data may already lie behind it in the same block.
  memset(block, 0, CDIMAGESEGMENT_SIZE);
  qxbytes::putU16(block, CDIMAGESEGMENT_DATASIZE, (WORD)n);
  qxbytes::putU16(block, CDIMAGESEGMENT_SEGSIZE, even);
  // The file reader reads straight into the block and passes that very address. Copying it onto
  // itself would be an overlapping memcpy, so it is skipped.
  if (data != block + CDIMAGESEGMENT_SIZE) memcpy(block + CDIMAGESEGMENT_SIZE, data, n);
  // The block is used again for each segment, so without this the pad byte would be a leftover of
  // the segment before.
  if (even != n) block[CDIMAGESEGMENT_SIZE + n] = 0;
  return writeLong(output, block, SIG_CDIMAGESEGMENT, CDIMAGESEGMENT_SIZE + even);
}

/* The records after the image: alternate text, border, HTML attributes and
 * alignment, each under its own condition. */
struct Extras {
  // The pointers are borrowed from the caller and must stay valid until writeExtras has returned.
  const char* alt = nullptr;
  const char* alignment = nullptr;
  const char* hspace = nullptr;
  const char* vspace = nullptr;
  const char* border = nullptr;            /* width text */
  const char* borderProperties = nullptr;  /* the file reader's */
  bool borderColor = true;                 /* black colour value; the file reader sets none */

  // The attribute text of the CDIDNAME record: hspace 5 and vspace 3 give hspace='5' vspace='3'.
  // With neither given it is empty, and writeExtras then writes no such record.
  std::string other() const {
    std::string text;
    if (given(hspace)) text += std::string("hspace='") + hspace + "' ";
    if (given(vspace)) text += std::string("vspace='") + vspace + "'";
    return text;
  }
  /* Every record fits the write path. */
  bool fit() const {
    // Must be asked before anything is written: writeExtras stores these lengths as WORDs without
    // a check of its own, and a refusal after the first record would leave a half-written image
    // behind.
    return RecordFits(CDALTTEXT_TEXT + (alt != nullptr ? strlen(alt) : 0)) && RecordFits(CDIDNAME_TEXT + other().size());
  }
};

// Left and right become a float record, while top, middle and bottom become a vertical alignment
// record. Any other text writes nothing and counts as success.
STATUS writeAlignment(cdoutput_info* output, const char* alignment) {
  BYTE r[CDFLOAT_SIZE] = {};
  WORD signature = 0, value = 0;
  if (strcasecmp(alignment, "left") == 0 || strcasecmp(alignment, "right") == 0) {
    signature = SIG_CDFLOAT;
    value = strcasecmp(alignment, "left") == 0 ? kFloatLeft : kFloatRight;
  } else if (stristr(alignment, "top") != nullptr) {
    signature = SIG_CDVERTICALALIGN, value = kAlignTop;
  } else if (stristr(alignment, "middle") != nullptr) {
    // Vertical values are found anywhere in the text, so "absmiddle" counts as middle. The order
    // of the tests decides when a text holds two of the words.
    signature = SIG_CDVERTICALALIGN, value = kAlignMiddle;
  } else if (stristr(alignment, "bottom") != nullptr) {
    signature = SIG_CDVERTICALALIGN, value = kAlignBottom;
  } else {
    return NOERROR;
  }
  // Both kinds of record are built with the same size and value offset, those of CDFLOAT.
  qxbytes::putU8(r, CD_SIGNATURE, (BYTE)signature);
  qxbytes::putU8(r, CD_BYTE_LENGTH, CDFLOAT_SIZE);
  qxbytes::putU16(r, CDFLOAT_VALUE, value);
  return hand(output, r, signature, CDFLOAT_SIZE);
}

// A failed write does not keep the later records from being tried; result gathers the statuses.
// Running out of memory returns at once and leaves out the rest.
STATUS writeExtras(cdoutput_info* output, const Extras& e, FirstFailure* result) {
  LSXLsiSession* session = output->session;
  if (given(e.alt)) {
    const size_t n = strlen(e.alt), length = CDALTTEXT_TEXT + n;
    RecordBlock block(session, length);
    if (!block.ok()) return result->take(ERR_MEMORY);
    BYTE* r = block.data();
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDALTTEXT);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
    qxbytes::putU16(r, CDALTTEXT_LENGTH, (WORD)n);
    memcpy(r + CDALTTEXT_TEXT, e.alt, n);
    result->take(hand(output, r, SIG_CDALTTEXT, length));
  }
  if (given(e.border) || given(e.borderProperties)) {
    BYTE r[CDBORDERINFO_SIZE] = {};
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDBORDERINFO);
    qxbytes::putU16(r, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
    qxbytes::putU16(r, CDBORDERINFO_STYLE, kBorderStyleSolid);
    // atoi stops at the first character that is not a digit, so "2px" gives 2 and a text without a
    // leading number gives 0. With border properties alone the width starts at 0.
    const WORD width = given(e.border) ? (WORD)atoi(e.border) : 0;
    for (size_t side : {CDBORDERINFO_THICKTOP, CDBORDERINFO_THICKLEFT, CDBORDERINFO_THICKBOTTOM,
                        CDBORDERINFO_THICKRIGHT})
      qxbytes::putU16(r, side, width);
    if (e.borderColor) qxbytes::putU16(r, CDBORDERINFO_COLOR + COLOR_VALUE_FLAGS, kBorderColorFlags);
    // Comes after the defaults. Applied earlier, whatever the properties set would be overwritten
    // by the width and colour above.
    if (given(e.borderProperties)) ApplyPropertiesToBorderRecord(session, SIG_CDBORDERINFO, r, e.borderProperties, 0);
    result->take(hand(output, r, SIG_CDBORDERINFO, CDBORDERINFO_SIZE));
  }
  // Horizontal and vertical space share one record, so the text is built once and its size used
  // for the block, the length fields and the copy.
  const std::string other = e.other();
  if (!other.empty()) {
    const size_t length = CDIDNAME_TEXT + other.size();
    RecordBlock block(session, length);
    if (!block.ok()) return result->take(ERR_MEMORY);
    BYTE* r = block.data();
    qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIDNAME);
    qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)length);
    qxbytes::putU16(r, CDIDNAME_OTHERLENGTH, (WORD)other.size());
    memcpy(r + CDIDNAME_TEXT, other.data(), other.size());
    result->take(hand(output, r, SIG_CDIDNAME, length));
  }
  if (given(e.alignment)) result->take(writeAlignment(output, e.alignment));
  return result->status;
}

/* The image records of bytes already in memory, between the optional
 * brackets: the buffer writer's and the attachment reader's common part. */
STATUS writeImageFromMemory(cdoutput_info* output, const BYTE* bytes, DWORD length, WORD headerType, WORD width,
                            WORD height, bool header2, DWORD header1Size, DWORD header1Segments,
                            FirstFailure* result) {
  // header1Size and header1Segments go into the first header as given, while the second header
  // gets the counts derived from length here.
  const DWORD segments = segmentsOf(length);
  result->take(writeImageHeader(output, headerType, width, height, header1Size, header1Segments));
  if (header2) result->take(writeImageHeader2(output, length, segments));
  // One block serves all segments in turn, which works because the writer copies each record as it
  // is handed over.
  RecordBlock block(output->session, CDIMAGESEGMENT_SIZE + kSegmentMax);
  if (!block.ok()) return result->take(ERR_MEMORY);
  // 25000 bytes go out as 10240, 10240 and 4520, the 3 segments that segmentsOf counts for the
  // header. With length 0 no segment is written.
  for (DWORD at = 0; at < length; at += kSegmentMax) {
    const DWORD n = length - at < kSegmentMax ? length - at : kSegmentMax;
    result->take(writeSegment(output, block.data(), bytes + at, n));
  }
  return result->status;
}

/* ---- files ---- */

/* A file written whole or not at all: a failed write removes it. It is
 * made anew, never written through a link at its name, with the mode the
 * umask gives, as the page that shows it: a web server running as another
 * user must be able to read both. A write or close the system refuses (a
 * full disk, a size limit) is logged with the path and the system's reason
 * and reported as ERR_IO, apart from a file that cannot be made at all. */
class OutputFile {
 public:
  explicit OutputFile(const char* path) : path_(path != nullptr ? path : "") {
    // A missing or empty path leaves fd_ at -1, so ok is false from the start and finish reports
    // ERR_NOT_FOUND.
    if (!path_.empty()) fd_ = CreateOutputFile(nullptr, path_.c_str(), 0666);
  }
  // Covers a writer that leaves without calling finish. The outcome of the close cannot be
  // reported from here, so a caller that needs to know whether the file is complete must call
  // finish.
  ~OutputFile() {
    if (fd_ >= 0) {
      if (close(fd_) != 0) failed_ = true;
      if (failed_) unlink(path_.c_str());
    }
  }
  // The object owns the descriptor. A copy would close it a second time and could remove the file
  // under the other one.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool ok() const { return fd_ >= 0 && !failed_; }
  bool write(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    // One write call may take fewer bytes than asked for, so the rest is offered again until
    // everything is out or the file has failed.
    while (ok() && n > 0) {
      const ssize_t done = ::write(fd_, p, n);
      // A signal interrupted the call before anything was written; the same bytes are tried again.
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        // A write that takes 0 bytes sets no errno, so a full disk is given as the reason. Going
        // on would loop forever.
        refused(done < 0 ? errno : ENOSPC);
        break;
      }
      p += done;
      n -= (size_t)done;
    }
    return ok();
  }
  /* Closes the file: 0; ERR_IO when the system refused a write or the
   * close, 1028 for any other failure; the file is removed on failure. */
  STATUS finish() {
    // Either the file could not be made or finish has already run.
    if (fd_ < 0) return ERR_NOT_FOUND;
    // errno is read right after the failed close. After an earlier failure the first reason is
    // kept and the close adds none.
    if (close(fd_) != 0 && !failed_) refused(errno);
    // Tells the destructor that nothing is left to close or remove.
    fd_ = -1;
    if (failed_) unlink(path_.c_str());
    if (!failed_) return NOERROR;
    // The failure came through fail, not from the system, so there is no system reason to log.
    if (systemError_ == 0) return ERR_NOT_FOUND;
    AddInLogMessageText("%s: Cannot write %s: %s", NOERROR, ProductLabel(nullptr), path_.c_str(),
                        strerror(systemError_));
    return ERR_IO;
  }
  // For a caller whose own input went wrong while the output was still sound: finish then removes
  // the file too.
  void fail() { failed_ = true; }

 private:
  // Keeps the first system error, since later ones tend to follow from it.
  void refused(int error) {
    failed_ = true;
    if (systemError_ == 0) systemError_ = error;
  }
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  // 0 means that the system has refused nothing so far.
  int systemError_ = 0;
};

/* Reads exactly n bytes; false at an error or a short file. */
bool readAll(int fd, BYTE* to, size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, to, n);
    // 0 is the end of the file before all n bytes came, and for these callers that is as bad as an
    // error.
    if (got <= 0) return false;
    to += got;
    n -= (size_t)got;
  }
  return true;
}


/* The segment's data, only as far as its record holds it. */
DWORD segmentData(const record_storage* node) {
  // This test also keeps the subtraction below from wrapping around for a record shorter than its
  // fixed part.
  if (node->data == nullptr || node->length < CDIMAGESEGMENT_SIZE) return 0;
  const DWORD size = qxbytes::getU16(node->data, CDIMAGESEGMENT_DATASIZE);
  const DWORD room = (DWORD)node->length - CDIMAGESEGMENT_SIZE;
  // A segment that claims 10240 bytes in a record with room for 100 gives 100, so a wrong size
  // field cannot lead past the record.
  return size < room ? size : room;
}

/* The first segment after an image header (past one CDIMAGEHEADER2). */
record_storage* firstSegment(record_storage* header) {
  // Returns NULL when something other than image data follows the header, which the callers take
  // as having no picture.
  record_storage* node = NextReadableRecord(header);
  if (node != nullptr && node->signature == SIG_CDIMAGEHEADER2) node = NextReadableRecord(node);
  return node != nullptr && node->signature == SIG_CDIMAGESEGMENT ? node : nullptr;
}

/* Writes the data of the segments from first on to the file. */
STATUS writeSegmentsToFile(const char* path, record_storage* first) {
  OutputFile file(path);
  if (!file.ok()) return ERR_NOT_FOUND;
  // The first record that is not a segment ends the image, so records of a following picture stay
  // out of the file.
  for (record_storage* node = first; node != nullptr && node->signature == SIG_CDIMAGESEGMENT;
       node = NextReadableRecord(node))
    if (!file.write(node->data + CDIMAGESEGMENT_SIZE, segmentData(node))) break;
  // Also reached after a failed write: finish removes the partial file and turns the failure into
  // a status.
  return file.finish();
}

void postPlatformError(LSXLsiSession* session, STATUS status) {
  if (session == nullptr) return;
  char text[kErrorTextMax + 1] = {};
  // text starts zeroed, so it is a valid empty string if nothing is loaded into it.
  OSLoadString(0, status, text, (WORD)sizeof text);
  snprintf(session->message2, sizeof session->message2, "TARVO: %s", text);
  OmbryPostMessage(session->message2);
}

// Tells bitmapOutput where the converted picture goes: into the record output when process is set,
// otherwise into the file at path.
struct BitmapOutput {
  chunkprocess_info* process = nullptr;
  const char* path = nullptr;
};

// Handed to ConvertNotesBitmap as its output function; param is the BitmapOutput on
// convertBitmap's stack.
STATUS bitmapOutput(void* param, const BYTE* gif, DWORD length) {
  auto* out = static_cast<BitmapOutput*>(param);
  const char* bytes = reinterpret_cast<const char*>(gif);
  return out->process != nullptr ? WriteGIFToCDRecords(out->process, bytes, length)
                                 : WriteGIFToFile(out->path, bytes, length);
}

// The records one bitmap may consist of. The first record of another kind ends the conversion
// loop.
bool bitmapRecord(WORD signature) {
  return signature == SIG_CDBITMAPHEADER || signature == SIG_CDBITMAPSEGMENT || signature == SIG_CDCOLORTABLE ||
         signature == SIG_CDPATTERNTABLE || signature == SIG_CDTRANSPARENTTABLE;
}

/* Converts the bitmap at first through the platform (records: into the
 * process's output; else into the file). */
STATUS convertBitmap(OmbryRTItem* item, record_storage* first, chunkprocess_info* process, const char* path) {
  if (first == nullptr || first->signature != SIG_CDBITMAPHEADER) return ERR_NOT_FOUND;
  // A bitmap that comes directly after a storage link is turned down before anything is read or
  // written, and without a posted message.
  record_storage* before = PreviousReadableRecord(first);
  if (before != nullptr && before->signature == SIG_CDSTORAGELINK) return ERR_NOT_FOUND;
  if (item == nullptr) return ERR_BAD_ARGUMENT;
  HBITMAPCONVERT context = 0;
  STATUS status = NOERROR;
  bool segment = false;
  for (record_storage* node = first; status == NOERROR && node != nullptr && bitmapRecord(node->signature);
       node = NextReadableRecord(node)) {
    // Goes in as the host record's length and is then passed on as the length of the converted
    // data, so each record needs a fresh copy.
    DWORD length = node->length;
    const char* disk = item->ConvertToCanonicalData(node->data, node->signature, &length);
    if (disk == nullptr) {
      status = ERR_GENERAL;
      // Leaves only the loop, so the context is still freed and the error still posted below.
      break;
    }
    status = ConvertNotesBitmapRead(&context, node->signature, reinterpret_cast<const BYTE*>(disk), length);
    // A file can do without the transparency; the records keep it honest.
    if (status == ERR_TRANSPARENT && process == nullptr && node->signature == SIG_CDTRANSPARENTTABLE)
      status = NOERROR;
    // Headers and tables alone pass the reading step too, so whether any pixel data came has to be
    // remembered here.
    if (node->signature == SIG_CDBITMAPSEGMENT) segment = true;
  }
  // A bitmap without rows would be dropped for nothing: that is a failure.
  if (status == NOERROR && !segment) status = ERR_GENERAL;
  if (status == NOERROR) {
    BitmapOutput out;
    out.process = process;
    out.path = path;
    status = ConvertNotesBitmap(context, 0, 0, bitmapOutput, &out);
  }
  // Reached from every path once the loop has started, so the context is released after success
  // and failure alike.
  ConvertNotesBitmapFree(context);
  if (status != NOERROR) postPlatformError(item->session, status);
  return status;
}

}  // namespace

/* ------------------------------------------------------------ image records */

STATUS GenerateCDRecordsFromGraphicBuffer(const char* bytes, DWORD length, WORD type, cdoutput_info* output,
                                          WORD width, WORD height, const char* altText, const char* alignment,
                                          const char* hspace, const char* vspace, const char* border,
                                          int callerOpened) {
  if (output == nullptr) return ERR_BAD_ARGUMENT;
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes);
  type = readType(type);
  // Everything that can fail is checked before the first record.
  if (data == nullptr || length < IMAGE_BYTES_MIN) return ERR_MEMORY;
  WORD w = 0, h = 0;
  // A JPEG without a readable frame header is refused, so the default size of 100 is never written
  // for one. The size found here is not used; headerSize reads it again.
  if (type == IMAGE_TYPE_JPEG && !jpegSize(data, length, &w, &h)) return ERR_GENERAL;
  Extras extras;
  extras.alt = altText, extras.alignment = alignment, extras.hspace = hspace, extras.vspace = vspace;
  extras.border = border;
  if (!extras.fit()) return ERR_GENERAL;
  headerSize(data, length, type, &width, &height);

  // The bracket depends on the alignment alone. A caller that has already written the begin says
  // so with callerOpened and writes the end itself.
  const bool bracket = given(alignment) && !callerOpened;
  FirstFailure result;
  if (bracket) result.take(GenerateCDBegin(SIG_CDGRAPHIC, 1, output));
  result.take(writeGraphic(output, alignment, 0, 0));
  // For a PNG the data size in the first header is 0, and a CDIMAGEHEADER2 carries the real size
  // and segment count.
  if (type == IMAGE_TYPE_PNG) {
    writeImageFromMemory(output, data, length, type, width, height, true, 0, length / kSegmentMax, &result);
  } else {
    writeImageFromMemory(output, data, length, type, width, height, false, length, segmentsOf(length), &result);
  }
  // Written with or without a bracket, but before the end record, so that they lie inside it when
  // there is one.
  writeExtras(output, extras, &result);
  if (bracket) result.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  return result.status;
}

STATUS GenerateCDRecordsFromGraphicFile(const char* path, WORD type, chunkprocess_info* process, WORD width,
                                        WORD height, const char* altText, const char* alignment, const char* hspace,
                                        const char* vspace, const char* border, const char* borderProperties) {
  if (process == nullptr || process->session == nullptr || path == nullptr) return ERR_BAD_ARGUMENT;
  cdoutput_info* output = &process->output;
  type = readType(type);
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return ERR_NOEXIST;
  struct stat info;
  // Directories, pipes and devices are turned down, because the size used for the buffer and for
  // the records comes from this call.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ERR_NOEXIST;
  }
  const DWORD size = info.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (DWORD)info.st_size;

  // The whole file once, to find the picture's size; then it goes.
  bool header2 = false;
  STATUS status = NOERROR;
  {
    std::vector<BYTE> whole;
    try {
      whole.resize(size);
    } catch (const std::bad_alloc&) {
      close(fd);
      return ERR_MEMORY;
    }
    if (!readAll(fd, whole.data(), size)) status = ERR_NOEXIST;
    if (status == NOERROR && size < IMAGE_BYTES_MIN) status = ERR_MEMORY;
    WORD w = 0, h = 0;
    if (status == NOERROR) {
      if (type == IMAGE_TYPE_PNG) {
        if (!pngSignature(whole.data(), size)) status = ERR_GENERAL;
        // The first PNG chunk's type is at byte 12. Only when it is IHDR is the second header
        // written later.
        header2 = size >= 16 && memcmp(whole.data() + 12, "IHDR", 4) == 0;
      } else if (type == IMAGE_TYPE_JPEG) {
        if (!jpegSize(whole.data(), size, &w, &h)) status = ERR_GENERAL;
      } else if (type != IMAGE_TYPE_GIF) {
        // Here other image types are an error, while the buffer version lets them through.
        status = ERR_GENERAL;
      }
    }
    if (status == NOERROR) headerSize(whole.data(), size, type, &width, &height);
  }
  Extras extras;
  extras.alt = altText, extras.alignment = alignment, extras.hspace = hspace, extras.vspace = vspace;
  extras.border = border, extras.borderProperties = borderProperties, extras.borderColor = false;
  if (status == NOERROR && !extras.fit()) status = RefuseTooLong(process);
  // The first pass moved the file position to the end, so it goes back to the start for the
  // segments. No record has been written up to here, so each of these failures leaves the output
  // as it was.
  if (status != NOERROR || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return status != NOERROR ? status : ERR_NOEXIST;
  }

  // Any extra that is given opens the bracket. Empty texts do not count, so a picture without
  // extras is written bare.
  const bool bracket = given(altText) || given(alignment) || given(hspace) || given(vspace) || given(border) ||
                       given(borderProperties);
  FirstFailure result;
  if (bracket) result.take(GenerateCDBegin(SIG_CDGRAPHIC, 1, output));
  result.take(writeGraphic(output, alignment, 0, 0));
  const DWORD segments = segmentsOf(size);
  if (type == IMAGE_TYPE_PNG) {
    result.take(writeImageHeader(output, type, width, height, 0, 0));
    if (header2) result.take(writeImageHeader2(output, size, segments));
  } else {
    result.take(writeImageHeader(output, type, width, height, size, segments));
  }
  RecordBlock block(process->session, CDIMAGESEGMENT_SIZE + kSegmentMax);
  // There is no early return from here on: the begin record may already be out, and the end record
  // has to follow it.
  if (!block.ok()) {
    result.take(ERR_MEMORY);
  } else {
    for (DWORD at = 0; at < size; at += kSegmentMax) {
      const DWORD n = size - at < kSegmentMax ? size - at : kSegmentMax;
      // The data is read into its final place behind the segment's fixed part, which saves
      // writeSegment the copy.
      BYTE* data = block.data() + CDIMAGESEGMENT_SIZE;
      if (!readAll(fd, data, n)) {
        // The file changed under us: the image is short.
        result.take(ERR_GENERAL);
        // Leaves the loop only, so the file is still closed and the bracket still ended.
        break;
      }
      result.take(writeSegment(output, block.data(), data, n));
    }
  }
  close(fd);
  // Without a bracket there are no extras, because the same texts decide both.
  if (bracket) writeExtras(output, extras, &result);
  if (bracket) result.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  return result.status;
}

STATUS GenerateCDRecordsFromGraphicAttachment(DBHANDLE db, NOTEHANDLE note, const char* name, WORD type,
                                              chunkprocess_info* process, WORD width, WORD height, const char* altText,
                                              const char* alignment, const char* hspace, const char* vspace,
                                              const char* border) {
  (void)db;
  if (process == nullptr || process->session == nullptr || name == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  char stored[QX_ATTACHMENT_NAME_ROOM] = {};
  snprintf(stored, sizeof stored, "%s", name);
  if (!FileAttachmentExistsFromInternal(note, stored, 0, 0)) return ERR_NOT_FOUND;
  Extras extras;
  extras.alt = altText, extras.alignment = alignment, extras.hspace = hspace, extras.vspace = vspace;
  extras.border = border;
  if (!extras.fit()) return RefuseTooLong(process);

  // The file's bytes as extraction gives them: a compressed attachment
  // gives its file, never its stored stream.
  char* bytes = nullptr;
  DWORD size = 0;
  // The buffer handed back is released here with delete[] on both the failure path and the normal
  // one.
  STATUS status = ExtractFileToBuffer(note, name, &bytes, &size, 0);
  if (status != NOERROR) {
    // The note's originator id goes into the log line, so that the document with the bad
    // attachment can be found.
    ORIGINATORID oid = {};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    AddInLogMessageText("%s: Error reading attached file %s in %.8lX%.8lX%.8lX%.8lX", status, ProductLabel(session),
                        name, (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0],
                        (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
    delete[] bytes;
    return status;
  }
  type = readType(type);
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes);
  // Here the picture's own size wins over the given one, the reverse of headerSize, since the
  // given size goes into the CDGRAPHIC as display size. A 200 x 100 GIF asked for at 50 x 25 gets
  // an image header of 200 x 100 and a graphic of 50 x 25.
  WORD headerWidth = width != 0 ? width : kDefaultSize, headerHeight = height != 0 ? height : kDefaultSize;
  WORD w = 0, h = 0;
  if ((type == IMAGE_TYPE_GIF || type == IMAGE_TYPE_JPEG) && dataSize(data, size, type, &w, &h)) {
    headerWidth = w;
    headerHeight = h;
  }
  cdoutput_info* output = &process->output;
  // For all but border the pointer is tested and not the text, so an empty alternate text still
  // brings the bracket, though no record of its own.
  const bool bracket =
      altText != nullptr || alignment != nullptr || hspace != nullptr || vspace != nullptr || given(border);
  FirstFailure result;
  if (bracket) result.take(GenerateCDBegin(SIG_CDGRAPHIC, 1, output));
  result.take(writeGraphic(output, alignment, width, height));
  writeImageFromMemory(output, data, size, type, headerWidth, headerHeight, false, size, segmentsOf(size), &result);
  writeExtras(output, extras, &result);
  if (bracket) result.take(GenerateCDEnd(SIG_CDGRAPHIC, 1, output));
  delete[] bytes;
  return result.status;
}

/* ----------------------------------------------------------------- bitmaps */

STATUS GenerateGIFRecordsFromBitmapRecords(chunkprocess_info* process, record_storage* first) {
  // Passing the process without a path selects the records as target. The item that converts the
  // records is the one the output belongs to.
  if (process == nullptr) return ERR_BAD_ARGUMENT;
  return convertBitmap(process->output.item, first, process, nullptr);
}

STATUS GenerateGIFFileFromBitmapRecords(OmbryRTItem* item, const char* path, record_storage* first) {
  // Passing no process selects the file as target and lets a bitmap go on without its
  // transparency.
  if (path == nullptr) return ERR_BAD_ARGUMENT;
  return convertBitmap(item, first, nullptr, path);
}

// Writes the image header and segments only. A graphic record or bracket around them is up to the
// caller.
STATUS WriteGIFToCDRecords(chunkprocess_info* process, const char* bytes, DWORD length) {
  if (process == nullptr || (bytes == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes);
  WORD width = 0, height = 0;
  // width and height go in as 0, so the GIF's own size is used, or 100 when the data is too short
  // to tell it.
  headerSize(data, length, IMAGE_TYPE_GIF, &width, &height);
  FirstFailure result;
  writeImageFromMemory(&process->output, data, length, IMAGE_TYPE_GIF, width, height, false, length,
                       segmentsOf(length), &result);
  return result.status;
}

STATUS WriteGIFToFile(const char* path, const char* bytes, DWORD length) {
  return GenerateGraphicFileFromData(path, bytes, length);
}

/* --------------------------------------------------------- image resources */

STATUS GenerateImageResourceFromCDRecords(LSXLsiSession* session, const char* name, record_storage* chain,
                                          DBHANDLE db, int replace) {
  if (session == nullptr || name == nullptr || *name == '\0') return ERR_BAD_ARGUMENT;
  record_storage* header = NextReadableRecord(chain);
  // The chain has to begin with a graphic record, an image header and, after an optional second
  // header, at least one segment. This is checked before the database is touched.
  if (chain == nullptr || chain->signature != SIG_CDGRAPHIC || header == nullptr ||
      header->signature != SIG_CDIMAGEHEADER || firstSegment(header) == nullptr)
    return ERR_NOT_FOUND;

  NOTEID existing = 0;
  const bool exists = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, "+i", &existing, 0) == NOERROR;
  // An image resource of that name is kept when replacing was not asked for, and that counts as
  // success.
  if (exists && !replace) return NOERROR;

  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteCreate(db, &note);
  if (status != NOERROR) return status;
  const NUMBER one = 1, zero = 0;
  status = NSFItemSetText(note, "$TITLE", name, MAXWORD);
  // The status is passed along the chain: after the first failure no further item is set, and the
  // note is closed below without being stored.
  if (status == NOERROR) status = NSFItemSetText(note, "$ImageNames", name, MAXWORD);
  if (status == NOERROR) status = NSFItemSetText(note, "$Flags", "34CiQP", MAXWORD);
  if (status == NOERROR) status = NSFItemSetNumber(note, "$ImagesWide", &one);
  if (status == NOERROR) status = NSFItemSetNumber(note, "$ImagesHigh", &one);
  if (status == NOERROR) status = NSFItemSetNumber(note, "$ImagesColorize", &zero);

  // The image records in on-disk form, in items of at most one segment.
  OmbryRTItem converter(session);
  std::vector<BYTE> value;
  // Writes the collected bytes as one $ImageData item and starts anew. With nothing collected it
  // adds no empty item.
  auto appendValue = [&]() -> STATUS {
    if (value.empty()) return NOERROR;
    const STATUS st = NSFItemAppend(note, 0, "$ImageData", 10, TYPE_COMPOSITE, value.data(), (DWORD)value.size());
    value.clear();
    return st;
  };
  // graphic allows a CDGRAPHIC as the very first record only; segments notes that the image data
  // has begun.
  bool graphic = true, segments = false;
  for (record_storage* node = chain; status == NOERROR && node != nullptr; node = NextReadableRecord(node)) {
    const WORD sig = node->signature;
    // Any other record, a second CDGRAPHIC included, ends the image.
    if (!(graphic && sig == SIG_CDGRAPHIC) && sig != SIG_CDIMAGEHEADER && sig != SIG_CDIMAGEHEADER2 &&
        sig != SIG_CDIMAGESEGMENT)
      break;
    if (segments && sig != SIG_CDIMAGESEGMENT) break;  // the next image begins
    if (sig == SIG_CDIMAGESEGMENT) segments = true;
    // Works on a copy, so that clearing the sizes below does not change the caller's chain.
    std::vector<BYTE> host(reinterpret_cast<const BYTE*>(node->data),
                           reinterpret_cast<const BYTE*>(node->data) + node->length);
    // The display size belongs to the place the picture was taken from; the resource is stored
    // without one.
    if (sig == SIG_CDGRAPHIC && host.size() >= CDGRAPHIC_SIZE) {
      qxbytes::putU16(host.data(), CDGRAPHIC_DESTWIDTH, 0);
      qxbytes::putU16(host.data(), CDGRAPHIC_DESTHEIGHT, 0);
      qxbytes::putU16(host.data(), CDGRAPHIC_RESIZE, 0);
    }
    graphic = false;
    DWORD length = (DWORD)host.size();
    const char* disk = converter.ConvertToCanonicalData(reinterpret_cast<const char*>(host.data()), sig, &length);
    if (disk == nullptr) {
      status = ERR_GENERAL;
      break;
    }
    const size_t even = (length + 1) & ~(DWORD)1;
    // The size is tested before the record is added, so a record is never split between two items.
    // A record too large to share an item goes into one by itself.
    if (sizeof(WORD) + value.size() + even > QX_SAVE_ITEM_LIMIT) status = appendValue();
    value.insert(value.end(), disk, disk + length);
    // Pads inside the item, so that the next record starts at an even offset.
    if (even != length) value.push_back(0);
  }
  if (status == NOERROR) status = appendValue();
  // The note was never updated, so closing it leaves nothing in the database.
  if (status != NOERROR) {
    NSFNoteClose(note);
    return status;
  }
  const WORD noteClass = NOTE_CLASS_FORM;
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  status = NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
  if (status != NOERROR) return status;
  // The old resource goes only once the new one is stored.
  if (exists) status = NSFNoteDelete(db, existing, 0);
  // Runs even when the old resource could not be deleted, because the new one is already stored.
  // The failed delete is then the status returned.
  const STATUS refreshed = RefreshDesignCollection(db);
  return status != NOERROR ? status : refreshed;
}

/* ------------------------------------------------------------- image files */

STATUS GenerateGraphicFileFromImageResource(LSXLsiSession* session, const char* server, const char* dbPath,
                                            const char* name, const char* path) {
  OmbryRTItem* item = new (std::nothrow) OmbryRTItem(session);
  if (item == nullptr) return ERR_MEMORY;
  bodycontext_info* context = nullptr;
  if (item->ConnectImageResource(server, dbPath, name, nullptr) == NOERROR && item->IsConnected != 0)
    context = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  // Stays the answer for a failed connection, an item without records and a resource without image
  // data.
  STATUS status = ERR_NOT_FOUND;
  if (context != nullptr) {
    record_storage* node = GetNextCDRecord(context, nullptr);
    while (node != nullptr && node->signature != SIG_CDIMAGEHEADER) node = GetNextCDRecord(context, node);
    record_storage* first = node != nullptr ? firstSegment(node) : nullptr;
    if (first != nullptr) status = writeSegmentsToFile(path, first);
    // The context's contents go first and its own block after them, both before the item they were
    // read through is deleted.
    CleanupBodyContext(session, context);
    OmbryDeallocatePtr(session, context);
  }
  delete item;
  return status;
}

STATUS GenerateGraphicFileFromCDRecords(OmbryRTItem* item, const char* path, record_storage* first) {
  if (path == nullptr) return ERR_BAD_ARGUMENT;
  record_storage* node = first;
  // Looks for a picture ahead of any text: a text or paragraph record met first means that there
  // is none at this place.
  while (node != nullptr && node->signature != SIG_CDBITMAPHEADER && node->signature != SIG_CDIMAGEHEADER) {
    if (node->signature == SIG_CDTEXT || node->signature == SIG_CDPARAGRAPH ||
        node->signature == SIG_CDPABREFERENCE)
      return ERR_NOT_FOUND;
    node = NextReadableRecord(node);
  }
  // A header that is the last record has no data behind it.
  if (node == nullptr || NextReadableRecord(node) == nullptr) return ERR_NOT_FOUND;
  if (node->signature == SIG_CDBITMAPHEADER) return GenerateGIFFileFromBitmapRecords(item, path, node);
  record_storage* segment = firstSegment(node);
  if (segment == nullptr) return ERR_NOT_FOUND;
  return writeSegmentsToFile(path, segment);
}

STATUS GenerateGraphicFileFromData(const char* path, const char* bytes, DWORD length) {
  if (bytes == nullptr && length != 0) return ERR_BAD_ARGUMENT;
  OutputFile file(path);
  if (!file.ok()) return ERR_NOT_FOUND;
  // The result needs no test, because finish reports a failed write. With length 0 an empty file
  // is made, and that is a success.
  file.write(bytes, length);
  return file.finish();
}

/* ----------------------------------------------------------------- CD files */

namespace {

/* The template's next record of the signature (on-disk form): false when
 * the file ends or holds another record there. */
bool readTemplateRecord(FILE* in, WORD signature, WORD fixedSize, std::vector<BYTE>* record) {
  BYTE head[CD_LSIG_SIZE];
  if (fread(head, 1, sizeof head, in) != sizeof head) return false;
  if (qxbytes::getU16(head, CD_SIGNATURE) != signature) return false;
  const DWORD length = qxbytes::getU32(head, CD_LONG_LENGTH);
  // The length counts the header. The lower bound makes sure that the fixed part read later is
  // really there, the upper one limits what a damaged template can make this allocate.
  if (length < fixedSize || length > CD_RECORD_MAX) return false;
  record->assign(head, head + sizeof head);
  record->resize(length);
  if (fread(record->data() + sizeof head, 1, length - sizeof head, in) != length - sizeof head) return false;
  if (length & 1) fgetc(in);  // records keep even offsets
  return true;
}

// The on-disk header has its length at another offset than the host form writeLong fills, so the
// two must not be mixed.
void putDiskHeader(BYTE* record, WORD signature, DWORD length) {
  qxbytes::putU16(record, CD_SIGNATURE, signature);
  qxbytes::putU32(record, CD_LONG_LENGTH, length);
}

}  // namespace

STATUS GenerateCDFileFromGraphicFile(const char* imagePath, const char* templatePath, const char* outputPath,
                                     WORD type) {
  if (imagePath == nullptr || templatePath == nullptr || outputPath == nullptr) return ERR_NOT_FOUND;
  type = readType(type);
  FILE* templ = fopen(templatePath, "rb");
  const int image = open(imagePath, O_RDONLY);
  struct stat info = {};
  const bool imageOk = image >= 0 && fstat(image, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                       info.st_size <= 0xFFFFFFFFLL;
  std::vector<BYTE> graphic, bitmap;
  BYTE leading[2] = {};
  // The tests run from left to right and stop at the first that fails. They fix the template's
  // order: two leading bytes, a graphic record, then a bitmap header.
  bool ok = templ != nullptr && imageOk && fread(leading, 1, sizeof leading, templ) == sizeof leading &&
            readTemplateRecord(templ, SIG_CDGRAPHIC, ODSLength(_CDGRAPHIC), &graphic) &&
            readTemplateRecord(templ, SIG_CDBITMAPHEADER, ODSLength(kOdsBitmapHeader), &bitmap);
  if (templ != nullptr) fclose(templ);
  if (!ok) {
    if (image >= 0) close(image);
    return ERR_NOT_FOUND;
  }
  const DWORD size = (DWORD)info.st_size;

  // The template's graphic at version 2, and its bitmap's size; the fixed
  // parts go through their host form.
  BYTE host[CDBITMAPHEADER_SIZE] = {};
  // The conversion calls take the address of a pointer, so they get a separate variable instead of
  // the vector's own data pointer.
  void* from = graphic.data();
  ODSReadMemory(&from, _CDGRAPHIC, host, 1);
  qxbytes::putU8(host, CDGRAPHIC_VERSION, kGraphicVersion);
  void* to = graphic.data();
  ODSWriteMemory(&to, _CDGRAPHIC, host, 1);
  // The header is written again with the whole record's length, so bytes of the template's graphic
  // behind its fixed part stay in the record.
  WriteCanonicalCdHeader(graphic.data(), SIG_CDGRAPHIC, CD_HEADER_LONG, (DWORD)graphic.size());
  from = bitmap.data();
  ODSReadMemory(&from, kOdsBitmapHeader, host, 1);
  // The picture's size comes from the template's bitmap header; the image itself is not examined
  // for it.
  const WORD width = qxbytes::getU16(host, CDBITMAPHEADER_WIDTH), height = qxbytes::getU16(host, CDBITMAPHEADER_HEIGHT);

  BYTE headerHost[CDIMAGEHEADER_SIZE] = {};
  qxbytes::putU16(headerHost, CD_SIGNATURE, SIG_CDIMAGEHEADER);
  qxbytes::putU32(headerHost, CD_LONG_LENGTH_HOST, CDIMAGEHEADER_SIZE);
  qxbytes::putU16(headerHost, CDIMAGEHEADER_IMAGETYPE, type);
  qxbytes::putU16(headerHost, CDIMAGEHEADER_WIDTH, width);
  qxbytes::putU16(headerHost, CDIMAGEHEADER_HEIGHT, height);
  qxbytes::putU32(headerHost, CDIMAGEHEADER_DATASIZE, size);
  qxbytes::putU32(headerHost, CDIMAGEHEADER_SEGCOUNT, segmentsOf(size));
  std::vector<BYTE> header(ODSLength(_CDIMAGEHEADER));
  to = header.data();
  ODSWriteMemory(&to, _CDIMAGEHEADER, headerHost, 1);
  WriteCanonicalCdHeader(header.data(), SIG_CDIMAGEHEADER, CD_HEADER_LONG, (DWORD)header.size());

  // The output is made only now, so an unusable image or template leaves whatever is at that path
  // untouched.
  OutputFile out(outputPath);
  // For a graphic of odd length one zero byte follows, the terminator of the empty string, so that
  // the image header starts at an even offset.
  ok = out.ok() && out.write(leading, sizeof leading) && out.write(graphic.data(), graphic.size()) &&
       (graphic.size() % 2 == 0 || out.write("", 1)) && out.write(header.data(), header.size());

  // Segments: a long header and two WORDs, all before any padding.
  constexpr DWORD kSegmentFixed = CDIMAGESEGMENT_SIZE - CD_LSIG_PADDING;
  // The extra byte is for the zero set behind the data, which for a full segment falls just past
  // kSegmentMax.
  std::vector<BYTE> segment(kSegmentFixed + kSegmentMax + 1);
  for (DWORD at = 0; ok && at < size; at += kSegmentMax) {
    const DWORD n = size - at < kSegmentMax ? size - at : kSegmentMax;
    const DWORD even = (n + 1) & ~1u;
    memset(segment.data(), 0, kSegmentFixed);
    putDiskHeader(segment.data(), SIG_CDIMAGESEGMENT, kSegmentFixed + even);
    // The offsets are those of the host form. The on-disk header is shorter by CD_LSIG_PADDING, so
    // each field moves forward by that much.
    qxbytes::putU16(segment.data(), CDIMAGESEGMENT_DATASIZE - CD_LSIG_PADDING, (WORD)n);
    qxbytes::putU16(segment.data(), CDIMAGESEGMENT_SEGSIZE - CD_LSIG_PADDING, (WORD)even);
    // The buffer is used again for each segment. For an odd n this byte is written as padding; for
    // an even n it lies outside what is written.
    segment[kSegmentFixed + n] = 0;
    ok = readAll(image, segment.data() + kSegmentFixed, n) && out.write(segment.data(), kSegmentFixed + even);
  }
  close(image);
  // An image that could not be read in full does not mark the output as failed by itself. This
  // does, so that finish removes the incomplete file.
  if (!ok) out.fail();
  return out.finish();
}

STATUS GenerateCDRecordsFromWinHttpImage() { return NOERROR; }
