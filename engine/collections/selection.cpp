/*
 * The selection engine of a collection's gathering: the candidates of a
 * full-text query, a selection formula or a view (whole, under a key, or
 * one document's thread) are handed one by one to AddIDToCollection, which
 * applies the limits and the duplicate test. Under late binding a view is
 * not read now but becomes one view-backed entry.
 */
#include <strings.h>

#include <cstring>
#include <string>

#include "engine/collections/collections.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/ftsearch.h"
#include "platform/idtable.h"
#include "platform/nif.h"
#include "platform/nsf.h"
#include "platform/osmem.h"

namespace {

/* A row read with the UNID and indent-level masks. */
constexpr DWORD kRowMask = READ_MASK_NOTEUNID | READ_MASK_INDENTLEVELS;
constexpr DWORD kRowSize = 20;

/* Mail views known by friendlier names. */
const struct {
  const char* name;
  const char* view;
} kFriendlyViews[] = {
    {"All Documents", "($All)"}, {"Inbox", "($InBox)"},   {"To Do", "($ToDo)"},
    {"Sent", "($Sent)"},         {"Drafts", "($Drafts)"}, {"Trash", "($Trash)"},
};

/* The first row of a view. */
COLLECTIONPOSITION firstRow() { return COLLECTIONPOSITION{1, 0, 0, 0}; }

UNIVERSALNOTEID rowUnid(const BYTE* row) {
  UNIVERSALNOTEID unid{};
  unid.File.Innards[0] = qxbytes::getU32(row, 0);
  unid.File.Innards[1] = qxbytes::getU32(row, 4);
  unid.Note.Innards[0] = qxbytes::getU32(row, 8);
  unid.Note.Innards[1] = qxbytes::getU32(row, 12);
  return unid;
}

/* The note IDs of a full-text query's result table, in table order. */
STATUS fullTextSelection(collgather_info* context, const char* query) {
  DHANDLE search = NULLHANDLE;
  STATUS st = FTOpenSearch(&search);
  if (st != NOERROR) return st;
  DHANDLE results = NULLHANDLE;
  st = FTSearch(context->Database, &search, 0, query, FT_SEARCH_RET_IDTABLE, 0, NULLHANDLE, nullptr, nullptr,
                &results);
  FTCloseSearch(search);
  if (st == NOERROR && results != NULLHANDLE) {
    DWORD id = 0;
    for (BOOL more = IDScan(results, TRUE, &id); more && st == NOERROR; more = IDScan(results, FALSE, &id))
      st = AddIDToCollection(context, id, 0);
  }
  if (results != NULLHANDLE) IDDestroyTable(results);
  return st == ENGERR_LIMIT ? NOERROR : st;
}

/* The documents a selection formula selects, in search order. */
STATUS formulaSelection(LSXLsiSession* session, collgather_info* context, const char* selection) {
  FORMULAHANDLE formula = NULLHANDLE;
  STATUS st = CompileSelectionFormula(session, selection, &formula);
  if (st != NOERROR) return st;
  st = NSFSearch(context->Database, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddIDUniqueToCollection,
                 context, nullptr);
  if (formula != NULLHANDLE) OSMemFree(formula);
  if (st == ENGERR_LIMIT) return NOERROR;
  if (st != NOERROR) PostSearchFailure(session, st, selection);
  return st;
}

/* The view note named by the selection: a view UNID, a view name, or a
 * friendly name of a mail view. */
STATUS findView(LSXLsiSession* session, DBHANDLE db, const char* selection, NOTEID* view) {
  STATUS st = ERR_NOT_FOUND;
  if (strlen(selection) == 32 && IsAllHex(selection, 32)) {
    const UNIVERSALNOTEID unid = CollectionUnidFromText(selection);
    st = NSFDbGetNoteInfoByUNID(db, &unid, view, nullptr, nullptr, nullptr);
  }
  if (st != NOERROR) {
    st = NIFFindDesignNoteExt(db, selection, NOTE_CLASS_VIEW, QX_VIEW_PATTERN, view, 0);
    if (st != NOERROR) AddInLogMessageText("Failed to find '%s' view", st, selection);
  }
  for (const auto& friendly : kFriendlyViews)
    if (st != NOERROR && strcasecmp(selection, friendly.name) == 0)
      st = NIFFindDesignNoteExt(db, friendly.view, NOTE_CLASS_VIEW, QX_VIEW_PATTERN, view, 0);
  if (st != NOERROR)
    PostSessionMessage(session, "%s: View '%s' not found", session->product_label, selection);
  return st;
}

/* Late binding: the open view becomes one view-backed entry when it has a
 * row (the entry then owns it); otherwise it is closed and 1028 returned. */
STATUS lateBinding(collgather_info* context, HCOLLECTION view, const char* key, const DWORD* noteId,
                   const char* options) {
  COLLECTIONPOSITION position = firstRow();
  DHANDLE buffer = NULLHANDLE;
  DWORD returned = 0;
  STATUS st = NIFReadEntries(view, &position, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID, &buffer,
                             nullptr, nullptr, &returned, nullptr);
  if (st == NOERROR && (buffer == NULLHANDLE || returned == 0)) st = ERR_NOT_FOUND;
  if (st != NOERROR) {
    if (buffer != NULLHANDLE) OSMemFree(buffer);
    NIFCloseCollection(view);
    return st;
  }
  context->Link.Note = rowUnid(static_cast<const BYTE*>(OSLockObject(buffer)));
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  char form[QX_MESSAGE_BUFFER_SIZE] = {};
  ExtractProperty(options, "RestrictToForm=", form);
  new ombry_collection(context->Collection, view, key, noteId, &context->Link, form);
  return NOERROR;
}

/* The row of the note in the view, counted from the first row; 1028 when
 * the view does not show it. */
STATUS findThreadRoot(HCOLLECTION view, NOTEID noteId, DWORD* rowsBefore) {
  COLLECTIONPOSITION position = firstRow();
  DWORD counted = 0;
  for (bool first = true;; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    STATUS st = NIFReadEntries(view, &position, NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, MAXDWORD,
                               READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
    if (st != NOERROR) return st;
    bool found = false;
    if (buffer != NULLHANDLE) {
      const BYTE* ids = static_cast<const BYTE*>(OSLockObject(buffer));
      for (DWORD i = 0; i < returned && !found; ++i) {
        const DWORD id = qxbytes::getU32(ids, 4 * i);
        // Category rows carry the top bit.
        if ((id & 0x80000000u) == 0 && id == noteId) {
          *rowsBefore = counted + i;
          found = true;
        }
      }
      OSUnlockObject(buffer);
      OSMemFree(buffer);
    }
    if (found) return NOERROR;
    counted += returned;
    if (returned == 0 || !(signal & SIGNAL_MORE_TO_DO)) return ERR_NOT_FOUND;
  }
}

/*
 * Hands the rows of one batch to AddIDToCollection. A thread ends at the
 * first row that is no deeper than its root (*ended is then set). 0 or the
 * first non-zero status.
 */
STATUS addRows(collgather_info* context, DHANDLE buffer, DWORD returned, bool thread, WORD rootLevel,
               bool* ended) {
  if (buffer == NULLHANDLE) return NOERROR;
  const BYTE* rows = static_cast<const BYTE*>(OSLockObject(buffer));
  STATUS st = NOERROR;
  for (DWORD i = 0; i < returned && st == NOERROR; ++i) {
    const BYTE* row = rows + kRowSize * i;
    const WORD level = static_cast<WORD>(qxbytes::getU32(row, 16) & 0xFFFF);
    if (thread && level <= rootLevel) {
      *ended = true;
      break;
    }
    context->Link.Note = rowUnid(row);
    st = AddIDToCollection(context, 0, level);
  }
  OSUnlockObject(buffer);
  return st;
}

/* Reads the view now: every row, the rows under the key, or the thread of
 * *noteId. Closes the view. */
STATUS readView(collgather_info* context, HCOLLECTION view, const char* key, const DWORD* noteId) {
  COLLECTIONPOSITION position = firstRow();
  DWORD left = MAXDWORD;
  bool thread = false;
  DWORD rootRow = 0;
  STATUS st = NOERROR;
  if (key != nullptr && key[0] != '\0') {
    if (strcasecmp(key, QX_THREAD_KEY) == 0 && noteId != nullptr) {
      thread = true;
      st = findThreadRoot(view, *noteId, &rootRow);
    } else {
      st = NIFFindByName(view, key, FIND_CASE_INSENSITIVE, &position, &left);
    }
  }
  if (ERR(st) == ERR_NOT_FOUND) {
    NIFCloseCollection(view);
    return NOERROR;
  }
  if (st != NOERROR) {
    NIFCloseCollection(view);
    return st;
  }

  WORD rootLevel = 0;
  WORD navigator = NAVIGATE_NEXT;
  DWORD skip = 0;
  if (thread) {
    // The root first, then its descendants from the row after it.
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    st = NIFReadEntries(view, &position, NAVIGATE_NEXT, rootRow, NAVIGATE_NEXT, 1, kRowMask, &buffer, nullptr,
                        nullptr, &returned, nullptr);
    if (st == NOERROR && buffer != NULLHANDLE && returned == 1) {
      const BYTE* row = static_cast<const BYTE*>(OSLockObject(buffer));
      rootLevel = static_cast<WORD>(qxbytes::getU32(row, 16) & 0xFFFF);
      context->Link.Note = rowUnid(row);
      OSUnlockObject(buffer);
      AddIDToCollection(context, 0, rootLevel);
    }
    if (buffer != NULLHANDLE) OSMemFree(buffer);
    if (st != NOERROR || returned != 1) {
      NIFCloseCollection(view);
      return st;
    }
    navigator = NAVIGATE_ALL_DESCENDANTS;
    skip = 1;
  }

  bool ended = false;
  for (bool more = true; more && left > 0 && !ended;) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    st = NIFReadEntries(view, &position, NAVIGATE_NEXT, skip, navigator, left, kRowMask, &buffer, nullptr, nullptr,
                        &returned, &signal);
    if (st != NOERROR) break;
    st = addRows(context, buffer, returned, thread, rootLevel, &ended);
    if (buffer != NULLHANDLE) OSMemFree(buffer);
    if (st != NOERROR) break;
    // A key's rows are counted: a later batch reads only those still due.
    if (left != MAXDWORD) left = returned < left ? left - returned : 0;
    more = returned > 0 && (signal & SIGNAL_MORE_TO_DO) != 0;
    skip = 1;
  }
  NIFCloseCollection(view);
  return st;
}

}  // namespace

STATUS ViewSelectionToCollection(LSXLsiSession* session, OmbryCollection* collection, DBHANDLE db,
                                 const char* selection, const char* key, const DWORD* noteId, int fullText,
                                 const char* options) {
  if (session == nullptr || collection == nullptr || selection == nullptr) return ERR_BAD_ARGUMENT;
  collgather_info context{};
  context.Collection = collection;
  context.Database = db;
  STATUS st = NSFDbIDGet(db, &context.Link.File);
  if (st != NOERROR) return st;
  context.StartCount = collection->DocumentCount;
  context.SkipLeft = collection->SkipInitial;
  collection->ProgressCount = 0;

  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  if (ExtractProperty(options, "ReportInterval=", value) && value[0] != '\0')
    context.ReportInterval = static_cast<DWORD>(strtoul(value, nullptr, 10));
  if (ExtractProperty(options, "SkipChecks=", value) && strcasecmp(value, "Yes") == 0) context.AllowDuplicates = 1;
  const bool late = ExtractProperty(options, "LateBinding=", value) && strcasecmp(value, "Yes") == 0;

  // The selection and key may stand in session buffers that messages and
  // formula compilation write: work on copies.
  const std::string text(selection);
  const std::string keyText(key != nullptr ? key : "");
  const char* keyCopy = key != nullptr ? keyText.c_str() : nullptr;
  if (fullText && !text.empty()) return fullTextSelection(&context, text.c_str());
  if (IsFormulaSelection(text.c_str())) return formulaSelection(session, &context, text.c_str());

  NOTEID viewId = 0;
  st = findView(session, db, text.c_str(), &viewId);
  if (st != NOERROR) return st;
  HCOLLECTION view = 0;
  st = NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &view, nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR) return st;
  if (late) return lateBinding(&context, view, keyCopy, noteId, options);
  return readView(&context, view, keyCopy, noteId);
}
