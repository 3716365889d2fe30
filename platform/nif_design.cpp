/*
 * Design-note lookup (see nif.h): by title and aliases within a note class,
 * filtered by design-flag patterns, shared or private.
 *
 * The notes of the class are read directly each time; design notes are few,
 * and a lookup right after a design note is saved finds it without any index
 * to refresh.
 */
#include <cstring>

#include "platform/formula_internal.h"
#include "platform/standin/nif.h"
#include "platform/standin/nls.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfsearch.h"
#include "platform/standin/osmem.h"

namespace {

// Finds a design note by name for the three NIF entry points at the end, which differ only in the
// flag pattern and the private switch they hand to findDesign. A search first gathers ids and
// classes through the callback. Only after it returns are the candidates opened one by one, tested
// on title and then on flags. The first match in search order wins, and no result is kept between
// calls.
struct Candidate {
  NOTEID id;
  WORD noteClass;
};

STATUS collectCandidate(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  // Deletion notices are passed over; returning NOERROR for them too lets the search go on.
  if (!(match->NoteClass & NOTE_CLASS_NOTIFYDELETION))
    static_cast<std::vector<Candidate>*>(param)->push_back({match->ID.NoteID, match->NoteClass});
  return NOERROR;
}

/* The texts of an item (text or text list); empty when absent or of
 * another type. */
std::vector<std::string> itemTexts(NOTEHANDLE note, const char* name) {
  WORD type = 0;
  BLOCKID value{};
  DWORD len = 0;
  if (NSFItemInfo(note, name, static_cast<WORD>(strlen(name)), nullptr, &type, &value, &len) != NOERROR) return {};
  if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) return {};
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (p == nullptr) return {};
  qxp::formula::Value v = qxp::formula::valueFromItem(p + value.block, len, note, name);
  OSUnlockObject(value.pool);
  return v.texts;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  // Only spaces are cut, not tabs: "  By Date " gives b = 2 and e = 8, so 7 characters stay.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
  // The lengths are cast to WORD below; without this check 65537 bytes would wrap to 1 and compare
  // as a single byte.
  if (a.size() > 0xFFFF || b.size() > 0xFFFF) return false;
  // Without the case flag the collator works at secondary strength, so "by date" equals "By Date"
  // while accented letters stay distinct.
  return IntlTextCompare(a.data(), static_cast<WORD>(a.size()), b.data(), static_cast<WORD>(b.size()),
                         INTL_ACCENT_SENSITIVE) == 0;
}

bool titleMatches(const std::vector<std::string>& titles, const std::string& name) {
  for (const auto& title : titles) {
    // The whole title is tried before its parts, so a name that itself contains '|' can match.
    if (sameName(trimmed(title), name)) return true;
    size_t from = 0;
    for (;;) {
      size_t bar = title.find('|', from);
      if (sameName(trimmed(title.substr(from, bar == std::string::npos ? std::string::npos : bar - from)), name))
        return true;
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
  }
  return false;
}

STATUS findDesign(DBHANDLE hDB, const char* name, WORD noteClass, const char* pattern, bool privateNote,
                  NOTEID* retNoteID) {
  // Whoever finds a view next reads its $ViewFormat through the ODS calls.
  qxp::registerViewFormatOdsTypes();
  if (retNoteID) *retNoteID = 0;
  if (name == nullptr || noteClass == 0) return ERR_BAD_ARGUMENT;
  std::string wanted = trimmed(name);
  // A name of spaces alone counts as not found, whereas a null name is a bad argument.
  if (wanted.empty()) return ERR_NOT_FOUND;
  qxp::QuietNoteOpens quiet;
  std::vector<Candidate> candidates;
  STATUS st = NSFSearch(hDB, NULLHANDLE, nullptr, 0, noteClass, nullptr, collectCandidate, &candidates, nullptr);
  if (st != NOERROR) return st;
  WORD want = privateNote ? static_cast<WORD>(noteClass | NOTE_CLASS_PRIVATE) : noteClass;
  for (const Candidate& c : candidates) {
    // Equality, not a mask test: a shared lookup passes over private notes, and a private lookup
    // passes over shared ones.
    if (c.noteClass != want) continue;
    NOTEHANDLE note;
    if (NSFNoteOpen(hDB, c.id, 0, &note) != NOERROR) continue;  // deleted since it was listed
    bool found = titleMatches(itemTexts(note, VIEW_TITLE_ITEM), wanted);
    if (found && pattern && *pattern) {
      std::vector<std::string> flags = itemTexts(note, VIEW_FLAGS_ITEM);
      // Absent flags count as "", which satisfies '-' groups but fails a '+' or '*' group that has
      // letters.
      found = qxp::designFlagsMatch(flags.empty() ? "" : flags[0].c_str(), pattern);
    }
    NSFNoteClose(note);
    if (found) {
      if (retNoteID) *retNoteID = c.id;
      return NOERROR;
    }
  }
  return ERR_NOT_FOUND;
}

}  // namespace

namespace qxp {

// Every group must hold: '+' needs one of its letters, '-' none, '*' all. With "+AB-C*DE", flags
// "ADE" match, but "AD" fails at '*' with 1 of 2 present.
bool designFlagsMatch(const char* flags, const char* pattern) {
  if (pattern == nullptr || *pattern == '\0') return true;
  if (flags == nullptr) flags = "";
  const char* p = pattern;
  if (*p == '(') ++p;
  auto isOperator = [](char c) { return c == '+' || c == '-' || c == '*'; };
  while (*p) {
    // Only the first group can lack an operator, since letters run up to the next one; it is read
    // as '+'.
    char op = isOperator(*p) ? *p++ : '+';
    const char* letters = p;
    while (*p && !isOperator(*p)) ++p;
    size_t count = static_cast<size_t>(p - letters);
    size_t present = 0;
    for (size_t i = 0; i < count; ++i)
      if (strchr(flags, letters[i]) != nullptr) ++present;
    bool holds = op == '+' ? (count == 0 || present > 0) : op == '-' ? present == 0 : present == count;
    if (!holds) return false;
  }
  return true;
}

}  // namespace qxp

STATUS NIFFindDesignNote(DBHANDLE hDB, const char* name, WORD noteClass, NOTEID* retNoteID) {
  return findDesign(hDB, name, noteClass, nullptr, false, retNoteID);
}

STATUS NIFFindDesignNoteExt(DBHANDLE hDB, const char* name, WORD noteClass, const char* flagsPattern,
                            NOTEID* retNoteID, DWORD options) {
  return findDesign(hDB, name, noteClass, flagsPattern, false, retNoteID);
}

STATUS NIFFindPrivateDesignNote(DBHANDLE hDB, const char* name, WORD noteClass, NOTEID* retNoteID) {
  return findDesign(hDB, name, noteClass, nullptr, true, retNoteID);
}
