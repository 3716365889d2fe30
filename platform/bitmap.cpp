/*
 * Bitmap conversion (bitmap.h): collects the stand-in form of a platform
 * bitmap and writes it as a GIF89a with LZW-coded pixels.
 */
#include "platform/standin/bitmap.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/handles.h"

namespace {

// Builds one palette picture from a run of bitmap records and encodes it in memory as a GIF.
// ConvertNotesBitmapRead finds the context behind the handle and passes the record to the reader
// for its signature, while ConvertNotesBitmap encodes what has been gathered. The header must come
// first because the other readers size their data from it; the colour table and the segments may
// then come in either order, since pixel values are compared with the colour count only in
// encodeGif. Converting leaves the context unchanged, so it lasts until it is freed.
constexpr WORD kBitsIndexed = 8;
constexpr WORD kBitsMono = 1;
// The record offsets are given for the host layout, whose long header has CD_LSIG_PADDING extra
// bytes. Subtracting them gives the position in the on-disk bytes, as diskU16 does for single
// fields.
constexpr DWORD kHeaderDisk = CDBITMAPHEADER_SIZE - CD_LSIG_PADDING;
constexpr DWORD kSegmentDisk = CDBITMAPSEGMENT_DATA - CD_LSIG_PADDING;
constexpr DWORD kTableDisk = CDCOLORTABLE_COLORS - CD_LSIG_PADDING;

/* One conversion: the header's picture, its colours and the rows so far. */
struct BitmapContext {
  // Guards the fields below; reading a record and converting both hold it.
  std::mutex lock;
  bool header = false;
  WORD width = 0;
  WORD height = 0;
  WORD bits = 0;
  WORD colorCount = 0;
  std::vector<BYTE> colors;  // RGB triples
  std::vector<BYTE> pixels;  // one index a pixel, rows top to bottom
  // Stays at or below height; conversion requires the two to be equal.
  DWORD rows = 0;
};

/* A field of a long-header record at its host offset, read from the on-disk
 * bytes. */
WORD diskU16(const BYTE* record, size_t hostOffset) { return qxp::getU16(record, hostOffset - CD_LSIG_PADDING); }

// One-bit rows are rounded up to whole bytes and no further: a width of 10 takes (10 + 7) / 8 = 2
// bytes.
DWORD rowBytes(const BitmapContext& c) { return c.bits == kBitsMono ? (c.width + 7u) / 8u : c.width; }

// Makes every check before the first assignment, so a refused header leaves the context as it was
// and a valid one can still follow.
STATUS readHeader(BitmapContext& c, const BYTE* record, DWORD length) {
  if (c.header || length < kHeaderDisk) return ERR_GENERAL;
  const WORD width = diskU16(record, CDBITMAPHEADER_WIDTH), height = diskU16(record, CDBITMAPHEADER_HEIGHT);
  const WORD bits = diskU16(record, CDBITMAPHEADER_BITSPERPIXEL);
  const WORD samples = diskU16(record, CDBITMAPHEADER_SAMPLESPERPIXEL);
  const WORD perSample = diskU16(record, CDBITMAPHEADER_BITSPERSAMPLE);
  const WORD colors = diskU16(record, CDBITMAPHEADER_COLORCOUNT);
  const WORD patterns = diskU16(record, CDBITMAPHEADER_PATTERNCOUNT);
  if (width == 0 || height == 0) return ERR_GENERAL;
  if (samples != 1 || perSample != bits || patterns != 0) return ERR_NOT_SUPPORTED;
  if (bits == kBitsIndexed) {
    // Pixels are single bytes, so at most 256 colours can be addressed.
    if (colors == 0 || colors > 256) return ERR_NOT_SUPPORTED;
  } else if (bits == kBitsMono) {
    if (colors != 0) return ERR_NOT_SUPPORTED;
  } else {
    return ERR_NOT_SUPPORTED;
  }
  c.header = true;
  c.width = width;
  c.height = height;
  c.bits = bits;
  c.colorCount = colors;
  // The cast widens the product first; two large WORDs multiplied as int could overflow.
  c.pixels.reserve((size_t)width * height);
  return NOERROR;
}

STATUS readColorTable(BitmapContext& c, const BYTE* record, DWORD length) {
  // An empty colour vector means no table has been read. The header guarantees at least one colour
  // for indexed pixels, so an accepted table is never empty and a second one is refused here.
  if (!c.header || !c.colors.empty()) return ERR_GENERAL;
  if (c.bits != kBitsIndexed) return ERR_NOT_SUPPORTED;
  const DWORD need = kTableDisk + (DWORD)c.colorCount * CDCOLORTABLE_COLOR_SIZE;
  if (length < need) return ERR_GENERAL;
  c.colors.assign(record + kTableDisk, record + need);
  return NOERROR;
}

STATUS readSegment(BitmapContext& c, const BYTE* record, DWORD length) {
  if (!c.header || length < kSegmentDisk) return ERR_GENERAL;
  const WORD lines = diskU16(record, CDBITMAPSEGMENT_SCANLINES);
  const WORD size = diskU16(record, CDBITMAPSEGMENT_DATASIZE);
  const DWORD perRow = rowBytes(c);
  // The data must be exactly the promised rows, lie within the record and not run past the
  // picture's height. A 1-bit picture 10 pixels wide with 4 lines needs a size of 2 * 4 = 8. The
  // subtraction cannot wrap, because length was checked against kSegmentDisk above.
  if ((DWORD)size != perRow * lines || size > length - kSegmentDisk || c.rows + lines > c.height) return ERR_GENERAL;
  const BYTE* data = record + kSegmentDisk;
  for (WORD y = 0; y < lines; ++y, data += perRow) {
    if (c.bits == kBitsIndexed) {
      c.pixels.insert(c.pixels.end(), data, data + c.width);
    } else {
      // The leftmost pixel is the highest bit. For x = 9 this reads byte 1 and shifts by 6, so
      // 1-bit pixels also end up one per byte.
      for (WORD x = 0; x < c.width; ++x) c.pixels.push_back((BYTE)((data[x / 8] >> (7 - x % 8)) & 1));
    }
  }
  c.rows += lines;
  return NOERROR;
}

/* Packs codes of varying width, least significant bit first, into GIF
 * sub-blocks of at most 255 bytes. */
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<BYTE>* out) : out_(out) {}
  // New codes go in above the bits still waiting. At most 7 bits stay behind after the loop, so a
  // 12-bit code always fits in the 32-bit buffer. The code must fit in size bits, or it would
  // spill into the next one.
  void put(unsigned code, unsigned size) {
    bits_ |= (uint32_t)code << count_;
    count_ += size;
    while (count_ >= 8) {
      byte((BYTE)(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void finish() {
    if (count_ > 0) byte((BYTE)(bits_ & 0xFF));
    flush();
    out_->push_back(0);  // block terminator
  }

 private:
  void byte(BYTE b) {
    block_[fill_++] = b;
    if (fill_ == 255) flush();
  }
  void flush() {
    // An empty block must not be written: its zero length byte would read as the end of the image
    // data.
    if (fill_ == 0) return;
    out_->push_back((BYTE)fill_);
    out_->insert(out_->end(), block_, block_ + fill_);
    fill_ = 0;
  }
  std::vector<BYTE>* out_;
  uint32_t bits_ = 0;
  unsigned count_ = 0;
  BYTE block_[255] = {};
  unsigned fill_ = 0;
};

// Extends the current match while the table knows it, and otherwise writes its code and adds the
// longer string. With minSize 2, clear is 4, end is 5 and new strings start at 6: pixels 1, 1, 1
// give the codes 4, 1, 6, 5.
void lzw(const BYTE* pixels, size_t count, unsigned minSize, std::vector<BYTE>* out) {
  const unsigned clear = 1u << minSize, end = clear + 1;
  CodeWriter writer(out);
  std::unordered_map<uint32_t, uint16_t> table;
  unsigned size = minSize + 1, next = end + 1;
  writer.put(clear, size);
  if (count == 0) {
    writer.put(end, size);
    writer.finish();
    return;
  }
  unsigned prefix = pixels[0];
  for (size_t i = 1; i < count; ++i) {
    const uint32_t key = (uint32_t)prefix << 8 | pixels[i];
    auto found = table.find(key);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    writer.put(prefix, size);
    if (next < 4096) {
      table.emplace(key, (uint16_t)next++);
      // The width grows only after the first code that needs it has been added. At 3 bits, adding
      // code 7 makes next 8 and changes nothing; adding code 8 makes it 9 and moves to 4 bits. GIF
      // codes stop at 12 bits.
      if (next > (1u << size) && size < 12) ++size;
    } else {
      // The clear code goes out at the old width, before size is reset, because a decoder is still
      // reading at that width.
      writer.put(clear, size);
      table.clear();
      size = minSize + 1;
      next = end + 1;
    }
    prefix = pixels[i];
  }
  writer.put(prefix, size);
  writer.put(end, size);
  writer.finish();
}

void putWord(std::vector<BYTE>* out, WORD v) {
  out->push_back((BYTE)(v & 0xFF));
  out->push_back((BYTE)(v >> 8));
}

}  // namespace

namespace qxp {

bool encodeGif(WORD width, WORD height, const BYTE* pixels, const BYTE* colors, WORD colorCount,
               std::vector<BYTE>* out) {
  if (out == nullptr || width == 0 || height == 0 || colorCount == 0 || colorCount > 256) return false;
  const size_t count = (size_t)width * height;
  // Checked against the real colour count, not the padded table size, and before out is cleared,
  // so a refused picture leaves out untouched.
  for (size_t i = 0; i < count; ++i)
    if (pixels[i] >= colorCount) return false;
  // A GIF colour table holds a power of two entries. Five colours give tableBits 3, stored as 2 in
  // the flags byte, and the table is filled up with 3 black entries.
  unsigned tableBits = 1;
  while ((1u << tableBits) < colorCount) ++tableBits;
  out->clear();
  static const BYTE kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
  out->insert(out->end(), kSignature, kSignature + sizeof kSignature);
  putWord(out, width);
  putWord(out, height);
  out->push_back((BYTE)(0x80 | (tableBits - 1) << 4 | (tableBits - 1)));  // global table, its size
  out->push_back(0);                                                       // background colour
  out->push_back(0);                                                       // aspect ratio
  out->insert(out->end(), colors, colors + (size_t)colorCount * 3);
  out->insert(out->end(), ((size_t)(1u << tableBits) - colorCount) * 3, 0);
  out->push_back(',');
  putWord(out, 0);
  putWord(out, 0);
  putWord(out, width);
  putWord(out, height);
  out->push_back(0);
  // GIF requires a minimum code size of at least 2, even for a two-colour picture.
  const unsigned minSize = tableBits < 2 ? 2 : tableBits;
  out->push_back((BYTE)minSize);
  lzw(pixels, count, minSize, out);
  out->push_back(';');
  return true;
}

}  // namespace qxp

STATUS ConvertNotesBitmapRead(HBITMAPCONVERT* context, WORD signature, const BYTE* record, DWORD length) {
  if (context == nullptr || (record == nullptr && length != 0)) return ERR_BAD_ARGUMENT;
  // The handle is stored before the record is looked at, so a first record that is refused still
  // leaves a context for the caller to free.
  if (*context == 0) *context = qxp::registerHandle(qxp::HandleKind::Bitmap, std::make_shared<BitmapContext>());
  auto c = qxp::lookupHandleAs<BitmapContext>(*context, qxp::HandleKind::Bitmap);
  if (!c) return ERR_BAD_HANDLE;
  std::lock_guard<std::mutex> guard(c->lock);
  switch (signature) {
    case SIG_CDBITMAPHEADER:
      return readHeader(*c, record, length);
    case SIG_CDCOLORTABLE:
      return readColorTable(*c, record, length);
    case SIG_CDBITMAPSEGMENT:
      return readSegment(*c, record, length);
    case SIG_CDTRANSPARENTTABLE:
      return ERR_TRANSPARENT;
    case SIG_CDPATTERNTABLE:
      return ERR_NOT_SUPPORTED;
    default:
      return ERR_GENERAL;
  }
}

STATUS ConvertNotesBitmap(HBITMAPCONVERT context, DWORD reserved1, DWORD reserved2, BITMAPOUTPUTPROC output,
                          void* param) {
  if (reserved1 != 0 || reserved2 != 0 || output == nullptr) return ERR_BAD_ARGUMENT;
  auto c = qxp::lookupHandleAs<BitmapContext>(context, qxp::HandleKind::Bitmap);
  if (!c) return ERR_BAD_HANDLE;
  std::vector<BYTE> gif;
  {
    std::lock_guard<std::mutex> guard(c->lock);
    if (!c->header || c->rows != c->height) return ERR_GENERAL;
    static const BYTE kMono[] = {255, 255, 255, 0, 0, 0};  // 0 white, 1 black
    const BYTE* colors = c->bits == kBitsMono ? kMono : c->colors.data();
    const WORD count = c->bits == kBitsMono ? 2 : c->colorCount;
    if (c->bits == kBitsIndexed && c->colors.empty()) return ERR_GENERAL;
    if (!qxp::encodeGif(c->width, c->height, c->pixels.data(), colors, count, &gif)) return ERR_GENERAL;
  }
  // Called after the lock is released, so the callback may use the same context without deadlock.
  // The GIF is a local buffer, valid only until the callback returns.
  return output(param, gif.data(), (DWORD)gif.size());
}

STATUS ConvertNotesBitmapFree(HBITMAPCONVERT context) {
  if (context == 0) return NOERROR;
  return qxp::releaseHandle(context, qxp::HandleKind::Bitmap);
}
