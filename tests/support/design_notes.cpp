/*
 * Test support: design notes (see design_notes.h).
 */
#include "support/design_notes.h"

#include <gtest/gtest.h>

#include "cdkit/cdkit.h"

namespace qxtest {

NOTEID saveDesignNote(DBHANDLE db, WORD noteClass, const char* title, const char* flags) {
  NOTEHANDLE note = NULLHANDLE;
  EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
  // EXPECT_EQ records a failure and carries on, so the null handle needs its own way out.
  if (note == NULLHANDLE) return 0;
  NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  // MAXWORD as the length tells the call that the text ends at its NUL byte.
  EXPECT_EQ(NSFItemSetText(note, "$TITLE", title, MAXWORD), NOERROR);
  EXPECT_EQ(NSFItemSetText(note, "$Flags", flags, MAXWORD), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  // Asked for after the update, because a new note gets its id when it is first saved.
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

const std::vector<BYTE>& tinyGif() {
  static const std::vector<BYTE> picture = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, ';'};
  return picture;
}

NOTEID saveImageResource(DBHANDLE db, const char* title, const std::vector<BYTE>& picture, WORD type, WORD width,
                         WORD height, const char* flags) {
  // The note is saved twice: once here for its class, title and flags, then reopened by id to take
  // the image record. A note that cannot be reopened gives 0 although it was saved.
  const NOTEID id = saveDesignNote(db, NOTE_CLASS_FORM, title, flags);
  if (id == 0) return 0;
  NOTEHANDLE resource = NULLHANDLE;
  EXPECT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &resource));
  if (resource == NULLHANDLE) return 0;
  qxcdkit::RecordBuilder image;
  image.image(type, width, height, picture);
  EXPECT_EQ(NOERROR, image.appendToNote(resource, "$ImageData"));
  EXPECT_EQ(NOERROR, NSFNoteUpdate(resource, 0));
  NSFNoteClose(resource);
  return id;
}

}  // namespace qxtest
