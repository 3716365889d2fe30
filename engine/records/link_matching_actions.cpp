/*
 * Link matching at the record (code 2386): the keywords of the session's
 * link-matching cache are looked for in each eligible text run of the
 * target, and each accepted occurrence is replaced as the mode (number 1)
 * asks: a link to the keyword's note, a URL link or popup from the result
 * formula, highlighted text, inserted rich text, or, in keyword mode, only
 * an entry of the keyword list (text 2).
 *
 * Keywords and runs of plain ASCII are compared byte by byte, with ASCII
 * case folding and letter tests: that is the common case and stays as fast
 * as it was. A run or keyword with any other character is compared
 * character by character of the platform set, each folded and tested as a
 * letter by its Unicode properties, so that "Москва" matches "МОСКВА" and a
 * keyword never starts or ends inside a character or a word of any script.
 *
 * Every record written for an occurrence carries the record mark, so the
 * next pass of the matching leaves it alone. A run that changed is written
 * piece by piece inside its own text envelope; one that did not stays as
 * it was.
 */
#include <unicode/uchar.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/links.h"
#include "engine/records/link_actions.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/rtitem/link_matching.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr WORD kUnset = 0xFFFF;
/* The keyword list of keyword mode: its buffer, and the longest list that
 * still takes a keyword. */
constexpr DWORD kKeywordListSize = 65406;
constexpr DWORD kKeywordListMost = 64905;
constexpr WORD kConnectMost = 132;
constexpr WORD kTwitterIdMost = 64;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char folded(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool sameFolded(const char* a, const char* b, DWORD n) {
  for (DWORD i = 0; i < n; ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

/* Bytes of plain ASCII only: compared as they are, folded and tested as
 * ASCII. A group byte or an 8-bit byte of the platform set is not. */
bool plainAscii(const char* text, DWORD n) {
  for (DWORD i = 0; i < n; ++i) {
    const BYTE c = (BYTE)text[i];
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

/* One character of the platform set in a text: where it starts, its bytes,
 * its code folded for a caseless compare, and whether it is a letter. */
struct Character {
  DWORD at;
  WORD bytes;
  UChar32 folded;
  bool letter;
};

/* The characters of n bytes of platform-set text. */
void decodeCharacters(const char* text, DWORD n, NLS_PINFO charset, std::vector<Character>* out) {
  out->clear();
  for (DWORD i = 0; i < n;) {
    const BYTE c = (BYTE)text[i];
    Character ch{i, 1, c, false};
    if (c >= 0x20 && c < 0x7F) {
      ch.folded = (UChar32)(BYTE)folded((char)c);
      ch.letter = isLetter((char)c);
    } else {
      const DWORD left = n - i;
      if (NLS_isleadbyte(c, charset)) {
        BYTE copy[4] = {};
        memcpy(copy, text + i, left < 3 ? left : 3);
        WORD bytes = 0;
        if (NLS_string_bytes(copy, 1, &bytes, charset) == NLS_SUCCESS && bytes > 0)
          ch.bytes = (WORD)(bytes > left ? left : bytes);
      }
      BYTE unit[8] = {};
      WORD size = sizeof unit;
      if (NLS_translate(reinterpret_cast<const BYTE*>(text + i), ch.bytes, unit, &size,
                        NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, charset) == NLS_SUCCESS &&
          size >= 2) {
        const UChar32 code = qxbytes::getU16(unit, 0);
        ch.folded = u_foldCase(code, U_FOLD_CASE_DEFAULT);
        ch.letter = u_isalpha(code) != 0;
      } else {
        ch.folded = 0xFFFD;
      }
    }
    out->push_back(ch);
    i += ch.bytes;
  }
}

void copyBounded(char* out, const char* text, size_t n) {
  if (n > QX_DELIMITED_SIZE - 1) n = QX_DELIMITED_SIZE - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

/* The running formula's result on the note, as text in the scratch text;
 * empty when there is no note or the evaluation fails. */
void evaluate(LSXLsiSession* session, NOTEHANDLE note, DWORD compute) {
  session->scratch_text[0] = '\0';
  if (note != NULLHANDLE && compute != 0) {
    WORD type = 0;
    if (CopyComputedValueToBuffer(session, note, nullptr, 0, compute, &type, session->scratch_text,
                                  QX_SCRATCH_TEXT_SIZE, FALSE, 0, FALSE) != NOERROR)
      session->scratch_text[0] = '\0';
  }
  session->scratch_text_length = (WORD)strnlen(session->scratch_text, QX_SCRATCH_TEXT_SIZE - 1);
}

/* One eligible text run being matched. */
class RunMatcher {
 public:
  RunMatcher(char* record, DWORD length, chunkprocess_info* process)
      : record_(record),
        t_(record + CDTEXT_TEXT),
        n_(length - CDTEXT_SIZE),
        process_(process),
        session_(process->session),
        s_(process->session->internal),
        cache_(process->link_cache),
        wb_((DWORD)strlen(process->wiki_open)),
        we_((DWORD)strlen(process->wiki_close)) {}

  /* Matches every keyword; *changed when an occurrence was written. */
  STATUS run(bool* changed);

 private:
  STATUS scanKeyword(DWORD ordinal, const char* keyword, DWORD length);
  // Kept out of line: the byte scan of plain ASCII keeps its registers.
  [[gnu::noinline]] STATUS scanKeywordByCharacters(DWORD ordinal, const char* keyword, DWORD length);
  /* Writes an accepted occurrence; *taken when it went out. */
  STATUS take(DWORD at, DWORD length, DWORD ordinal, bool* taken);
  STATUS handle(DWORD at, DWORD length, DWORD ordinal, STATUS* written);
  STATUS writeByMode(const std::string& matched, const std::string& display);
  STATUS writeText(const char* text, DWORD length) {
    return GenerateTextEnvelopeData(text, length, reinterpret_cast<const BYTE*>(record_), process_);
  }
  STATUS writeLink(const std::string& matched, const std::string& display);
  void appendKeyword(const std::string& display);
  void fillSlots(DWORD from, long last, bool wordStarts);
  bool matchedBefore(DWORD ordinal) const {
    return ordinal < keywordCount() && cache_->matched[ordinal] != 0;
  }
  DWORD keywordCount() const { return s_->link_keyword_count > 0 ? (DWORD)s_->link_keyword_count : 0; }

  char* record_;
  const char* t_;
  DWORD n_;
  chunkprocess_info* process_;
  LSXLsiSession* session_;
  _internal_SESS* s_;
  link_matching_info* cache_;
  DWORD wb_, we_;
  DWORD g_ = 0;
  DWORD p_ = 0;
  bool changed_ = false;
  bool written_ = false; /* text before an occurrence went out */
  bool plain_ = true;    /* the run is plain ASCII */
  /* The run's characters, decoded for the first keyword that needs them. */
  std::vector<Character> characters_;
  bool decoded_ = false;
  std::vector<Character> keyword_;
};

void RunMatcher::fillSlots(DWORD from, long last, bool wordStarts) {
  for (WORD& slot : cache_->letter_slots) slot = kUnset;
  for (long i = (long)from; i <= last && i < (long)n_; ++i) {
    const char c = t_[i];
    if (!isLetter(c) || (wordStarts && i > 0 && isLetter(t_[i - 1]))) continue;
    WORD& slot = cache_->letter_slots[folded(c) - 'a'];
    if (slot == kUnset) slot = (WORD)i;
  }
}

STATUS RunMatcher::run(bool* changed) {
  g_ = p_ = wb_;
  session_->scratch_text[0] = '\0';
  session_->scratch_text_length = 0;
  // In whole-word and starts-with modes a keyword can only start at a word;
  // in the others any letter can start it.
  const bool wordStarts = cache_->match_mode != QX_LINK_MATCH_ENDS && cache_->match_mode != QX_LINK_MATCH_SUBSTR;
  // The initial-letter slots read bytes as ASCII: they can only rule out
  // keywords in a run of plain ASCII.
  plain_ = plainAscii(t_, n_);
  // Positions count from the run's start, the opening delimiter included:
  // a keyword may start up to its length and the closing delimiter before
  // the end.
  fillSlots(wb_, (long)n_ - (long)cache_->shortest - (long)we_, wordStarts);

  DWORD ordinal = 0;
  for (int l = 0; l < QX_LINK_LISTS && cache_->lists[l] != NULLHANDLE; ++l) {
    void* list = OSLockObject(cache_->lists[l]);
    const WORD entries = list != nullptr ? ListGetNumEntries(list, FALSE) : 0;
    STATUS failed = NOERROR;
    for (WORD e = 0; e < entries; ++e, ++ordinal) {
      if (g_ >= n_ - we_) {
        ordinal += entries - e;
        break;
      }
      p_ = g_;
      const char initial = ordinal < QX_LINK_KEYWORDS_MAX && cache_->initials != nullptr ? cache_->initials[ordinal] : 0;
      if (plain_ && isLetter(initial) && cache_->letter_slots[folded(initial) - 'a'] == kUnset) continue;
      if (cache_->single_match && matchedBefore(ordinal)) continue;
      char* text = nullptr;
      WORD length = 0;
      if (ListGetText(list, FALSE, e, &text, &length) != NOERROR || text == nullptr) length = 0;
      if (g_ + length > n_ - we_) continue;
      if (length > QX_LINK_KEYWORD_CHARS) length = QX_LINK_KEYWORD_CHARS;
      if (length < 2) continue;
      // Plain ASCII keeps to the byte scan; anything else is compared by
      // characters.
      failed = plain_ && plainAscii(text, length) ? scanKeyword(ordinal, text, length)
                                                  : scanKeywordByCharacters(ordinal, text, length);
      if (failed != NOERROR) break;
    }
    if (list != nullptr) OSUnlockObject(cache_->lists[l]);
    if (failed != NOERROR) return failed;
    if (g_ >= n_) break;
  }

  // The text after the last occurrence. A run whose first piece went out
  // before a link that failed is finished too: copied whole, its start
  // would stand twice.
  *changed = changed_ || written_;
  if (*changed && g_ < n_ && process_->modifies) return writeText(t_ + g_, n_ - g_);
  return NOERROR;
}

STATUS RunMatcher::scanKeyword(DWORD ordinal, const char* keyword, DWORD length) {
  copyBounded(delimited, keyword, length);
  copyBounded(delimited2, keyword, length);
  delimited_NoteID = ordinal < QX_LINK_ID_BLOCK_SIZE / sizeof(NOTEID) && cache_->note_ids != nullptr
                         ? cache_->note_ids[ordinal]
                         : 0;
  if (isLetter(keyword[0])) {
    const WORD slot = cache_->letter_slots[folded(keyword[0]) - 'a'];
    if (slot == kUnset) return NOERROR;
    if (slot > p_) p_ = slot;
  }
  const DWORD mode = cache_->match_mode;
  const char initial = folded(keyword[0]);
  while (p_ + length <= n_ && !(cache_->single_match && matchedBefore(ordinal))) {
    // To the next byte that may start the keyword, in locals: most bytes
    // of a run start none.
    const char* const text = t_;
    const DWORD last = n_ - length;
    DWORD p = p_;
    while (p <= last && folded(text[p]) != initial) ++p;
    p_ = p;
    if (p > last) break;
    if (!sameFolded(t_ + p_, keyword, length)) {
      ++p_;
      continue;
    }
    DWORD at = p_, l = length;
    const bool letterBefore = at > 0 && isLetter(t_[at - 1]);
    const bool letterAfter = at + l < n_ && isLetter(t_[at + l]);
    bool accepted = true;
    if (mode == QX_LINK_MATCH_SUBSTR) {
      accepted = true;
    } else if (mode == QX_LINK_MATCH_STARTS) {
      accepted = !letterBefore;
      if (accepted && cache_->replace_extra)
        while (at + l < n_ && isLetter(t_[at + l])) ++l;
    } else if (mode == QX_LINK_MATCH_ENDS) {
      accepted = !letterAfter;
      // Widened only over text not written yet.
      if (accepted && cache_->replace_extra)
        while (at > g_ && isLetter(t_[at - 1])) --at, ++l;
    } else {
      accepted = !letterBefore && !letterAfter;
    }
    if (!accepted) {
      // A later occurrence in the same run may still stand free.
      ++p_;
      continue;
    }
    STATUS written = NOERROR;
    const STATUS fatal = handle(at, l, ordinal, &written);
    if (fatal != NOERROR) return fatal;
    if (written != NOERROR) {
      ++p_;
      continue;
    }
    changed_ = true;
    if (process_->chunk != nullptr && process_->chunk->internal != nullptr) process_->chunk->internal->changed = 1;
    p_ = at + l;
    // A closing wiki delimiter right after the keyword is not written.
    if (we_ > 0 && p_ + we_ <= n_ && memcmp(t_ + p_, process_->wiki_close, we_) == 0) p_ += we_;
    g_ = p_;
    fillSlots(p_, (long)n_ - (long)cache_->shortest, false);
  }
  return NOERROR;
}

STATUS RunMatcher::take(DWORD at, DWORD l, DWORD ordinal, bool* taken) {
  *taken = false;
  STATUS written = NOERROR;
  const STATUS fatal = handle(at, l, ordinal, &written);
  if (fatal != NOERROR || written != NOERROR) return fatal;
  *taken = true;
  changed_ = true;
  if (process_->chunk != nullptr && process_->chunk->internal != nullptr) process_->chunk->internal->changed = 1;
  p_ = at + l;
  // A closing wiki delimiter right after the keyword is not written.
  if (we_ > 0 && p_ + we_ <= n_ && memcmp(t_ + p_, process_->wiki_close, we_) == 0) p_ += we_;
  g_ = p_;
  fillSlots(p_, (long)n_ - (long)cache_->shortest, false);
  return NOERROR;
}

/* The same matching over the characters of the platform set: an
 * occurrence starts and ends at characters, compares them folded, and
 * takes any letter of any script for a letter. */
STATUS RunMatcher::scanKeywordByCharacters(DWORD ordinal, const char* keyword, DWORD length) {
  copyBounded(delimited, keyword, length);
  copyBounded(delimited2, keyword, length);
  delimited_NoteID = ordinal < QX_LINK_ID_BLOCK_SIZE / sizeof(NOTEID) && cache_->note_ids != nullptr
                         ? cache_->note_ids[ordinal]
                         : 0;
  const NLS_PINFO charset = s_->lmbcs != NULLHANDLE ? s_->lmbcs : OSGetLMBCSCLS();
  if (!decoded_) {
    decodeCharacters(t_, n_, charset, &characters_);
    decoded_ = true;
  }
  decodeCharacters(keyword, length, charset, &keyword_);
  const size_t m = keyword_.size();
  const std::vector<Character>& c = characters_;
  if (m == 0) return NOERROR;
  const DWORD mode = cache_->match_mode;
  size_t i = 0;
  while (i < c.size() && c[i].at < p_) ++i;
  const UChar32 initial = keyword_[0].folded;
  while (i + m <= c.size() && !(cache_->single_match && matchedBefore(ordinal))) {
    while (i + m <= c.size() && c[i].folded != initial) ++i;
    if (i + m > c.size()) break;
    bool same = true;
    for (size_t j = 1; j < m && same; ++j) same = c[i + j].folded == keyword_[j].folded;
    if (!same) {
      ++i;
      continue;
    }
    size_t first = i, end = i + m;
    const bool letterBefore = first > 0 && c[first - 1].letter;
    const bool letterAfter = end < c.size() && c[end].letter;
    bool accepted = true;
    if (mode == QX_LINK_MATCH_SUBSTR) {
      accepted = true;
    } else if (mode == QX_LINK_MATCH_STARTS) {
      accepted = !letterBefore;
      if (accepted && cache_->replace_extra)
        while (end < c.size() && c[end].letter) ++end;
    } else if (mode == QX_LINK_MATCH_ENDS) {
      accepted = !letterAfter;
      // Widened only over text not written yet.
      if (accepted && cache_->replace_extra)
        while (first > 0 && c[first - 1].at >= g_ && c[first - 1].letter) --first;
    } else {
      accepted = !letterBefore && !letterAfter;
    }
    if (!accepted) {
      ++i;
      continue;
    }
    const DWORD at = c[first].at;
    const DWORD stop = c[end - 1].at + c[end - 1].bytes;
    bool taken = false;
    const STATUS fatal = take(at, stop - at, ordinal, &taken);
    if (fatal != NOERROR) return fatal;
    if (!taken) {
      ++i;
      continue;
    }
    while (i < c.size() && c[i].at < p_) ++i;
  }
  return NOERROR;
}

STATUS RunMatcher::handle(DWORD at, DWORD length, DWORD ordinal, STATUS* written) {
  // The matched text whole, however far replace extra widened it.
  const std::string matched(t_ + at, length);
  copyBounded(delimited2, matched.data(), matched.size());

  // The source note, for the formulas.
  const DWORD resultFormula = s_->formula_properties;
  const DWORD propertiesFormula = s_->formula_options;
  const bool formulas = resultFormula != 0 || propertiesFormula != 0;
  s_->link_note = NULLHANDLE;
  if (formulas && NSFNoteOpen(s_->link_db, delimited_NoteID, 0, &s_->link_note) != NOERROR) s_->link_note = NULLHANDLE;
  auto closeNote = [&] {
    if (s_->link_note != NULLHANDLE) NSFNoteClose(s_->link_note);
    s_->link_note = NULLHANDLE;
  };

  if (propertiesFormula != 0) {
    evaluate(session_, s_->link_note, propertiesFormula);
    if (s_->link_properties != nullptr) OmbryDeallocatePtr(session_, s_->link_properties);
    s_->link_properties = nullptr;
    if (session_->scratch_text_length > 0) {
      s_->link_properties = OmbryAllocatePtrAndCopy(session_, __LINE__, __FILE__, session_->scratch_text, 0);
      if (s_->link_properties == nullptr) {
        closeNote();
        return ERR_MEMORY;
      }
    }
  }
  if (resultFormula != 0) {
    evaluate(session_, s_->link_note, resultFormula);
  } else {
    session_->scratch_text[0] = '\0';
    session_->scratch_text_length = 0;
  }
  if (resultFormula == 0 && session_->scratch_text_length == 0) {
    const size_t n = matched.size() < QX_SCRATCH_TEXT_SIZE - 1 ? matched.size() : QX_SCRATCH_TEXT_SIZE - 1;
    memcpy(session_->scratch_text, matched.data(), n);
    session_->scratch_text[n] = '\0';
    session_->scratch_text_length = (WORD)n;
  }
  // The generators may work in the scratch text: the display text is kept
  // apart.
  const std::string display(session_->scratch_text, session_->scratch_text_length);

  // The text before the occurrence.
  STATUS status = NOERROR;
  if (g_ < at && process_->modifies) {
    status = writeText(t_ + g_, at - g_);
    written_ = true;
  }
  if (g_ < at) g_ = at;

  if (status == NOERROR) {
    SetRecordMarking(session_, 1);
    status = writeByMode(matched, display);
    SetRecordMarking(session_, 0);
  }
  if (process_->modifies && process_->output.item != nullptr) process_->output.item->Modified = 1;
  if (ordinal < keywordCount()) cache_->matched[ordinal] = 1;
  closeNote();
  *written = status;
  return NOERROR;
}

STATUS RunMatcher::writeByMode(const std::string& matched, const std::string& display) {
  const DWORD mode = (DWORD)process_->number1;
  switch (mode) {
    case QX_LINKS_APPEND:
    case QX_LINKS_INSERT:
    case QX_LINKS_REPLACE: {
      STATUS status = NOERROR;
      if (mode == QX_LINKS_APPEND) status = writeText(matched.data(), (DWORD)matched.size());
      if (status != NOERROR) return status;
      const char* source = s_->link_properties_formula;
      if (s_->formula_properties != 0 && strpbrk(source, " @\"+") != nullptr) {
        status = writeText(display.data(), (DWORD)display.size());
      } else {
        // The source text names the rich-text item of the keyword's note.
        status = AppendChunk(process_, (WORD)process_->number1);
      }
      if (process_->output.item != nullptr) process_->output.item->Modified = 1;
      if (status == NOERROR && mode == QX_LINKS_INSERT) status = writeText(matched.data(), (DWORD)matched.size());
      return status;
    }
    case QX_LINKS_HIGHLIGHT: {
      BYTE head[CDTEXT_SIZE];
      memcpy(head, record_, CDTEXT_SIZE);
      WORD colorFlags = (WORD)s_->override_color_flags;
      ApplyFontOverride(head + CDTEXT_FONTID, &s_->override_color, &colorFlags, &process_->font_spec[0],
                        &process_->font_mask[0]);
      s_->override_color_flags = (SWORD)colorFlags;
      return GenerateTextEnvelopeData(display.data(), (DWORD)display.size(), head, process_);
    }
    case QX_LINKS_KEYWORD_LIST:
      appendKeyword(display);
      return NOERROR;
    case QX_LINKS_LINKS:
    case QX_LINKS_POPUP:
      return writeLink(matched, display);
    default:
      return NOERROR;
  }
}

void RunMatcher::appendKeyword(const std::string& display) {
  char* list = process_->text2;
  if (list == nullptr) return;
  DWORD w = (DWORD)strnlen(list, kKeywordListSize - 1);
  if (w > kKeywordListMost) return;
  auto append = [&](const char* text, DWORD n) {
    const DWORD room = kKeywordListSize - 1 - w;
    if (n > room) n = room;
    memcpy(list + w, text, n);
    w += n;
    list[w] = '\0';
  };
  if (w > 0) {
    char* separator = session_->message2;
    if (s_->link_properties == nullptr || ExtractProperty(s_->link_properties, "Separator=", separator) != 1)
      strcpy(separator, ",");
    append(separator, (DWORD)strlen(separator));
  }
  append(display.data(), (DWORD)display.size());
}

STATUS RunMatcher::writeLink(const std::string& matched, const std::string& display) {
  if (s_->formula_properties == 0) {
    // The link shows the text as it stands in the run.
    return GenerateHyperlinksFromNoteID(matched.c_str(), matched.c_str(), delimited_NoteID, nullptr, process_);
  }
  char* kind = session_->message1;
  if (process_->number1 == QX_LINKS_POPUP) {
    strcpy(kind, "POPUP");
  } else if (s_->link_properties == nullptr || ExtractProperty(s_->link_properties, "Hotspot=", kind) != 1) {
    strcpy(kind, "URL");
  }
  if (strcasecmp(kind, "URL") != 0)
    return GeneratePopupFromReference(matched.c_str(), display.c_str(), s_->link_properties, process_);

  // A note with a Twitter id links as that user when the server is
  // connected to Twitter; the property string lives for this one link.
  bool twitter = false;
  if (s_->link_properties == nullptr && s_->link_note != NULLHANDLE) {
    char connect[kConnectMost + 1] = {};
    char id[kTwitterIdMost + 1] = {};
    if (OSGetEnvironmentString("QuilConnect", connect, kConnectMost) && strncmp(connect, "Twitter", 7) == 0 &&
        NSFItemConvertToText(s_->link_note, "TwitterID", id, sizeof id, ',') > 0 && id[0] != '\0') {
      const std::string properties = "HTMLClass='twitter-anywhere-user' HTMLName=" + QuotedPropertyValue(id);
      s_->link_properties = OmbryAllocatePtrAndCopy(session_, __LINE__, __FILE__, properties.c_str(), 0);
      twitter = s_->link_properties != nullptr;
    }
  }
  const STATUS status = GenerateURLFromReference(matched.c_str(), 0, display.c_str(), 0, process_);
  if (twitter) {
    OmbryDeallocatePtr(session_, s_->link_properties);
    s_->link_properties = nullptr;
  }
  return status;
}

bool eligible(const char* record, DWORD length, chunkprocess_info* process) {
  const link_matching_info* cache = process->link_cache;
  if (cache == nullptr || cache->matched == nullptr || length < CDTEXT_SIZE) return false;
  const DWORD n = length - CDTEXT_SIZE;
  const DWORD wb = (DWORD)strlen(process->wiki_open), we = (DWORD)strlen(process->wiki_close);
  if (n < (DWORD)cache->shortest + wb + we) return false;
  if (process->output.link_inside || process->output.popup_inside) return false;
  if (wb > 0 && memcmp(record + CDTEXT_TEXT, process->wiki_open, wb) != 0) return false;
  return FontNotFiltered(reinterpret_cast<const BYTE*>(record) + CDTEXT_FONTID, &process->font_spec[1],
                         &process->font_mask[1]) != 0;
}

}  // namespace

STATUS LinkMatchingRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  record_storage* node = process->current_record;
  const bool marked = node != nullptr && (node->flags & RECORD_FLAG_MARKED);
  if (signature == SIG_CDTEXT && !marked && eligible(record, length, process)) {
    bool changed = false;
    RunMatcher matcher(record, length, process);
    const STATUS status = matcher.run(&changed);
    if (status != NOERROR) return status;
    if (changed) {
      *toCopy = 0;
      record_storage*& pending = process->text_run_start;
      if (pending != nullptr && pending->signature == SIG_CDTEXTEFFECT) pending = nullptr;
      return NOERROR;
    }
  }
  // A run left as it was keeps its envelope like any other.
  return TextEnvelopeRecord(record, signature, length, process, toCopy);
}
