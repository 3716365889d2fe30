/*
 * The default form of a database: its name, by handle or by path.
 */
#include <cstring>

#include "engine/session/name_tables.h"
#include "platform/nsf.h"
#include "platform/osenv.h"

STATUS GetDefaultFormName(DBHANDLE db, char* destination) {
  if (db == NULLHANDLE || destination == nullptr) return ERR_GENERAL;
  destination[0] = '\0';
  NOTEID formId = 0;
  STATUS st = NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &formId);
  if (st != NOERROR) return st;
  NOTEHANDLE note = NULLHANDLE;
  st = NSFNoteOpen(db, formId, 0, &note);
  if (st != NOERROR) return st;
  // A title with synonyms ("Memo,Message") names the form by its first value.
  NSFItemConvertToText(note, "$TITLE", destination, QX_FORM_NAME_SIZE, ',');
  char* comma = strchr(destination, ',');
  if (comma != nullptr) *comma = '\0';
  NSFNoteClose(note);
  return NOERROR;
}

STATUS GetDefaultFormNameByPath(const char* server, const char* path, char* destination) {
  if (path == nullptr || *path == '\0' || destination == nullptr) return ERR_GENERAL;
  char fullPath[MAXPATH + 1];
  const char* openPath = path;
  if (server != nullptr && *server != '\0' && OSPathNetConstruct(nullptr, server, path, fullPath) == NOERROR)
    openPath = fullPath;
  DBHANDLE db = NULLHANDLE;
  STATUS st = NSFDbOpen(openPath, &db);
  if (st != NOERROR) return st;
  st = GetDefaultFormName(db, destination);
  NSFDbClose(db);
  return st;
}
