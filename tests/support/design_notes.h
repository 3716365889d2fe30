/*
 * Test support: design notes in a stand-in database.
 */
#pragma once

#include <vector>

#include "platform/standin/nsf.h"

namespace qxtest {

/* Saves a design note of the class with "$TITLE" and "$Flags" and returns its
 * note id (0 when it could not be saved; the failure is reported to gtest). */
NOTEID saveDesignNote(DBHANDLE db, WORD noteClass, const char* title, const char* flags);

/* A 2 by 2 pixel GIF, the smallest image a resource can hold. */
const std::vector<BYTE>& tinyGif();

/* Saves an image resource named title whose $ImageData holds the picture
 * as one image of the given type and size; returns its note id (0 when it
 * could not be saved; each failure is reported to gtest). */
NOTEID saveImageResource(DBHANDLE db, const char* title, const std::vector<BYTE>& picture, WORD type = 1,
                         WORD width = 2, WORD height = 2, const char* flags = "34CiQP");

}  // namespace qxtest
