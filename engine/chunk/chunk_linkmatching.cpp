/*
 * Link and keyword matching of a chunk: the keywords of a view of the link
 * database are harvested into the session's link-matching cache (or the
 * cache of an earlier call in the same hour is used once more), and the
 * record engine's link-matching action walks the chunk's target with them,
 * pass after pass while a pass changes something.
 *
 * The call owns, until it returns, the link database, the computations of
 * its formulas, the session's operation property string, the keyword list
 * of KeywordMatching and the sorted note-ID list of the view: every exit
 * releases them, so a failed call leaves nothing open behind it.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/rtitem/link_matching.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/selection.h"
#include "platform/addin.h"
#include "platform/idtable.h"
#include "platform/nif.h"
#include "platform/nsfdb.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// A pass that changes something leads to another, so text that keeps producing new matches would
// never settle. This limit ends the loop after 50 passes.
constexpr int kMaxPasses = 50;
// Counts the terminator too: deliverKeywords reads at most one byte less than this.
constexpr DWORD kKeywordBufferSize = 65406;
constexpr WORD kMinLengthDefault = 3;
constexpr WORD kMinLengthMax = 132;
constexpr const char* kWikiFont = "-Underline Black";

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

/* The keyword list of KeywordMatching into the scratch text: whole, or cut
 * after the last whole keyword that fits. */
void deliverKeywords(LSXLsiSession* session, const char* list, const char* separator) {
  // One byte of the scratch text is kept for the terminator, so a list of exactly this length
  // still goes out whole.
  const size_t room = QX_SCRATCH_TEXT_SIZE - 1;
  size_t length = strnlen(list, kKeywordBufferSize - 1);
  if (length > room) {
    const size_t separatorLength = strlen(separator);
    size_t cut = 0;
    // Searches backwards from the limit for a separator and cuts in front of it. With room 10,
    // "alpha,beta,gamma" has a comma at index 10 and becomes "alpha,beta"; with room 9 the next
    // comma back is at 5, leaving "alpha". The length test keeps memcmp inside the list.
    for (size_t at = room; at > 0 && separatorLength > 0; --at) {
      if (at + separatorLength <= length && memcmp(list + at, separator, separatorLength) == 0) {
        cut = at;
        break;
      }
    }
    // When no separator is found, cut is still 0 and the delivered text is empty, never part of a
    // keyword.
    length = cut;
  }
  memcpy(session->scratch_text, list, length);
  session->scratch_text[length] = '\0';
  session->scratch_text_length = (WORD)length;
}

}  // namespace

WORD OmbryRTChunk::LinkMatching(const char* server, const char* path, const char* view, const char* reference,
                                const char* result, const char* properties, WORD modeCode) {
  // Tested before anything is taken, so a plain return is enough here; the cleanup below needs the
  // session.
  if (session == nullptr || session->internal == nullptr || internal == nullptr || item == nullptr)
    return ERR_NOT_FOUND;
  LSXLsiSession* const ses = session;
  _internal_SESS* const s = ses->internal;

  // 1. The mode.
  WORD mode = QX_LINKS_LINKS;
  // Translates the caller's code into the mode the engine action receives, and returns the method
  // name used in the messages.
  const char* const modeName = LinkMatchingMode(modeCode, &mode);
  const bool keywordList = mode == QX_LINKS_KEYWORD_LIST;

  // 2. The keyword list of KeywordMatching.
  char* keywords = nullptr;
  // Only the keyword list mode needs this buffer; in the other modes the pointer stays null and is
  // passed on as such. A failed allocation can return directly because nothing else is held yet.
  if (keywordList) {
    keywords = static_cast<char*>(OmbryAllocatePtr(ses, __LINE__, __FILE__, kKeywordBufferSize, TRUE));
    if (keywords == nullptr) return ERR_MEMORY;
  }

  // Tells finish whether the database was opened. From then on a failure discards the cache;
  // before that, finish leaves the cache object alone.
  bool opened = false;
  bool reuse = false;
  const WORD savedWildcards = TextWildcards;
  // Every exit goes through here: nothing the call took or changed stays
  // behind.
  auto finish = [&](STATUS st) -> WORD {
    // Also runs after success, so the steps must cope with things that were never started.
    // Pointers are set to null after they are freed, which lets a later call test link_properties
    // without meeting a stale block.
    TextWildcards = savedWildcards;
    CloseCachedViewCollection(ses);
    StopLinkFormula(&s->formula_reference);
    StopLinkFormula(&s->formula_properties);
    StopLinkFormula(&s->formula_options);
    if (opened && st != NOERROR) {
      // A harvest cut short, or a reused cache that is used up.
      DeleteLinkCache(s);
      ForgetLinkCacheKeys(s);
    }
    DropSortedIdList();
    CloseLinkDatabase(s);
    if (s->link_properties != nullptr) OmbryDeallocatePtr(ses, s->link_properties);
    s->link_properties = nullptr;
    if (keywords != nullptr) OmbryDeallocatePtr(ses, keywords);
    keywords = nullptr;
    return (WORD)st;
  };
  // Separates the two answers: the caller gets the first code, while status keeps the second, more
  // precise one, such as the formula compiler's error. Zeroing the time stamp keeps the next call
  // from reusing the cache.
  auto refuse = [&](WORD answer, STATUS chunkStatus) -> WORD {
    status = (WORD)chunkStatus;
    s->link_cache_time = 0;
    return finish(answer);
  };

  // 3. The arguments.
  const char* missing = empty(path)        ? "TARVO: %s method passed an invalid database filepath."
                        : empty(view)      ? "TARVO: %s method passed an invalid view name."
                        : empty(reference) ? "TARVO: %s missing reference fieldname."
                                           : nullptr;
  // Only the first missing argument is reported, in the order path, view, reference. The server
  // may be null, and an empty result is allowed.
  if (missing != nullptr) {
    PostSessionMessage(ses, missing, modeName);
    s->link_cache_time = 0;
    return finish(ENGERR_GENERAL);
  }
  // Later comparisons and strlen need a real string, so a null server becomes an empty one.
  const char* const serverText = server != nullptr ? server : "";
  // Folds empty into null, so that every later test for a result formula is a single null check.
  if (empty(result)) result = nullptr;

  // 4. A reference formula.
  const bool referenceFormula = IsLinkFormulaText(reference) != FALSE;
  // The reference may be a plain field name or a formula. Only a formula is compiled; for a field
  // name the harvest gets NULLHANDLE together with the text itself.
  if (referenceFormula) {
    STATUS st = StartLinkFormula(reference, &s->formula_reference);
    if (st != NOERROR) {
      PostSessionMessage(ses,
                         mode == QX_LINKS_LINKS ? "%s: %s URL fieldname formula failed to compile."
                                                : "%s: %s result fieldname formula failed to compile.",
                         ProductLabel(ses), modeName);
      AddInLogMessageText("%s", st, ses->message1);
      return refuse(ENGERR_GENERAL, st);
    }
  }

  // 5. The result formula.
  s->formula_properties = NULLHANDLE;
  // Unlike the reference, a result is compiled without first asking whether it looks like a
  // formula.
  if (result != nullptr) {
    STATUS st = StartLinkFormula(result, &s->formula_properties);
    if (st != NOERROR) {
      snprintf(ses->message1, sizeof ses->message1, "TARVO: %s properties formula failed to compile.", modeName);
      return refuse(ENGERR_OPERATION, st);
    }
  }

  // 6. The properties: a formula per occurrence, or the operation's
  // property string for the whole call.
  if (s->link_properties != nullptr) OmbryDeallocatePtr(ses, s->link_properties);
  s->link_properties = nullptr;
  s->formula_options = NULLHANDLE;
  if (!empty(properties)) {
    // In the formula case link_properties stays null, so each option lookup below finds nothing
    // and the defaults apply: minimum length 3, whole-word matching, no wiki delimiters.
    if (IsLinkFormulaText(properties)) {
      STATUS st = StartLinkFormula(properties, &s->formula_options);
      if (st != NOERROR) {
        PostSessionMessage(ses, "TARVO: LinkMatching properties formula failed to compile.");
        return refuse(ENGERR_OPERATION, st);
      }
    } else {
      s->link_properties = OmbryAllocatePtrAndCopy(ses, __LINE__, __FILE__, properties, 0);
      if (s->link_properties == nullptr) return finish(ERR_MEMORY);
    }
  }
  const char* const options = s->link_properties;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  // Each lookup writes to the same value buffer. A found value must be used or compared before the
  // next lookup overwrites it.
  auto option = [&](const char* name) { return options != nullptr && ExtractProperty(options, name, value) == 1; };

  // 7. The shortest keyword.
  WORD minLength = kMinLengthDefault;
  if (option("MinLength=")) {
    const long n = strtol(value, nullptr, 10);
    // Zero, negative or non-numeric text gives 1, and a number above 132 falls back to 3 instead
    // of being capped. So "0" gives 1, "132" stays 132 and "200" gives 3.
    minLength = n <= 0 ? 1 : n > kMinLengthMax ? kMinLengthDefault : (WORD)n;
  }

  // 8. Wiki-delimited text gets runs of its own, highlighted before the
  // matching; the highlighting stays whatever follows.
  if (option("WikiDelimiters=") && strlen(value) == 4) {
    // Needed for the asterisk in the pattern to stand for any text. The old setting comes back
    // before the consolidation, or through finish on an early exit.
    TextWildcards = 1;
    // The four characters are two opening and two closing ones: the value "[[]]" gives the pattern
    // "[[*]]".
    const char pattern[6] = {value[0], value[1], '*', value[2], value[3], '\0'};
    // HighlightText takes its font from the item, so the caller's font is put aside and restored
    // straight after.
    const char* const savedFont = item->HighlightFont;
    item->HighlightFont = kWikiFont;
    HighlightText(pattern, 5);
    item->HighlightFont = savedFont;
  }

  // 9. The cache of an earlier call, used once more within its hour; keys
  // longer than their fields are never kept, so never met here.
  const bool keysFit = strlen(serverText) < sizeof s->link_server && strlen(path) < sizeof s->link_dbpath &&
                       strlen(view) < sizeof s->link_view && strlen(reference) < sizeof s->link_reference_formula &&
                       (result == nullptr || strlen(result) < sizeof s->link_properties_formula);
  link_matching_info* cache = s->link_cache;
  // Reuse needs caching switched on, the same server, path, view and reference regardless of case,
  // a stamp from the current hour, and a cache that still holds its lists and ID block. A null
  // result skips the comparison of result formulas.
  reuse = item->CacheLinkMatching != 0 && cache != nullptr && strcasecmp(serverText, s->link_server) == 0 &&
          s->link_dbpath[0] != '\0' && s->link_view[0] != '\0' && s->link_reference_formula[0] != '\0' &&
          strcasecmp(path, s->link_dbpath) == 0 && strcasecmp(view, s->link_view) == 0 &&
          strcasecmp(reference, s->link_reference_formula) == 0 &&
          (result == nullptr || strcasecmp(result, s->link_properties_formula) == 0) && s->link_cache_time != 0 &&
          cache->lists[0] != NULLHANDLE && cache->id_block != NULLHANDLE &&
          s->link_cache_time == LinkCacheHourStamp();
  // The old keywords and their keys go together, before the database is opened, so that a failure
  // from here on cannot leave keys describing an emptied cache. The cache object itself is kept
  // for the harvest.
  if (!reuse) {
    if (cache != nullptr) cache->Empty();
    s->link_keyword_count = 0;
    ForgetLinkCacheKeys(s);
  }

  // 10. The link database.
  CloseLinkDatabase(s);
  // The server text "@DbName" is not passed on as a server name; the open gets an empty name
  // instead.
  STATUS st = OpenDB(ses, strcasecmp(serverText, "@DbName") == 0 ? "" : serverText, path, &s->link_db);
  if (st != NOERROR) {
    // Reset so that the cleanup in finish does not try to close a database that never opened.
    s->link_db = NULLHANDLE;
    return refuse(st, st);
  }
  // From here on, each exit with an error deletes the cache and its keys.
  opened = true;
  auto failAfterOpening = [&](STATUS failed) {
    status = (WORD)failed;
    return finish(failed);
  };

  // A reuse skips the view altogether: the replica information is read anew from the opened
  // database, while the view's identity comes from the cache, where the harvesting call stored it.
  if (reuse) {
    // 11. The cached keywords, with the view identity kept beside them.
    st = NSFDbReplicaInfoGet(s->link_db, &s->link_db_replica);
    if (st != NOERROR) return failAfterOpening(st);
    s->link_view_oid = cache->view_oid;
  } else {
    // 12. The harvest.
    DHANDLE table = NULLHANDLE;
    st = ViewSelection(ses, s->link_db, view, nullptr, nullptr, &table, TRUE);
    if (st != NOERROR) return failAfterOpening(st);
    // The table is not handed to the harvest below, so it is released at once; only the status of
    // the selection decides whether to go on.
    IDDestroyTable(table);
    // Created on first need and kept in the session across calls. The release function is stored
    // beside it at the same moment, so the two are set together.
    if (s->link_cache == nullptr) {
      s->link_cache = new link_matching_info(ses);
      s->link_cache_release = ReleaseLinkMatchingCache;
    }
    cache = s->link_cache;
    if (cache->initials == nullptr)
      cache->initials = static_cast<char*>(OmbryAllocatePtr(ses, __LINE__, __FILE__, QX_LINK_KEYWORDS_MAX, TRUE));
    if (cache->initials == nullptr) return finish(ERR_MEMORY);
    // The buffer survives from one harvest to the next, so it is cleared each time, not just when
    // it is allocated.
    memset(cache->initials, 0, QX_LINK_KEYWORDS_MAX);
    st = OSMemAlloc(0, QX_LINK_ID_BLOCK_SIZE, &cache->id_block);
    if (st != NOERROR) return failAfterOpening(st);
    cache->shortest = 0;
    // The cache keeps this pointer into the block, so the block has to stay locked for as long as
    // note_ids is in use, which may be into the next call.
    cache->note_ids = static_cast<NOTEID*>(OSLockObject(cache->id_block));
    if (cache->note_ids == nullptr) return failAfterOpening(ERR_MEMORY);
    memset(cache->note_ids, 0, QX_LINK_ID_BLOCK_SIZE);

    WORD gathered = 0;
    st = GatherLinkKeywords(ses, cache, s->link_db, reference, referenceFormula ? s->formula_reference : NULLHANDLE,
                            minLength, SearchWordBoundaries != 0 ? TRUE : FALSE, modeName, &gathered, TRUE);
    if (st != NOERROR) return failAfterOpening(st);
    s->link_keyword_count = (SWORD)gathered;

    // Without a result formula the replica information and the view's identity are collected as
    // well: view name to note ID, then note ID to OID. Each step runs only if the one before
    // succeeded, and one test covers all three.
    if (result == nullptr) {
      st = NSFDbReplicaInfoGet(s->link_db, &s->link_db_replica);
      NOTEID viewId = 0;
      if (st == NOERROR) st = NIFFindDesignNoteExt(s->link_db, view, NOTE_CLASS_VIEW, QX_VIEW_PATTERN, &viewId, 0);
      if (st == NOERROR) st = NSFDbGetNoteInfo(s->link_db, viewId, &s->link_view_oid, nullptr, nullptr);
      if (st != NOERROR) return failAfterOpening(st);
    }
  }

  // 13. The matching.
  if (cache->matched != nullptr) OmbryDeallocatePtr(ses, cache->matched);
  // At least one entry, so the allocation is never of size zero: no keywords still take 4 bytes,
  // and 250 keywords take 1000.
  const DWORD keywordCount = s->link_keyword_count > 0 ? (DWORD)s->link_keyword_count : 1;
  cache->matched = static_cast<DWORD*>(OmbryAllocatePtr(ses, __LINE__, __FILE__, keywordCount * 4, TRUE));
  if (cache->matched == nullptr) return finish(ERR_MEMORY);
  cache->match_mode = QX_LINK_MATCH_WORD;
  // A replace-extra switch left by an earlier call must not widen this one.
  cache->replace_extra = 0;
  // Only the start of the value is compared, without case, so "Starts" and "StartsWith" mean the
  // same, and an unknown word keeps whole-word matching. ReplaceExtra= counts only beside
  // MatchText=, and is looked up last because it overwrites the value.
  if (option("MatchText=")) {
    if (strncasecmp(value, "Starts", 6) == 0) cache->match_mode = QX_LINK_MATCH_STARTS;
    if (strncasecmp(value, "Ends", 4) == 0) cache->match_mode = QX_LINK_MATCH_ENDS;
    if (strncasecmp(value, "Substr", 6) == 0) cache->match_mode = QX_LINK_MATCH_SUBSTR;
    cache->replace_extra = option("ReplaceExtra=") && strcasecmp(value, "Yes") == 0 ? 1 : 0;
  }
  // Building a keyword list always counts as a single match, so it takes exactly one pass whatever
  // the properties say.
  cache->single_match = keywordList || (option("SingleMatch=") && strcasecmp(value, "Yes") == 0) ? 1 : 0;

  status = NOERROR;
  // The caller's two settings are replaced for the passes: records stay cached and text is not
  // merged after each change. Merging and committing are done once, after the loop, if the
  // caller's own settings ask for them.
  const SWORD savedCacheRecords = item->CacheRecords;
  const SWORD savedAutoMerge = item->AutoMergeText;
  item->CacheRecords = 1;
  item->AutoMergeText = 0;
  snprintf(s->link_properties_formula, sizeof s->link_properties_formula, "%s", result != nullptr ? result : "");

  STATUS failed = NOERROR;
  char* const formulaText = const_cast<char*>(result);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Cleared before each pass, since the loop uses it to see whether this pass, not an earlier
    // one, changed something.
    internal->changed = 0;
    // A function installed by tests takes the place of the engine action for the pass; its return
    // value and the changed flag steer the loop in the same way.
    const link_matching_pass standIn = GetLinkMatchingPassForTests();
    const STATUS passStatus =
        standIn != nullptr
            ? standIn(this, mode, formulaText, keywords)
            : (STATUS)AlterRichText(QX_OP_LINK_MATCHING, mode, 0, 0, 0, formulaText, keywords, nullptr, nullptr);
    // Leaves the loop but not the method, because the item's settings still have to be restored
    // below.
    if (passStatus != NOERROR) {
      failed = passStatus;
      break;
    }
    if (internal->changed == 0 || cache->single_match != 0) break;
  }

  // Restored before the test that follows, which must see the caller's wish and not the 0 used
  // during the passes.
  item->AutoMergeText = savedAutoMerge;
  TextWildcards = savedWildcards;  // before the consolidation
  if (!keywordList && item->AutoMergeText != 0) {
    const STATUS merged = (STATUS)AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The first error wins: a later failure of the consolidation or the commit never replaces the
    // one from a pass.
    if (failed == NOERROR) failed = merged;
  }
  // Put back only after the consolidation, so that step still works on cached records. The commit
  // then follows if the caller does not cache records; a keyword list skips both.
  item->CacheRecords = savedCacheRecords;
  if (!keywordList && item->CacheRecords == 0) {
    item->Commit();
    if (failed == NOERROR) failed = item->status;
  }

  // 14. The cache kept for the hour after a harvest; used up after a reuse.
  if (!reuse && failed == NOERROR && item->CacheLinkMatching != 0 && keysFit) {
    // Stamp and keys are written only after a successful harvest, and only when each key fits its
    // field, so none is cut short and a later comparison sees the full text.
    s->link_cache_time = LinkCacheHourStamp();
    snprintf(s->link_server, sizeof s->link_server, "%s", serverText);
    snprintf(s->link_dbpath, sizeof s->link_dbpath, "%s", path);
    snprintf(s->link_view, sizeof s->link_view, "%s", view);
    snprintf(s->link_reference_formula, sizeof s->link_reference_formula, "%s", reference);
    snprintf(s->link_properties_formula, sizeof s->link_properties_formula, "%s", result != nullptr ? result : "");
    s->link_cache->view_oid = s->link_view_oid;
  } else if (failed == NOERROR) {
    // The keys stay after a reuse: the next call finds no cache and
    // harvests again.
    if (!reuse) ForgetLinkCacheKeys(s);
    // Covers successful calls whose cache is not kept; after a failure, finish does the deleting.
    DeleteLinkCache(s);
  }
  if (keywordList && failed == NOERROR) {
    // The separator defaults to a comma. It may point into the shared value buffer, so no other
    // option may be looked up before the list is delivered.
    const char* separator = option("Separator=") && value[0] != '\0' ? value : ",";
    // Must come before finish, which frees the keyword buffer; the caller reads the list from the
    // session's scratch text.
    deliverKeywords(ses, keywords, separator);
  }
  return finish(failed);
}

// This and the similar methods below share the whole procedure and differ only in the mode code
// they pass, so a change to LinkMatching affects all of them.
WORD OmbryRTChunk::ReplaceMatching(const char* server, const char* path, const char* view, const char* reference,
                                   const char* result, const char* properties) {
  return LinkMatching(server, path, view, reference, result, properties, QX_LINKS_REPLACE);
}

WORD OmbryRTChunk::PopupMatching(const char* server, const char* path, const char* view, const char* reference,
                                 const char* result, const char* properties) {
  return LinkMatching(server, path, view, reference, result, properties, QX_LINKS_POPUP);
}

// The one variant that answers with text: the matched keywords end up in the session's scratch
// text, and neither the consolidation nor the commit runs.
WORD OmbryRTChunk::KeywordMatching(const char* server, const char* path, const char* view, const char* reference,
                                   const char* result, const char* properties) {
  return LinkMatching(server, path, view, reference, result, properties, QX_LINKS_KEYWORD_LIST);
}

WORD OmbryRTChunk::InsertMatching(const char* server, const char* path, const char* view, const char* reference,
                                  const char* result, const char* properties) {
  return LinkMatching(server, path, view, reference, result, properties, QX_LINKS_INSERT);
}

WORD OmbryRTChunk::HighlightMatching(const char* server, const char* path, const char* view, const char* reference,
                                     const char* result, const char* properties) {
  return LinkMatching(server, path, view, reference, result, properties, QX_LINKS_HIGHLIGHT);
}

WORD OmbryRTChunk::AppendMatching(const char* server, const char* path, const char* view, const char* reference,
                                  const char* result, const char* properties) {
  return LinkMatching(server, path, view, reference, result, properties, QX_LINKS_APPEND);
}

WORD OmbryRTChunk::RegexLink(const char*, const char*, const char*, WORD) { return NOERROR; }

WORD OmbryRTChunk::RegexHighlight(const char* text1, const char* text2, const char* text3) {
  return RegexLink(text1, text2, text3, 2817);
}

WORD OmbryRTChunk::RegexKeywords(const char* text1, const char* text2, const char* text3) {
  return RegexLink(text1, text2, text3, 2818);
}

WORD OmbryRTChunk::RegexPopup(const char* text1, const char* text2, const char* text3) {
  return RegexLink(text1, text2, text3, 2820);
}

WORD OmbryRTChunk::RegexReplace(const char* text1, const char* text2, const char* text3) {
  return RegexLink(text1, text2, text3, 2821);
}
