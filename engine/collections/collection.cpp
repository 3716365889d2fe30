/*
 * The collection object and its entries: construction and destruction, the
 * live-list membership, the document walk, annotation, the duplicate test
 * (a note-UNID index over the one-document entries, so that gathering
 * thousands of documents does not scan the list per candidate) and the four
 * event-raising calls through which the renderer and the exporters ask the
 * host.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/session/lsxsessi.h"
#include "platform/nif.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"
#include "platform/osmem.h"

namespace {

/* Slot of a note UNID in a table of mask + 1 slots. The note part varies
 * most; the file part is folded in for replicas of stand-alone notes, and
 * the mix spreads both over the low bits the mask keeps. */
size_t unidSlot(const UNIVERSALNOTEID& u, size_t mask) {
  uint64_t h = ((uint64_t)u.Note.Innards[1] << 32) ^ u.Note.Innards[0];
  h ^= ((uint64_t)u.File.Innards[1] << 32 | u.File.Innards[0]) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return (size_t)h & mask;
}

bool sameUnid(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) { return memcmp(&a, &b, sizeof a) == 0; }

void destroyCollection(OmbryCollection* collection) { delete collection; }

DWORD hexField(const char* text, size_t n) {
  char field[9] = {};
  memcpy(field, text, n < 8 ? n : 8);
  return (DWORD)strtoul(field, nullptr, 16);
}

WORD length16(const char* text) {
  if (text == nullptr) return 0;
  const size_t n = strlen(text);
  return n > 0xFFFF ? (WORD)0xFFFF : (WORD)n;
}

collview_info* viewOf(ombry_collection* e) {
  return (e->Flags & QX_ENTRY_VIEW) != 0 ? static_cast<collview_info*>(e->Source) : nullptr;
}

}  // namespace

/* The one-document entries by note UNID, and the view-backed entries
 * (whose UNID is that of the row read last). The documents sit in an open
 * table of entry pointers, probed by each entry's own UNID (set once, when
 * the entry is made), rather than a map node and a list block for each
 * document of a list of thousands. */
struct collindex_info {
  std::vector<ombry_collection*> slots;  // empty, or a power of two, at most three quarters full
  size_t documents = 0;
  std::vector<ombry_collection*> views;

  /* False when the table cannot grow (the entry is then not indexed). */
  bool Add(ombry_collection* entry) {
    if ((documents + 1) * 4 > slots.size() * 3) {
      std::vector<ombry_collection*> larger;
      try {
        larger.assign(slots.empty() ? 64 : slots.size() * 2, nullptr);
      } catch (const std::bad_alloc&) {
        return false;
      }
      // In table order: entries of one UNID keep no order among themselves
      // that a lookup relies on (several mean a walk of the list).
      for (ombry_collection* e : slots)
        if (e != nullptr) place(larger, e);
      slots.swap(larger);
    }
    place(slots, entry);
    ++documents;
    return true;
  }

  /* Calls f with each one-document entry made for unid. */
  template <typename F>
  void ForEachDocument(const UNIVERSALNOTEID& unid, F f) const {
    if (slots.empty()) return;
    const size_t mask = slots.size() - 1;
    for (size_t at = unidSlot(unid, mask); slots[at] != nullptr; at = (at + 1) & mask)
      if (sameUnid(slots[at]->Link.Note, unid)) f(slots[at]);
  }

 private:
  static void place(std::vector<ombry_collection*>& table, ombry_collection* entry) {
    const size_t mask = table.size() - 1;
    size_t at = unidSlot(entry->Link.Note, mask);
    while (table[at] != nullptr) at = (at + 1) & mask;
    table[at] = entry;
  }
};

/* ---- Helpers of the subsystem ---- */

void CollectionUnidText(const UNIVERSALNOTEID* unid, char* out) {
  // Four words as eight upper-case hex digits each (once per exported document).
  const DWORD words[4] = {unid->File.Innards[1], unid->File.Innards[0], unid->Note.Innards[1],
                          unid->Note.Innards[0]};
  for (int w = 0; w < 4; ++w)
    for (int d = 0; d < 8; ++d) out[w * 8 + d] = "0123456789ABCDEF"[(words[w] >> (28 - 4 * d)) & 0xF];
  out[32] = '\0';
}

UNIVERSALNOTEID CollectionUnidFromText(const char* text) {
  UNIVERSALNOTEID id{};
  if (text == nullptr || strlen(text) < 32) return id;
  id.File.Innards[1] = hexField(text, 8);
  id.File.Innards[0] = hexField(text + 8, 8);
  id.Note.Innards[1] = hexField(text + 16, 8);
  id.Note.Innards[0] = hexField(text + 24, 8);
  return id;
}

char* CollectionFormat(char* out, size_t size, const char* format, ...) {
  if (out == nullptr || size == 0) return out;
  va_list args;
  va_start(args, format);
  vsnprintf(out, size, format, args);
  va_end(args);
  return out;
}

void AppendCollectionEntry(OmbryCollection* collection, ombry_collection* entry) {
  entry->Owner = collection;
  entry->Next = nullptr;
  if (collection->LastEntry != nullptr)
    collection->LastEntry->Next = entry;
  else
    collection->FirstEntry = entry;
  collection->LastEntry = entry;
  if (collection->Index == nullptr) collection->Index = new (std::nothrow) collindex_info;
  if (collection->Index == nullptr) return;
  if ((entry->Flags & QX_ENTRY_VIEW) != 0)
    collection->Index->views.push_back(entry);
  else if ((entry->Flags & QX_ENTRY_DOCUMENT) != 0)
    collection->Index->Add(entry);
}

ombry_collection* FindCollectionEntry(OmbryCollection* collection, const TIMEDATE* replicaId,
                                      const UNIVERSALNOTEID* unid) {
  if (collection == nullptr || replicaId == nullptr || unid == nullptr) return nullptr;
  collindex_info* index = collection->Index;
  if (index == nullptr) return nullptr;
  size_t candidates = 0;
  ombry_collection* only = nullptr;
  auto match = [&](ombry_collection* e) {
    return memcmp(&e->Link.File, replicaId, sizeof *replicaId) == 0 && sameUnid(e->Link.Note, *unid);
  };
  index->ForEachDocument(*unid, [&](ombry_collection* e) {
    if (match(e)) {
      ++candidates;
      only = e;
    }
  });
  for (ombry_collection* e : index->views)
    if (match(e)) {
      ++candidates;
      only = e;
    }
  if (candidates <= 1) return only;
  // Several: the first in list order (a sort may have reordered the list).
  for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next)
    if (e->Flags != 0 && match(e)) return e;
  return only;
}

/* ---- Entries ---- */

ombry_collection::ombry_collection(OmbryCollection* owner, const NOTELINK* link, int annotate) {
  if (owner == nullptr || link == nullptr) return;
  if (annotate) {
    Source = new (std::nothrow) collannotation_info();
    if (Source == nullptr) return;
  }
  Flags = annotate ? (QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED) : QX_ENTRY_DOCUMENT;
  Link = *link;
  Count = 1;
  IndentLevel = 0;
  owner->DocumentCount += 1;
  AppendCollectionEntry(owner, this);
}

ombry_collection::~ombry_collection() {
  if ((Flags & QX_ENTRY_VIEW) != 0) {
    auto* view = static_cast<collview_info*>(Source);
    if (view != nullptr) {
      if (view->View != 0) NIFCloseCollection(view->View);
      delete view;
    }
  } else {
    delete static_cast<collannotation_info*>(Source);
  }
  Source = nullptr;
  Flags = 0;
  Count = 0;
}

int ombry_collection::Annotate() {
  if ((Flags & QX_ENTRY_DOCUMENT) == 0) return 0;
  if ((Flags & QX_ENTRY_ANNOTATED) != 0 && Source != nullptr) return 1;
  auto* annotation = new (std::nothrow) collannotation_info();
  if (annotation == nullptr) return 0;
  Source = annotation;
  Flags = QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED;
  return 1;
}

/* A loop rather than a call per entry: a long run of empty or exhausted
 * entries must not deepen the stack. Every walk starts a view-backed entry
 * at its first row, so each walk yields the same documents. */
ombry_collection* ombry_collection::GetNext(int first, int include) {
  ombry_collection* e = this;
  while (e != nullptr) {
    if ((e->Flags & QX_ENTRY_DOCUMENT) != 0) {
      if (first) return e;
    } else if (collview_info* view = viewOf(e)) {
      for (;;) {
        e->Link.Note.File.Innards[0] = 0;
        if (first) {
          view->RowsRead = 0;
          view->Position = COLLECTIONPOSITION{};
          view->Position.Row = 1;
        } else if (view->Cap != 0 && view->RowsRead >= view->Cap) {
          break;
        }
        DHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        const STATUS status =
            NIFReadEntries(view->View, &view->Position, first ? 0 : NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, 1,
                           READ_MASK_NOTEUNID, &buffer, nullptr, nullptr, &returned, nullptr);
        if (status != NOERROR || buffer == NULLHANDLE || returned == 0) {
          if (buffer != NULLHANDLE) OSMemFree(buffer);
          break;
        }
        const unsigned char* row = static_cast<const unsigned char*>(OSLockObject(buffer));
        // The row's UNID: File Innards[0], [1], Note Innards[0], [1].
        DWORD words[4];
        for (int i = 0; i < 4; ++i)
          words[i] = (DWORD)row[4 * i] | (DWORD)row[4 * i + 1] << 8 | (DWORD)row[4 * i + 2] << 16 |
                     (DWORD)row[4 * i + 3] << 24;
        OSUnlockObject(buffer);
        OSMemFree(buffer);
        e->Link.Note.File.Innards[0] = words[0];
        e->Link.Note.File.Innards[1] = words[1];
        e->Link.Note.Note.Innards[0] = words[2];
        e->Link.Note.Note.Innards[1] = words[3];
        view->RowsRead += 1;
        if (include || words[0] != 0) return e;
        first = 0;  // a category or total row: on to the next row
      }
    }
    e = e->Next;
    first = 1;
  }
  return nullptr;
}

/* ---- The collection ---- */

OmbryCollection::OmbryCollection(LSXLsiSession* session) : Session(session) {
  Next.object = this;
  Next.destroy = destroyCollection;
  if (Session != nullptr) Session->AddToCOLLList(&Next);
}

OmbryCollection::~OmbryCollection() {
  if (Session != nullptr) Session->RemoveFromCOLLList(&Next);
  const WORD slots = DatabaseCount < QX_COLLECTION_DATABASES ? DatabaseCount : QX_COLLECTION_DATABASES;
  for (WORD i = 0; i < slots; ++i) {
    delete[] DatabasePath[i];
    delete[] DatabaseServer[i];
    DatabasePath[i] = DatabaseServer[i] = nullptr;
    // Cached form notes go before their databases.
    while (FormCache[i] != nullptr) {
      collformcache_info* node = FormCache[i];
      FormCache[i] = node->Next;
      delete[] node->FormName;
      if (node->FormNote != NULLHANDLE) NSFNoteClose(node->FormNote);
      delete node;
    }
  }
  while (FirstCategory != nullptr) {
    collcategory_info* next = FirstCategory->Next;
    delete FirstCategory;
    FirstCategory = next;
  }
  LastCategory = nullptr;
  while (FirstEntry != nullptr) {
    ombry_collection* next = FirstEntry->Next;
    FirstEntry->Next = nullptr;
    delete FirstEntry;
    FirstEntry = next;
  }
  LastEntry = nullptr;
  delete Index;
  Index = nullptr;
  delete[] RenderFormPattern;
  RenderFormPattern = nullptr;
  // Every open database, each once: a handle is cleared as it is closed.
  for (WORD i = 0; i < QX_COLLECTION_DATABASES; ++i) {
    if (DatabaseHandle[i] != NULLHANDLE) NSFDbClose(DatabaseHandle[i]);
    DatabaseHandle[i] = NULLHANDLE;
  }
}

ombry_collection* OmbryCollection::ExistsInCollection(const UNIVERSALNOTEID* unid) {
  if (unid == nullptr || Index == nullptr) return nullptr;
  size_t candidates = 0;
  ombry_collection* only = nullptr;
  Index->ForEachDocument(*unid, [&](ombry_collection* e) {
    ++candidates;
    only = e;
  });
  for (ombry_collection* e : Index->views)
    if (sameUnid(e->Link.Note, *unid)) {
      ++candidates;
      only = e;
    }
  if (candidates <= 1) return only;
  for (ombry_collection* e = FirstEntry; e != nullptr; e = e->Next)
    if (e->Flags != 0 && sameUnid(e->Link.Note, *unid)) return e;
  return only;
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
  size_t passed = n;
  if (n == 16 && strchr(replicaText, ':') != nullptr) {
    replica.Innards[1] = hexField(replicaText, 8);
    replica.Innards[0] = hexField(replicaText + 8, 8);
  } else if (n > 17 && strchr(replicaText, ':') != nullptr && replicaText[0] == '_') {
    replica.Innards[1] = hexField(replicaText + 2, 8);
    replica.Innards[0] = hexField(replicaText + 10, 8);
    passed = 18;
  }
  // The replica text (a whole URL for kind 2) is handed on as it came, cut
  // only where the form above says so; its length word is cut to 16 bits.
  if (passed > 0xFFFF) passed = 0xFFFF;
  UNIVERSALNOTEID view = viewText != nullptr && strlen(viewText) == 32 ? CollectionUnidFromText(viewText)
                                                                         : UNIVERSALNOTEID{};
  UNIVERSALNOTEID note = noteText != nullptr && strlen(noteText) == 32 ? CollectionUnidFromText(noteText)
                                                                         : UNIVERSALNOTEID{};
  return QueryLinkData(this, linkKind, replicaText, (WORD)passed, &replica, &view, &note, text1, length16(text1),
                       text2, length16(text2), text3, length16(text3));
}
