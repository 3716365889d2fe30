/*
 * The character set of an HTML source before it is parsed: named by the
 * caller, else declared by the page's own meta element (either form), else
 * UTF-8, or windows-1252 for bytes that are not UTF-8, as browsers read
 * them; and the source's bytes decoded from that set into the UTF-8 the
 * parser reads. Every set the engine's name table knows is read.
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

/* How a source's bytes were read. */
struct source_reading {
  std::string set;       /* the MIME name of the set read */
  size_t replaced = 0;   /* bytes that were no character of it (each became U+FFFD) */
  bool unknown = false;  /* the name given names no set anyone reads */
  bool fallback = false; /* no set named (or an unknown one) and the bytes are not UTF-8 */
  size_t not_utf8 = 0;   /* with fallback: the bytes that are no UTF-8 */
};

/* The bytes as a browser reads them, decoded into UTF-8 at out: after a
 * UTF-16 byte-order mark in UTF-16, else in the set name names (NULL or ""
 * names none), else as UTF-8 when they are, else as windows-1252. false when the bytes are UTF-8 to be read as they stand
 * (out is left empty); *how says what was read either way. */
bool DecodeSourceToUTF8(const char* text, size_t length, const char* name, std::string* out,
                        source_reading* how);
