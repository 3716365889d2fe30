/*
 * The stand-in's own declarations beside platform/cdrecords.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <string>

#include "platform/cdrecords.h"

/* One signature of the record table. */
struct CdRecordInfo {
  WORD signature;  /* as the engine keeps it */
  const char* name;
  BYTE headerKind; /* CD_HEADER_* */
  WORD odsType;    /* 0 for CDIMAGEHEADER2 (two WORDs and four DWORDs) */
  WORD hostSize;   /* host size of header plus fixed part; 0 when none is known */
};

namespace qxp {

/* The table entry of a signature, or NULL when the table does not know it. */
const CdRecordInfo* cdRecordInfo(WORD signature);
/* The whole table, in ascending order of signature. */
const CdRecordInfo* cdRecordTable(size_t* count);
/* Name of a signature: the table's, else "CD_" and four hex digits in a
 * thread-local buffer. */
const char* cdRecordName(WORD signature);

/* The length that stored records of the signature really have when it is
 * shorter than the table's fixed part (CDPLACEHOLDER 62, 0xFFEC 270,
 * CDMAPELEMENT 34: two bytes short of the table's 64, 272 and 36, in both
 * forms); 0 for every other signature. Such a record reads as its type with
 * the missing tail zero. */
WORD cdStoredShortLength(WORD signature);

/* Header size of a kind in canonical / host form; 0 for an unknown kind. */
WORD cdHeaderSize(BYTE kind, BOOL host);

/* Reads the header of the canonical record at p, of which avail bytes are
 * readable: the signature as the engine keeps it, the whole length and the
 * kind. FALSE (outputs untouched) when the header does not fit, the length is
 * below the header size or the record runs past avail. */
BOOL cdReadCanonicalHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind);
/* The same for a host-form record. */
BOOL cdReadHostHeader(const void* p, DWORD avail, WORD* retSignature, DWORD* retLength, BYTE* retKind);

/* Writes a canonical / host header of the kind with the signature and the
 * length (the room must hold the header). FALSE when the length does not fit
 * the kind (a byte header holds 2..254). */
BOOL cdWriteCanonicalHeader(void* p, WORD signature, BYTE kind, DWORD length);
BOOL cdWriteHostHeader(void* p, WORD signature, BYTE kind, DWORD length);

/* Appends the text of the CDTEXT records of n bytes of canonical rich text to
 * out, with paragraphSeparator before each paragraph that follows text. A
 * damaged record ends the walk; what was read before it is kept. */
void cdCompositeText(const void* p, size_t n, char paragraphSeparator, std::string& out);

}  // namespace qxp
