/*
 * The character set of an HTML source before it is parsed: named by the
 * caller, else declared by the page's own meta element (either form), else
 * UTF-8; and the source's bytes decoded from that set into the UTF-8 the
 * parser reads. Every set the platform's converter library knows is read.
 */
#pragma once

#include <cstddef>
#include <string>

/* Room for a character-set name, NUL included. */
#define MARKWEAVE_CHARSET_NAME 64

/* The set a meta element near the start of the bytes declares
 * (<meta charset=...> or <meta http-equiv=... content="...; charset=...">)
 * into out (MARKWEAVE_CHARSET_NAME bytes); 1 when one was found, else 0 and
 * out empty. */
int SniffMetaCharset(const char* text, size_t length, char* out);

/* 1 when the name is UTF-8 or a set whose bytes read the same (US-ASCII). */
int CharsetIsUTF8(const char* name);

/* The bytes decoded from the named set into UTF-8 at out. 0 on success;
 * -1 when no converter knows the name (out is left empty). */
int DecodeSourceToUTF8(const char* text, size_t length, const char* name, std::string* out);
