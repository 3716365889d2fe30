/*
 * Services the generators call that belong to other parts of the engine:
 * the record engine's append of a raw CD file (records/cd_file_append.cpp).
 */
#pragma once

#include "platform/global.h"

struct chunkprocess_info;

/* Appends the records of a raw CD file (an import filter's output) to the
 * operation's output: 0; the enumeration's status otherwise, with the
 * chunk's error 20029 (257 for a paragraph id that would pass 65535 once
 * moved above the target's). */
STATUS AppendImportFile(const char* path, chunkprocess_info* process);
