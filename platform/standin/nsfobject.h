/*
 * The stand-in's own declarations beside platform/nsfobject.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <vector>

#include "platform/nsfobject.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/ods.h"

namespace qxp {
/* Test hook: extractions hand their bytes to callbacks in pieces of at most
 * this many bytes (0: the pieces as read, at most 65536). */
void setExtractPieceLimit(DWORD bytes);

/* Reads the FILEOBJECT and the stored name of an attachment item. Either
 * output may be NULL; retName takes up to nameBufLen-1 bytes and a NUL.
 * ERR_BAD_ARGUMENT when the item is not a TYPE_OBJECT value. */
STATUS attachmentInfo(NOTEHANDLE hNote, BLOCKID item, FILEOBJECT* retObject, char* retName, WORD nameBufLen);

/* An object freed by compactObjects. */
struct FreedObject {
  DWORD id = 0;
  DWORD size = 0;          // stored bytes
  bool pending = false;    // it carried a pending mark (else: no mark, no reference)
  bool forNote = false;    // the mark names a note (note is its UNID)
  UNID note{};
  DWORD ageSeconds = 0;    // age of the mark
};

struct CompactReport {
  std::vector<FreedObject> freed;
  DWORD keptPending = 0;  // pending objects left alone: younger than an hour, or held here
};

/* Frees the objects no stored note refers to: those whose pending mark is
 * more than an hour old (any age with all, but never one an open note of
 * this process holds), and those with neither a mark nor a reference (left
 * by a version without marks). Pending marks whose object is gone are
 * dropped. One transaction. The report also lists what the open of this
 * handle swept (the first call after the open only). */
STATUS compactObjects(DBHANDLE hDB, BOOL all, CompactReport* report);
}  // namespace qxp
