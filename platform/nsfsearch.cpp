/*
 * Note selection (see nsfsearch.h): walks a database's notes by class,
 * change time and deletion state; selection formulas go through the seam
 * the formula layer fills.
 */
#include "platform/standin/nsfsearch.h"

#include <atomic>

#include "platform/nsf_internal.h"
#include "platform/standin/note_events.h"
#include "platform/standin/timedate.h"

using namespace qxp::nsf;

namespace {

// Swapped whole through the setter at the end; while it is null, a search that carries a formula
// is refused.
std::atomic<qxp::SearchFormulaEvaluator> gEvaluator{nullptr};


// Copies each row, deletion stubs included, into memory. The lock ends with this function, so the
// formula evaluations and callbacks that follow do not run under it.
STATUS listNotes(DbFile& db, std::vector<NoteRow>* rows) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex);
  Stmt s(db.conn,
         "SELECT note_id, unid, seq, seq_time, class, flags, modified, added, deleted FROM notes ORDER BY note_id");
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    NoteRow r;
    r.id = static_cast<NOTEID>(s.colInt(0));
    r.unid = unidFromBlob(s.colBlob(1), s.colBytes(1));
    r.seq = s.colInt(2);
    r.seqTime = timeFromBlob(s.colBlob(3), s.colBytes(3));
    r.noteClass = static_cast<WORD>(s.colInt(4));
    r.flags = static_cast<WORD>(s.colInt(5));
    r.modified = timeFromBlob(s.colBlob(6), s.colBytes(6));
    r.added = timeFromBlob(s.colBlob(7), s.colBytes(7));
    r.deleted = s.colInt(8) != 0;
    rows->push_back(r);
  }
  // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means the list is complete,
  // otherwise rows may hold just a part of it.
  return rc == SQLITE_DONE ? NOERROR : sqlStatus(rc, db.conn, "listing notes");
}

/* Whether the formula selects a live note; the note is opened for it. */
STATUS evaluate(qxp::SearchFormulaEvaluator evaluator, FORMULAHANDLE formula, DBHANDLE hDB, NOTEID id,
                BOOL* match) {
  NOTEHANDLE note;
  qxp::QuietNoteOpens quiet;  // the search's own read: no open event
  STATUS st = NSFNoteOpen(hDB, id, 0, &note);
  if (st == ERR_NOEXIST || st == ERR_NOTE_DELETED) {  // gone since the list was taken
    *match = FALSE;
    return NOERROR;
  }
  if (st != NOERROR) return st;
  // The status is held until the note is closed, so a failing formula leaves no open handle
  // behind.
  st = evaluator(formula, note, match);
  NSFNoteClose(note);
  return st;
}

}  // namespace

STATUS NSFSearch(DBHANDLE hDB, FORMULAHANDLE hFormula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC proc, void* param, TIMEDATE* retUntil) {
  if (proc == nullptr) return ERR_BAD_ARGUMENT;
  DbRef db;
  STATUS st = dbOfHandle(hDB, &db);
  if (st != NOERROR) return st;
  if (viewTitle != nullptr && *viewTitle != '\0') return ERR_NOT_SUPPORTED;
  // Loaded once, so one search uses the same evaluator throughout even if another is set
  // meanwhile.
  qxp::SearchFormulaEvaluator evaluator = gEvaluator.load();
  if (hFormula != NULLHANDLE && evaluator == nullptr) return ERR_NOT_SUPPORTED;

  // Taken before the listing: a time taken at the end would lie past changes made during the
  // callbacks, and a next search given it as since would skip them.
  TIMEDATE started = now();
  std::vector<NoteRow> rows;
  if ((st = listNotes(*db, &rows)) != NOERROR) return st;
  WORD classes = noteClassMask & NOTE_CLASS_ALL;
  ITEM_TABLE summary{sizeof(ITEM_TABLE), 0};
  for (const NoteRow& r : rows) {
    if ((r.noteClass & classes) == 0) continue;
    // Strictly later only: with since at 10:00, a note modified at 10:00 is skipped and one at
    // 10:01 passes.
    if (since && TimeDateCollate(&r.modified, since) <= 0) continue;
    if (r.deleted && !(searchFlags & SEARCH_NOTIFYDELETIONS)) continue;
    SEARCH_MATCH m{};
    m.ID.File = r.unid.File;
    m.ID.Note = r.modified;
    m.ID.NoteID = r.id;
    m.OriginatorID = oidOfRow(r);
    m.NoteClass = r.deleted ? static_cast<WORD>(r.noteClass | NOTE_CLASS_NOTIFYDELETION) : r.noteClass;
    m.SummaryLength = 0;
    // Deleted notes bypass the formula, as evaluate would find no note to open and report no
    // match.
    if (r.deleted) {
      m.SERetFlags = SE_FDELETED;
    } else if (hFormula != NULLHANDLE) {
      BOOL match = FALSE;
      if ((st = evaluate(evaluator, hFormula, hDB, r.id, &match)) != NOERROR) return st;
      // A note that vanished after the listing also arrives here as no match.
      if (!match && !(searchFlags & SEARCH_ALL_VERSIONS)) continue;
      m.SERetFlags = match ? SE_FMATCH : SE_FNOMATCH;
    } else {
      m.SERetFlags = SE_FMATCH;
    }
    // A non-zero callback status ends the search and leaves retUntil unwritten.
    if ((st = proc(param, &m, &summary)) != NOERROR) return st;
  }
  if (retUntil) *retUntil = started;
  return NOERROR;
}

namespace qxp {
void setSearchFormulaEvaluator(SearchFormulaEvaluator evaluator) { gEvaluator.store(evaluator); }
SearchFormulaEvaluator searchFormulaEvaluator() { return gEvaluator.load(); }
}  // namespace qxp
