/*
 * The MD5 compression and digest text, shared by the digests of buffers and
 * attachments and by the digests of image records. The exported interface
 * is qxplenimar/md5.h.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"
#include "qxplenimar/md5.h"

/* The published constants of RFC 1321: additive constants and rotations. */
extern const DWORD md5_k[64];
extern const DWORD md5_r[64];

/* Initial chaining values A, B, C, D. */
void MD5InitialState(DWORD state[4]);
/* Runs the compression over count 64-byte blocks. */
void MD5ProcessBlocks(DWORD state[4], const BYTE* blocks, size_t count);
/* Pads the last partial block (fill bytes at tail, fewer than 64) for a
 * message of total bytes, runs the final blocks, and writes the digest text
 * (QX_MD5_TEXT_SIZE bytes) to out. */
void MD5FinishDigest(DWORD state[4], const BYTE* tail, size_t fill, uint64_t total, char* out);
