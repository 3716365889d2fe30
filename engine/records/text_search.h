/*
 * Text search over platform-character-set (LMBCS) text: the one matcher
 * that every search of the engine goes through (SearchBuffer), the yes/no
 * answer of a relation between a text and a pattern (MatchStringInBuffer),
 * and the expansion of a replacement template with numbered group
 * references (GenerateBufferFromRegexPattern).
 *
 * Texts and patterns are byte ranges (not necessarily zero-terminated) of
 * at most 65535 bytes; every character test is made against the given
 * character-set handle, normally the session's LMBCS handle.
 */
#pragma once

#include "platform/global.h"

/* Relations of MatchStringInBuffer. */
#define QX_MATCH_ANY 0       /* no condition: nothing is searched */
#define QX_MATCH_EQUALS 1    /* the first match covers the whole text */
#define QX_MATCH_STARTS 2    /* the first match starts the text */
#define QX_MATCH_ENDS 3      /* the first match ends the text */
#define QX_MATCH_CONTAINS 4  /* any match */

/* The byte offset of the first match of the pattern in the text, or -1.
 * With wildcards, '*' (the first one only) stands for any bytes and '?' for
 * any one character; with whole words a match must neither follow nor be
 * followed by a letter. The regular-expression option is not used. The
 * match length (text bytes covered) goes through matchLength (may be NULL);
 * it is the pattern's length when nothing matches. */
int SearchBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength, int wildcards,
                 int caseSensitive, int accentSensitive, int wholeWords, int regularExpression, WORD* matchLength,
                 NLS_PINFO charset);

/* 1 when the text satisfies the relation (QX_MATCH_*; other values: always,
 * after the search), else 0. Only the first match decides. The match length
 * goes through matchLength (may be NULL), except for QX_MATCH_ANY. */
int MatchStringInBuffer(const char* text, WORD textLength, const char* pattern, WORD patternLength, WORD mode,
                        int wildcards, int caseSensitive, int accentSensitive, int wholeWords, int regularExpression,
                        WORD* matchLength, NLS_PINFO charset);

/* Expands the template into output (room outputSize bytes, a zero byte
 * always written when there is room for one): '$N' (N at most 33 and at most
 * highestGroup) becomes range N of the source, ranges being pairs {start,
 * end (exclusive)}; a '$' after a backslash, at the template's end or before
 * an unknown group is copied as it is. Without a template (NULL or empty)
 * range 0 is copied. Returns the bytes written before the final zero. */
DWORD GenerateBufferFromRegexPattern(char* output, DWORD outputSize, const char* source, WORD unused1,
                                     WORD unused2, const LONG* ranges, LONG highestGroup, const char* pattern);
