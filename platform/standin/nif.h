/*
 * The stand-in's own declarations beside platform/nif.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nif.h"
#include "platform/standin/viewformat.h"

namespace qxp {

/* Test hook: at most n rows per NIFReadEntries (0: no cap beyond the
 * buffer's 65535 bytes). */
void setViewReadCap(DWORD n);

/* Whether design flags match a pattern (see above). */
bool designFlagsMatch(const char* flags, const char* pattern);

/* Number of rows of an open collection (0 for a bad handle). */
DWORD collectionRowCount(HCOLLECTION hCollection);

/* Note ids of the rows of an open collection in view order (for the
 * full-text search's restriction to a view). */
STATUS collectionNoteIds(HCOLLECTION hCollection, std::vector<NOTEID>* retIds);

}  // namespace qxp
