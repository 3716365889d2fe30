/*
 * The document collection (OmbryCollection) as far as the renderer meets
 * it: its databases, its entries, its status words, the host's callbacks
 * and the event-raising calls through which a rendered document of a
 * collection export talks to the host instead of its chunk.
 *
 * This is the collection's first, minimal form: construction, registration
 * in the session's live list, the fields and the raise calls. Gathering,
 * sorting and the exporters are not built yet.
 */
#pragma once

#include "platform/global.h"
#include "platform/ods.h"
#include "qxplenimar/lsxsessi.h"

class OmbryCollection;
class OmbryRTItem;

#define QX_COLLECTION_DATABASES 15
#define QX_COLLECTION_EVENT_STRINGS 6

/* The callbacks in the collection's form (the collection first). */
typedef int (*ActOnResultProc)(OmbryCollection* collection, OmbryRTItem* item);
typedef WORD (*CollActOnTextProc)(OmbryCollection* collection, const char* text, WORD length);
typedef WORD (*CollQueryLinkDataProc)(OmbryCollection* collection, WORD linkKind, const char* replicaText,
                                      WORD replicaLength, TIMEDATE* replicaId, UNIVERSALNOTEID* viewId,
                                      UNIVERSALNOTEID* noteId, const char* text1, WORD length1, const char* text2,
                                      WORD length2, const char* text3, WORD length3);
typedef WORD (*CollQueryExportNamesProc)(OmbryCollection* collection, const char* kind, char* fileName, char* url);

/* One entry: flags 0x1 a single note; the entry's note link. */
class ombry_collection {
 public:
  void* Source = nullptr;
  WORD Flags = 0;
  NOTELINK Link{};
  DWORD Count = 0;
  WORD IndentLevel = 0;
  ombry_collection* Next = nullptr;
  OmbryCollection* Owner = nullptr;
};

class OmbryCollection {
 public:
  /* Empty; joins the session's live list. */
  explicit OmbryCollection(LSXLsiSession* session);
  /* Leaves the session's list; frees the slot texts and the entries and
   * closes the databases it holds open. */
  ~OmbryCollection();
  OmbryCollection(const OmbryCollection&) = delete;
  OmbryCollection& operator=(const OmbryCollection&) = delete;

  int RaiseActOnResult(OmbryRTItem* item);
  int RaiseActOnText(const char* text, WORD length);
  /* Afterwards event string 1 (file name) and 2 (URL), when set, replace
   * name and url (each a buffer of at least 256 bytes). */
  int RaiseQueryExportNames(const char* kind, char* name, char* url);
  /* The replica text (16 characters with ':', or more than 17 beginning
   * '_') and the 32-digit view and note texts are read into ids first. */
  int RaiseQueryLinkData(const char* unusedText, WORD unusedWord, WORD linkKind, const char* replicaText,
                         const char* viewText, const char* noteText, const char* text1, const char* text2,
                         const char* text3);

  WORD Status = 0;
  WORD Error = 0;
  LSXLsiSession* Session = nullptr;
  ombry_live_link<OmbryCollection> Next;
  char* DatabaseServer[QX_COLLECTION_DATABASES] = {};  /* new[] texts */
  char* DatabasePath[QX_COLLECTION_DATABASES] = {};
  DWORD DocumentCount = 0;
  WORD CurrentDatabase = 0;
  DBHANDLE DatabaseHandle[QX_COLLECTION_DATABASES] = {};
  TIMEDATE ReplicaID[QX_COLLECTION_DATABASES] = {};
  WORD DatabaseCount = 0;
  WORD EventReturnCode = 0;
  char* EventReturnString[QX_COLLECTION_EVENT_STRINGS] = {};  /* owned by the host */
  ombry_collection* FirstEntry = nullptr;  /* owned */
  ombry_collection* LastEntry = nullptr;
  ActOnResultProc ActOnResult = nullptr;
  CollActOnTextProc ActOnText = nullptr;
  CollQueryLinkDataProc QueryLinkData = nullptr;
  CollQueryExportNamesProc QueryExportNames = nullptr;
};
