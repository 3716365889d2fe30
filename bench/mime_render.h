/*
 * The rendering the MIME benchmarks time and compare against: a chunk's
 * body written as an HTML part into a file, as the MIME conversion writes
 * it before the part is stored.
 */
#pragma once

#include <cstdio>
#include <string>

#include "qxplenimar/rtchunk.h"

namespace qxbench {

/* The chunk rendered as an HTML part into the file at path, replacing what
 * the file held. */
inline void renderToMimeFile(OmbryRTChunk* chunk, const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  char spill[256];
  DWORD room = 0, icons[4] = {};
  LONG section = 0;
  chunk->GenerateHTMLToMime(0, 2, "HTML", "", 0, nullptr, &room, 2, spill, f, path.c_str(), nullptr, nullptr, nullptr,
                            icons, &section, nullptr, nullptr, 0);
  fclose(f);
}

}  // namespace qxbench
