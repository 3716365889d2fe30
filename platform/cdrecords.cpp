/*
 * The CD record table of the stand-in (cdrecords.h): for each known signature
 * its name, header kind, ODS type and host size, and the header readers and
 * writers that every record walker uses.
 *
 * The header kind of a signature below 0x100 is fixed here: the graphics and
 * file records (metafiles, bitmaps, images, file segments) carry a long
 * header, every other one a byte header.
 */
#include "platform/standin/cdrecords.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "platform/standin/bytes.h"

namespace {

// Describes records by signature and reads, writes and walks their headers. Lookups go through
// kIndex to a position in kTable, both fixed at compile time. The public header functions share
// one reader and one writer, with a flag for the canonical or the host layout; the two layouts
// differ only in the long header. cdCompositeText walks a buffer of canonical records with that
// reader and relies on its promise that a reported length covers the header and stays within the
// bytes given.
constexpr BYTE B = CD_HEADER_BYTE;
constexpr BYTE W = CD_HEADER_WORD;
constexpr BYTE L = CD_HEADER_LONG;

// Ascending by signature; every signature is 0x00nn or 0xFFnn.
constexpr CdRecordInfo kTable[] = {
    {0x0052, "CDIMAGEHEADER2", B, 0, 20},
    {0x0059, "CDIGNORE", B, 912, 32},
    {0x0060, "CDFILESEGMENT", L, 836, 20},
    {0x0061, "CDFILEHEADER", L, 835, 28},
    {0x0062, "CDDATAFLAGS", B, 834, 12},
    {0x0063, "CDBACKGROUNDPROPERTIES", B, 822, 52},
    {0x006A, "CDBOXSIZE", B, 810, 116},
    {0x006B, "CDPOSITIONING", B, 809, 88},
    {0x006C, "CDLAYER", B, 808, 20},
    {0x006E, "CDTAGGEDTEXTEND", B, 766, 8},
    {0x006F, "CDTAGGEDTEXTBEGIN", B, 766, 8},
    {0x0072, "CDBACKGROUNDCOLOR", B, 645, 8},
    {0x007C, "CDIMAGESEGMENT", L, 706, 12},
    {0x007D, "CDIMAGEHEADER", L, 705, 32},
    {0x007F, "CDV5HOTSPOTEND", B, 231, 2},
    {0x0080, "CDDOCUMENTOLD", B, 114, 24},
    {0x0081, "CDPARAGRAPH", B, 109, 2},
    {0x0083, "CDPABREFERENCE", B, 111, 4},
    {0x0086, "CDDOCUMENT", B, 114, 24},
    {0x008C, "CDLINK", B, 72, 6},
    {0x008D, "CDLINKEXPORT", B, 97, 44},
    {0x0095, "CDBITMAPHEADER", L, 162, 40},
    {0x0096, "CDBITMAPSEGMENT", L, 163, 20},
    {0x0097, "CDCOLORTABLE", L, 164, 8},
    {0x0098, "CDPATTERNTABLE", L, 165, 8},
    {0x0099, "CDGRAPHIC", L, 166, 32},
    {0x009A, "CDPMMETASEG", L, 171, 12},
    {0x009B, "CDWINMETASEG", L, 172, 12},
    {0x009C, "CDMACMETASEG", L, 173, 12},
    {0x009D, "CDCGMMETA", L, 170, 20},
    {0x009E, "CDPMMETAHEADER", L, 167, 28},
    {0x009F, "CDWINMETAHEADER", L, 168, 28},
    {0x00A0, "CDMACMETAHEADER", L, 169, 20},
    {0x00A3, "CDTABLEBEGIN", B, 176, 14},
    {0x00A4, "CDTABLECELL", B, 177, 18},
    {0x00A5, "CDTABLEEND", B, 178, 8},
    {0x00A6, "CDSTYLENAME", B, 188, 48},
    {0x00AA, "CDHOTSPOTEND", B, 231, 2},
    {0x00AE, "CDV4HOTSPOTEND", B, 231, 2},
    {0x00B7, "CDLAYOUT", B, 343, 28},
    {0x00B8, "CDLAYOUTTEXT", B, 344, 44},
    {0x00B9, "CDLAYOUTEND", B, 345, 18},
    {0x00BA, "CDLAYOUTFIELD", B, 346, 44},
    {0x00BC, "CDPABFORMULAREF", B, 359, 6},
    {0x00BD, "CDACTIONBAR", B, 360, 28},
    {0x00C0, "CDLAYOUTBUTTON", B, 407, 44},
    {0x00C2, "CDLAYOUTFRAME", B, 466, 44},
    {0x00C5, "CDTRANSPARENTTABLE", L, 541, 12},
    {0x00C7, "CD_00C7", B, 555, 8},
    {0x00CF, "CDNESTEDTABLEBEGIN", B, 176, 14},
    {0x00D0, "CDNESTEDTABLECELL", B, 177, 18},
    {0x00D1, "CDNESTEDTABLEEND", B, 178, 8},
    {0x00D2, "CDCOLOR", B, 645, 8},
    {0x00D3, "CDTABLECELL_COLOR", B, 645, 8},
    {0x00DD, "CDBEGIN", B, 577, 6},
    {0x00DE, "CDEND", B, 578, 6},
    {0x00DF, "CDVERTICALALIGN", B, 579, 4},
    {0x00E0, "CDFLOAT", B, 580, 4},
    {0x00E1, "CDTIMERINFO", B, 581, 16},
    {0x00E2, "CDTABLEROWHEIGHT", B, 582, 4},
    {0xFF5A, "CDRESOURCE", W, 631, 28},
    {0xFF5B, "CDRESOURCE", W, 631, 28},
    {0xFF5C, "CDTABLEDATAEXTENSION", W, 857, 48},
    {0xFF5D, "CD_FF5D", W, 849, 64},
    {0xFF5E, "CD_FF5E", W, 848, 28},
    {0xFF5F, "CDEVENTENTRY", W, 847, 16},
    {0xFF65, "CDCLIENT_BLOBPART", W, 695, 18},
    {0xFF66, "CDCLIENT_EVENT", W, 637, 32},
    {0xFF68, "CDLARGEPARAGRAPH", W, 909, 16},
    {0xFF69, "CD_FF69", W, 818, 160},
    {0xFF6D, "CD_FF6D", W, 767, 28},
    {0xFF70, "CD_FF70", W, 765, 6},
    {0xFF71, "CDRESOURCE", W, 631, 28},
    {0xFF73, "CD_FF73", W, 756, 28},
    {0xFF74, "CDHOTSPOTBEGIN_FF74", W, 230, 16},
    {0xFF75, "CD_FF75", W, 629, 12},
    {0xFF76, "CDCAPTION", W, 728, 32},
    {0xFF77, "CD_FF77", W, 722, 44},
    {0xFF78, "CDRESOURCE", W, 631, 28},
    {0xFF79, "CDACTIONBAREXT", W, 719, 112},
    {0xFF7A, "CDIDNAME", W, 708, 26},
    {0xFF7B, "CDTABLECELL_IDNAME", W, 708, 26},
    {0xFF7E, "CDV5HOTSPOTBEGIN", W, 230, 16},
    {0xFF80, "CD_FF80", W, 833, 156},
    {0xFF82, "CDPABDEFINITION", W, 110, 72},
    {0xFF84, "CD_FF84", W, 112, 36},
    {0xFF85, "CDTEXT", W, 113, 8},
    {0xFF87, "CD_FF87", W, 115, 0},
    {0xFF88, "CD_FF88", W, 116, 0},
    {0xFF8A, "CDFIELD", W, 118, 40},
    {0xFF8B, "CDFONTTABLE", W, 119, 6},
    {0xFF8E, "CDHEADER", W, 117, 48},
    {0xFF8F, "CDKEYWORD", W, 68, 12},
    {0xFF91, "CDLINK2", W, 72, 6},
    {0xFF92, "CDLINKEXPORT2", W, 97, 44},
    {0xFFA1, "CD_FFA1", W, 174, 288},
    {0xFFA2, "CD_FFA2", W, 175, 8},
    {0xFFA7, "CDOLEBEGIN", W, 218, 20},
    {0xFFA8, "CDOLEEND", W, 219, 8},
    {0xFFA9, "CDHOTSPOTBEGIN", W, 230, 16},
    {0xFFAB, "CDBUTTON", W, 237, 16},
    {0xFFAC, "CDBAR", W, 308, 12},
    {0xFFAD, "CDV4HOTSPOTBEGIN", W, 230, 16},
    {0xFFB0, "CDEXTFIELD", W, 342, 20},
    {0xFFB1, "CD_FFB1", W, 482, 12},
    {0xFFB2, "CD_FFB2", W, 492, 6},
    {0xFFB3, "CD_FFB3", W, 493, 6},
    {0xFFBB, "CDPABHIDE", W, 358, 14},
    {0xFFBE, "CDACTION", W, 340, 24},
    {0xFFBF, "CD_FFBF", W, 350, 52},
    {0xFFC1, "CDOLEOBJ_INFO", W, 379, 48},
    {0xFFC3, "CDTEXTEFFECT", W, 508, 8},
    {0xFFC4, "CDSTORAGELINK", W, 515, 24},
    {0xFFC6, "CD_FFC6", W, 554, 20},
    {0xFFC8, "CD_FFC8", W, 556, 8},
    {0xFFC9, "CDHORIZONTALRULE", W, 560, 16},
    {0xFFCA, "CDALTTEXT", W, 561, 12},
    {0xFFCB, "CDANCHOR", W, 559, 12},
    {0xFFCC, "CDHTMLBEGIN", W, 564, 8},
    {0xFFCD, "CDHTMLEND", W, 565, 8},
    {0xFFCE, "CD_FFCE", W, 566, 12},
    {0xFFDC, "CDBLOBPART", W, 695, 18},
    {0xFFE3, "CDTABLELABEL", W, 583, 140},
    {0xFFE4, "CDTEXT_FFE4", W, 113, 8},
    {0xFFE5, "CDTEXTEFFECT_FFE5", W, 508, 8},
    {0xFFE6, "CD_FFE6", W, 621, 46},
    {0xFFE7, "CD_FFE7", W, 622, 42},
    {0xFFE8, "CD_FFE8", W, 610, 14},
    {0xFFE9, "CD_FFE9", W, 742, 16},
    {0xFFEA, "CDPLACEHOLDER", W, 611, 64},
    {0xFFEC, "CD_FFEC", W, 620, 272},
    {0xFFED, "CDEMBEDDEDVIEW", W, 615, 32},
    {0xFFEE, "CDCELLBACKGROUNDDATA", W, 623, 12},
    {0xFFEF, "CD_FFEF", W, 626, 24},
    {0xFFF0, "CD_FFF0", W, 627, 52},
    {0xFFF1, "CD_FFF1", W, 628, 40},
    {0xFFF2, "CDTARGET", W, 629, 12},
    {0xFFF4, "CDMAPELEMENT", W, 632, 36},
    {0xFFF5, "CDAREAELEMENT", W, 633, 32},
    {0xFFF6, "CDRESOURCE", W, 631, 28},
    {0xFFF7, "CDEMBEDDEDCTL", W, 636, 36},
    {0xFFF8, "CDALTTEXT_FFF8", W, 561, 12},
    {0xFFF9, "CDEVENT", W, 637, 32},
    {0xFFFB, "CDPRETABLEBEGIN", W, 640, 48},
    {0xFFFC, "CDBORDERINFO", W, 646, 60},
    {0xFFFD, "CD_FFFD", W, 674, 116},
    {0xFFFE, "CDEXT2FIELD", W, 672, 88},
    {0xFFFF, "CDEMBEDDEDEDITCTL", W, 816, 64},
};

/* The table's position of each signature, read on every record converted:
 * 0x00nn at nn, 0xFFnn at 256 + nn. Built at compile time, so lookups take
 * no lock and no search. */
constexpr WORD kNoEntry = 0xFFFF;
// Folds the two signature ranges into 512 slots that hold positions in kTable: 0x0081 goes to slot
// 129 and 0xFF85 to 256 + 133 = 389. Slots without a record keep kNoEntry. A signature listed
// twice would silently keep only its later row.
constexpr std::array<WORD, 512> kIndex = [] {
  std::array<WORD, 512> index{};
  index.fill(kNoEntry);
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const WORD s = kTable[i].signature;
    index[((s >> 8) ? 256 : 0) + (s & 0xFF)] = (WORD)i;
  }
  return index;
}();
// Any non-zero high byte selects the upper half of the index, so a row for 0x0185 would take slot
// 389, which belongs to 0xFF85. The build stops instead.
static_assert([] {
  for (size_t i = 0; i < std::size(kTable); ++i)
    if ((kTable[i].signature >> 8) != 0x00 && (kTable[i].signature >> 8) != 0xFF) return false;
  return true;
}(), "the record index holds only 0x00nn and 0xFFnn signatures");

/* The kind a canonical or host header shows by its second byte. */
BYTE kindOfHeader(const BYTE* p) {
  // Signatures are stored low byte first, so the second byte is 0xFF for a word header and 0x00
  // for a long one. In a byte header that place holds the length, which therefore can be neither
  // value. The bytes 85 FF start a word record, 95 00 a long one, and 81 02 a byte record of
  // length 2.
  if (p[1] == 0xFF) return CD_HEADER_WORD;
  if (p[1] == 0x00) return CD_HEADER_LONG;
  return CD_HEADER_BYTE;
}

// Shared by both layouts. The results are written only once the header has passed every check, so
// a caller's variables keep their values on FALSE; any of the three pointers may be null.
BOOL readHeader(const void* p, DWORD avail, BOOL host, WORD* retSignature, DWORD* retLength, BYTE* retKind) {
  // Two bytes are enough to tell the kind; the full header size for that kind is checked before
  // the length is read.
  if (p == nullptr || avail < CD_BSIG_SIZE) return FALSE;
  const BYTE* b = static_cast<const BYTE*>(p);
  BYTE kind = kindOfHeader(b);
  WORD headerSize = qxp::cdHeaderSize(kind, host);
  if (avail < headerSize) return FALSE;
  WORD signature;
  DWORD length;
  switch (kind) {
    case CD_HEADER_WORD:
      signature = qxp::getU16(b, CD_SIGNATURE);
      length = qxp::getU16(b, CD_WORD_LENGTH);
      break;
    case CD_HEADER_LONG:
      signature = b[CD_SIGNATURE];
      length = qxp::getU32(b, host ? CD_LONG_LENGTH_HOST : CD_LONG_LENGTH);
      break;
    default:
      // The second byte is the length here, so the signature is the first byte alone and comes out
      // as 0x00nn.
      signature = b[CD_SIGNATURE];
      length = b[CD_BYTE_LENGTH];
      break;
  }
  // The length counts the header too. The lower bound keeps a walker from being given a zero
  // length, and the upper bound keeps the record's body within the caller's bytes.
  if (length < headerSize || length > avail) return FALSE;
  if (retSignature) *retSignature = signature;
  if (retLength) *retLength = length;
  if (retKind) *retKind = kind;
  return TRUE;
}

// Writes the header only, not the body. The buffer's size is not passed in, so the caller must
// provide room for the header of that kind and layout. The checks come before the first write, so
// a refusal leaves the buffer unchanged.
BOOL writeHeader(void* p, WORD signature, BYTE kind, DWORD length, BOOL host) {
  if (p == nullptr) return FALSE;
  WORD headerSize = qxp::cdHeaderSize(kind, host);
  // An unknown kind has header size 0 and is refused here, which leaves the default case below to
  // byte headers alone.
  if (headerSize == 0 || length < headerSize) return FALSE;
  BYTE* b = static_cast<BYTE*>(p);
  switch (kind) {
    case CD_HEADER_WORD:
      if (length > 0xFFFF) return FALSE;
      // The high byte is forced to the mark of the kind, so only the low byte of the signature
      // counts: 0x0085 and 0xFF85 are both written as 0xFF85. Without the mark the record would
      // read back as another kind.
      qxp::putU16(b, CD_SIGNATURE, (WORD)(0xFF00 | (signature & 0xFF)));
      qxp::putU16(b, CD_WORD_LENGTH, (WORD)length);
      return TRUE;
    case CD_HEADER_LONG:
      qxp::putU16(b, CD_SIGNATURE, (WORD)(signature & 0xFF));
      if (host) {
        // Clears the host layout's padding between signature and length, so no old buffer contents
        // remain in the header.
        qxp::putU16(b, 2, 0);
        qxp::putU32(b, CD_LONG_LENGTH_HOST, length);
      } else {
        qxp::putU32(b, CD_LONG_LENGTH, length);
      }
      return TRUE;
    default:
      // The length shares its byte with the kind mark: a length of 0xFF stored here would be read
      // back as a word header by kindOfHeader.
      if (length > CD_BYTE_LENGTH_MAX) return FALSE;
      b[CD_SIGNATURE] = (BYTE)signature;
      b[CD_BYTE_LENGTH] = (BYTE)length;
      return TRUE;
  }
}

}  // namespace

namespace qxp {

// Returns a pointer into the constant table, valid for the whole run and not to be freed, or null
// when the signature has no row.
const CdRecordInfo* cdRecordInfo(WORD signature) {
  const WORD high = signature >> 8;
  // Must come before the index is used: 0x0185 would otherwise be answered with the row of 0xFF85.
  if (high != 0x00 && high != 0xFF) return nullptr;
  const WORD entry = kIndex[(high ? 256 : 0) + (signature & 0xFF)];
  return entry == kNoEntry ? nullptr : &kTable[entry];
}

// The rows come in ascending signature order; count may be null if the caller does not need it.
const CdRecordInfo* cdRecordTable(size_t* count) {
  if (count) *count = std::size(kTable);
  return kTable;
}

// Gives the shorter length for the few signatures that have one, and 0 for the rest, so 0 means
// that no short form is known rather than a length.
WORD cdStoredShortLength(WORD signature) {
  // Real items from several applications store these two bytes short of
  // their fixed part; what is missing is the last WORD.
  switch (signature) {
    case SIG_CDPLACEHOLDER: return CDPLACEHOLDER_SIZE - 2;
    case SIG_CDFFEC: return CDFFEC_SIZE - 2;
    case SIG_CDMAPELEMENT: return CDMAPELEMENT_SIZE - 2;
    default: return 0;
  }
}

// Never returns null: a signature without a name in the table gets one made from its hex digits,
// such as CD_0185.
const char* cdRecordName(WORD signature) {
  const CdRecordInfo* info = cdRecordInfo(signature);
  if (info) return info->name;
  // Copied unchanged, so outside the table, but a record bodies do hold (the
  // import writes it for header cells): a dump names it.
  if (signature == SIG_CDTABLECELL_DATAFLAGS) return "CDTABLECELL_DATAFLAGS";
  // Each thread has its own buffer, but the next made-up name on the same thread overwrites it.
  // Copy the name before asking for another, or two unknown records in one message would show the
  // same text. Eight bytes fit exactly: three for the prefix, four hex digits and the terminator.
  thread_local char name[8];
  snprintf(name, sizeof name, "CD_%04X", (unsigned)signature);
  return name;
}

// The layout matters only for the long header. The 0 for an unknown kind is what writeHeader tests
// to refuse it.
WORD cdHeaderSize(BYTE kind, BOOL host) {
  switch (kind) {
    case CD_HEADER_BYTE:
      return CD_BSIG_SIZE;
    case CD_HEADER_WORD:
      return CD_WSIG_SIZE;
    case CD_HEADER_LONG:
      return host ? CD_LSIG_HOST_SIZE : CD_LSIG_SIZE;
    default:
      return 0;
  }
}

// For records in the packed on-disk layout. Using it on a host record with a long header would
// take the length from the wrong offset, as the padding is not skipped.
BOOL cdReadCanonicalHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind) {
  return readHeader(p, avail, FALSE, retSignature, retLength, retKind);
}

BOOL cdReadHostHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind) {
  return readHeader(p, avail, TRUE, retSignature, retLength, retKind);
}

// Takes the length of the whole record in the canonical layout. For a long header this is smaller
// than the host length by the padding, so a length read from one layout must be adjusted before it
// is written in the other.
BOOL cdWriteCanonicalHeader(void* p, WORD signature, BYTE kind, DWORD length) {
  return writeHeader(p, signature, kind, length, FALSE);
}

BOOL cdWriteHostHeader(void* p, WORD signature, BYTE kind, DWORD length) {
  return writeHeader(p, signature, kind, length, TRUE);
}

// Appends to out without clearing it and stops at the first header that cannot be read, keeping
// the text found so far. A paragraph adds the separator only when out already holds something,
// which includes text the caller put there. With ';' as separator, a paragraph, the text "ab", a
// paragraph and the text "cd" give "ab;cd".
void cdCompositeText(const void* p, size_t n, char paragraphSeparator, std::string& out) {
  const BYTE* b = static_cast<const BYTE*>(p);
  size_t at = 0;
  while (at < n) {
    WORD sig;
    DWORD len;
    BYTE kind;
    // The reader takes a 32-bit count. A plain cast would wrap for larger buffers: exactly 4 GiB
    // left would become 0 and end the walk at once.
    DWORD avail = n - at > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(n - at);
    if (!cdReadCanonicalHeader(b + at, avail, &sig, &len, &kind)) break;
    // The length test keeps the subtraction below from wrapping when a text record is shorter than
    // its fixed part.
    if ((sig == SIG_CDTEXT || sig == SIG_CDTEXT_FFE4) && len >= CDTEXT_TEXT) {
      out.append(reinterpret_cast<const char*>(b + at + CDTEXT_TEXT), len - CDTEXT_TEXT);
    } else if (sig == SIG_CDPARAGRAPH && !out.empty()) {
      out += paragraphSeparator;
    }
    // Records start at even offsets, and the filler byte after an odd one is not part of its
    // length: a record of 11 bytes moves the walk on by 12. If the last record lacks its filler,
    // at passes n and the loop ends before n - at is computed again.
    at += len + (len & 1);
  }
}

}  // namespace qxp
