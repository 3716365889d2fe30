/*
 * The stand-in's own declarations beside platform/bitmap.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <vector>

#include "platform/bitmap.h"

namespace qxp {

/* A GIF89a of an indexed picture: width x height indices into colors (RGB
 * triples, 1 to 256 of them), LZW-coded. Exposed for tests. */
bool encodeGif(WORD width, WORD height, const BYTE* pixels, const BYTE* colors, WORD colorCount,
               std::vector<BYTE>* out);

}  // namespace qxp
