/*
 * Record work of the archive actions that put a chunk's content into a zip
 * archive handed over in the operation's second text.
 */
#pragma once

#include "engine/records/chunkprocess.h"

/* Action 76, after the entry name is made (left in the session's first
 * message buffer): the attachment the hotspot record names is written into
 * the archive under that name and counted in the found counter. Nothing for
 * other records or without an archive; a failed write is not counted. */
STATUS AttachmentToZip(const char* record, WORD signature, DWORD length, chunkprocess_info* process);
