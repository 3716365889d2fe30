/*
 * Fixtures of the MIME input tests: MIME part items written straight into a
 * note, one part each, as the platform stores them.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "engine/mime/mime_parts.h"
#include "mime_fixture.h"
#include "platform/standin/nsf.h"
#include "platform/standin/ods.h"
#include "qxplenimar/rtitem.h"

namespace qxmime {

/* One part item: its record, boundary, headers and body. */
inline STATUS addPart(NOTEHANDLE note, const std::string& headers, const std::string& body,
                      BYTE partType = MIME_PART_BODY, DWORD flags = MIME_PART_HAS_HEADERS,
                      const std::string& boundary = "", const char* name = "Body") {
  MIME_PART part{};
  part.wVersion = 2;
  part.dwFlags = flags;
  part.cPartType = partType;
  part.wBoundaryLen = (WORD)boundary.size();
  part.wHeadersLen = (WORD)headers.size();
  // Counts only the bytes after the record: no boundary, 30 bytes of headers and 10 of body give
  // 40. The count is 16 bits wide, so the three together must not exceed 65535.
  part.wByteCount = (WORD)(boundary.size() + headers.size() + body.size());
  std::vector<BYTE> value(ODS_MIME_PART_SIZE);
  // The write goes through this copy of the pointer; the vector is already record-sized, so the
  // inserts below land right behind the record, in the order boundary, headers, body.
  void* at = value.data();
  ODSWriteMemory(&at, _MIME_PART, &part, 1);
  value.insert(value.end(), boundary.begin(), boundary.end());
  value.insert(value.end(), headers.begin(), headers.end());
  value.insert(value.end(), body.begin(), body.end());
  return NSFItemAppend(note, 0, name, (WORD)strlen(name), TYPE_MIME_PART, value.data(), (DWORD)value.size());
}

/* What ExtractMimePart gave. */
struct Extracted {
  STATUS status = 0;
  std::string text;
  bool returned = false;
  // Neither TRUE nor FALSE, so a test can see whether the call set it.
  BOOL plain = 2;
};

inline Extracted extract(NOTEHANDLE note, const char* type, LSXLsiSession* session, const char* name = "Body") {
  Extracted out;
  char* buffer = nullptr;
  DWORD length = 0;
  // Emptied first because it is shared between calls; a test then reads only what this extraction
  // left.
  replacementproperties[0] = '\0';
  out.status = ExtractMimePart(note, name, type, &buffer, &length, &out.plain, session);
  // A null buffer leaves returned false, which tells no result from an empty text.
  if (buffer != nullptr) {
    out.returned = true;
    // The terminator lies just past the counted length.
    EXPECT_EQ('\0', buffer[length]);
    out.text.assign(buffer, length);
  }
  delete[] buffer;
  return out;
}

class MimeInputFixture : public MimeFixture {};

}  // namespace qxmime
