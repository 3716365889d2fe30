/*
 * The collection's minimal form: what a rendered document of a collection
 * export needs (fields, live-list membership, the raise calls). The
 * collection subsystem builds the gathering and the exporters on it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nsfdb.h"
#include "qxplenimar/collection.h"

namespace {

// A collection registers itself in its session's list when constructed and leaves it when
// destroyed; this function, stored in the list entry, deletes the object behind that entry. Its
// raise calls hand work to optional callbacks and answer 0 when none is set.
void destroyCollection(OmbryCollection* collection) { delete collection; }

DWORD hexField(const char* text, size_t n) {
  // The ninth byte stays NUL, so strtoul stops after eight digits although the source text runs on
  // into the next field.
  char field[9] = {};
  memcpy(field, text, n < 8 ? n : 8);
  return (DWORD)strtoul(field, nullptr, 16);
}

// The high word comes first in the text: "0123456789ABCDEF..." gives File.Innards[1] = 0x01234567
// and Innards[0] = 0x89ABCDEF. Null or any length but 32 gives an all-zero id.
UNIVERSALNOTEID universalId(const char* text) {
  UNIVERSALNOTEID id{};
  if (text == nullptr || strlen(text) != 32) return id;
  id.File.Innards[1] = hexField(text, 8);
  id.File.Innards[0] = hexField(text + 8, 8);
  id.Note.Innards[1] = hexField(text + 16, 8);
  id.Note.Innards[0] = hexField(text + 24, 8);
  return id;
}

WORD length16(const char* text) { return text != nullptr ? (WORD)strlen(text) : 0; }

}  // namespace

OmbryCollection::OmbryCollection(LSXLsiSession* session) : Session(session) {
  Next.object = this;
  Next.destroy = destroyCollection;
  if (Session != nullptr) Session->AddToCOLLList(&Next);
}

OmbryCollection::~OmbryCollection() {
  // Next is a member of this object, so it must leave the session's list before the object is
  // gone.
  if (Session != nullptr) Session->RemoveFromCOLLList(&Next);
  // The collection owns these: both strings must come from new[], and each open handle is closed
  // here.
  for (int i = 0; i < QX_COLLECTION_DATABASES; ++i) {
    delete[] DatabaseServer[i];
    delete[] DatabasePath[i];
    DatabaseServer[i] = DatabasePath[i] = nullptr;
    if (DatabaseHandle[i] != NULLHANDLE) NSFDbClose(DatabaseHandle[i]);
    DatabaseHandle[i] = NULLHANDLE;
  }
  while (FirstEntry != nullptr) {
    ombry_collection* next = FirstEntry->Next;
    delete FirstEntry;
    FirstEntry = next;
  }
  LastEntry = nullptr;
}

int OmbryCollection::RaiseActOnResult(OmbryRTItem* item) {
  return ActOnResult != nullptr && item != nullptr ? ActOnResult(this, item) : 0;
}

int OmbryCollection::RaiseActOnText(const char* text, WORD length) {
  return ActOnText != nullptr ? ActOnText(this, text, length) : 0;
}

int OmbryCollection::RaiseQueryExportNames(const char* kind, char* name, char* url) {
  if (QueryExportNames == nullptr) return 0;
  const int result = QueryExportNames(this, kind, name, url);
  // Both buffers need room for 256 bytes; longer answers are cut to 255 characters. A null answer
  // leaves the caller's text as it was.
  if (name != nullptr && EventReturnString[0] != nullptr) snprintf(name, 256, "%s", EventReturnString[0]);
  if (url != nullptr && EventReturnString[1] != nullptr) snprintf(url, 256, "%s", EventReturnString[1]);
  return result;
}

int OmbryCollection::RaiseQueryLinkData(const char*, WORD, WORD linkKind, const char* replicaText,
                                        const char* viewText, const char* noteText, const char* text1,
                                        const char* text2, const char* text3) {
  if (QueryLinkData == nullptr) return 0;
  TIMEDATE replica{};
  const size_t n = replicaText != nullptr ? strlen(replicaText) : 0;
  if (n == 16 && strchr(replicaText, ':') != nullptr) {
    replica.Innards[1] = hexField(replicaText, 8);
    replica.Innards[0] = hexField(replicaText + 8, 8);
  } else if (n > 17 && strchr(replicaText, ':') != nullptr && replicaText[0] == '_') {
    replica.Innards[1] = hexField(replicaText + 2, 8);
    replica.Innards[0] = hexField(replicaText + 10, 8);
  }
  UNIVERSALNOTEID view = universalId(viewText);
  UNIVERSALNOTEID note = universalId(noteText);
  // The three ids are locals, so the callback may use their addresses only during this call.
  return QueryLinkData(this, linkKind, replicaText, length16(replicaText), &replica, &view, &note, text1,
                       length16(text1), text2, length16(text2), text3, length16(text3));
}
