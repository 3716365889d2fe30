/*
 * The engine's table of CD record kinds (cd_record_table.h) and the header
 * readers and writers of its record walkers.
 *
 * The header kind of a signature below 0x100 is fixed here: the graphics and
 * file records (metafiles, bitmaps, images, file segments) carry a long
 * header, every other one a byte header.
 */
#include "engine/session/cd_record_table.h"

#include <array>
#include <iterator>

#include "engine/session/bytes.h"

namespace {

// Looks up facts about a record by its signature, and reads and writes record headers in a
// canonical and a host form. A lookup goes from the signature through kIndex to a row of kTable,
// both fixed at compile time. The four public header functions only choose the form and pass on to
// readHeader and writeHeader, which take the header size from CdHeaderSize. The two forms differ
// in the long header alone. Nothing here keeps changing state, so the calls need no order.
constexpr BYTE B = CD_HEADER_BYTE;
constexpr BYTE W = CD_HEADER_WORD;
constexpr BYTE L = CD_HEADER_LONG;

// Ascending by signature; every signature is 0x00nn or 0xFFnn.
constexpr cd_record_kind kTable[] = {
    {0x0052, B, 0, 20},
    {0x0059, B, 912, 32},
    {0x0060, L, 836, 20},
    {0x0061, L, 835, 28},
    {0x0062, B, 834, 12},
    {0x0063, B, 822, 52},
    {0x006A, B, 810, 116},
    {0x006B, B, 809, 88},
    {0x006C, B, 808, 20},
    {0x006E, B, 766, 8},
    {0x006F, B, 766, 8},
    {0x0072, B, 645, 8},
    {0x007C, L, 706, 12},
    {0x007D, L, 705, 32},
    {0x007F, B, 231, 2},
    {0x0080, B, 114, 24},
    {0x0081, B, 109, 2},
    {0x0083, B, 111, 4},
    {0x0086, B, 114, 24},
    {0x008C, B, 72, 6},
    {0x008D, B, 97, 44},
    {0x0095, L, 162, 40},
    {0x0096, L, 163, 20},
    {0x0097, L, 164, 8},
    {0x0098, L, 165, 8},
    {0x0099, L, 166, 32},
    {0x009A, L, 171, 12},
    {0x009B, L, 172, 12},
    {0x009C, L, 173, 12},
    {0x009D, L, 170, 20},
    {0x009E, L, 167, 28},
    {0x009F, L, 168, 28},
    {0x00A0, L, 169, 20},
    {0x00A3, B, 176, 14},
    {0x00A4, B, 177, 18},
    {0x00A5, B, 178, 8},
    {0x00A6, B, 188, 48},
    {0x00AA, B, 231, 2},
    {0x00AE, B, 231, 2},
    {0x00B7, B, 343, 28},
    {0x00B8, B, 344, 44},
    {0x00B9, B, 345, 18},
    {0x00BA, B, 346, 44},
    {0x00BC, B, 359, 6},
    {0x00BD, B, 360, 28},
    {0x00C0, B, 407, 44},
    {0x00C2, B, 466, 44},
    {0x00C5, L, 541, 12},
    {0x00C7, B, 555, 8},
    {0x00CF, B, 176, 14},
    {0x00D0, B, 177, 18},
    {0x00D1, B, 178, 8},
    {0x00D2, B, 645, 8},
    {0x00D3, B, 645, 8},
    {0x00DD, B, 577, 6},
    {0x00DE, B, 578, 6},
    {0x00DF, B, 579, 4},
    {0x00E0, B, 580, 4},
    {0x00E1, B, 581, 16},
    {0x00E2, B, 582, 4},
    {0xFF5A, W, 631, 28},
    {0xFF5B, W, 631, 28},
    {0xFF5C, W, 857, 48},
    {0xFF5D, W, 849, 64},
    {0xFF5E, W, 848, 28},
    {0xFF5F, W, 847, 16},
    {0xFF65, W, 695, 18},
    {0xFF66, W, 637, 32},
    {0xFF68, W, 909, 16},
    {0xFF69, W, 818, 160},
    {0xFF6D, W, 767, 28},
    {0xFF70, W, 765, 6},
    {0xFF71, W, 631, 28},
    {0xFF73, W, 756, 28},
    {0xFF74, W, 230, 16},
    {0xFF75, W, 629, 12},
    {0xFF76, W, 728, 32},
    {0xFF77, W, 722, 44},
    {0xFF78, W, 631, 28},
    {0xFF79, W, 719, 112},
    {0xFF7A, W, 708, 26},
    {0xFF7B, W, 708, 26},
    {0xFF7E, W, 230, 16},
    {0xFF80, W, 833, 156},
    {0xFF82, W, 110, 72},
    {0xFF84, W, 112, 36},
    {0xFF85, W, 113, 8},
    {0xFF87, W, 115, 0},
    {0xFF88, W, 116, 0},
    {0xFF8A, W, 118, 40},
    {0xFF8B, W, 119, 6},
    {0xFF8E, W, 117, 48},
    {0xFF8F, W, 68, 12},
    {0xFF91, W, 72, 6},
    {0xFF92, W, 97, 44},
    {0xFFA1, W, 174, 288},
    {0xFFA2, W, 175, 8},
    {0xFFA7, W, 218, 20},
    {0xFFA8, W, 219, 8},
    {0xFFA9, W, 230, 16},
    {0xFFAB, W, 237, 16},
    {0xFFAC, W, 308, 12},
    {0xFFAD, W, 230, 16},
    {0xFFB0, W, 342, 20},
    {0xFFB1, W, 482, 12},
    {0xFFB2, W, 492, 6},
    {0xFFB3, W, 493, 6},
    {0xFFBB, W, 358, 14},
    {0xFFBE, W, 340, 24},
    {0xFFBF, W, 350, 52},
    {0xFFC1, W, 379, 48},
    {0xFFC3, W, 508, 8},
    {0xFFC4, W, 515, 24},
    {0xFFC6, W, 554, 20},
    {0xFFC8, W, 556, 8},
    {0xFFC9, W, 560, 16},
    {0xFFCA, W, 561, 12},
    {0xFFCB, W, 559, 12},
    {0xFFCC, W, 564, 8},
    {0xFFCD, W, 565, 8},
    {0xFFCE, W, 566, 12},
    {0xFFDC, W, 695, 18},
    {0xFFE3, W, 583, 140},
    {0xFFE4, W, 113, 8},
    {0xFFE5, W, 508, 8},
    {0xFFE6, W, 621, 46},
    {0xFFE7, W, 622, 42},
    {0xFFE8, W, 610, 14},
    {0xFFE9, W, 742, 16},
    {0xFFEA, W, 611, 64},
    {0xFFEC, W, 620, 272},
    {0xFFED, W, 615, 32},
    {0xFFEE, W, 623, 12},
    {0xFFEF, W, 626, 24},
    {0xFFF0, W, 627, 52},
    {0xFFF1, W, 628, 40},
    {0xFFF2, W, 629, 12},
    {0xFFF4, W, 632, 36},
    {0xFFF5, W, 633, 32},
    {0xFFF6, W, 631, 28},
    {0xFFF7, W, 636, 36},
    {0xFFF8, W, 561, 12},
    {0xFFF9, W, 637, 32},
    {0xFFFB, W, 640, 48},
    {0xFFFC, W, 646, 60},
    {0xFFFD, W, 674, 116},
    {0xFFFE, W, 672, 88},
    {0xFFFF, W, 816, 64},
};

/* The table's position of each signature, read on every record converted:
 * 0x00nn at nn, 0xFFnn at 256 + nn. Built at compile time, so lookups take
 * no lock and no search. */
constexpr WORD kNoEntry = 0xFFFF;
constexpr std::array<WORD, 512> kIndex = [] {
  std::array<WORD, 512> index{};
  // Row 0 is a real entry, so empty places need a mark of their own.
  index.fill(kNoEntry);
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const WORD s = kTable[i].signature;
    // 0x0052 lands at 82 and 0xFF5A at 256 + 90 = 346. If a signature stood in the table twice,
    // the later row would hide the earlier one.
    index[((s >> 8) ? 256 : 0) + (s & 0xFF)] = (WORD)i;
  }
  return index;
}();
// The index treats any nonzero high byte as 0xFF: without this check a row for 0x0152 would
// compile and take the place of 0xFF52.
static_assert([] {
  for (size_t i = 0; i < std::size(kTable); ++i)
    if ((kTable[i].signature >> 8) != 0x00 && (kTable[i].signature >> 8) != 0xFF) return false;
  return true;
}(), "the record index holds only 0x00nn and 0xFFnn signatures");

/* The kind a canonical or host header shows by its second byte. */
BYTE kindOfHeader(const BYTE* p) {
  // In a byte header the second byte is the length, so the values 0xFF and 0x00 are free to mark
  // the other kinds. The bytes 81 02 are thus a byte header of length 2.
  if (p[1] == 0xFF) return CD_HEADER_WORD;
  if (p[1] == 0x00) return CD_HEADER_LONG;
  return CD_HEADER_BYTE;
}

bool readHeader(const void* p, DWORD avail, bool host, WORD* retSignature, DWORD* retLength, BYTE* retKind) {
  // The kind shows in the second byte, so two bytes must be readable before it can be asked for.
  if (p == nullptr || avail < CD_BSIG_SIZE) return false;
  const BYTE* b = static_cast<const BYTE*>(p);
  const BYTE kind = kindOfHeader(b);
  const WORD headerSize = CdHeaderSize(kind, host);
  // Checked again now that the kind is known, since the length fields of word and long headers lie
  // beyond those first bytes.
  if (avail < headerSize) return false;
  WORD signature;
  DWORD length;
  switch (kind) {
    case CD_HEADER_WORD:
      // A word signature keeps its 0xFF high byte, while the other kinds yield the low byte alone;
      // either result can go straight to CdRecordKind.
      signature = qxbytes::getU16(b, CD_SIGNATURE);
      length = qxbytes::getU16(b, CD_WORD_LENGTH);
      break;
    case CD_HEADER_LONG:
      signature = b[CD_SIGNATURE];
      length = qxbytes::getU32(b, host ? CD_LONG_LENGTH_HOST : CD_LONG_LENGTH);
      break;
    default:
      signature = b[CD_SIGNATURE];
      length = b[CD_BYTE_LENGTH];
      break;
  }
  // The length counts the header too. Refusing anything shorter means that a walker stepping by
  // the length always moves forward, past the header at least; a byte header claiming 20 bytes
  // with 10 available is refused as well.
  if (length < headerSize || length > avail) return false;
  // The outputs are set only after all checks have passed, and each may be null when the caller
  // does not need it.
  if (retSignature) *retSignature = signature;
  if (retLength) *retLength = length;
  if (retKind) *retKind = kind;
  return true;
}

// Writes the header bytes alone and leaves the body to the caller. Every refusal comes before the
// first write, so a false result leaves the buffer as it was.
bool writeHeader(void* p, WORD signature, BYTE kind, DWORD length, bool host) {
  if (p == nullptr) return false;
  const WORD headerSize = CdHeaderSize(kind, host);
  // An unknown kind has header size 0 and ends here, which leaves the default case below to byte
  // headers.
  if (headerSize == 0 || length < headerSize) return false;
  BYTE* b = static_cast<BYTE*>(p);
  switch (kind) {
    case CD_HEADER_WORD:
      if (length > 0xFFFF) return false;
      // The high byte is forced, so 0x005A and 0xFF5A are written alike; a reader knows the word
      // header by it.
      qxbytes::putU16(b, CD_SIGNATURE, (WORD)(0xFF00 | (signature & 0xFF)));
      qxbytes::putU16(b, CD_WORD_LENGTH, (WORD)length);
      return true;
    case CD_HEADER_LONG:
      // The zero high byte is what kindOfHeader recognises as a long header.
      qxbytes::putU16(b, CD_SIGNATURE, (WORD)(signature & 0xFF));
      if (host) {
        // The host form has two bytes between signature and length; they are cleared so that no
        // old buffer contents remain in the record.
        qxbytes::putU16(b, 2, 0);
        qxbytes::putU32(b, CD_LONG_LENGTH_HOST, length);
      } else {
        qxbytes::putU32(b, CD_LONG_LENGTH, length);
      }
      return true;
    default:
      // A length of 255 would put 0xFF into the second byte and read back as a word header.
      if (length > CD_BYTE_LENGTH_MAX) return false;
      b[CD_SIGNATURE] = (BYTE)signature;
      b[CD_BYTE_LENGTH] = (BYTE)length;
      return true;
  }
}

}  // namespace

const cd_record_kind* CdRecordKind(WORD signature) {
  const WORD high = signature >> 8;
  // Other high bytes must be turned away before the index is read, or 0x0152 would return the
  // entry of 0xFF52. The entry returned belongs to the constant table and is never freed.
  if (high != 0x00 && high != 0xFF) return nullptr;
  const WORD entry = kIndex[(high ? 256 : 0) + (signature & 0xFF)];
  return entry == kNoEntry ? nullptr : &kTable[entry];
}

WORD CdStoredShortLength(WORD signature) {
  // Real items from several applications store these two bytes short of
  // their fixed part; what is missing is the last WORD.
  switch (signature) {
    case SIG_CDPLACEHOLDER: return CDPLACEHOLDER_SIZE - 2;
    case SIG_CDFFEC: return CDFFEC_SIZE - 2;
    case SIG_CDMAPELEMENT: return CDMAPELEMENT_SIZE - 2;
    // Zero is no length but the sign that stored records of this signature have no known short
    // form.
    default: return 0;
  }
}

WORD CdHeaderSize(BYTE kind, bool host) {
  switch (kind) {
    case CD_HEADER_BYTE:
      return CD_BSIG_SIZE;
    case CD_HEADER_WORD:
      return CD_WSIG_SIZE;
    case CD_HEADER_LONG:
      // Only the long header depends on the form, so byte and word headers have the same size in
      // both.
      return host ? CD_LSIG_HOST_SIZE : CD_LSIG_SIZE;
    default:
      return 0;
  }
}

// The form must match the record: a long record read in the wrong form has its length taken from
// the wrong offset, which the range checks need not catch.
bool ReadCanonicalCdHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind) {
  return readHeader(p, avail, false, retSignature, retLength, retKind);
}

bool ReadHostCdHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind) {
  return readHeader(p, avail, true, retSignature, retLength, retKind);
}

bool WriteCanonicalCdHeader(void* p, WORD signature, BYTE kind, DWORD length) {
  return writeHeader(p, signature, kind, length, false);
}

// The length is stored as given: a caller turning a canonical record into host form passes the
// host length, with the longer long header counted in.
bool WriteHostCdHeader(void* p, WORD signature, BYTE kind, DWORD length) {
  return writeHeader(p, signature, kind, length, true);
}
