/*
 * What the attachment modules share: the walk over a note's "$FILE" items
 * with each item's FILEOBJECT and stored name, the name match, the read of
 * a file's bytes through the platform's extraction, and the log line of an
 * unreadable object. Internal to engine/session.
 */
#pragma once

#include <string>

#include "platform/global.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"

class LSXLsiSession;

namespace qxattach {

/* One attachment item met by the walk. */
struct Attachment {
  BLOCKID item{};
  FILEOBJECT object{};
  std::string name;  /* the stored name, FileNameLength bytes */
};

/* Calls visit(attachment) for each file attachment of the note in order;
 * visit returns true to stop. Items that are not file objects are passed
 * over. The next item is fetched before visit runs, so visit may detach
 * the one it is given. Returns NOERROR when visit stopped the walk, else
 * the status that ended it (546 after the last item). */
template <typename Visit>
STATUS walk(NOTEHANDLE note, Visit visit);

/* The stored name equals name (length bytes) ignoring case. */
bool nameMatches(const Attachment& a, const char* name, size_t length);

/* Finds the attachment called name (length bytes); NOERROR and *out, or the
 * status that ended the walk (546). */
STATUS find(NOTEHANDLE note, const char* name, size_t length, Attachment* out);

/* The file's bytes (decompressed) through the platform's extraction, at
 * most limit bytes (FileSize). */
STATUS readFile(NOTEHANDLE note, const Attachment& a, const ENCRYPTION_KEY* key, std::string* bytes);

/* The database that holds the note's objects. */
DBHANDLE noteDatabase(NOTEHANDLE note);

/* Logs "%s: Error reading attached file %s in %s" with the note's
 * universal id. */
void logReadError(LSXLsiSession* session, NOTEHANDLE note, const char* name);

/* Copies at most room - 1 bytes of text (n bytes) and a NUL. */
void copyCut(char* out, size_t room, const char* text, size_t n);

/* ---- template body ---- */

STATUS firstItem(NOTEHANDLE note, BLOCKID* item);
STATUS nextItem(NOTEHANDLE note, BLOCKID previous, BLOCKID* item);
bool readAttachment(NOTEHANDLE note, BLOCKID item, Attachment* out);

template <typename Visit>
STATUS walk(NOTEHANDLE note, Visit visit) {
  BLOCKID item{};
  STATUS st = firstItem(note, &item);
  while (st == NOERROR) {
    BLOCKID next{};
    const STATUS nextStatus = nextItem(note, item, &next);
    Attachment a;
    if (readAttachment(note, item, &a) && visit(a)) return NOERROR;
    item = next;
    st = nextStatus;
  }
  return st;
}

}  // namespace qxattach
