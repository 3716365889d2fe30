/*
 * JSON escaping of texts that the exporters put between double quotes:
 * names, header texts and base64 data.
 *
 * CR, LF and "/" take their short escapes (\r, \n, \/), the double quote and
 * the backslash theirs (\", \\), every other control character below 0x20
 * the six-byte form \u00XX; all other bytes, multi-byte LMBCS included, are
 * copied as they are. Escaped text is always bounded by the room it is
 * built in and is cut only between whole escapes.
 */
#pragma once

#include <cstddef>
#include <cstdio>

/* Room that JSONifyBase64Buffer works in (escaped line and its NUL). */
#define QX_JSON_BASE64_WORK_SIZE 160

/* Escapes up to n bytes of text into out, which has room bytes (the NUL
 * included). Stops before the first escape that would not fit. Returns the
 * bytes written (without the NUL); *consumed (optional) receives the bytes of
 * text taken. Nothing is written when room is 0. */
size_t JSONEscapeText(const char* text, size_t n, char* out, size_t room, size_t* consumed);

/* Escapes a NUL-terminated text in place. The escaped text, with its NUL, is
 * bounded by size, which must not exceed the text's own buffer. When the
 * work buffer cannot be had the text is left as it is. Returns the text. */
char* JSONifyBuffer(char* text, size_t size);

/* Writes the escaped form of a NUL-terminated text to an open file, in
 * pieces of at most 512 bytes; no terminator. Nothing for a NULL file. */
void JSONifyBufferOut(const char* text, FILE* file);

/* Escapes one line of base64 text (with its line end) in place, through a
 * QX_JSON_BASE64_WORK_SIZE-byte work buffer: the line's buffer must hold
 * that many bytes when the escaped line may need them. Returns the line. */
char* JSONifyBase64Buffer(char* line);
