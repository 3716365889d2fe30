/*
 * The engine's table of CD record kinds and its header codecs.
 *
 * For each signature the conversion knows: the header kind its records
 * carry, the ODS type of its fixed part and the host size of header plus
 * fixed part. The canonical size is the platform's ODSLength of the type;
 * the engine asks the platform for it, never keeps it here. Signatures are
 * as the engine keeps them: 0xFFnn for word headers, the low byte for long
 * and byte headers.
 */
#pragma once

#include "platform/cdrecords.h"
#include "platform/global.h"

/* One signature of the table. */
struct cd_record_kind {
  WORD signature;
  BYTE headerKind; /* CD_HEADER_* */
  WORD odsType;    /* 0 for CDIMAGEHEADER2 (two WORDs and four DWORDs) */
  WORD hostSize;   /* host size of header plus fixed part; 0 when none is known */
};

/* The table entry of a signature, or NULL when the table does not know it. */
const cd_record_kind* CdRecordKind(WORD signature);

/* The length that stored records of the signature really have when it is
 * shorter than the table's fixed part (CDPLACEHOLDER, 0xFFEC and
 * CDMAPELEMENT are stored two bytes short); 0 for every other signature.
 * Such a record reads as its type with the missing tail zero. */
WORD CdStoredShortLength(WORD signature);

/* Header size of a kind in canonical / host form; 0 for an unknown kind. */
WORD CdHeaderSize(BYTE kind, bool host);

/* Reads the header of the canonical record at p, of which avail bytes are
 * readable: the signature as the engine keeps it, the whole length and the
 * kind. False (outputs untouched) when the header does not fit, the length
 * is below the header size or the record runs past avail. */
bool ReadCanonicalCdHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind);
/* The same for a host-form record. */
bool ReadHostCdHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind);

/* Writes a canonical / host header of the kind with the signature and the
 * length (the room must hold the header). False when the length does not
 * fit the kind (a byte header holds 2..254). */
bool WriteCanonicalCdHeader(void* p, WORD signature, BYTE kind, DWORD length);
bool WriteHostCdHeader(void* p, WORD signature, BYTE kind, DWORD length);

/* The records of a table's frame: the pre-table record, table begins,
 * cells and ends, nested or not. The load, the chain's release and the
 * resumed walk all treat these apart from other records. */
inline constexpr WORD kTableRecordSignatures[] = {SIG_CDPRETABLEBEGIN,   SIG_CDTABLEBEGIN, SIG_CDNESTEDTABLEBEGIN,
                                                  SIG_CDTABLECELL,       SIG_CDNESTEDTABLECELL,
                                                  SIG_CDTABLEEND,        SIG_CDNESTEDTABLEEND};

constexpr bool IsTableRecord(WORD signature) {
  for (WORD s : kTableRecordSignatures)
    if (s == signature) return true;
  return false;
}
