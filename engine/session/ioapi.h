/*
 * The I/O callbacks that minizip is given for the engine's zip archives.
 * Each works on the zipstorage passed as the table's opaque and ignores
 * minizip's stream argument: with the storage's stdio stream set (an
 * archive opened on a path) it does the stdio operation, otherwise it works
 * on the storage's pool buffer, which grows as writes and seeks need.
 *
 * An archive created on file is written through a window of its last bytes
 * held in memory: minizip seeks back to finish each entry's local header,
 * and on stdio every seek writes out what is buffered. Seeks and writes
 * inside the window cost no system call; the file receives the same bytes.
 *
 * A new archive's path is its caller's output: opened as
 * OpenSeekableOutputTarget opens it (a link followed, a pipe written in
 * place through a spool file, a regular file written beside and renamed
 * over it when the archive is closed whole).
 *
 * minizip exports a stdio table filler of the same name, so the engine's
 * callbacks live in the namespace qxzip.
 */
#pragma once

#include <minizip/ioapi.h>

#include "platform/global.h"

struct zipstorage;

namespace qxzip {

/* Fills the table with the seven callbacks below and a NULL opaque; the
 * caller sets the opaque to its zipstorage. */
void fill_fopen_filefunc(zlib_filefunc_def* def);

/* A path opens the file ("rb" to read, "r+b" for an existing archive,
 * "wb" to create); NULL opens the buffer (NULL when there is none). */
voidpf ZCALLBACK fopen_file_func(voidpf opaque, const char* path, int mode);
/* All n bytes, or 0 (nothing read, the error word set) when fewer lie
 * before the used length. */
uLong ZCALLBACK fread_file_func(voidpf opaque, voidpf stream, void* buf, uLong n);
/* n, or fewer when the buffer could not grow (nothing is written past it). */
uLong ZCALLBACK fwrite_file_func(voidpf opaque, voidpf stream, const void* buf, uLong n);
long ZCALLBACK ftell_file_func(voidpf opaque, voidpf stream);
/* 0, or -1 for an unknown origin, a target before the start or beyond
 * 4 GB, or room the buffer could not grow to. Relative and end seeks take
 * a signed offset; every seek past the used length raises it. */
long ZCALLBACK fseek_file_func(voidpf opaque, voidpf stream, uLong offset, int origin);
/* On file: fclose; a new archive's file then put in place (kept only when
 * every write succeeded, EOF otherwise). In memory the position goes back to the start and the
 * bytes stay. */
int ZCALLBACK fclose_file_func(voidpf opaque, voidpf stream);
int ZCALLBACK ferror_file_func(voidpf opaque, voidpf stream);

}  // namespace qxzip

/* Frees what an archive created on file still held unwritten (the file is
 * left to its owner); for a storage dropped without closing its writer. */
void ReleaseWriteWindow(zipstorage* zip);

/* Drops a new archive's output that was never closed: its stream closed,
 * the file written beside its path removed, the path left as it was. */
void ReleaseOutputTarget(zipstorage* zip);

/* Grows the storage's buffer by n bytes (the used bytes kept, the rest
 * zero, the position kept). 0; ERR_MEMORY (nothing changed) when the pool
 * refuses or the size would pass 4 GB. Does nothing (0) for an archive on
 * file. */
STATUS ExtendZipContext(zipstorage* zip, DWORD n);
