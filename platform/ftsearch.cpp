/*
 * Full-text search (see ftsearch.h): the query parser, the words of a
 * document, and the scan that matches one against the other.
 */
#include "platform/ftsearch.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/idtable.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/handles.h"
#include "platform/standin/nif.h"
#include "platform/standin/note_events.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/nsfsearch.h"

namespace {

using Words = std::vector<std::u16string>;

// Turns a query into OR groups of AND terms and tests each candidate document against them.
// FTSearch parses the query first, takes candidate ids from the collection or from NSFSearch, then
// opens each note, lets collectFields split its items into word lists, closes it and calls
// queryMatches. Query and document text both pass through folded and wordsOf, so plain comparison
// of the resulting words is enough, and a change to either function affects both sides. The search
// handle holds no state, but FTSearch does not run without one.
struct SearchHandle {
  int unused = 0;
};

struct Converter {
  UConverter* lmbcs = nullptr;
  Converter() {
    UErrorCode e = U_ZERO_ERROR;
    lmbcs = ucnv_open("LMBCS-1", &e);
  }
  ~Converter() {
    if (lmbcs) ucnv_close(lmbcs);
  }
};

/* LMBCS bytes to case-folded UTF-16. */
std::u16string folded(const char* bytes, size_t len) {
  // ICU converters keep state between calls and must not be used by two threads at once, so each
  // thread opens its own and reuses it.
  thread_local Converter conv;
  if (len == 0 || conv.lmbcs == nullptr || len > 0x7FFFFFFF) return {};
  std::u16string units(len, u'\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.lmbcs, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                            bytes, static_cast<int32_t>(len), &e);
  if (U_FAILURE(e) && e != U_STRING_NOT_TERMINATED_WARNING) return {};
  units.resize(n);
  // Folding can lengthen text, as sharp s becomes ss. Twenty of them give a buffer of 36 units but
  // need 40, so the first call reports overflow with m = 40 and the second runs with exactly that
  // size.
  std::u16string out(units.size() + 16, u'\0');
  e = U_ZERO_ERROR;
  int32_t m = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            reinterpret_cast<const UChar*>(units.data()), n, U_FOLD_CASE_DEFAULT, &e);
  if (e == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(m, u'\0');
    // ICU calls do nothing when the status passed in is already a failure, so it is cleared before
    // the retry.
    e = U_ZERO_ERROR;
    m = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), m, reinterpret_cast<const UChar*>(units.data()), n,
                      U_FOLD_CASE_DEFAULT, &e);
  }
  if (U_FAILURE(e) && e != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(m);
  return out;
}

/* Runs of letters and digits. */
Words wordsOf(const std::u16string& text) {
  Words words;
  std::u16string cur;
  const UChar* s = reinterpret_cast<const UChar*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    // U16_NEXT moves i past a whole surrogate pair, so letters outside the basic plane stay in one
    // piece.
    U16_NEXT(s, i, n, c);
    if (u_isalnum(c)) {
      cur.append(text, start, i - start);
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

/* ---- Query ---- */

struct Term {
  Words words;  // one word, or a phrase
  bool prefix = false;  // the last word may be the beginning of a word
};

using Query = std::vector<std::vector<Term>>;  // OR of ANDs

// Only a is put in upper case, so b must be given in capitals.
bool sameAscii(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Starts with one empty AND group; each OR opens another. The query a b|c* gives the groups {a, b}
// and {c*}. expectTerm refuses an operator without a term before it, so after success no group is
// empty.
STATUS parseQuery(const char* text, Query* out) {
  out->assign(1, {});
  bool expectTerm = true;  // at the start or after an operator
  const char* p = text;
  auto addTerm = [&](const std::string& raw, bool phrase) -> STATUS {
    Term t;
    std::string body = raw;
    // A lone * keeps its star and fails below for want of a word; e-mail* becomes e followed by a
    // word beginning with mail.
    if (!phrase && body.size() > 1 && body.back() == '*') {
      t.prefix = true;
      body.pop_back();
    }
    t.words = wordsOf(folded(body.data(), body.size()));
    if (t.words.empty()) return ERR_FT_QUERY;
    out->back().push_back(std::move(t));
    expectTerm = false;
    return NOERROR;
  };
  while (*p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++p;
      continue;
    }
    if (c == '(' || c == ')') return ERR_FT_QUERY;
    if (c == '&' || c == '|') {
      if (expectTerm) return ERR_FT_QUERY;
      if (c == '|') out->emplace_back();
      expectTerm = true;
      ++p;
      continue;
    }
    if (c == '"') {
      // Everything up to the next quote belongs to the phrase, so brackets and the words AND, OR
      // and NOT are allowed inside it.
      const char* end = strchr(p + 1, '"');
      if (end == nullptr) return ERR_FT_QUERY;
      if (STATUS st = addTerm(std::string(p + 1, end), true)) return st;
      p = end + 1;
      continue;
    }
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '"' && *p != '&' && *p != '|' &&
           *p != '(' && *p != ')')
      ++p;
    std::string word(start, p);
    if (sameAscii(word, "AND") || sameAscii(word, "OR")) {
      if (expectTerm) return ERR_FT_QUERY;
      if (sameAscii(word, "OR")) out->emplace_back();
      expectTerm = true;
      continue;
    }
    if (sameAscii(word, "NOT")) return ERR_FT_QUERY;
    if (STATUS st = addTerm(word, false)) return st;
  }
  if (expectTerm) return ERR_FT_QUERY;  // empty, or ends with an operator
  return NOERROR;
}

/* ---- Documents ---- */

STATUS collectFields(WORD, WORD, char*, WORD, void* value, DWORD valueLen, void* param) {
  auto* fields = static_cast<std::vector<Words>*>(param);
  if (value == nullptr || valueLen < 2) return NOERROR;
  const BYTE* v = static_cast<const BYTE*>(value);
  const BYTE* p = v + 2;
  size_t n = valueLen - 2;
  switch (qxp::getU16(v, 0)) {
    case TYPE_TEXT:
      fields->push_back(wordsOf(folded(reinterpret_cast<const char*>(p), n)));
      break;
    case TYPE_TEXT_LIST: {
      if (n < 2) break;
      size_t count = qxp::getU16(p, 0), at = 2 + 2 * count;
      for (size_t i = 0; i < count && at <= n; ++i) {
        size_t l = qxp::getU16(p, 2 + 2 * i);
        if (at + l > n) break;
        // Each entry gets its own word list, so that a phrase cannot run from one entry into the
        // next.
        fields->push_back(wordsOf(folded(reinterpret_cast<const char*>(p + at), l)));
        at += l;
      }
      break;
    }
    case TYPE_COMPOSITE: {
      std::string text;
      qxp::cdCompositeText(p, n, ' ', text);
      fields->push_back(wordsOf(folded(text.data(), text.size())));
      break;
    }
  }
  return NOERROR;
}

bool wordMatches(const std::u16string& word, const std::u16string& want, bool prefix) {
  // compare uses at most want.size() units of word, so a word shorter than the prefix does not
  // match: mail fails for mailb*.
  return prefix ? word.compare(0, want.size(), want) == 0 : word == want;
}

bool termMatches(const Term& t, const std::vector<Words>& fields) {
  size_t k = t.words.size();
  for (const Words& f : fields) {
    // Adding k on the left avoids an unsigned wrap when the field has fewer words than the term.
    // Over the words the, red, house the term red-hou* fails at i = 0 and matches at i = 1.
    for (size_t i = 0; i + k <= f.size(); ++i) {
      size_t j = 0;
      while (j < k && wordMatches(f[i + j], t.words[j], t.prefix && j + 1 == k)) ++j;
      if (j == k) return true;
    }
  }
  return false;
}

bool queryMatches(const Query& q, const std::vector<Words>& fields) {
  for (const auto& all : q) {
    // The terms of a group may match in different fields; the first failing term ends the group,
    // and the first complete group ends the query.
    bool ok = !all.empty();
    for (const Term& t : all)
      if (!(ok = termMatches(t, fields))) break;
    if (ok) return true;
  }
  return false;
}

STATUS collectDocument(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->NoteClass & NOTE_CLASS_NOTIFYDELETION))
    static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
  return NOERROR;
}

}  // namespace

STATUS FTOpenSearch(DHANDLE* rethSearch) {
  if (rethSearch == nullptr) return ERR_BAD_ARGUMENT;
  *rethSearch = qxp::registerHandle(qxp::HandleKind::FTSearch, std::make_shared<SearchHandle>());
  return NOERROR;
}

STATUS FTCloseSearch(DHANDLE hSearch) { return qxp::releaseHandle(hSearch, qxp::HandleKind::FTSearch); }

STATUS FTSearch(DBHANDLE hDB, DHANDLE* phSearch, HCOLLECTION hCollection, const char* query, DWORD options,
                WORD limit, DHANDLE hRefineIDTable, DWORD* retNumDocs, DHANDLE* rethStrings,
                DHANDLE* rethResults) {
  // Outputs are cleared before the checks, so on an error the caller finds no result handle to
  // free.
  if (retNumDocs) *retNumDocs = 0;
  if (rethStrings) *rethStrings = NULLHANDLE;
  if (rethResults) *rethResults = NULLHANDLE;
  if (phSearch == nullptr || !qxp::lookupHandle(*phSearch, qxp::HandleKind::FTSearch)) return ERR_BAD_HANDLE;
  if (query == nullptr || rethResults == nullptr) return ERR_BAD_ARGUMENT;
  if (!(options & FT_SEARCH_RET_IDTABLE)) return ERR_NOT_SUPPORTED;
  Query q;
  if (STATUS st = parseQuery(query, &q)) return st;

  std::vector<NOTEID> ids;
  if (hCollection != 0) {
    if (STATUS st = qxp::collectionNoteIds(hCollection, &ids)) return st;
    // Sorting lets unique drop documents listed twice and makes the limit below keep the lowest
    // ids.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  } else if (STATUS st = NSFSearch(hDB, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collectDocument, &ids,
                                   nullptr)) {
    return st;
  }

  qxp::QuietNoteOpens quiet;
  std::vector<NOTEID> hits;
  for (NOTEID id : ids) {
    if (limit && hits.size() >= limit) break;
    if (hRefineIDTable && !IDIsPresent(hRefineIDTable, id)) continue;
    NOTEHANDLE note;
    STATUS st = NSFNoteOpen(hDB, id, 0, &note);
    if (st == ERR_NOEXIST || st == ERR_NOTE_DELETED) continue;  // gone since it was listed
    if (st != NOERROR) return st;
    std::vector<Words> fields;
    NSFItemScan(note, collectFields, &fields);
    // fields holds its own copies of the words, so the note can be closed before matching.
    NSFNoteClose(note);
    if (queryMatches(q, fields)) hits.push_back(id);
  }
  if (hits.empty()) return NOERROR;
  DHANDLE table;
  if (STATUS st = IDCreateTable(sizeof(NOTEID), &table)) return st;
  for (NOTEID id : hits) {
    if (STATUS st = IDInsert(table, id, nullptr)) {
      // The caller has not been given the table yet, so it has to be freed here.
      IDDestroyTable(table);
      return st;
    }
  }
  *rethResults = table;
  if (retNumDocs) *retNumDocs = static_cast<DWORD>(hits.size());
  return NOERROR;
}
