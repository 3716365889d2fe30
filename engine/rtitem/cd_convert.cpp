/*
 * Conversion of single CD records between the canonical (on-disk) form and
 * the host form, into the item's output buffer.
 *
 * The fixed part of a record goes through the platform's ODS conversion of
 * the signature's type (ODSReadMemory, ODSWriteMemory); the structured
 * pieces of the variable part (paragraph-definition extensions, the
 * resource pieces, the style-name word) are converted one by one; the rest
 * is copied. The engine's record table (cd_record_table.h) gives each
 * signature's header kind, ODS type and host size, ODSLength its canonical
 * size; a signature the table does not know passes byte for byte.
 *
 * Both directions treat a record the same way, so that a record read and
 * written back comes out as it went in:
 *   - the length goes where the signature's header kind keeps it (the byte
 *     at 1, the WORD at 2 or the long header's DWORD), never into a field;
 *   - 0xFF87 and 0xFF88, whose host layout the platform does not give, pass
 *     unchanged both ways, and CanonicalLength says so;
 *   - CDSTYLENAME converts one WORD behind its fixed part in both directions;
 *   - a CDRESOURCE whose stated piece lengths run past the record passes
 *     unchanged.
 * Where the ODS conversion of a type only puts padding in between the
 * canonical bytes, which keep their order, and the pieces keep their bytes
 * (a little-endian host), a record converts by a map of that padding,
 * read off the platform's conversion once per process, when the table of
 * forms is built. The records that real items store two bytes short of
 * their fixed part (CdStoredShortLength) read at the full size, the tail zero; the load
 * notes them so that a save writes them back as they were stored.
 */
#include <cstdint>
#include <cstring>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/bytes.h"
#include "engine/session/cd_record_table.h"
#include "engine/session/record_host_form.h"
#include "platform/cdrecords.h"
#include "platform/ods.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;

/* How the variable part of a signature is treated. */
enum class Variable { Bytes, PabDefinition, Resource, StyleName, PassThrough };

Variable variableKind(WORD signature) {
  switch (signature) {
    case SIG_CDPABDEFINITION:
      return Variable::PabDefinition;
    case SIG_CDRESOURCE:
    case SIG_CDRESOURCE_FF5A:
    case SIG_CDRESOURCE_FF5B:
    case SIG_CDRESOURCE_FF71:
    case SIG_CDRESOURCE_FF78:
      return Variable::Resource;
    case SIG_CDSTYLENAME:
      return Variable::StyleName;
    case 0xFF87:
    case 0xFF88:
      return Variable::PassThrough;
    default:
      return Variable::Bytes;
  }
}

/* What the conversion needs of a signature, in one small entry, so that a
 * record costs one lookup: the record table's sizes and header kind, the
 * ODS entry of its fixed part, and how its variable part is treated. */
struct RecordForm {
  WORD odsType;
  bool byOds; /* false for CDIMAGEHEADER2 (two WORDs, four DWORDs) */
  WORD hostSize;
  WORD canonicalSize; /* of the fixed part; 0 when its ODS type is missing */
  BYTE headerKind;
  Variable variable;
  bool converted; /* false: the record passes unchanged */
  bool sameBytes; /* a record that converts comes out as it went in, both ways */
  bool piecesKeepBytes; /* the pieces of the variable part convert to the same bytes */
};

/* One entry per 0x00nn and 0xFFnn signature, built once per process from
 * the platform's ODS conversion, whose types do not change while a process
 * runs. */
struct FormTable {
  RecordForm forms[512];
  record_byte_form bytes[512]; /* what keepsRecord answers, per slot (RecordByteForms) */
  record_host_form hosts[512]; /* the padding of the types that only gain padding (RecordHostForms) */
};

const RecordForm kUnchanged{0, false, 0, 0, 0, Variable::PassThrough, false, false, false};

/* The largest structure whose conversion is read off the platform's. */
constexpr size_t kLargestProbed = 1024;

/* Does the ODS type, of hostSize bytes in host form, convert every
 * structure to the same bytes, both ways? A conversion moves runs of bytes
 * and zeroes padding; two patterns that together give every byte of the
 * largest structure its own value show any run moved or padding cleared. */
bool keepsBytes(WORD type, WORD hostSize) {
  const size_t n = ODSLength(type);
  if (n == 0 || n != hostSize || n > kLargestProbed) return false;
  BYTE pattern[2][kLargestProbed];
  BYTE out[kLargestProbed];
  for (size_t i = 0; i < n; ++i) {
    pattern[0][i] = (BYTE)(i % 255 + 1);
    pattern[1][i] = (BYTE)(i / 255 + 1);
  }
  for (BYTE* in : pattern) {
    void* from = in;
    ODSReadMemory(&from, type, out, 1);
    if (memcmp(in, out, n) != 0) return false;
    void* to = out;
    ODSWriteMemory(&to, type, in, 1);
    if (memcmp(in, out, n) != 0) return false;
  }
  return true;
}

/* The host form of a type (its gaps and kind), when the ODS type's
 * conversion to host form puts zero bytes in between the canonical bytes
 * and leaves those in their order: a conversion that moves runs of bytes
 * and zeroes padding does. The patterns of keepsBytes show where each host
 * byte comes from; an all-zero and an all-0xFF structure must then come
 * out as the gaps say. Otherwise host stays as it is: kind 0. */
void findGaps(const RecordForm& f, record_host_form& host) {
  if (!f.byOds || f.canonicalSize == 0 || f.canonicalSize > f.hostSize || f.hostSize > kLargestProbed) return;
  const size_t c = f.canonicalSize;
  const size_t h = f.hostSize;
  BYTE pattern[4][kLargestProbed];
  BYTE out[4][kLargestProbed];
  for (size_t i = 0; i < c; ++i) {
    pattern[0][i] = (BYTE)(i % 255 + 1);
    pattern[1][i] = (BYTE)(i / 255 + 1);
    pattern[2][i] = 0;
    pattern[3][i] = 0xFF;
  }
  for (int p = 0; p < 4; ++p) {
    void* from = pattern[p];
    ODSReadMemory(&from, f.odsType, out[p], 1);
  }
  record_host_form gaps{};
  size_t next = 0;  // the canonical byte the next copied host byte must be
  for (size_t j = 0; j < h; ++j) {
    const bool zero = out[0][j] == 0 && out[1][j] == 0;
    if (!zero) {
      if (out[0][j] == 0 || out[1][j] == 0 || (size_t)(out[1][j] - 1) * 255 + (out[0][j] - 1) != next) return;
      ++next;
    } else if (j > 0 && out[0][j - 1] == 0 && out[1][j - 1] == 0) {
      ++gaps.gapSize[gaps.gapCount - 1];
    } else {
      if (gaps.gapCount == QX_HOST_FORM_GAPS) return;
      gaps.gapAt[gaps.gapCount] = (WORD)j;
      gaps.gapSize[gaps.gapCount++] = 1;
    }
    if (out[2][j] != 0 || out[3][j] != (zero ? 0 : 0xFF)) return;
  }
  if (next != c) return;
  host = gaps;
}

/* The pieces of the variable parts (words, double words, database ids and
 * note links) keep their bytes too, as on a little-endian host. */
bool piecesKeepBytes() {
  return keepsBytes(_WORD, 2) && keepsBytes(_DWORD, 4) && keepsBytes(_DBID, 8) && keepsBytes(_NOTELINK, NOTELINK_SIZE);
}

__attribute__((noinline)) const FormTable* buildForms() {
  auto* table = new FormTable;
  const bool pieces = piecesKeepBytes();
  for (int slot = 0; slot < 512; ++slot) {
    const WORD signature = (WORD)(slot < 256 ? slot : 0xFF00 | (slot - 256));
    RecordForm& f = table->forms[slot];
    f = kUnchanged;
    record_host_form& host = table->hosts[slot];
    host = record_host_form{};
    const cd_record_kind* info = CdRecordKind(signature);
    const Variable variable = variableKind(signature);
    if (info == nullptr || variable == Variable::PassThrough || info->hostSize == 0) continue;
    f.odsType = info->odsType;
    f.byOds = info->odsType != 0;
    f.hostSize = info->hostSize;
    f.canonicalSize = f.byOds ? ODSLength(info->odsType) : (WORD)CDIMAGEHEADER2_SIZE;
    f.headerKind = info->headerKind;
    f.variable = variable;
    f.converted = true;
    f.sameBytes = f.byOds && f.hostSize == f.canonicalSize && keepsBytes(f.odsType, f.hostSize) &&
                  (variable == Variable::Bytes || pieces);
    f.piecesKeepBytes = pieces;
    // The variable part is then read as it stands, whatever its pieces; a
    // form that keeps its bytes has no gaps.
    if (pieces && !f.sameBytes && f.canonicalSize != 0) findGaps(f, host);
    if (pieces && (f.sameBytes || host.gapCount != 0)) {
      host.hostSize = f.hostSize;
      host.canonicalSize = f.canonicalSize;
      host.kind =
          f.headerKind == CD_HEADER_WORD || f.headerKind == CD_HEADER_LONG ? f.headerKind : (BYTE)CD_HEADER_BYTE;
      host.loadKind = f.sameBytes ? 0 : host.kind;
      host.resource = variable == Variable::Resource;
    }
  }
  for (int slot = 0; slot < 512; ++slot) {
    const RecordForm& f = table->forms[slot];
    record_byte_form& b = table->bytes[slot];
    b = record_byte_form{0, 0, 0};
    if (!f.converted) continue;
    if (!f.sameBytes || f.canonicalSize == 0) {
      b.kind = 0xFF;
      continue;
    }
    // headerMatches reads any kind but these two as a byte header.
    b.kind = f.headerKind == CD_HEADER_WORD || f.headerKind == CD_HEADER_LONG ? f.headerKind : (BYTE)CD_HEADER_BYTE;
    b.least = f.canonicalSize;
  }
  return table;
}

/* The table of the process, built by the first conversion; never freed. */
inline const FormTable* currentForms() {
  static const FormTable* const table = buildForms();
  return table;
}

inline const RecordForm& formOf(WORD signature) {
  const WORD high = signature >> 8;
  if (high != 0x00 && high != 0xFF) return kUnchanged;
  return currentForms()->forms[(high ? 256 : 0) + (signature & 0xFF)];
}

/* Does the record's header agree with the signature and its kind? */
bool headerMatches(const BYTE* record, WORD signature, BYTE kind) {
  if (record[0] != (BYTE)signature) return false;
  switch (kind) {
    case CD_HEADER_WORD:
      return record[1] == 0xFF;
    case CD_HEADER_LONG:
      return record[1] == 0x00;
    default:
      return record[1] != 0x00 && record[1] != 0xFF;
  }
}

/* One piece of a resource's variable part: an ODS type (count structures)
 * or, with type 0xFFFF, plain bytes. */
struct Piece {
  WORD odsType;
  WORD count;  // structures, or bytes for plain bytes
  WORD size;   // bytes in either form
};
constexpr WORD kBytes = 0xFFFF;

/* Room for the fixed part of the widest record that is stored short. */
constexpr size_t kWidestShortRecord = 512;

/* The pieces of a CDRESOURCE behind its fixed part, read from the host
 * fixed part. False when they do not fit in room bytes. */
bool resourcePieces(const BYTE* hostFixed, DWORD room, Piece* pieces, int* count) {
  DWORD flags = getU32(hostFixed, CDRESOURCE_FLAGS);
  WORD type = getU16(hostFixed, CDRESOURCE_TYPE);
  WORD length1 = getU16(hostFixed, CDRESOURCE_LENGTH1);
  int n = 0;
  pieces[n++] = Piece{kBytes, getU16(hostFixed, CDRESOURCE_SERVERHINT), getU16(hostFixed, CDRESOURCE_SERVERHINT)};
  pieces[n++] = Piece{kBytes, getU16(hostFixed, CDRESOURCE_FILEHINT), getU16(hostFixed, CDRESOURCE_FILEHINT)};
  switch (type) {
    case CDRESOURCE_TYPE_NOTELINK:
      if (flags & CDRESOURCE_FLAG_NOTELINKINLINE)
        pieces[n++] = Piece{_NOTELINK, 1, ODS_NOTELINK_SIZE};
      else
        pieces[n++] = Piece{_WORD, 1, 2};
      pieces[n++] = Piece{kBytes, length1, length1};
      break;
    case CDRESOURCE_TYPE_NAMEDELEMENT:
      pieces[n++] = Piece{_DBID, 1, 8};
      pieces[n++] = Piece{kBytes, length1, length1};
      break;
    case CDRESOURCE_TYPE_URL:
    case 5:
      pieces[n++] = Piece{kBytes, length1, length1};
      break;
    default:
      break;
  }
  DWORD total = 0;
  for (int i = 0; i < n; ++i) total += pieces[i].size;
  *count = n;
  return total <= room;
}

/* ODSReadMemory of count pieces of the type, size bytes in all: a copy when
 * the pieces keep their bytes and the record does not lie where they go. */
inline void readPieces(void** src, WORD type, BYTE* out, WORD count, DWORD size, bool copy) {
  if (!copy) {
    ODSReadMemory(src, type, out, count);
    return;
  }
  memcpy(out, *src, size);
  *src = static_cast<BYTE*>(*src) + size;
}

/* The item's output buffer: the one it holds, else RTItemOutputBuffer
 * gets one. Inline: the load converts one record in a few. */
inline BYTE* outputBuffer(OmbryRTItem* item) {
  char* data = item->internal != nullptr ? item->internal->output.data : nullptr;
  return reinterpret_cast<BYTE*>(data != nullptr ? data : RTItemOutputBuffer(item));
}

/* Would both conversions give the record back as it is? Not converted at
 * all, or of a form whose conversion keeps its bytes and that passes the
 * checks the conversion makes. */
bool keepsRecord(const RecordForm& form, const BYTE* record, WORD signature, DWORD length) {
  if (length > CD_RECORD_MAX || (record == nullptr && length != 0)) return false;
  if (!form.converted) return true;
  return form.sameBytes && form.canonicalSize != 0 && length >= form.canonicalSize &&
         headerMatches(record, signature, form.headerKind);
}

/* ConvertFromCanonicalData of a record of a converted form that its gap
 * map does not take: the fixed part through the ODS conversion, the
 * variable part piece by piece. Out of line, so that the way of most
 * records keeps a small frame. */
__attribute__((noinline)) char* convertByParts(const RecordForm& form, const BYTE* in, DWORD len, BYTE* out,
                                               WORD signature, DWORD* length) {
  const WORD H = form.hostSize;
  const WORD C = form.canonicalSize;
  // A record stored as real items hold it, short of the fixed part, reads
  // as its type with the missing tail zero.
  BYTE widened[kWidestShortRecord];
  bool widen = false;
  if (C != 0 && len < C && len == CdStoredShortLength(signature) && C <= sizeof widened &&
      headerMatches(in, signature, form.headerKind)) {
    memcpy(widened, in, len);
    memset(widened + len, 0, C - len);
    if (!StoreRecordLength(widened, form.headerKind, C, false)) return nullptr;
    in = widened;
    len = C;
    widen = true;
  }
  if (C == 0 || len < C || !headerMatches(in, signature, form.headerKind)) return nullptr;

  void* src = const_cast<BYTE*>(in);
  if (!form.byOds) {
    ODSReadMemory(&src, _WORD, out, 2);
    ODSReadMemory(&src, _DWORD, out + 4, 4);
  } else {
    ODSReadMemory(&src, form.odsType, out, 1);
  }

  // The pieces read as they are, where the record is not in the output
  // buffer itself; asked only of a record that has pieces.
  auto copyPieces = [&]() { return form.piecesKeepBytes && (in + len <= out || out + CD_CONVERSION_BUFFER_SIZE <= in); };
  DWORD extra = 0;
  switch (form.variable) {
    case Variable::PabDefinition: {
      const bool copy = copyPieces();
      if (len >= (DWORD)C + 12) {
        readPieces(&src, _WORD, out + H, 6, 12, copy);
        extra = 12;
      }
      if (len >= (DWORD)C + 16) {
        readPieces(&src, _DWORD, out + H + 12, 1, 4, copy);
        extra = 16;
      }
      if (len >= (DWORD)C + 20) {
        readPieces(&src, _DWORD, out + H + 16, 1, 4, copy);
        extra = 20;
      }
      break;
    }
    case Variable::Resource: {
      Piece pieces[5];
      int count = 0;
      if (!resourcePieces(out, len - C, pieces, &count)) {
        // The stated lengths run past the record: pass it as it is.
        memcpy(out, in, len);
        return reinterpret_cast<char*>(out);
      }
      const bool copy = copyPieces();
      for (int i = 0; i < count; ++i) {
        if (pieces[i].odsType == kBytes) {
          if (pieces[i].size) memcpy(out + H + extra, src, pieces[i].size);
          src = static_cast<BYTE*>(src) + pieces[i].size;
        } else {
          readPieces(&src, pieces[i].odsType, out + H + extra, pieces[i].count, pieces[i].size, copy);
        }
        extra += pieces[i].size;
      }
      break;
    }
    case Variable::StyleName:
      if (len >= (DWORD)C + 2) {
        readPieces(&src, _WORD, out + H, 1, 2, copyPieces());
        extra = 2;
      }
      break;
    default:
      break;
  }

  if (C + extra < len) memcpy(out + H + extra, src, len - C - extra);
  if (H != C || widen) {
    DWORD newLength = H + len - C;
    if (!StoreRecordLength(out, form.headerKind, newLength, true)) return nullptr;
    *length = newLength;
  }
  return reinterpret_cast<char*>(out);
}

}  // namespace

bool ResourcePiecesFit(const BYTE* hostFixed, DWORD room) {
  Piece pieces[5];
  int count = 0;
  return resourcePieces(hostFixed, room, pieces, &count);
}

bool RecordKeepsItsBytes(const char* record, WORD signature, DWORD length) {
  return keepsRecord(formOf(signature), reinterpret_cast<const BYTE*>(record), signature, length);
}

const record_byte_form* RecordByteForms() { return currentForms()->bytes; }

const record_host_form* RecordHostForms() { return currentForms()->hosts; }

WORD OmbryRTItem::NonCanonicalLength(WORD signature, WORD length) {
  const RecordForm& form = formOf(signature);
  return form.converted ? form.hostSize : length;
}

WORD OmbryRTItem::CanonicalLength(WORD signature, WORD length) {
  const RecordForm& form = formOf(signature);
  return form.converted ? form.canonicalSize : length;
}

char* OmbryRTItem::ConvertFromCanonicalData(const char* record, WORD signature, DWORD* length) {
  if (length == nullptr || *length > CD_RECORD_MAX) return nullptr;
  DWORD len = *length;
  if (record == nullptr && len != 0) return nullptr;
  BYTE* out = outputBuffer(this);
  if (out == nullptr) return nullptr;
  const BYTE* in = reinterpret_cast<const BYTE*>(record);

  const WORD high = signature >> 8;
  if (high != 0x00 && high != 0xFF) {
    if (len) memmove(out, in, len);
    return reinterpret_cast<char*>(out);
  }
  const FormTable* table = currentForms();
  const unsigned slot = (high ? 256 : 0) + (signature & 0xFF);
  const RecordForm& form = table->forms[slot];
  if (!form.converted) {
    if (len) memmove(out, in, len);
    return reinterpret_cast<char*>(out);
  }
  // Most records that convert: of a type whose conversion only puts
  // padding in, whose pieces keep their bytes, read whole from outside the
  // output buffer.
  const record_host_form& host = table->hosts[slot];
  if (host.kind != 0 && len >= host.canonicalSize && (in + len <= out || out + CD_CONVERSION_BUFFER_SIZE <= in) &&
      headerMatches(in, signature, form.headerKind)) {
    const DWORD hostLength = MakeRecordHostForm(host, in, len, out);
    // Too long for its header kind: the other way says what becomes of it.
    if (hostLength == 0) return convertByParts(form, in, len, out, signature, length);
    if (!RecordHostFormHolds(host, out, len)) {
      // The stated lengths run past the record: pass it as it is.
      memcpy(out, in, len);
      return reinterpret_cast<char*>(out);
    }
    *length = hostLength;
    return reinterpret_cast<char*>(out);
  }
  // A record lying where its host form is written (one converted and handed
  // back) is first copied aside: the conversion writes the header before it
  // reads the pieces. The host form is at most the fixed part and twice the
  // rest long.
  const auto at = reinterpret_cast<uintptr_t>(in);
  const auto outAt = reinterpret_cast<uintptr_t>(out);
  if (at < outAt + form.hostSize + 2 * (uintptr_t)len && outAt < at + len) {
    BYTE* scratch = reinterpret_cast<BYTE*>(RTItemScratchBuffer(this));
    if (scratch == nullptr) return nullptr;
    memcpy(scratch, in, len);
    in = scratch;
  }
  return convertByParts(form, in, len, out, signature, length);
}

char* OmbryRTItem::ConvertToCanonicalData(const char* record, WORD signature, DWORD* length) {
  if (length == nullptr || *length > CD_RECORD_MAX) return nullptr;
  DWORD len = *length;
  if (record == nullptr && len != 0) return nullptr;
  BYTE* out = reinterpret_cast<BYTE*>(RTItemOutputBuffer(this));
  BYTE* scratch = reinterpret_cast<BYTE*>(RTItemScratchBuffer(this));
  if (out == nullptr || scratch == nullptr) return nullptr;
  const BYTE* in = reinterpret_cast<const BYTE*>(record);

  const RecordForm& form = formOf(signature);
  if (!form.converted) {
    if (len) memcpy(out, in, len);
    return reinterpret_cast<char*>(out);
  }
  const WORD H = form.hostSize;
  const WORD C = form.canonicalSize;
  if (C == 0 || len < H || !headerMatches(in, signature, form.headerKind)) return nullptr;

  // The caller's record is read, never written. Only a record that lies in
  // the output buffer itself (one converted and handed back) is first copied
  // aside, so that writing the output cannot overwrite what is still read.
  const BYTE* host = in;
  const auto at = reinterpret_cast<uintptr_t>(in);
  const auto outAt = reinterpret_cast<uintptr_t>(out);
  if (at < outAt + CD_CONVERSION_BUFFER_SIZE && outAt < at + len) {
    memcpy(scratch, in, len);
    host = scratch;
  }
  DWORD newLength = len;
  if (H != C) newLength = C + len - H;

  DWORD extra = 0;
  Piece pieces[5];
  int pieceCount = 0;
  if (form.variable == Variable::Resource && !resourcePieces(host, len - H, pieces, &pieceCount)) {
    // The stated lengths run past the record: pass it as it is.
    memcpy(out, host, len);
    return reinterpret_cast<char*>(out);
  }

  void* dst = out;
  if (!form.byOds) {
    ODSWriteMemory(&dst, _WORD, host, 2);
    ODSWriteMemory(&dst, _DWORD, host + 4, 4);
  } else {
    ODSWriteMemory(&dst, form.odsType, host, 1);
  }
  if (H != C && !StoreRecordLength(out, form.headerKind, newLength, false)) return nullptr;

  switch (form.variable) {
    case Variable::PabDefinition:
      if (len >= CDPABDEFINITION_PIECE1_END) {
        ODSWriteMemory(&dst, _WORD, host + H, 6);
        extra = 12;
      }
      if (len >= CDPABDEFINITION_PIECE2_END) {
        ODSWriteMemory(&dst, _DWORD, host + H + 12, 1);
        extra = 16;
      }
      if (len >= CDPABDEFINITION_PIECE3_END) {
        ODSWriteMemory(&dst, _DWORD, host + H + 16, 1);
        extra = 20;
      }
      break;
    case Variable::Resource:
      for (int i = 0; i < pieceCount; ++i) {
        if (pieces[i].odsType == kBytes) {
          if (pieces[i].size) memcpy(dst, host + H + extra, pieces[i].size);
          dst = static_cast<BYTE*>(dst) + pieces[i].size;
        } else {
          ODSWriteMemory(&dst, pieces[i].odsType, host + H + extra, pieces[i].count);
        }
        extra += pieces[i].size;
      }
      break;
    case Variable::StyleName:
      if (len >= (DWORD)H + 2) {
        ODSWriteMemory(&dst, _WORD, host + H, 1);
        extra = 2;
      }
      break;
    default:
      break;
  }

  if (H + extra < len) memcpy(dst, host + H + extra, len - H - extra);
  *length = newLength;
  return reinterpret_cast<char*>(out);
}
