/*
 * Document collections: an ordered set of documents drawn from up to fifteen
 * databases, gathered by view, formula, full-text query, ID table, single
 * document or stored links; titled, categorised and sorted; walked by the
 * exporters, which render each document and call the host back through the
 * collection's four callbacks.
 *
 * OmbryCollection owns its entries (ombry_collection), its category list,
 * its form caches and the database handles kept in its slots. It enters the
 * session's list of live collections when made and leaves it when deleted;
 * the session deletes whatever is still listed when it ends.
 *
 * Texts are in the platform's character set (LMBCS). The text form of a
 * UNID is 32 hexadecimal digits: file part high and low word, note part high
 * and low word, 8 digits each, upper case when written.
 */
#pragma once

#include <cstdio>

#include "platform/global.h"
#include "platform/nif.h"
#include "platform/ods.h"
#include "qxplenimar/lsxsessi.h"

class OmbryCollection;
class OmbryRTItem;
class ombry_collection;
struct collindex_info;

#define QX_COLLECTION_DATABASES 15
#define QX_COLLECTION_EVENT_STRINGS 6
/* No limit in MaxToAdd and MaxDocs. */
#define QX_COLLECTION_NO_LIMIT 0xFFFFFFFFu

/* Entry flags. */
#define QX_ENTRY_DOCUMENT 0x0001
#define QX_ENTRY_VIEW 0x0002
#define QX_ENTRY_ANNOTATED 0x0010

/* The engine's own codes that collection operations leave in Error. */
#define QX_COLL_ERR_FAILED 20014        /* a rendering step failed */
#define QX_COLL_ERR_REFUSED 20017       /* refused extension / no rendering note */
#define QX_COLL_ERR_NULL_NOTE 20024     /* AddDocBackend without a note */
#define QX_COLL_ERR_LIMIT 20032         /* a gathering pass reached MaxToAdd or MaxDocs */
#define QX_COLL_ERR_CSV_CUT 20034       /* a CSV field cut at 32666 characters */
#define QX_COLL_ERR_BUFFER_LIMIT 20035  /* a stream export's output limit */

/* Title, category texts: at most 62 characters, each in up to ten bytes
 * (a numeric character reference), and a NUL. */
#define QX_COLL_TITLE_SIZE 632
#define QX_COLL_KEY_SIZE 132
#define QX_COLL_FORM_SIZE 64
#define QX_COLL_COLOR_SIZE 8

/* The callbacks in the collection's form (the collection first). */
typedef int (*ActOnResultProc)(OmbryCollection* collection, OmbryRTItem* item);
typedef WORD (*CollActOnTextProc)(OmbryCollection* collection, const char* text, WORD length);
typedef WORD (*CollQueryLinkDataProc)(OmbryCollection* collection, WORD linkKind, const char* replicaText,
                                      WORD replicaLength, TIMEDATE* replicaId, UNIVERSALNOTEID* viewId,
                                      UNIVERSALNOTEID* noteId, const char* text1, WORD length1, const char* text2,
                                      WORD length2, const char* text3, WORD length3);
typedef WORD (*CollQueryExportNamesProc)(OmbryCollection* collection, const char* kind, char* fileName, char* url);

/* The category one or more entries belong to (owned by the collection). */
struct collcategory_info {
  char Category1[QX_COLL_TITLE_SIZE];
  char Category2[QX_COLL_TITLE_SIZE];
  ombry_collection* FirstEntry;  /* chained through NextInCategory */
  ombry_collection* LastEntry;
  collcategory_info* Next;
};

/* A one-document entry's title and category (owned by the entry). */
struct collannotation_info {
  char Title[QX_COLL_TITLE_SIZE];
  collcategory_info* Category;
  ombry_collection* NextInCategory;
  ombry_collection* LinkedFrom;  /* AddLinked: the entry whose links named it */
};

/* A view read row by row while the collection is walked (owned by the
 * entry; the view is closed with it). */
struct collview_info {
  HCOLLECTION View;
  COLLECTIONPOSITION Position;
  DWORD StartValue;  /* note ID of an "ID:" key, 0 when none */
  char Key[QX_COLL_KEY_SIZE];
  char Form[QX_COLL_FORM_SIZE];
  DWORD Cap;       /* most rows one walk reads; 0 none */
  DWORD RowsRead;  /* rows read since the walk last started here */
};

/* One form looked up for rendering a slot's documents (owned by the
 * collection; the form note stays open while it lives). */
struct collformcache_info {
  char* FormName;  /* new[] */
  NOTEID FormNoteID;
  char Color[QX_COLL_COLOR_SIZE];  /* "#rrggbb" */
  NOTEHANDLE FormNote;
  collformcache_info* Next;
};

/* One entry of a collection: one document (optionally annotated) or a whole
 * view read lazily. Made with new; an appended entry belongs to its
 * collection, which deletes it. */
class ombry_collection {
 public:
  /* One document: with owner and link given the entry copies the link,
   * counts 1, and is appended to the owner (annotated when annotate is not
   * 0). With a NULL argument it stays empty and is not appended. */
  explicit ombry_collection(OmbryCollection* owner = nullptr, const NOTELINK* link = nullptr, int annotate = 0);
  /* A view-backed entry over an open view, which it takes over; start may be
   * NULL (view_entry.cpp). */
  ombry_collection(OmbryCollection* owner, HCOLLECTION view, const char* key, const DWORD* start,
                   const NOTELINK* link, const char* form);
  /* Frees the annotation or closes the view; neither unlinks the entry nor
   * changes the owner's DocumentCount. */
  ~ombry_collection();
  ombry_collection(const ombry_collection&) = delete;
  ombry_collection& operator=(const ombry_collection&) = delete;

  /* 1 when the entry is (now) annotated, 0 for a view-backed or empty entry. */
  int Annotate();
  /* The entry that yields the next document from here (this entry itself
   * when first is set and it is a document), or NULL at the end. include:
   * view rows without a UNID (categories, totals) are yielded too. */
  ombry_collection* GetNext(int first, int include);

  void* Source = nullptr;  /* collannotation_info* or collview_info*, owned */
  WORD Flags = 0;
  NOTELINK Link{};
  DWORD Count = 0;
  WORD IndentLevel = 0;
  ombry_collection* Next = nullptr;
  OmbryCollection* Owner = nullptr;
};

class OmbryCollection {
 public:
  /* Empty, no limits; joins the session's live list. */
  explicit OmbryCollection(LSXLsiSession* session);
  /* Leaves the session's list; frees slot texts, form caches (closing their
   * notes), categories and entries; closes the databases. */
  ~OmbryCollection();
  OmbryCollection(const OmbryCollection&) = delete;
  OmbryCollection& operator=(const OmbryCollection&) = delete;

  /* ---- Entries (collection.cpp) ---- */
  /* The first entry in list order whose note UNID equals unid; NULL when
   * none. */
  ombry_collection* ExistsInCollection(const UNIVERSALNOTEID* unid);

  /* ---- Events (collection.cpp) ---- */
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

  /* ---- Gathering (gather.cpp); results in documents added ---- */
  DWORD AddByView(const char* server, const char* path, const char* view, const char* key, const char* options);
  DWORD AddByFormula(const char* server, const char* path, const char* formula, const char* options);
  DWORD AddByFormulaInternal(DBHANDLE db, const char* formula, const char* options);
  DWORD AddByFTSearch(const char* server, const char* path, const char* query, const char* options);
  DWORD AddIDTable(DBHANDLE db, DHANDLE idTable);
  /* 1 when an entry was made, else 0. */
  int AddDoc(const char* server, const char* path, const char* key);
  int AddDocBackend(NOTEHANDLE note);
  DWORD AddLinked(const char* unused);

  /* ---- Titles, categories and order (titles.cpp, sorting.cpp) ---- */
  WORD SetTitleAndCats(const char* title, const char* category1, const char* category2, const char* options);
  WORD SortCollection(const char* title, const char* category1, const char* category2, const char* options);

  /* ---- Database slots and forms (databases.cpp) ---- */
  int MakeDatabaseAvailable(const TIMEDATE* replicaId);
  int GetAvailableDatabase(const TIMEDATE* replicaId, int open);
  void OpenAllDatabases();
  void CloseAllDatabases();
  NOTEHANDLE RenderFormHandle(const char* formName, const char* suffix, char* colour);

  /* ---- EPUB 3 export (epub_export.cpp) ----
   * properties (length 0: its text length) is read, never written. front
   * and end: connected rich-text items or NULL. Status and Error tell the
   * outcome: 0, or a failing status with Error 20014 (20017 for a refused
   * file name); no work buffer: Status 263. */
  int ExportToEPub(const char* path, const char* reserved, const char* properties, WORD propertiesLength,
                   CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int SaveAsEPubInternal(const char* path, const char* reserved, const char* properties, WORD propertiesLength,
                         CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages);

  /* ---- Iterator export to JSON and CSV (iter_export.cpp) ----
   * The outcome is Status and Error (not reset here: clear them first).
   * Generate*: into buffer (at least 65406 bytes) or, with NULL, only through
   * the ActOnText event. Export*: to the file (NULL: "export.csv" or
   * "export.json" in the temporary directory). Non-NULL callbacks replace the
   * collection's. */
  void GenerateJSON(const char* richTextFormat, const char* fieldList, const char* linkList, const char* options,
                    WORD optionsLength, char* buffer, CollQueryLinkDataProc queryLinkData,
                    CollActOnTextProc actOnText);
  void GenerateCSV(const char* richTextFormat, const char* fieldList, const char* linkList, const char* options,
                   WORD optionsLength, char* buffer, CollQueryLinkDataProc queryLinkData,
                   CollActOnTextProc actOnText);
  void ExportToJSON(const char* fileName, const char* richTextFormat, const char* fieldList, const char* linkList,
                    const char* options, WORD optionsLength, CollQueryLinkDataProc queryLinkData);
  void ExportToCSV(const char* fileName, const char* richTextFormat, const char* fieldList, const char* linkList,
                   const char* options, WORD optionsLength, CollQueryLinkDataProc queryLinkData);
  void SaveAsIterInternal(const char* fileName, const char* richTextFormat, const char* fieldList,
                          const char* linkList, WORD format, const char* options, WORD optionsLength, char* buffer,
                          int toFile, CollQueryLinkDataProc queryLinkData, CollActOnTextProc actOnText);

  /* ---- HTML, web-archive and mail-archive export (mime_export.cpp) ----
   * mode 0 HTML, 1 web archive, 2 mail archive. The caller's strings are
   * read, never written. bufferLength: in the buffer's size, out the bytes
   * written. */
  int SaveAsMIMEInternal(const char* path, WORD mode, const char* headers, const char* formatName,
                         const char* options, WORD optionsLength, const char* properties, WORD propertiesLength,
                         char* buffer, DWORD* bufferLength, int fileFlag, CollActOnTextProc actOnText,
                         CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int SaveAsMIMEInternal(const char* path, WORD mode, const char* headers, const char* formatName,
                         const char* options, WORD optionsLength, const char* properties, WORD propertiesLength,
                         char* buffer, DWORD* bufferLength, int fileFlag, CollQueryLinkDataProc queryLinkData,
                         OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int GenerateWebArchive(const char* headers, const char* formatName, const char* options, WORD optionsLength,
                         const char* properties, WORD propertiesLength, char* buffer, DWORD* bufferLength,
                         CollQueryLinkDataProc queryLinkData, CollActOnTextProc actOnText, OmbryRTItem* frontPages,
                         OmbryRTItem* endPages);
  int ExportToWebArchive(const char* path, const char* headers, const char* formatName, const char* options,
                         WORD optionsLength, const char* properties, WORD propertiesLength,
                         CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int ExportToMailArchive(const char* path, const char* headers, const char* formatName, const char* options,
                          WORD optionsLength, const char* properties, WORD propertiesLength,
                          CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int ExportToWebArchiveAttachment(const char* fileName, const char* headers, const char* formatName,
                                   const char* options, WORD optionsLength, const char* properties,
                                   WORD propertiesLength, CollQueryLinkDataProc queryLinkData,
                                   OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int GenerateHTML(const char* formatName, const char* properties, WORD propertiesLength, char* buffer,
                   DWORD* bufferLength, CollQueryLinkDataProc queryLinkData, CollActOnTextProc actOnText,
                   OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int GenerateHTML(const char* formatName, const char* properties, WORD propertiesLength, char* buffer,
                   DWORD* bufferLength, CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages,
                   OmbryRTItem* endPages);
  int ExportToHTML(const char* path, const char* formatName, const char* properties, WORD propertiesLength,
                   CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages);
  int ExportToHTMLAttachment(const char* fileName, const char* formatName, const char* properties,
                             WORD propertiesLength, CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages,
                             OmbryRTItem* endPages);

  /* ---- Members, in order ---- */
  WORD Status = 0;
  WORD Error = 0;
  LSXLsiSession* Session = nullptr;
  ombry_live_link<OmbryCollection> Next;  /* link of the session's live list */
  char* DatabaseServer[QX_COLLECTION_DATABASES] = {};  /* new[] texts */
  char* DatabasePath[QX_COLLECTION_DATABASES] = {};
  DWORD DocumentCount = 0;
  DWORD MaxToAdd = QX_COLLECTION_NO_LIMIT;
  DWORD SkipInitial = 0;
  DWORD MaxDocs = QX_COLLECTION_NO_LIMIT;
  DWORD ProgressCount = 0;
  WORD CurrentDatabase = 0;
  collcategory_info* FirstCategory = nullptr;  /* owned */
  collcategory_info* LastCategory = nullptr;
  DBHANDLE DatabaseHandle[QX_COLLECTION_DATABASES] = {};
  TIMEDATE ReplicaID[QX_COLLECTION_DATABASES] = {};
  WORD DatabaseCount = 0;
  collformcache_info* FormCache[QX_COLLECTION_DATABASES] = {};  /* owned */
  char* RenderFormPattern = nullptr;                             /* new[] */
  WORD EventReturnCode = 0;
  char* EventReturnString[QX_COLLECTION_EVENT_STRINGS] = {};  /* owned by the host */
  ombry_collection* FirstEntry = nullptr;  /* owned */
  ombry_collection* LastEntry = nullptr;
  ActOnResultProc ActOnResult = nullptr;
  CollActOnTextProc ActOnText = nullptr;
  CollQueryLinkDataProc QueryLinkData = nullptr;
  CollQueryExportNamesProc QueryExportNames = nullptr;
  DWORD DocumentFailure = 0;
  FILE* LogFile = nullptr;
  WORD LogLevel = 0;

  /* The note-UNID index of the one-document entries (collection.cpp). */
  collindex_info* Index = nullptr;
  /* While a page or archive export runs: the file its caller named (not
   * owned). It is written through a link at its name, as a shell's
   * redirection is; a link at a name the export makes itself is replaced. */
  const char* NamedOutput = nullptr;
};

/* ---- Database and form helpers (databases.cpp) ---- */
/* The note's paper colour ("#rrggbb") from the CDCOLOR of its first
 * $PaperColorEx item into out (8 bytes); "#ffffff" without one or when the
 * value is too short to hold it; nothing for NULL out. */
void GetBackgroundColor(NOTEHANDLE note, char* out);
/* The UNIDs of a note-reference list value (after its type word: a count
 * word, then the UNIDs; valueLength bytes from the count word on, only those
 * read) as 32-digit texts joined by separator (NULL: ",") into out of
 * capacity bytes, stopping before one that does not fit; the length written
 * (out is NUL-terminated when capacity is not 0). */
WORD ExtractNoteRefList(const char* value, DWORD valueLength, char* out, DWORD capacity, const char* separator);

/* ---- Text sinks in the collection's ActOnText form (text_sinks.cpp) ---- */
/* Appends the piece to the session's cache "ActOnText"; 0. */
WORD ActOnTextGenerateMIME(OmbryCollection* collection, const char* text, WORD length);
/* Appends the piece to the session's overflow area until it is full; 0. */
WORD OverflowActOnText(OmbryCollection* collection, const char* text, WORD length);
