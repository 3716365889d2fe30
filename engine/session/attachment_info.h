/*
 * What an attachment item says of its file: the FILEOBJECT and the stored
 * name, read from the item's value (type word 3, the FILEOBJECT in on-disk
 * form, then the name without a NUL) through the platform's item and ODS
 * calls. Inline: the cleaner's output stream uses it too, and is built
 * without the rest of the engine.
 */
#pragma once

#include <cstring>

#include "engine/session/bytes.h"
#include "platform/global.h"
#include "platform/nsfitem.h"
#include "platform/ods.h"
#include "platform/osmem.h"

/* Either output may be NULL; name takes up to room-1 bytes and a NUL.
 * ERR_BAD_ARGUMENT when the item is not an attachment's value. */
inline STATUS AttachmentItemInfo(NOTEHANDLE note, BLOCKID item, FILEOBJECT* object, char* name, WORD room) {
  if (name != nullptr && room != 0) name[0] = '\0';
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
  NSFItemQuery(note, item, nullptr, 0, nullptr, nullptr, &type, &value, &length);
  const WORD fixed = ODSLength(_FILEOBJECT);
  if (type != TYPE_OBJECT || value.pool == NULLHANDLE || fixed == 0 || length < 2u + fixed) return ERR_BAD_ARGUMENT;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return ERR_BAD_ARGUMENT;
  const char* at = bytes + value.block;
  STATUS status = ERR_BAD_ARGUMENT;
  if (qxbytes::getU16(at, 0) == TYPE_OBJECT) {
    FILEOBJECT read{};
    void* from = const_cast<char*>(at + 2);
    ODSReadMemory(&from, _FILEOBJECT, &read, 1);
    if (2u + fixed + read.FileNameLength <= length) {
      if (object != nullptr) *object = read;
      if (name != nullptr && room != 0) {
        const size_t n = read.FileNameLength < room - 1u ? read.FileNameLength : room - 1u;
        memcpy(name, at + 2 + fixed, n);
        name[n] = '\0';
      }
      status = NOERROR;
    }
  }
  OSUnlockObject(value.pool);
  return status;
}
