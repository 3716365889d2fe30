/*
 * Clearing a block that is mostly clear already.
 *
 * The blocks the engine hands out cleared for each message (the pool's
 * class blocks, the render record, the output buffer, the paragraph table)
 * come back from the message before mostly zero: of a 64 KB render record
 * a few kilobytes were written. Reading a piece to find it clear costs a
 * fraction of writing it, so only the pieces holding a byte other than
 * zero are written.
 */
#pragma once

#include <cstddef>

#include "engine/session/vector_path.h"

/* Makes size bytes at data zero, as memset(data, 0, size) does, writing
 * only the pieces that are not zero already. The bytes are read first:
 * data must hold values (memory zero-filled or written before), never
 * fresh heap memory. */
void ZeroFill(void* data, size_t size);

/* ZeroFill on the given vector path (the plain loop below AVX2), so that
 * each path can be run and compared with the others; ZeroFill takes the
 * process's path. */
void ZeroFillOn(VectorPath path, void* data, size_t size);
