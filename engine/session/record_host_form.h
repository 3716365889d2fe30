/*
 * The host form of a CD record whose type only gains padding in host form:
 * its canonical bytes in order, with zero bytes put in at fixed places, and
 * its new length in its header. The conversion (engine/rtitem/cd_convert.cpp)
 * reads each type's padding off the type's ODS conversion and converts such
 * records by it; the load (record_chain.cpp) makes them by the same rule
 * straight into their node's room, from one table of the signatures per
 * segment, with no call per record.
 */
#pragma once

#include <cstring>

#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/global.h"

/* Most padding places the fixed part of one type has. */
#define QX_HOST_FORM_GAPS 6

/* One entry per signature, 0x00nn at nn and 0xFFnn at 256 + nn. A record
 * at most CD_RECORD_MAX bytes long whose header, of kind `kind`, names the
 * signature and that is at least canonicalSize bytes long has this host
 * form, when kind is not 0, and when the record does not lie in the
 * conversion's output buffer; a resource's only when its pieces fit in it
 * (RecordHostFormHolds). kind 0: the record converts some other way.
 * loadKind is kind for the types whose records the load makes itself by
 * the form: not a type whose records keep their bytes. */
struct record_host_form {
  WORD hostSize;      /* of the fixed part */
  WORD canonicalSize; /* of the fixed part */
  BYTE kind;          /* CD_HEADER_*, or 0 */
  BYTE loadKind;      /* kind, or 0 */
  BYTE gapCount;
  BYTE gapSize[QX_HOST_FORM_GAPS]; /* zero bytes ... */
  BYTE resource;                   /* 1: a resource (RecordHostFormHolds) */
  WORD gapAt[QX_HOST_FORM_GAPS];   /* ... at these host offsets, in order */
};

/* The table of the process, built once from the platform's ODS
 * conversion; never freed. */
const record_host_form* RecordHostForms();

/* Whether the pieces of a resource, as its host fixed part at hostFixed
 * states them, fit in the room bytes of its variable part. */
bool ResourcePiecesFit(const BYTE* hostFixed, DWORD room);

/* Whether host, the host form that form made of a record of length bytes,
 * is the record's conversion: always, but for a resource whose stated
 * pieces run past its end, which converts to its bytes as they are. */
inline bool RecordHostFormHolds(const record_host_form& form, const BYTE* host, DWORD length) {
  return !form.resource || ResourcePiecesFit(host, length - form.canonicalSize);
}

/* Whether a record's header of the kind holds the length: a byte header
 * holds 2..254, a word header up to 0xFFFF. */
inline bool RecordLengthFits(BYTE kind, DWORD length) {
  return kind == CD_HEADER_WORD ? length <= 0xFFFF : kind == CD_HEADER_LONG || length <= CD_BYTE_LENGTH_MAX;
}

/* Writes a length into the header of a record of the kind, in host form or
 * canonical form (a long header keeps it at a different place in each).
 * False, and nothing written, when the kind cannot hold it. */
inline bool StoreRecordLength(BYTE* record, BYTE kind, DWORD length, bool host) {
  if (!RecordLengthFits(kind, length)) return false;
  switch (kind) {
    case CD_HEADER_WORD:
      qxbytes::putU16(record, CD_WORD_LENGTH, (WORD)length);
      break;
    case CD_HEADER_LONG:
      qxbytes::putU32(record, host ? CD_LONG_LENGTH_HOST : CD_LONG_LENGTH, length);
      break;
    default:
      record[CD_BYTE_LENGTH] = (BYTE)length;
      break;
  }
  return true;
}

/* memcpy of the short runs between gaps, without a library call for the
 * common sizes: two moves of one width that may overlap in the middle
 * (four of 16 bytes up to 64). */
__attribute__((always_inline)) inline void CopyRecordRun(BYTE* to, const BYTE* from, DWORD n) {
  if (n > 16 && n <= 64) {
    memcpy(to, from, 16);
    memcpy(to + n - 16, from + n - 16, 16);
    if (n > 32) {
      memcpy(to + 16, from + 16, 16);
      memcpy(to + n - 32, from + n - 32, 16);
    }
  } else if (n >= 8 && n <= 16) {
    memcpy(to, from, 8);
    memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    memcpy(to, from, 4);
    memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2 && n < 4) {
    memcpy(to, from, 2);
    memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    *to = *from;
  } else if (n > 16) {
    memcpy(to, from, n);
  }
}

/* The host form of the canonical record at in, length bytes (at least the
 * form's canonical fixed part), written to out, which must not overlap it:
 * its bytes in order with the gaps' zeros put in, and its new length. The
 * host length, or 0 (out not written) when the header kind cannot hold it. */
__attribute__((always_inline)) inline DWORD MakeRecordHostForm(const record_host_form& form, const BYTE* in,
                                                               DWORD length, BYTE* out) {
  const DWORD hostLength = form.hostSize + length - form.canonicalSize;
  if (!RecordLengthFits(form.kind, hostLength)) return 0;
  DWORD from = 0;
  DWORD to = 0;
  for (int g = 0; g < form.gapCount; ++g) {
    const DWORD run = form.gapAt[g] - to;
    CopyRecordRun(out + to, in + from, run);
    from += run;
    to += run;
    const BYTE gap = form.gapSize[g];
    if (gap >= 2 && gap <= 4) {
      qxbytes::putU16(out, to, 0);
      qxbytes::putU16(out, to + gap - 2, 0);
    } else {
      memset(out + to, 0, gap);
    }
    to += gap;
  }
  CopyRecordRun(out + to, in + from, length - from);
  StoreRecordLength(out, form.kind, hostLength, true);
  return hostLength;
}
