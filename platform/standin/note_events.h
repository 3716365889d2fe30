/*
 * Quiet note opens: the platform's own readers (view indexes, design
 * lookup, full-text search, formula selection) open notes to read them, and
 * those opens are not the caller's, so they raise no open events.
 *
 * While a QuietNoteOpens object lives on a thread, NSFNoteOpen,
 * NSFNoteOpenExt and NSFNoteOpenByUNID on that thread skip the open
 * observer (the Extension Manager's after-events). Guards nest.
 */
#pragma once

namespace qxp {

class QuietNoteOpens {
 public:
  QuietNoteOpens();
  ~QuietNoteOpens();
  QuietNoteOpens(const QuietNoteOpens&) = delete;
  QuietNoteOpens& operator=(const QuietNoteOpens&) = delete;
};

/* Whether opens on this thread are quiet now. */
bool noteOpensAreQuiet();

}  // namespace qxp
