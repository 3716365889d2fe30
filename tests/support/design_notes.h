/*
 * Test support: design notes in a stand-in database.
 */
#pragma once

#include "platform/standin/nsf.h"

namespace qxtest {

/* Saves a design note of the class with "$TITLE" and "$Flags" and returns its
 * note id (0 when it could not be saved; the failure is reported to gtest). */
NOTEID saveDesignNote(DBHANDLE db, WORD noteClass, const char* title, const char* flags);

}  // namespace qxtest
