/*
 * What the MIME input's readers share: a part item's value locked and split
 * into its record and texts (counts checked against the value), and the
 * decoded text of one part.
 */
#pragma once

#include <string>

#include "engine/mime/mime_parts.h"
#include "platform/global.h"
#include "platform/nsfnote.h"
#include "platform/ods.h"
#include "platform/osmem.h"

class LSXLsiSession;

namespace qxmime {

/* The first place of word in text at or after from (any case); npos. */
size_t findNoCase(const std::string& text, const char* word, size_t from = 0);

/* A part item's value while it is locked. */
struct LockedPart {
  DHANDLE pool = NULLHANDLE;
  MIME_PART header{};
  const char* boundary = nullptr;
  const char* headers = nullptr;
  const char* body = nullptr;
  DWORD body_length = 0;
  std::string header_text; /* empty without the headers flag */

  ~LockedPart() { Unlock(); }
  void Unlock();
};

/* Locks the value and checks its counts: 0, 269 for a bad handle, 257 when
 * the record or its texts do not fit in valueLength. */
STATUS LockPart(BLOCKID value, DWORD valueLength, LockedPart* part);

/* The name of the file object that holds the body (at most 63 characters);
 * *isName false when the body is inline (also a "name" holding "<"). */
std::string FileObjectName(const LockedPart& part, bool* isName);

/* The decoded text of one part (zero bytes of line breaks removed), as the
 * part extraction returns it; *plainOut (may be NULL) whether it is taken as
 * plain text. Sets replacementproperties. asText: the part is read as text
 * rather than for the HTML import: line breaks "\n", tabs kept, no
 * character references, always translated into LMBCS from the set the
 * header names (UTF-8 when none), and a part the sender attached
 * (Content-Disposition attachment) is not taken (1028). keepObject: a body
 * kept in an object of the note is read without removing the object.
 * typeChecked: the caller has matched the part's type; it is plain text
 * when contentType is "text/plain". */
STATUS ExtractPartText(NOTEHANDLE note, BLOCKID value, DWORD valueLength, const char* contentType,
                       std::string* text, bool* plainOut, LSXLsiSession* session, bool asText = false,
                       bool keepObject = false, bool typeChecked = false);

}  // namespace qxmime
