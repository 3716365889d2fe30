/*
 * Record work of the archive actions that put a chunk's content into a zip
 * archive handed over in the operation's second text.
 */
#pragma once

#include <cstddef>

#include "engine/records/chunkprocess.h"

/* Action 76, once the entry name is made (left in the session's first
 * message buffer): the attachment of that internal name (nameLength bytes,
 * not NUL-terminated) is written into the archive under the entry name and
 * counted in the found counter. Nothing without an archive; a failed write
 * is not counted. Returns 0. */
STATUS AttachmentToZip(const char* name, size_t nameLength, chunkprocess_info* process);
