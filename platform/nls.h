/*
 * Character sets of the platform stand-in: LMBCS (the platform's own
 * multi-byte set) and translation to and from the other character sets,
 * all through ICU converters.
 *
 * Character-set information is a handle (NLS_PINFO) in the handle table.
 * OSGetLMBCSCLS gives the process's LMBCS information; NLS_load_charset gives
 * that of another set by its id (CSID).
 *
 * LMBCS is ICU's "LMBCS-1": bytes 0x80-0xFF are code page 850; a group byte
 * (0x01-0x06, 0x08, 0x0B, 0x0F) takes one more byte; 0x10-0x13 (Japanese,
 * Korean, Chinese) and 0x14 (UCS-2, high byte first; a zero low byte is
 * written 0xF6 + high byte, so no character holds a NUL) take two more. NUL, TAB,
 * LF, CR and 0x19 are single bytes; other C0 controls and U+0080-U+009F are
 * 0x0F + a byte. The encoder writes the platform's bytes where they differ
 * from ICU's (lmbcs_overrides.cpp).
 */
#pragma once

#include "platform/global.h"

typedef WORD NLS_STATUS;

#define NLS_SUCCESS 0
#define NLS_BADPARM 0x0101          /* bad argument */
#define NLS_CHARSETNOTFOUND 0x0102  /* unknown id, or no converter for it */
#define NLS_BUFFERTOOSMALL 0x0103   /* the result did not fit; what fitted is written */
#define NLS_INVALIDDATA 0x0104      /* the text is not valid in its set */

/* NLS_translate control flags. */
#define NLS_NULLTERMINATE 0x0001    /* write a NUL after the result (counted in *dstSize's room) */
#define NLS_NONULLTERMINATE 0x0002
#define NLS_STRIPUNKNOWN 0x0004     /* drop unmappable characters instead of writing '?' */
#define NLS_TARGETISLMBCS 0x0008    /* source: the set of info; target: LMBCS */
#define NLS_SOURCEISLMBCS 0x0010
#define NLS_TARGETISUNICODE 0x0020  /* UTF-16, little-endian */
#define NLS_SOURCEISUNICODE 0x0040
#define NLS_TARGETISPLATFORM 0x0080 /* the set of info */
#define NLS_SOURCEISPLATFORM 0x0100

/* numChars / numBytes value meaning "up to the terminating NUL". */
#define NLS_NULLTERM 0xFFFF

/* Character-set ids used by the engine. */
#define NLS_CS_LMBCS 0x0100
#define NLS_CS_UTF8 0x00AB
#define NLS_CS_ISO8859_1 0x0020
#define NLS_CS_UNICODE 0x00A0

NLS_PINFO OSGetLMBCSCLS(void);
NLS_STATUS NLS_load_charset(WORD csid, NLS_PINFO* retInfo);
NLS_STATUS NLS_unload_charset(NLS_PINFO info);

/* Translates srcLen bytes (NLS_NULLTERM: up to the source's NUL). On entry
 * *dstSize is the room at dst; on return the number of bytes written, not
 * counting the NUL that NLS_NULLTERMINATE adds (that NUL needs room, two
 * bytes for a UTF-16 target). Direction by flags: NLS_TARGETISLMBCS (info's
 * set, or the source flag's set, to LMBCS), NLS_SOURCEISLMBCS |
 * NLS_TARGETISPLATFORM (LMBCS to info's set; the target flag may be left
 * out), NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE (LMBCS to UTF-16LE; info may
 * be 0). A character the target cannot hold becomes '?' (dropped with
 * NLS_STRIPUNKNOWN); bytes that are not valid in the source set become
 * U+FFFD first. When the result does not fit, the whole characters that fit
 * are written and NLS_BUFFERTOOSMALL is returned. A missing or stale info that
 * the direction needs gives NLS_BADPARM. */
NLS_STATUS NLS_translate(const BYTE* src, WORD srcLen, BYTE* dst, WORD* dstSize, WORD flags, NLS_PINFO info);

/* A character is one UTF-16 unit, as the platform's UCS-2 sees it: in LMBCS a
 * byte or a group byte with its code; a surrogate pair is two 0x14 characters.
 * Bytes taken by the first numChars characters of s in info's set
 * (NLS_NULLTERM: every character before the NUL). NUL is a character like any
 * other when numChars is given. */
NLS_STATUS NLS_string_bytes(const BYTE* s, WORD numChars, WORD* retNumBytes, NLS_PINFO info);
/* Characters in the first numBytes bytes of s (NLS_NULLTERM: up to the NUL);
 * a character cut by the end counts as one, as the converter gives one
 * replacement character for it. */
NLS_STATUS NLS_string_chars(const BYTE* s, WORD numBytes, WORD* retNumChars, NLS_PINFO info);
/* Non-zero when c may begin a character of more than one byte. */
BOOL NLS_isleadbyte(BYTE c, NLS_PINFO info);
/* 0 when the character at c is a letter (the platform's convention), else
 * non-zero: 1 for any other character, NLS_BADPARM for bad arguments. */
NLS_STATUS NLS_isalpha(const BYTE* c, NLS_PINFO info);

/* OSTranslate modes. */
#define OS_TRANSLATE_LMBCS_TO_NATIVE 1  /* LMBCS to UTF-8, the native set here */
#define OS_TRANSLATE_NATIVE_TO_LMBCS 2  /* UTF-8 to LMBCS */
#define OS_TRANSLATE_LOWER_TO_UPPER 3   /* LMBCS upper case */
#define OS_TRANSLATE_UPPER_TO_LOWER 4   /* LMBCS lower case (used on attachment names) */

/* Translates inLen bytes into out (room outLen, NUL added when it fits);
 * returns the result length in bytes (whole characters only; 0 for an unknown
 * mode or null buffers). Case mapping is ICU's, locale-independent, and may
 * change the length. */
WORD OSTranslate(WORD mode, const char* in, WORD inLen, char* out, WORD outLen);

/* IntlTextCompare flags. */
#define INTL_ACCENT_SENSITIVE 0x0001
#define INTL_CASE_SENSITIVE 0x0002

/* Compares two LMBCS texts by collation (ICU's root order); < 0, 0 or > 0.
 * Without the flags, case and accents are ignored. A null text compares as
 * empty; other flag bits are ignored. */
int IntlTextCompare(const void* s1, WORD len1, const void* s2, WORD len2, DWORD flags);

