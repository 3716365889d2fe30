/*
 * Test support: design notes (see design_notes.h).
 */
#include "support/design_notes.h"

#include <gtest/gtest.h>

namespace qxtest {

NOTEID saveDesignNote(DBHANDLE db, WORD noteClass, const char* title, const char* flags) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  if (note == NULLHANDLE) return 0;
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  EXPECT_EQ(NSFItemSetText(note, "$TITLE", title, MAXWORD), NOERROR);
  EXPECT_EQ(NSFItemSetText(note, "$Flags", flags, MAXWORD), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

}  // namespace qxtest
