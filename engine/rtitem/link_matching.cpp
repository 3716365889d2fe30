/*
 * Item link matching (OmbryRTItem::LinkMatching): gathers keywords from the
 * documents of a view of another database into the session's keyword cache
 * and lets the record engine's link-matching action walk the item with them
 * as long as a pass still changes something.
 *
 * The cache outlives the call when the item's CacheLinkMatching is on: a
 * later call with the same keys in the same hour reuses it. Keys longer
 * than their fields in the session are never cached.
 */
#include "engine/rtitem/link_matching.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "platform/formula.h"
#include "platform/idtable.h"
#include "platform/nif.h"
#include "platform/nls.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// When set, this function runs in place of the chunk's AlterMIME or AlterRichText in each pass of
// LinkMatching. It is atomic because it is shared by the whole process.
std::atomic<link_matching_pass> passForTests{nullptr};

// Upper bound for an item that keeps changing: a replacement may itself contain a keyword and
// match again in the next pass.
constexpr int kMaxPasses = 50;
constexpr DWORD kKeywordTextRoom = 65342;  /* 65341 characters and a NUL */
constexpr DWORD kResultBufferSize = QX_SEGMENT_SIZE;
// Used when no MinLength is given, and also when the given one is above kMinLengthMax.
constexpr WORD kMinLengthDefault = 3;
constexpr WORD kMinLengthMax = 132;

struct ModeRow {
  WORD code;
  const char* name;
};
// The first row doubles as the fallback for an unknown code, so LinkMatching has to stay in front.
constexpr ModeRow kModes[] = {
    {QX_LINKS_LINKS, "LinkMatching"},     {QX_LINKS_APPEND, "AppendMatching"},
    {QX_LINKS_HIGHLIGHT, "HighlightMatching"}, {QX_LINKS_INSERT, "InsertMatching"},
    {QX_LINKS_KEYWORD_LIST, "KeywordMatching"}, {QX_LINKS_POPUP, "PopupMatching"},
    {QX_LINKS_REPLACE, "ReplaceMatching"},
};

// The first character alone decides: a quote, @ or ( makes a formula, and anything else is taken
// as a field name or a property string. A formula that begins with a field name therefore has to
// be put in parentheses.
bool isFormulaText(const char* text) {
  return text != nullptr && (text[0] == '"' || text[0] == '@' || text[0] == '(');
}

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// Local time as a number whose digits read year, month, day, hour (YYYYMMDDHH), so two stamps are
// equal only within the same clock hour, not within sixty minutes. A failed conversion gives 1
// rather than 0, because 0 in link_cache_time means that there is no usable cache.
LONG LinkCacheHourStamp() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  TIME t{};
  t.GM = now;
  if (TimeGMToLocal(&t)) return 1;
  return ((LONG)((t.year * 100 + t.month) * 100 + t.day)) * 100 + t.hour;
}

// Compiles the text and opens a computation on it. retCompute is written only on success, and the
// caller then ends the computation with StopLinkFormula. The length limit comes first because the
// compiler takes the length as a WORD.
STATUS StartLinkFormula(const char* text, DWORD* retCompute) {
  const size_t length = strlen(text);
  if (length > FORMULA_MAX_TEXT) return ERR_TOO_BIG;
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, text, (WORD)length, &compiled, &compiledLength, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
  if (st != NOERROR) return st;
  HCOMPUTE compute = NULLHANDLE;
  st = NSFComputeStart(0, OSLockObject(compiled), &compute);
  OSUnlockObject(compiled);
  OSMemFree(compiled);
  if (st == NOERROR) *retCompute = compute;
  return st;
}

// Clears the handle after stopping, so a second call does nothing. LinkMatching relies on this: it
// stops the formulas in step 14 and again in finish().
void StopLinkFormula(DWORD* compute) {
  if (*compute != NULLHANDLE) NSFComputeStop(*compute);
  *compute = NULLHANDLE;
}

// Either an empty link_dbpath or a zero link_cache_time is enough to bar reuse in LinkMatching;
// the keywords themselves are left in place.
void ForgetLinkCacheKeys(_internal_SESS* s) {
  s->link_server[0] = s->link_dbpath[0] = s->link_view[0] = '\0';
  s->link_reference_formula[0] = s->link_properties_formula[0] = '\0';
  s->link_cache_time = 0;
}

// The count is cleared with the cache because it gives the number of valid entries and sizes the
// matched array.
void DeleteLinkCache(_internal_SESS* s) {
  delete s->link_cache;
  s->link_cache = nullptr;
  s->link_keyword_count = 0;
}

void CloseLinkDatabase(_internal_SESS* s) {
  if (s->link_db != NULLHANDLE) NSFDbClose(s->link_db);
  s->link_db = NULLHANDLE;
}

// The list is a process-wide array that GatherLinkKeywords walks by its count, so pointer and
// count are reset together.
void DropSortedIdList() {
  delete[] sorted_IdList;
  sorted_IdList = nullptr;
  sorted_IdList_count = 0;
}

namespace {

NLS_PINFO charsetOf(LSXLsiSession* session) { return session->internal != nullptr ? session->internal->lmbcs : 0; }

/* Bytes of the first chars characters of text (at most bytes long). */
WORD bytesOfChars(LSXLsiSession* session, const char* text, WORD bytes, WORD chars) {
  WORD out = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  while (out < bytes && chars > 0) {
    WORD one = 0;
    // A character that the platform cannot measure counts as one byte, so the loop moves on even
    // over damaged text.
    if (NLS_string_bytes(p + out, 1, &one, charsetOf(session)) != NLS_SUCCESS || one == 0) one = 1;
    // A character that would run past the end is left out whole: 5 bytes of two-byte characters
    // give 4.
    if (out + one > bytes) break;
    out = (WORD)(out + one);
    --chars;
  }
  return out;
}

// When the platform cannot count the characters, the byte count stands in for them.
WORD charsOf(LSXLsiSession* session, const char* text, WORD bytes) {
  WORD chars = 0;
  if (NLS_string_chars(reinterpret_cast<const BYTE*>(text), bytes, &chars, charsetOf(session)) != NLS_SUCCESS)
    return bytes;
  return chars;
}

// ASCII only: with word boundaries on, a keyword that begins or ends with an accented letter is
// left out.
bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/* Adds keywords to the cache's lists, note IDs and initial letters. */
class Gatherer {
 public:
  // The session and the cache are borrowed. The cache must come in emptied, with its note_ids
  // block locked and initials allocated, because counting starts at keyword 0 of list 0.
  Gatherer(LSXLsiSession* session, link_matching_info* cache, WORD minLength, bool wordBoundaries, const char* mode,
           bool chunkRules)
      : session_(session),
        cache_(cache),
        minLength_(minLength),
        wordBoundaries_(wordBoundaries),
        mode_(mode),
        chunkRules_(chunkRules) {}

  /* Adds the keywords of one keyword text; false once no more can be taken. */
  bool addText(const char* text, DWORD length, NOTEID source) {
    // The two rule sets differ at the limit itself: with a shortest length of 3, a text of exactly
    // 3 characters gives nothing under the chunk rules but is taken under the item rules.
    if (chunkRules_) {
      // Trailing blanks are no part of the value, and a value no longer
      // than the shortest keyword gives none.
      while (length > 0 && isTrailingBlank(text[length - 1])) --length;
      if (charsOf(session_, text, (WORD)length) <= minLength_) return true;
    } else if (charsOf(session_, text, (WORD)length) < minLength_) {
      return true;
    }
    DWORD at = 0;
    // The bound is inclusive so that the piece after the last separator is handled too. For
    // "ab`cd" (length 5) the pieces start at 0 and 3, then at becomes 6 and the loop ends. A
    // trailing separator yields an empty piece, which addKeyword skips.
    while (at <= length) {
      const char* start = text + at;
      const char* end = static_cast<const char*>(memchr(start, '`', length - at));
      const DWORD bytes = end != nullptr ? (DWORD)(end - start) : length - at;
      if (!addKeyword(start, (WORD)bytes, source)) return false;
      at += bytes + 1;
    }
    return true;
  }

  // The number of keywords stored so far, which is also the index the next one gets.
  WORD count() const { return count_; }
  // Tells the two ways of stopping apart: it stays NOERROR when a limit was reached and holds the
  // platform's error when a list call failed.
  STATUS status() const { return status_; }

 private:
  // True means go on, also for a keyword that was skipped; false ends the whole gathering.
  bool addKeyword(const char* keyword, WORD bytes, NOTEID source) {
    // The chunk tests the boundaries on the whole token, the item on the
    // keyword as cut.
    if (chunkRules_ && wordBoundaries_ && bytes > 0 && !(asciiAlnum(keyword[0]) && asciiAlnum(keyword[bytes - 1])))
      return true;
    // The limit is in characters, not bytes, so a multi-byte keyword is not cut in the middle of a
    // character.
    bytes = bytesOfChars(session_, keyword, bytes, QX_LINK_KEYWORD_CHARS);
    if (chunkRules_) {
      while (bytes > 0 && isTrailingBlank(keyword[bytes - 1])) --bytes;
    }
    // Measured again because the cut and the trimming may have made the keyword shorter than the
    // minimum.
    const WORD chars = charsOf(session_, keyword, bytes);
    if (bytes == 0 || chars < minLength_) return true;
    // The test above has ruled out an empty keyword, so bytes - 1 is a valid index.
    if (!chunkRules_ && wordBoundaries_ && !(asciiAlnum(keyword[0]) && asciiAlnum(keyword[bytes - 1]))) return true;
    // The initials buffer has exactly this many places, so the limit must be tested before
    // anything is stored.
    if (count_ >= QX_LINK_KEYWORDS_MAX) return full("keyword limit of the cache");
    if (!append(keyword, bytes)) return false;
    const char first = keyword[0];
    // ASCII letters are stored in lower case and everything else as 0: "Berlin" gives 'b' and
    // "42nd" gives 0.
    cache_->initials[count_] = (char)((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')
                                          ? tolower((unsigned char)first)
                                          : 0);
    // The index runs on across the lists: if the first list holds 500 keywords, the first entry of
    // the second list has index 500 here and in initials.
    cache_->note_ids[count_] = source;
    // The first keyword sets the value outright; compared with the starting 0, no length would
    // ever be smaller.
    if (count_ == 0 || chars < cache_->shortest) cache_->shortest = chars;
    // Counted only after the list has accepted the keyword, so that lists, initials and note_ids
    // stay in step.
    ++count_;
    return true;
  }

  /* Adds to the current list, opening the next one when it refuses. */
  bool append(const char* keyword, WORD bytes) {
    // A keyword refused by a full list is tried again on the next one, so it is not lost at the
    // change of lists.
    for (;;) {
      if (cache_->lists[list_] == NULLHANDLE) {
        void* locked = nullptr;
        STATUS st = ListAllocate(0, 0, FALSE, &cache_->lists[list_], &locked, &listSize_);
        if (st != NOERROR) {
          status_ = st;
          return false;
        }
        // ListAllocate returns the list locked, while ListAddEntry works on the handle and may
        // resize the block, so the lock is given up first.
        OSUnlockObject(cache_->lists[list_]);
        entries_ = 0;
      }
      // entries_ is the position just past the last entry, which keeps the keywords in the order
      // they were gathered; the caller's indexes depend on that order.
      STATUS st = ListAddEntry(cache_->lists[list_], FALSE, &listSize_, entries_, keyword, bytes);
      if (st == NOERROR) {
        ++entries_;
        return true;
      }
      // Only a full list leads to another one; any other error is kept in status_ and makes
      // GatherLinkKeywords fail.
      if (st != ERR_LIST_FULL) {
        status_ = st;
        return false;
      }
      if (list_ + 1 >= QX_LINK_LISTS) return full("tenth keyword list");
      ++list_;
    }
  }

  /* Ends the gathering; what was gathered is used. */
  bool full(const char* what) {
    // status_ is left alone on purpose: reaching a limit is reported to the session but is no
    // error for the caller.
    PostSessionMessage(session_, "TARVO: %s stopped gathering keywords at %u: the %s is full.", mode_,
                       (unsigned)count_, what);
    return false;
  }

  LSXLsiSession* session_;
  link_matching_info* cache_;
  WORD minLength_;
  bool wordBoundaries_;
  const char* mode_;
  bool chunkRules_;
  WORD count_ = 0;
  int list_ = 0;
  // Size of the current list as the list calls report it. Like entries_, it belongs to
  // lists[list_] and starts afresh with each new list.
  WORD listSize_ = 0;
  WORD entries_ = 0;
  STATUS status_ = NOERROR;
};

}  // namespace

/* ---- link_matching_info ---- */

link_matching_info::link_matching_info(LSXLsiSession* s)
    : session(s),
      lists{},
      id_block(NULLHANDLE),
      note_ids(nullptr),
      matched(nullptr),
      shortest(0),
      match_mode(QX_LINK_MATCH_WORD),
      single_match(0),
      replace_extra(0),
      letter_slots{},
      initials(nullptr),
      view_oid{} {}

// Empty() leaves initials and matched alone, so they are returned here, through the session they
// were allocated from. The session must therefore still exist when a cache is deleted.
link_matching_info::~link_matching_info() {
  Empty();
  if (session != nullptr) {
    if (initials != nullptr) OmbryDeallocatePtr(session, initials);
    if (matched != nullptr) OmbryDeallocatePtr(session, matched);
  }
  initials = nullptr;
  matched = nullptr;
}

// Frees the keywords but keeps the object with its initials and matched buffers, so that the next
// gathering can fill it again. It may be called repeatedly.
void link_matching_info::Empty() {
  for (DHANDLE& list : lists) {
    // Lists are opened from the front without gaps, so the first null handle ends them.
    if (list == NULLHANDLE) break;
    OSMemFree(list);
    list = NULLHANDLE;
  }
  if (id_block != NULLHANDLE) {
    // note_ids points into the locked id_block, so a non-null pointer means that the lock is still
    // held; it is given up before the block is freed.
    if (note_ids != nullptr) OSUnlockObject(id_block);
    OSMemFree(id_block);
  }
  id_block = NULLHANDLE;
  note_ids = nullptr;
}

// A plain function, so that the session can hold it as a pointer (link_cache_release) next to the
// cache.
void ReleaseLinkMatchingCache(link_matching_info* cache) { delete cache; }

// Gives the mode as well as its name, so an unknown code is turned into the first row's mode for
// the caller too, not just for messages.
const char* LinkMatchingMode(WORD code, WORD* retMode) {
  *retMode = kModes[0].code;
  for (const ModeRow& row : kModes) {
    if (row.code == code) {
      *retMode = row.code;
      return row.name;
    }
  }
  return kModes[0].name;
}

BOOL IsLinkFormulaText(const char* text) { return isFormulaText(text) ? TRUE : FALSE; }

void SetLinkMatchingPassForTests(link_matching_pass pass) { passForTests.store(pass); }

link_matching_pass GetLinkMatchingPassForTests() { return passForTests.load(); }

// Reads the notes of sorted_IdList in order and stores their keywords in the cache. The list must
// have been filled beforehand, and the cache emptied, with note_ids locked and initials allocated.
// Reaching a keyword limit still returns NOERROR with the keywords taken so far.
STATUS GatherLinkKeywords(LSXLsiSession* session, link_matching_info* cache, DBHANDLE db, const char* reference,
                          DWORD referenceCompute, WORD minLength, BOOL wordBoundaries, const char* modeName,
                          WORD* retCount, BOOL chunkRules) {
  *retCount = 0;
  Gatherer gather(session, cache, minLength, wordBoundaries != FALSE, modeName, chunkRules != FALSE);
  std::vector<char> text(kKeywordTextRoom);
  std::unordered_set<NOTEID> met;
  const WORD entries = sorted_IdList_count < QX_SORTED_IDLIST_MAX ? sorted_IdList_count : QX_SORTED_IDLIST_MAX;
  bool more = true;
  for (WORD i = 0; i < entries && more && sorted_IdList != nullptr; ++i) {
    const NOTEID id = (NOTEID)sorted_IdList[i];
    // A note may stand in the list more than once; its keywords are taken at the first occurrence
    // only.
    if (!met.insert(id).second) continue;
    NOTEHANDLE note = NULLHANDLE;
    // A note that cannot be opened is passed over and does not fail the gathering.
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
    DWORD length = 0;
    text[0] = '\0';
    // The reference is either a running formula computed on each note or, without one, the name of
    // an item to read. A formula that fails on a note leaves length 0, and that note gives no
    // keywords.
    if (referenceCompute != NULLHANDLE) {
      WORD type = 0;
      if (CopyComputedValueToBuffer(session, note, nullptr, 0, referenceCompute, &type, text.data(), kKeywordTextRoom,
                                    FALSE, 0, FALSE) == NOERROR)
        length = (DWORD)strnlen(text.data(), kKeywordTextRoom - 1);
    } else {
      // The values of a multi-value item are joined with the same backtick at which addText splits
      // them.
      length = NSFItemConvertToText(note, reference, text.data(), (WORD)kKeywordTextRoom, '`');
      if (length >= kKeywordTextRoom) length = kKeywordTextRoom - 1;
    }
    // When addText returns false the note is still closed below, and only then does the loop
    // condition end the walk.
    if (length > 0) more = gather.addText(text.data(), length, id);
    NSFNoteClose(note);
  }
  *retCount = gather.count();
  if (gather.status() != NOERROR || cache->lists[0] != NULLHANDLE) return gather.status();
  // No keyword at all: an empty first list keeps the cache whole.
  void* locked = nullptr;
  WORD size = 0;
  // LinkMatching reuses a cache only if its first list exists, so without this a view that yields
  // no keywords would be gathered anew in each call.
  STATUS st = ListAllocate(0, 0, FALSE, &cache->lists[0], &locked, &size);
  if (st == NOERROR) OSUnlockObject(cache->lists[0]);
  return st;
}

/* ---- OmbryRTItem::LinkMatching ---- */

STATUS OmbryRTItem::LinkMatching(const char* serverName, const char* path, const char* view, const char* reference,
                                 const char* propertiesFormula, const char* options, WORD modeCode) {
  if (session == nullptr || session->internal == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* const ses = session;
  _internal_SESS* const s = ses->internal;

  // 1. The mode.
  WORD mode = QX_LINKS_LINKS;
  // From here on mode, and not modeCode, is used, since an unknown code has been replaced.
  const char* modeName = LinkMatchingMode(modeCode, &mode);
  const bool keywordList = mode == QX_LINKS_KEYWORD_LIST;
  char* result = nullptr;
  if (keywordList) {
    // Only the keyword list mode gathers text; in the other modes result stays null and is passed
    // on as such.
    result = static_cast<char*>(OmbryAllocatePtr(ses, __LINE__, __FILE__, kResultBufferSize, TRUE));
    if (result == nullptr) return ERR_MEMORY;
  }

  // Everything started from here on is released by finish().
  auto finish = [&](STATUS st) {
    // The formula handles live in the session and would outlast this call if a return path skipped
    // them. The database, the cache and the ID list are not handled here; the paths that own them
    // release them first. The status is passed through so that a caller can return it directly.
    StopLinkFormula(&s->formula_reference);
    StopLinkFormula(&s->formula_properties);
    StopLinkFormula(&s->formula_options);
    if (s->link_properties != nullptr) OmbryDeallocatePtr(ses, s->link_properties);
    s->link_properties = nullptr;
    if (result != nullptr) OmbryDeallocatePtr(ses, result);
    result = nullptr;
    return st;
  };
  // Reports the message with the mode's name. Zeroing the time bars reuse of the cache in the next
  // call without freeing it.
  auto argumentFailure = [&](const char* format) {
    PostSessionMessage(ses, format, modeName);
    s->link_cache_time = 0;
    return finish(ENGERR_GENERAL);
  };

  // 2. The arguments.
  if (empty(path)) return argumentFailure("TARVO: %s method passed an invalid database filepath.");
  if (empty(view)) return argumentFailure("TARVO: %s method passed an invalid view name.");
  if (empty(reference)) return argumentFailure("TARVO: %s missing reference fieldname.");
  const char* const server = serverName != nullptr ? serverName : "";
  const char* const properties = propertiesFormula != nullptr ? propertiesFormula : "";

  // 3. A reference formula.
  const bool referenceFormula = isFormulaText(reference);
  if (referenceFormula) {
    STATUS st = StartLinkFormula(reference, &s->formula_reference);
    if (st != NOERROR) {
      PostSessionMessage(ses,
                         mode == QX_LINKS_LINKS ? "TARVO: %s URL fieldname formula failed to compile."
                                                : "TARVO: %s result fieldname formula failed to compile.",
                         modeName);
      AddInLogMessageText("TARVO: ", st);
      // The platform's error is kept in status, while the caller gets the engine's general code.
      status = st;
      s->link_cache_time = 0;
      return finish(ENGERR_GENERAL);
    }
  }

  // 4. The properties formula.
  if (properties[0] != '\0') {
    STATUS st = StartLinkFormula(properties, &s->formula_properties);
    if (st != NOERROR) {
      status = st;
      return finish(ENGERR_OPERATION);
    }
  }

  // 5. The options: a formula, or a property string for the record engine.
  if (s->link_properties != nullptr) OmbryDeallocatePtr(ses, s->link_properties);
  s->link_properties = nullptr;
  if (!empty(options)) {
    if (isFormulaText(options)) {
      STATUS st = StartLinkFormula(options, &s->formula_options);
      if (st != NOERROR) {
        PostSessionMessage(ses, "TARVO: LinkMatching properties formula failed to compile.");
        status = st;
        return finish(ENGERR_OPERATION);
      }
    } else {
      // A session-owned copy, released by finish(). It stays null when the options are a formula,
      // so the settings read from it below then keep their defaults.
      s->link_properties = OmbryAllocatePtrAndCopy(ses, __LINE__, __FILE__, options, 0);
      if (s->link_properties == nullptr) return finish(ERR_MEMORY);
    }
  }

  // 6. The shortest keyword.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  WORD minLength = kMinLengthDefault;
  if (s->link_properties != nullptr && ExtractProperty(s->link_properties, "MinLength=", value) == 1) {
    const long n = strtol(value, nullptr, 10);
    // "0" and a text that is no number both give 1, "5" gives 5 and "132" gives 132, while "200"
    // is over the limit and falls back to 3.
    minLength = n <= 0 ? 1 : n > kMinLengthMax ? kMinLengthDefault : (WORD)n;
  }

  // 7. The cache: reused, or emptied. Keys longer than their fields are
  // never cached, so a later call cannot take another key's keywords.
  const bool keysFit = strlen(server) < sizeof s->link_server && strlen(path) < sizeof s->link_dbpath &&
                       strlen(view) < sizeof s->link_view && strlen(reference) < sizeof s->link_reference_formula &&
                       strlen(properties) < sizeof s->link_properties_formula;
  // The item's setting and the length of the keys decide both whether an old cache may be used and
  // whether a new one is kept in step 15.
  const bool keepCache = CacheLinkMatching != 0 && keysFit;
  const bool reuse = keepCache && s->link_cache != nullptr && s->link_dbpath[0] != '\0' &&
                     strcasecmp(server, s->link_server) == 0 && strcasecmp(path, s->link_dbpath) == 0 &&
                     strcasecmp(view, s->link_view) == 0 && strcasecmp(reference, s->link_reference_formula) == 0 &&
                     (properties[0] == '\0' || strcasecmp(properties, s->link_properties_formula) == 0) &&
                     s->link_cache_time != 0 && s->link_cache->lists[0] != NULLHANDLE &&
                     s->link_cache->id_block != NULLHANDLE && s->link_cache_time == LinkCacheHourStamp();
  // The cache object itself is kept and only emptied; its initials buffer is used again in step
  // 10.
  if (!reuse) {
    if (s->link_cache != nullptr) s->link_cache->Empty();
    s->link_keyword_count = 0;
    ForgetLinkCacheKeys(s);
  }

  // 8. The link database.
  CloseLinkDatabase(s);
  STATUS st = OpenDB(ses, server, path, &s->link_db);
  if (st != NOERROR) {
    s->link_db = NULLHANDLE;
    status = st;
    s->link_cache_time = 0;
    return finish(st);
  }
  // For failures once the link database is open. It goes further than finish(): a cache that is
  // only partly filled must not be found by a later call, so the cache goes together with its keys
  // and the ID list.
  auto gatherFailure = [&](STATUS failed) {
    CloseLinkDatabase(s);
    DeleteLinkCache(s);
    ForgetLinkCacheKeys(s);
    DropSortedIdList();
    return finish(failed);
  };

  if (reuse) {
    // 9. The cached keywords; the view's originator id is still the session's.
    st = NSFDbReplicaInfoGet(s->link_db, &s->link_db_replica);
    if (st != NOERROR) return gatherFailure(st);
    // This path does not look the view up again, so the ID saved when the keywords were gathered
    // is put back into the session.
    s->link_view_oid = s->link_cache->view_oid;
  } else {
    // 10. Gathering.
    DHANDLE table = NULLHANDLE;
    st = ViewSelection(ses, s->link_db, view, nullptr, nullptr, &table, TRUE);
    // finish() is enough here: this branch runs only without reuse, so step 7 has already emptied
    // the cache and forgotten the keys.
    if (st != NOERROR) {
      CloseLinkDatabase(s);
      DropSortedIdList();
      return finish(st);
    }
    // The ID table is not needed, because the gathering walks sorted_IdList instead.
    IDDestroyTable(table);
    if (s->link_cache == nullptr) {
      s->link_cache = new link_matching_info(ses);
      s->link_cache_release = ReleaseLinkMatchingCache;
    }
    link_matching_info* cache = s->link_cache;
    cache->shortest = 0;
    if (cache->initials == nullptr)
      cache->initials = static_cast<char*>(OmbryAllocatePtr(ses, __LINE__, __FILE__, QX_LINK_KEYWORDS_MAX, TRUE));
    if (cache->initials == nullptr) return gatherFailure(ERR_MEMORY);
    // The buffer may come from an earlier gathering and still hold its letters.
    memset(cache->initials, 0, QX_LINK_KEYWORDS_MAX);
    st = OSMemAlloc(0, QX_LINK_ID_BLOCK_SIZE, &cache->id_block);
    if (st != NOERROR) return gatherFailure(st);
    // The block stays locked for as long as the cache holds keywords; Empty() gives up the lock.
    cache->note_ids = static_cast<NOTEID*>(OSLockObject(cache->id_block));
    if (cache->note_ids == nullptr) return gatherFailure(ERR_MEMORY);

    const bool wordBoundaries = everything_chunk != nullptr && everything_chunk->SearchWordBoundaries != 0;
    WORD gathered = 0;
    st = GatherLinkKeywords(ses, cache, s->link_db, reference, referenceFormula ? s->formula_reference : NULLHANDLE,
                            minLength, wordBoundaries, modeName, &gathered);
    if (st != NOERROR) return gatherFailure(st);
    // Set before matching starts, since it sizes the matched array in step 11.
    s->link_keyword_count = (SWORD)gathered;

    st = NSFDbReplicaInfoGet(s->link_db, &s->link_db_replica);
    if (st == NOERROR) {
      NOTEID viewId = 0;
      st = NIFFindDesignNoteExt(s->link_db, view, NOTE_CLASS_VIEW, QX_VIEW_PATTERN, &viewId, 0);
      if (st == NOERROR) st = NSFDbGetNoteInfo(s->link_db, viewId, &s->link_view_oid, nullptr, nullptr);
    }
    if (st != NOERROR) return gatherFailure(st);
  }

  // 11. Matching setup. A reused cache takes this call's options too.
  link_matching_info* cache = s->link_cache;
  // The array belongs to one call and is allocated anew even for a reused cache.
  if (cache->matched != nullptr) OmbryDeallocatePtr(ses, cache->matched);
  // At least one element, so that a view without keywords does not ask for a block of no bytes.
  const DWORD keywords = s->link_keyword_count > 0 ? (DWORD)s->link_keyword_count : 1;
  // One DWORD of 4 bytes per keyword: 250 keywords take 1000 bytes.
  cache->matched = static_cast<DWORD*>(OmbryAllocatePtr(ses, __LINE__, __FILE__, keywords * 4, TRUE));
  if (cache->matched == nullptr) return gatherFailure(ERR_MEMORY);
  // Reset in every call, or a reused cache would carry over the options of the previous one.
  cache->match_mode = QX_LINK_MATCH_WORD;
  cache->replace_extra = 0;
  cache->single_match = keywordList ? 1 : 0;
  if (s->link_properties != nullptr) {
    if (ExtractProperty(s->link_properties, "MatchText=", value) == 1) {
      // Only the beginning is compared, so "StartsWith" also selects this mode; an unknown value
      // leaves whole-word matching. These comparisons must stay ahead of the ReplaceExtra lookup,
      // which overwrites value.
      if (strncasecmp(value, "Starts", 6) == 0) cache->match_mode = QX_LINK_MATCH_STARTS;
      if (strncasecmp(value, "Ends", 4) == 0) cache->match_mode = QX_LINK_MATCH_ENDS;
      if (strncasecmp(value, "Substr", 6) == 0) cache->match_mode = QX_LINK_MATCH_SUBSTR;
      if (ExtractProperty(s->link_properties, "ReplaceExtra=", value) == 1 && strcasecmp(value, "Yes") == 0)
        cache->replace_extra = 1;
    }
    if (ExtractProperty(s->link_properties, "SingleMatch=", value) == 1 && strcasecmp(value, "Yes") == 0)
      cache->single_match = 1;
  }
  // Cleared here so that what step 13 finds in it after Commit() does not stem from an earlier
  // operation.
  status = NOERROR;
  // During the passes records are cached and merging is off, whatever the item's own settings are.
  // Both are put back in step 13, so there must be no return between here and there.
  const SWORD savedCacheRecords = CacheRecords;
  const SWORD savedAutoMerge = AutoMergeText;
  CacheRecords = 1;
  AutoMergeText = 0;
  OmbryRTChunk* chunk = everything_chunk;
  // Saved because it is a setting of the shared chunk that has to read the same after the passes
  // as before.
  const WORD savedWildcards = chunk != nullptr ? chunk->TextWildcards : 0;

  // 12. The passes; the first failure ends them and is returned.
  STATUS failed = chunk == nullptr || chunk->internal == nullptr ? ERR_BAD_ARGUMENT : NOERROR;
  // Container type 3 goes through AlterMIME, any other through AlterRichText; the arguments are
  // the same.
  const bool mime = GetContainerType() == 3;
  // The chunk's methods take a non-const pointer.
  char* propertiesText = const_cast<char*>(properties);
  // Ends at the first failure, after a pass that changed nothing, or after kMaxPasses. If the
  // first two passes change something and the third does not, three passes are run.
  for (int pass = 0; failed == NOERROR && pass < kMaxPasses; ++pass) {
    // Cleared before each pass, because the value left by the previous one would keep the loop
    // going to its limit.
    chunk->internal->changed = 0;
    link_matching_pass hook = passForTests.load();
    STATUS passStatus;
    if (hook != nullptr) {
      passStatus = hook(chunk, mode, propertiesText, result);
    } else if (mime) {
      passStatus = (STATUS)chunk->AlterMIME(QX_OP_LINK_MATCHING, mode, 0, 0, 0, propertiesText, result, nullptr,
                                            nullptr);
    } else {
      passStatus = (STATUS)chunk->AlterRichText(QX_OP_LINK_MATCHING, mode, 0, 0, 0, propertiesText, result, nullptr,
                                                nullptr);
    }
    if (passStatus != NOERROR) failed = passStatus;
    // A replacement for the pass must set this field as well when it changes something; otherwise
    // the loop ends after one round.
    if (chunk->internal->changed == 0) break;
  }

  // 13. Settings back; merging and commit unless only keywords were listed.
  AutoMergeText = savedAutoMerge;
  if (chunk != nullptr) chunk->TextWildcards = savedWildcards;
  // This tests the item's own setting, so AutoMergeText has to be restored first. Merging also
  // runs after a failed pass, and its result is returned only if no earlier failure is there to
  // report.
  if (!keywordList && AutoMergeText != 0 && chunk != nullptr) {
    STATUS merged = (STATUS)chunk->AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (failed == NOERROR) failed = merged;
  }
  // Restored only now, so that the merging above still works on cached records.
  CacheRecords = savedCacheRecords;
  // With the caller's own caching on, the changes stay in the cache and committing is left to the
  // caller.
  if (!keywordList && CacheRecords == 0) {
    Commit();
    // The outcome of Commit() is read from the item's status, and it does not replace an earlier
    // failure.
    if (failed == NOERROR) failed = status;
  }

  // 14. The view collection and the computations.
  CloseCachedViewCollection(ses);
  // Stopped ahead of finish(), which then finds the handles cleared and skips them.
  StopLinkFormula(&s->formula_reference);
  StopLinkFormula(&s->formula_properties);
  StopLinkFormula(&s->formula_options);

  // 15. The cache kept or dropped; the link database closed either way.
  if (!reuse) {
    // The keys are stored only at the end, so a call that failed while gathering leaves none
    // behind. A failed pass does not matter here, as the keywords themselves are complete.
    if (keepCache) {
      // None of these copies is cut, since keepCache includes keysFit.
      snprintf(s->link_server, sizeof s->link_server, "%s", server);
      snprintf(s->link_dbpath, sizeof s->link_dbpath, "%s", path);
      snprintf(s->link_view, sizeof s->link_view, "%s", view);
      snprintf(s->link_reference_formula, sizeof s->link_reference_formula, "%s", reference);
      snprintf(s->link_properties_formula, sizeof s->link_properties_formula, "%s", properties);
      s->link_cache_time = LinkCacheHourStamp();
      // Saved for step 9 of a later call that reuses the keywords.
      s->link_cache->view_oid = s->link_view_oid;
    } else {
      DeleteLinkCache(s);
      ForgetLinkCacheKeys(s);
    }
  }
  CloseLinkDatabase(s);
  DropSortedIdList();

  // 17. The listed keywords, as text cut between characters to the room.
  if (keywordList) {
    const WORD room = QX_SCRATCH_TEXT_SIZE - 1;
    const size_t length = strnlen(result, kResultBufferSize - 1);
    // The room is given both as bytes and as characters; as a character takes at least one byte,
    // the byte limit is the one that decides. This copy has to be made before finish(), which
    // frees result.
    const WORD bytes = length > room ? bytesOfChars(ses, result, room, room) : (WORD)length;
    memcpy(ses->scratch_text, result, bytes);
    ses->scratch_text[bytes] = '\0';
    ses->scratch_text_length = bytes;
  }
  // 16. The option text given back, with the result buffer.
  return finish(failed);
}
