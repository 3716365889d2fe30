/*
 * Character sets at the engine's edges: conversion of text into and out of
 * LMBCS through the platform's NLS calls, the table between character-set
 * names and the platform's character-set ids (CSID), and the joining of a
 * text list into one delimited text.
 *
 * Conversions never fail visibly: a character set that cannot be loaded or a
 * text that cannot be measured or translated is copied unchanged, cut to fit.
 */
#pragma once

#include <cstddef>
#include <string>

#include "platform/global.h"

class LSXLsiSession;

#define QX_CSID_NAMES_PER_ROW 8

/* One row of the name table: a CSID and up to eight names (NULL after the
 * last). The table ends with a row without names. */
struct csid_charset_entry {
  DWORD csid;
  const char* names[QX_CSID_NAMES_PER_ROW];
};
extern const csid_charset_entry csid_charset_table[];

/* Default room of CopyTranslatedTextToBufferCSID (the scratch text buffer). */
#define QX_TRANSLATED_TEXT_SIZE 65342

/* The bytes of the first length bytes of LMBCS text that fit in room bytes
 * without cutting a character (length itself when it fits). */
DWORD WholeCharacterBytes(LSXLsiSession* session, const char* text, DWORD length, DWORD room);
/* The same for text in the character set of info. */
DWORD WholeCharacterBytesIn(NLS_PINFO info, const char* text, DWORD length, DWORD room);

/* Converts n characters (NLS_NULLTERM: up to the NUL) of text in the set
 * csid into LMBCS at destination (size bytes, NUL included). Returns the
 * bytes written. */
WORD ConvertToLMBCS(LSXLsiSession* session, const char* text, WORD n, char* destination, WORD size, WORD csid);

/* Converts exactly bytes bytes of text in the set csid (no NUL needed after
 * them) into LMBCS at destination (size bytes, NUL included). Returns the
 * bytes written. For callers that hold a byte count, not a character count. */
WORD ConvertBytesToLMBCS(LSXLsiSession* session, const char* text, size_t bytes, char* destination, WORD size,
                         WORD csid);

/* Converts n bytes (NLS_NULLTERM: up to the NUL) of LMBCS text into the set
 * csid at destination (size bytes, NUL included). Returns the bytes
 * written. */
WORD ConvertFromLMBCS(LSXLsiSession* session, const char* text, WORD n, char* destination, WORD size, WORD csid);

/* Translates length bytes of LMBCS text into the session's translation
 * character set. The destination's *size bytes (QX_TRANSLATED_TEXT_SIZE when
 * size is NULL) are zeroed first; *size receives the translated length.
 * Without a translation set the text is copied unchanged, cut to fit.
 * Returns the destination. */
char* CopyTranslatedTextToBufferCSID(LSXLsiSession* session, const char* text, WORD length, char* destination,
                                     WORD* size);

/* The way back: length bytes of text in the session's translation character
 * set as LMBCS (the text as it is when the session translates nothing). */
std::string TranslatedTextToLMBCS(LSXLsiSession* session, const char* text, size_t length);

/* CSID of a character-set name (case-insensitive); names holding 1252, 1251
 * or 1250 give the Windows sets; otherwise (and for NULL or "") the default. */
WORD CSIDFromString(const char* name, WORD defaultCsid);

/* First name of the first row with that CSID; the default for 0 or an
 * unknown CSID. */
const char* CharsetFromCSID(WORD csid, const char* defaultName);

/* Joins the entries of a text list (no data-type word in front) with the
 * separator (";" when NULL; "" separates with NUL bytes) into destination,
 * which has capacity bytes. Entries that do not fit with a separator are
 * left out, from the first that does not. Returns the joined length, or the
 * status of a failing entry read with its top two bits cleared. */
WORD ExtractTextList(const void* list, char* destination, const char* separator, WORD capacity);

/* As ExtractTextList, each entry translated from LMBCS (lmbcsInfo) into the
 * target set (targetInfo); with either information 0 it is ExtractTextList. */
WORD ExtractTextListCSID(const void* list, char* destination, const char* separator, WORD capacity,
                         NLS_PINFO targetInfo, NLS_PINFO lmbcsInfo);

/* The LMBCS character at text (length bytes left): its bytes in *bytes (a
 * pair of UCS-2 halves counts as one character) and its code point, or -1
 * for bytes that are no character (then *bytes is at least 1). */
int LmbcsCodePoint(const char* text, size_t length, WORD* bytes);

/* Whether the LMBCS character at text is a letter or a digit of any script;
 * *bytes receives its length as LmbcsCodePoint gives it. */
bool LmbcsLetterOrDigit(const char* text, size_t length, WORD* bytes);
