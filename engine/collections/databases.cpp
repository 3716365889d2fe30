/*
 * The databases of a collection: slots found by replica id, opened on demand
 * (by the path the slot remembers, else by a search of the local data
 * directory), closed together; the forms the exporters render documents
 * with, cached per slot with their background colours; a document's paper
 * colour; and the text of a note-reference list.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/collections/collections.h"
#include "engine/construct/colors.h"
#include "engine/session/design_checks.h"
#include "engine/session/platform_access.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "qxplenimar/collection.h"

namespace {

#define QX_WHITE "#ffffff"
/* Longest path NSFDbLocateByReplicaID may give back. */
#define QX_LOCATE_PATH_MAX 1024
/* Room for a form name composed from the pattern. */
#define QX_FORM_NAME_ROOM 256

bool sameReplica(const TIMEDATE& a, const TIMEDATE& b) {
  return a.Innards[0] == b.Innards[0] && a.Innards[1] == b.Innards[1];
}

char* copyText(const char* text) {
  const size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

void releaseFormCache(collformcache_info*& head) {
  while (head != nullptr) {
    collformcache_info* next = head->Next;
    delete[] head->FormName;
    if (head->FormNote != NULLHANDLE) NSFNoteClose(head->FormNote);
    delete head;
    head = next;
  }
}

/* Opens a cached form by its note id; a failure forgets the id. */
void openCachedForm(DBHANDLE db, collformcache_info* node) {
  if (NSFNoteOpen(db, node->FormNoteID, 0, &node->FormNote) != NOERROR) {
    node->FormNote = NULLHANDLE;
    node->FormNoteID = 0;
    return;
  }
  snprintf(node->Color, sizeof node->Color, "%s", QX_WHITE);
  GetBackgroundFormColor(node->FormNote, node->Color);
}

/* The pattern with every '*' replaced by the form name, cut to the room. */
void expandPattern(const char* pattern, const char* formName, char* out, size_t room) {
  size_t at = 0;
  const size_t nameLength = strlen(formName);
  for (const char* p = pattern; *p != '\0' && at + 1 < room; ++p) {
    if (*p != '*') {
      out[at++] = *p;
      continue;
    }
    const size_t n = nameLength < room - 1 - at ? nameLength : room - 1 - at;
    memcpy(out + at, formName, n);
    at += n;
  }
  out[at] = '\0';
}

}  // namespace

/* The path a slot opens by (MAXPATH + 1 bytes): its server and path, or,
 * without a path, the database of its replica id in the local data
 * directory. The status of the step that failed. */
static STATUS slotPath(OmbryCollection* collection, WORD slot, char* path) {
  path[0] = '\0';
  const char* file = collection->DatabasePath[slot];
  if (file != nullptr && file[0] != '\0') {
    const char* server = collection->DatabaseServer[slot] != nullptr ? collection->DatabaseServer[slot] : "";
    return OSPathNetConstruct(nullptr, server, file, path);
  }
  char directory[MAXPATH + 1];
  if (OSGetDataDirectory(directory) == 0) return ERR_NO_DATA_DIRECTORY;
  DBHANDLE dir = NULLHANDLE;
  STATUS st = NSFDbOpen(directory, &dir);
  if (st != NOERROR) return st;
  char located[QX_LOCATE_PATH_MAX + 1];
  st = NSFDbLocateByReplicaID(dir, &collection->ReplicaID[slot], located, QX_LOCATE_PATH_MAX);
  NSFDbClose(dir);
  if (st != NOERROR) return st;
  if (strlen(located) > MAXPATH) return ERR_TOO_BIG;
  snprintf(path, MAXPATH + 1, "%s", located);
  return NOERROR;
}

int OmbryCollection::MakeDatabaseAvailable(const TIMEDATE* replicaID) {
  if (replicaID == nullptr) return 0;
  const WORD used = DatabaseCount < QX_COLLECTION_DATABASES ? DatabaseCount : QX_COLLECTION_DATABASES;
  for (WORD i = 0; i < used; ++i)
    if (sameReplica(ReplicaID[i], *replicaID)) return 1;
  if (used >= QX_COLLECTION_DATABASES) return 0;
  ReplicaID[used] = *replicaID;
  DatabaseHandle[used] = NULLHANDLE;
  DatabaseServer[used] = nullptr;
  DatabasePath[used] = nullptr;
  FormCache[used] = nullptr;
  CurrentDatabase = used;
  DatabaseCount = (WORD)(used + 1);
  return 1;
}

int OmbryCollection::GetAvailableDatabase(const TIMEDATE* replicaID, int open) {
  const WORD used = DatabaseCount < QX_COLLECTION_DATABASES ? DatabaseCount : QX_COLLECTION_DATABASES;
  WORD slot = 0;
  while (slot < used && (replicaID == nullptr || !sameReplica(ReplicaID[slot], *replicaID))) ++slot;
  if (slot >= used) {
    CurrentDatabase = 0;
    return 0;
  }
  if (DatabaseHandle[slot] == NULLHANDLE && open) {
    const bool remembered = DatabasePath[slot] != nullptr && DatabasePath[slot][0] != '\0';
    char path[MAXPATH + 1];
    if (slotPath(this, slot, path) == NOERROR && path[0] != '\0') {
      if (NSFDbOpen(path, &DatabaseHandle[slot]) != NOERROR) DatabaseHandle[slot] = NULLHANDLE;
      if (DatabaseHandle[slot] != NULLHANDLE && !remembered) {
        // A database found by its replica id is remembered by its path.
        char server[MAXPATH + 1], file[MAXPATH + 1];
        if (OSPathNetParse(path, nullptr, server, file) == NOERROR) {
          delete[] DatabaseServer[slot];
          delete[] DatabasePath[slot];
          DatabaseServer[slot] = copyText(server);
          DatabasePath[slot] = copyText(file);
        }
      }
    }
  }
  CurrentDatabase = slot;
  return 1;
}

void OmbryCollection::OpenAllDatabases() {
  const WORD used = DatabaseCount < QX_COLLECTION_DATABASES ? DatabaseCount : QX_COLLECTION_DATABASES;
  for (WORD slot = 0; slot < used; ++slot) {
    if (DatabaseHandle[slot] != NULLHANDLE) continue;
    char path[MAXPATH + 1];
    if (slotPath(this, slot, path) != NOERROR) return;
    if (NSFDbOpen(path, &DatabaseHandle[slot]) != NOERROR) DatabaseHandle[slot] = NULLHANDLE;
  }
}

void OmbryCollection::CloseAllDatabases() {
  const WORD used = DatabaseCount < QX_COLLECTION_DATABASES ? DatabaseCount : QX_COLLECTION_DATABASES;
  for (WORD slot = 0; slot < used; ++slot) {
    // Form notes go before the database they came from.
    releaseFormCache(FormCache[slot]);
    if (DatabaseHandle[slot] != NULLHANDLE) NSFDbClose(DatabaseHandle[slot]);
    DatabaseHandle[slot] = NULLHANDLE;
  }
  CurrentDatabase = 0;
}

NOTEHANDLE OmbryCollection::RenderFormHandle(const char* formName, const char* suffix, char* color) {
  if (color != nullptr) snprintf(color, 8, "%s", QX_WHITE);
  if (formName == nullptr) formName = "";
  if (suffix == nullptr) suffix = "";
  const char* pattern = RenderFormPattern != nullptr && RenderFormPattern[0] != '\0' ? RenderFormPattern : nullptr;
  if (CurrentDatabase >= QX_COLLECTION_DATABASES) return NULLHANDLE;
  const DBHANDLE db = DatabaseHandle[CurrentDatabase];
  if (db == NULLHANDLE || (formName[0] == '\0' && pattern == nullptr)) return NULLHANDLE;

  collformcache_info** tail = &FormCache[CurrentDatabase];
  for (collformcache_info* node = *tail; node != nullptr; node = node->Next) {
    if (strcasecmp(node->FormName, formName) == 0) {
      if (node->FormNoteID != 0 && node->FormNote == NULLHANDLE) openCachedForm(db, node);
      if (color != nullptr) snprintf(color, 8, "%s", node->Color);
      return node->FormNote;
    }
    tail = &node->Next;
  }
  collformcache_info* node = new collformcache_info();
  node->FormName = copyText(formName);
  *tail = node;

  char wanted[QX_FORM_NAME_ROOM];
  bool byUNID = false;
  if (pattern == nullptr) {
    snprintf(wanted, sizeof wanted, "%s%s", formName, suffix);
  } else if (strchr(pattern, '*') != nullptr) {
    expandPattern(pattern, formName, wanted, sizeof wanted);
  } else {
    snprintf(wanted, sizeof wanted, "%s", pattern);
    byUNID = strlen(pattern) == 32 && IsAllHex(pattern, 32);
  }

  if (byUNID) {
    UNID unid = CollectionUnidFromText(wanted);
    if (NSFNoteOpenByUNID(db, &unid, 0, &node->FormNote) == NOERROR) {
      NSFNoteGetInfo(node->FormNote, _NOTE_ID, &node->FormNoteID);
      snprintf(node->Color, sizeof node->Color, "%s", QX_WHITE);
      GetBackgroundFormColor(node->FormNote, node->Color);
    } else {
      node->FormNote = NULLHANDLE;
    }
  } else {
    NOTEID found = 0;
    if (FormExists(Session, db, wanted, &found) || FormExists(Session, db, formName, &found)) {
      node->FormNoteID = found;
      if (found != 0) openCachedForm(db, node);
    }
  }
  if (color != nullptr) snprintf(color, 8, "%s", node->Color);
  return node->FormNote;
}

void GetBackgroundColor(NOTEHANDLE note, char* out) {
  if (out == nullptr) return;
  snprintf(out, 8, "%s", QX_WHITE);
  BLOCKID value{};
  DWORD length = 0;
  if (NSFItemInfo(note, "$PaperColorEx", 13, nullptr, nullptr, &value, &length) != NOERROR) return;
  // The type word, then one CDCOLOR record; a shorter value holds no colour.
  if (length < 2 + CDCOLOR_SIZE) return;
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (bytes == nullptr) return;
  const BYTE* record = bytes + value.block + 2;
  snprintf(out, 8, "#%.2x%.2x%.2x", qxbytes::getU8(record, CDCOLOR_VALUE + COLOR_VALUE_RED),
           qxbytes::getU8(record, CDCOLOR_VALUE + COLOR_VALUE_GREEN), qxbytes::getU8(record, CDCOLOR_VALUE + COLOR_VALUE_BLUE));
  OSUnlockObject(value.pool);
}

WORD ExtractNoteRefList(const char* value, DWORD valueLength, char* out, DWORD capacity, const char* separator) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = '\0';
  if (value == nullptr || valueLength < 2) return 0;
  if (separator == nullptr) separator = ",";
  const size_t separatorLength = strlen(separator);
  DWORD count = qxbytes::getU16(value, 0);
  if (count > (valueLength - 2) / 16) count = (valueLength - 2) / 16;
  size_t at = 0;
  for (DWORD i = 0; i < count; ++i) {
    const size_t lead = at > 0 ? separatorLength : 0;
    // Room for the separator, the 32 digits and the NUL; the length must fit its word.
    if (at + lead + 32 + 1 > capacity || at + lead + 32 > 0xFFFF) break;
    memcpy(out + at, separator, lead);
    at += lead;
    const char* unid = value + 2 + 16 * i;
    snprintf(out + at, 33, "%.8X%.8X%.8X%.8X", qxbytes::getU32(unid, 4), qxbytes::getU32(unid, 0), qxbytes::getU32(unid, 12),
             qxbytes::getU32(unid, 8));
    at += 32;
  }
  out[at] = '\0';
  return (WORD)at;
}
