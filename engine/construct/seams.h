/*
 * Services the generators call that belong to other parts of the engine:
 * the record engine's append of another source's records (an image
 * resource made in-line), not built yet (it logs what is missing and
 * returns 1103, so a generator that needs it fails honestly instead of
 * writing something else), and the record engine's append of a raw CD file
 * (records/cd_file_append.cpp).
 */
#pragma once

#include "platform/global.h"

struct chunkprocess_info;

/* Appends the records the operation's action selects (pabBase shifts
 * copied paragraph ids when not 0). */
STATUS AppendChunk(chunkprocess_info* process, WORD pabBase);
/* Appends the records of a raw CD file (an import filter's output) to the
 * operation's output: 0; the enumeration's status otherwise, with the
 * chunk's error 20029 (257 for a paragraph id that would pass 65535 once
 * moved above the target's). */
STATUS AppendImportFile(const char* path, chunkprocess_info* process);
