/*
 * View and formula selection (see selection.h): formula searches, view reads
 * by key or thread into ID tables and the sorted note-ID list, and the design
 * collection refresh.
 */
#include "engine/session/selection.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/bytes.h"
#include "platform/formula.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "qxplenimar/lsxsessi.h"

LONG* sorted_IdList;
WORD sorted_IdList_count;

namespace {

/* Longest platform status text quoted in a search failure. */
constexpr WORD kStatusTextMax = 200;
/* The text appended to a selection formula: a last statement whose value is
 * an empty text, so the formula's result is never a stray value. */
constexpr char kFormulaTail[] = "; \"\"";

/* A fresh, empty sorted list (an unread one is dropped). */
void newSortedList() {
  delete[] sorted_IdList;
  sorted_IdList = new LONG[QX_SORTED_IDLIST_MAX];
  sorted_IdList_count = 0;
}

void dropSortedList() {
  delete[] sorted_IdList;
  sorted_IdList = nullptr;
  sorted_IdList_count = 0;
}

void setCachedViewCollection(LSXLsiSession* session, HCOLLECTION collection) {
  session->internal->link_word = static_cast<SWORD>(collection);
}

/* The documents a selection formula selects. */
STATUS formulaSelection(LSXLsiSession* session, DBHANDLE db, const std::string& selection, DHANDLE table,
                        DHANDLE* rethTable, BOOL makeList) {
  FORMULAHANDLE formula = NULLHANDLE;
  STATUS st = CompileSelectionFormula(session, selection.c_str(), &formula);
  if (st != NOERROR) {
    IDDestroyTable(table);
    return st;
  }
  st = NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddIDUnique, &table, nullptr);
  if (formula != NULLHANDLE) OSMemFree(formula);
  if (st == ENGERR_LIMIT) st = NOERROR;
  if (st != NOERROR) {
    IDDestroyTable(table);
    PostSearchFailure(session, st, selection.c_str());
    return st;
  }
  if (makeList) {
    newSortedList();
    DWORD id = 0;
    for (BOOL more = IDScan(table, TRUE, &id); more && sorted_IdList_count < QX_SORTED_IDLIST_MAX;
         more = IDScan(table, FALSE, &id))
      sorted_IdList[sorted_IdList_count++] = static_cast<LONG>(id);
  }
  *rethTable = table;
  return NOERROR;
}

/* Places the position on the row of the note, reading the view in order.
 * ERR_NOT_FOUND when the view does not show it. */
STATUS findThreadStart(HCOLLECTION collection, NOTEID noteID, COLLECTIONPOSITION* position) {
  COLLECTIONPOSITION pos{};
  for (bool first = true;; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    STATUS st = NIFReadEntries(collection, &pos, NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, MAXDWORD,
                               READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
    if (st != NOERROR) return st;
    long found = -1;
    if (buffer != NULLHANDLE) {
      const BYTE* ids = static_cast<const BYTE*>(OSLockObject(buffer));
      for (DWORD i = 0; ids != nullptr && i < returned && found < 0; ++i)
        if (qxbytes::getU32(ids, 4 * i) == noteID) found = static_cast<long>(i);
      OSUnlockObject(buffer);
      OSMemFree(buffer);
    }
    if (found >= 0) {
      // The read left the position on its last row; the found one stands
      // that many rows before it.
      *position = COLLECTIONPOSITION{pos.Row - (returned - 1 - static_cast<DWORD>(found)), 0, 0, 0};
      return NOERROR;
    }
    if (returned == 0 || !(signal & SIGNAL_MORE_TO_DO)) return ERR_NOT_FOUND;
  }
}

/* Reads up to count rows from the position into the table (and the list).
 * thread: the rows of the subtree of the row the position stands on. */
STATUS readRows(HCOLLECTION collection, COLLECTIONPOSITION* pos, DWORD count, bool thread, DHANDLE table,
                BOOL makeList) {
  const WORD navigator = thread ? NAVIGATE_ALL_DESCENDANTS : NAVIGATE_NEXT;
  const WORD skipNavigator = thread ? NAVIGATE_ALL_DESCENDANTS : NAVIGATE_NEXT;
  DWORD left = count;
  for (bool first = true; left > 0; first = false) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    STATUS st = NIFReadEntries(collection, pos, skipNavigator, first ? 0 : 1, navigator, left, READ_MASK_NOTEID,
                               &buffer, nullptr, nullptr, &returned, &signal);
    if (st != NOERROR) {
      if (makeList) dropSortedList();
      return st;
    }
    if (first && makeList) newSortedList();
    const BYTE* ids = buffer != NULLHANDLE ? static_cast<const BYTE*>(OSLockObject(buffer)) : nullptr;
    bool full = false;
    for (DWORD i = 0; ids != nullptr && i < returned && !full; ++i) {
      const LONG id = qxbytes::getI32(ids, 4 * i);
      if (id < 0) continue;  // category rows carry the top bit
      if (makeList) sorted_IdList[sorted_IdList_count++] = id;
      st = IDInsert(table, static_cast<DWORD>(id), nullptr);
      if (st != NOERROR) break;
      full = makeList && sorted_IdList_count >= QX_SORTED_IDLIST_MAX;
    }
    if (buffer != NULLHANDLE) {
      OSUnlockObject(buffer);
      OSMemFree(buffer);
    }
    if (st != NOERROR) {
      if (makeList) dropSortedList();
      return st;
    }
    if (full || returned == 0 || !(signal & SIGNAL_MORE_TO_DO)) break;
    left = left == MAXDWORD ? MAXDWORD : left - returned;
  }
  return NOERROR;
}

}  // namespace

bool IsFormulaSelection(const char* selection) {
  return selection != nullptr && strncasecmp(selection, "SELECT ", 7) == 0 &&
         (strchr(selection, '@') != nullptr || strchr(selection, '=') != nullptr);
}

STATUS CompileSelectionFormula(LSXLsiSession* session, const char* selection, FORMULAHANDLE* rethFormula) {
  *rethFormula = NULLHANDLE;
  // "SELECT @All" searches without a formula: every document.
  if (strncasecmp(selection, "SELECT @All", 11) == 0) return NOERROR;
  STATUS st = ERR_TOO_BIG;
  const size_t selectionLength = strlen(selection);
  const size_t length = selectionLength + strlen(kFormulaTail);
  if (length < QX_SCRATCH_TEXT_SIZE) {
    // The selection may itself stand in the scratch text: move, not copy.
    memmove(session->scratch_text, selection, selectionLength);
    memcpy(session->scratch_text + selectionLength, kFormulaTail, sizeof kFormulaTail);
    WORD compiledLength = 0;
    st = NSFFormulaCompile(nullptr, 0, session->scratch_text, static_cast<WORD>(length), rethFormula,
                           &compiledLength, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (st == NOERROR) return NOERROR;
    // The message quotes the selection, which the scratch text still holds.
    session->scratch_text[selectionLength] = '\0';
    selection = session->scratch_text;
  }
  PostSessionMessage(session, "%s: Selection formula '%s' does not compile", session->product_label, selection);
  return st;
}

void PostSearchFailure(LSXLsiSession* session, STATUS status, const char* selection) {
  char text[kStatusTextMax + 1];
  OSLoadString(0, status, text, sizeof text);
  PostSessionMessage(session, "%s: %s with formula '%s'", session->product_label, text, selection);
}

STATUS AddIDUnique(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (param == nullptr || match == nullptr || !(match->SERetFlags & SE_FMATCH)) return NOERROR;
  return IDInsert(*static_cast<DHANDLE*>(param), match->ID.NoteID, nullptr);
}

HCOLLECTION GetCachedViewCollection(const LSXLsiSession* session) {
  if (session == nullptr || session->internal == nullptr) return 0;
  return static_cast<HCOLLECTION>(session->internal->link_word);
}

void CloseCachedViewCollection(LSXLsiSession* session) {
  HCOLLECTION cached = GetCachedViewCollection(session);
  if (cached == 0) return;
  NIFCloseCollection(cached);
  setCachedViewCollection(session, 0);
}

STATUS ViewSelection(LSXLsiSession* session, DBHANDLE db, const char* selection, const char* key,
                     const NOTEID* threadNoteID, DHANDLE* rethTable, BOOL makeList) {
  if (rethTable != nullptr) *rethTable = NULLHANDLE;
  if (session == nullptr || session->internal == nullptr || selection == nullptr || rethTable == nullptr)
    return ERR_NOT_FOUND;
  DHANDLE table = NULLHANDLE;
  STATUS st = IDCreateTable(4, &table);
  if (st != NOERROR) return st;

  // A copy: the caller's text may live in a session buffer written below.
  const std::string text(selection);
  const bool hasKey = key != nullptr && key[0] != '\0';
  HCOLLECTION collection = hasKey ? GetCachedViewCollection(session) : 0;
  if (collection == 0) {
    if (IsFormulaSelection(text.c_str())) return formulaSelection(session, db, text, table, rethTable, makeList);
    NOTEID view = 0;
    st = NIFFindDesignNoteExt(db, text.c_str(), NOTE_CLASS_VIEW, QX_VIEW_PATTERN, &view, 0);
    if (st != NOERROR) {
      PostSessionMessage(session, "%s: View '%s' not found", session->product_label, text.c_str());
      IDDestroyTable(table);
      return st;
    }
    st = NIFOpenCollection(db, db, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
    if (st != NOERROR) {
      IDDestroyTable(table);
      return st;
    }
    // The new view becomes the cached one; one cached before is closed
    // rather than lost.
    CloseCachedViewCollection(session);
    setCachedViewCollection(session, collection);
  }

  COLLECTIONPOSITION pos{};
  DWORD count = MAXDWORD;
  bool thread = false;
  if (hasKey && threadNoteID != nullptr && strcasecmp(key, QX_THREAD_KEY) == 0) {
    st = findThreadStart(collection, *threadNoteID, &pos);
    thread = true;
  } else if (hasKey) {
    st = NIFFindByName(collection, key, FIND_CASE_INSENSITIVE, &pos, &count);
  }
  if (ERR(st) == ERR_NOT_FOUND) {
    *rethTable = table;
    return NOERROR;
  }
  if (st == NOERROR) st = readRows(collection, &pos, count, thread, table, makeList);
  if (st != NOERROR) {
    IDDestroyTable(table);
    return st;
  }
  *rethTable = table;
  return NOERROR;
}

STATUS RefreshDesignCollection(DBHANDLE db) {
  HCOLLECTION collection = 0;
  STATUS st = NIFOpenCollection(db, db, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, 0, NULLHANDLE, &collection, nullptr,
                                nullptr, nullptr, nullptr);
  if (st != NOERROR) return st;
  STATUS updated = NIFUpdateCollection(collection);
  STATUS closed = NIFCloseCollection(collection);
  return updated != NOERROR ? updated : closed;
}
