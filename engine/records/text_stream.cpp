/*
 * Text runs in the record walk (text_stream.h).
 *
 * A run is a CDTEXT, optionally preceded by a text-effect record whose font
 * overrides the text's, optionally wrapped in a colour envelope (a CDBEGIN
 * naming 0xFF85, a CDCOLOR, the text, a CDEND naming 0xFF85), optionally
 * with a language tag (records 111 and 110) inside. The processor reads
 * the whole run from the walk's current record, writes its replacement and
 * drops the rest of the run through the skip-through number.
 *
 * A run is rewritten in two looks: its old look (its own records as
 * stored) for text that keeps its font, and the changed look (the
 * operation's font applied, with a text-effect record and a new colour
 * envelope when the new font needs them) for the text a font change, a
 * highlight or a replacement touches. An envelope that holds several texts
 * is rewritten text by text, each in the envelope's look. The run's
 * language tag, when it has one, is written once around the rewritten run.
 *
 * The stored records are never changed in place: the looks are built in
 * copies, so a walk that fails leaves the loaded records as they were.
 */
#include "engine/records/text_stream.h"

#include <cstring>

#include "engine/construct/colors.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/records/operation_codes.h"
#include "engine/records/text_search.h"
#include "engine/session/lsxsessi.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU8;

constexpr WORD kTagBegin = SIG_CDTAGGEDTEXTBEGIN;
constexpr WORD kTagEnd = SIG_CDTAGGEDTEXTEND;
/* A match's text kept in the first message buffer, with its zero. */
constexpr size_t kMatchTextMost = QX_MESSAGE_BUFFER_SIZE - 1;
/* Room for a copy of a run's text-effect or colour record. */
constexpr DWORD kSmallRecordMost = 256;
/* Longest text that one search takes. */
constexpr DWORD kSearchMost = 0xFFFF;
/* The replacement scope bit of text runs. */
constexpr LONG kScopeTextRuns = 0x01;

WORD constructOf(const record_storage* n) {
  return n->length >= CDBEGIN_SIZE ? getU16(n->data, CDBEGIN_SIGNATURE) : (WORD)0;
}

bool beginsRun(const char* record, WORD signature, DWORD length) {
  return signature == SIG_CDTEXT || signature == SIG_CDTEXTEFFECT ||
         (signature == SIG_CDBEGIN && length >= CDBEGIN_SIZE && getU16(record, CDBEGIN_SIGNATURE) == SIG_CDTEXT);
}

/* The records of one run, the last of each kind. */
struct TextRun {
  record_storage* first = nullptr;
  record_storage* last = nullptr;
  record_storage* effect = nullptr;
  record_storage* begin = nullptr;
  record_storage* tagBegin = nullptr;
  record_storage* text = nullptr;
  record_storage* color = nullptr;
  record_storage* end = nullptr;
  record_storage* tagEnd = nullptr;
  bool foreign = false;  // holds a record that no run holds, or a damaged one
};

/* Scans from first: the run ends at a CDEND, or at a CDTEXT outside an
 * envelope. A record that does not belong in a run ends the scan and marks
 * the run as foreign. */
TextRun scanRun(record_storage* first) {
  TextRun run;
  run.first = first;
  for (record_storage* n = first; n != nullptr; n = n->next) {
    run.last = n;
    switch (n->signature) {
      case SIG_CDTEXTEFFECT:
        if (n->length < CDTEXTEFFECT_SIZE || n->length > kSmallRecordMost) run.foreign = true;
        run.effect = n;
        break;
      case SIG_CDBEGIN:
        if (run.begin != nullptr || constructOf(n) != SIG_CDTEXT) run.foreign = true;
        run.begin = n;
        break;
      case kTagBegin:
        run.tagBegin = n;
        break;
      case SIG_CDTEXT:
        if (n->length < CDTEXT_SIZE) run.foreign = true;
        run.text = n;
        break;
      case SIG_CDCOLOR:
        if (n->length < CDCOLOR_SIZE || n->length > kSmallRecordMost) run.foreign = true;
        run.color = n;
        break;
      case SIG_CDEND:
        if (constructOf(n) != SIG_CDTEXT) run.foreign = true;
        run.end = n;
        break;
      case kTagEnd:
        run.tagEnd = n;
        break;
      default:
        run.foreign = true;
        break;
    }
    if (run.foreign || n->signature == SIG_CDEND) break;
    if (n->signature == SIG_CDTEXT && run.begin == nullptr) break;
  }
  return run;
}

/* One look of a run: the font of its text (and text-effect record), its
 * colour value, and whether the look has an effect record and an envelope. */
struct Look {
  BYTE font[4] = {};
  BYTE colorValue[COLOR_VALUE_SIZE] = {};
  bool hasColorValue = false;  // the run has a CDCOLOR whose value this is
  DWORD needsEnvelope = 0;
  DWORD needsEffect = 0;
  const BYTE* newColor = nullptr;  // the COLOR_VALUE of a new CDCOLOR
  WORD newColorFlags = 0;
};

/* The look of one text of the run as stored. */
Look storedLook(const TextRun& run, const record_storage* text) {
  Look look;
  const record_storage* fontOwner = run.effect != nullptr ? run.effect : text;
  memcpy(look.font, fontOwner->data + CDTEXT_FONTID, sizeof look.font);
  if (run.color != nullptr) {
    memcpy(look.colorValue, run.color->data + CDCOLOR_VALUE, COLOR_VALUE_SIZE);
    look.hasColorValue = true;
  }
  return look;
}

/* Applies one font specification to a look, on top of what was applied
 * before: what the font now needs. Without a colour record of the run, the
 * colour of the last specification that gives one is the look's. */
void applyToLook(Look* look, fontspec_info* spec, const fontspec_mask* mask) {
  DWORD color = 0;
  DWORD effect = 0;
  ApplyFontOverrideExt(look->font, look->hasColorValue ? look->colorValue : nullptr, &color, &effect, spec, mask);
  if (look->hasColorValue) {
    look->needsEnvelope = color;
  } else if (color) {
    look->newColor = spec->color_value;
    look->newColorFlags = getU16(spec->color_value, COLOR_VALUE_FLAGS);
    look->needsEnvelope = 1;
  }
  look->needsEffect = effect;
}

bool passesFilter(const Look& look, chunkprocess_info* process) {
  return FontNotFilteredExt(look.font, look.hasColorValue ? look.colorValue : nullptr, &process->font_spec[1],
                            &process->font_mask[1]) != 0;
}

/* Writes records, stopping at the first failure, whose status it keeps. */
class RunWriter {
 public:
  RunWriter(chunkprocess_info* process, const TextRun& run) : process_(process), run_(run) {}
  STATUS status() const { return status_; }

  void node(const record_storage* n) {
    if (n != nullptr && status_ == NOERROR) status_ = CopyCDUpdated(n->data, n->signature, n->length, out());
  }
  void text(const record_storage* textNode, const BYTE* font, const char* bytes, DWORD n) {
    if (status_ != NOERROR) return;
    if (n <= sizeof process_->record_scratch - CDTEXT_SIZE) {
      // Most pieces are short: built in the operation's scratch rather than
      // in a block of the session's pool for each.
      char* record = process_->record_scratch;
      memcpy(record, textNode->data, CDTEXT_SIZE);
      memcpy(record + CDTEXT_FONTID, font, 4);
      putU16(record, CD_SIGNATURE, SIG_CDTEXT);
      putU16(record, CD_WORD_LENGTH, (WORD)(CDTEXT_SIZE + n));
      if (n > 0) memcpy(record + CDTEXT_TEXT, bytes, n);
      status_ = CopyCDUpdated(record, SIG_CDTEXT, CDTEXT_SIZE + n, out());
      return;
    }
    BYTE prefix[CDTEXT_SIZE];
    memcpy(prefix, textNode->data, CDTEXT_SIZE);
    memcpy(prefix + CDTEXT_FONTID, font, 4);
    status_ = GenerateCDText(bytes, n, prefix, out());
  }

  /* The text in the run's own records as stored. */
  void oldPiece(const record_storage* textNode, const char* bytes, DWORD n) {
    node(run_.effect);
    node(run_.begin);
    text(textNode, reinterpret_cast<const BYTE*>(textNode->data) + CDTEXT_FONTID, bytes, n);
    node(run_.color);
    node(run_.end);
  }

  /* The text in a changed look. */
  void changedPiece(const record_storage* textNode, const Look& look, const char* bytes, DWORD n) {
    if (status_ != NOERROR) return;
    if (look.needsEffect) {
      BYTE effect[kSmallRecordMost] = {};
      DWORD length = CDTEXTEFFECT_SIZE;
      if (run_.effect != nullptr) {
        length = run_.effect->length;
        memcpy(effect, run_.effect->data, length);
      } else {
        putU16(effect, CD_SIGNATURE, SIG_CDTEXTEFFECT);
        putU16(effect, CD_WORD_LENGTH, CDTEXTEFFECT_SIZE);
      }
      memcpy(effect + CDTEXTEFFECT_FONTID, look.font, 4);
      status_ = CopyCDUpdated(reinterpret_cast<const char*>(effect), SIG_CDTEXTEFFECT, length, out());
    }
    if (look.needsEnvelope && status_ == NOERROR) status_ = GenerateCDBegin(SIG_CDTEXT, 0, out());
    text(textNode, look.font, bytes, n);
    if (!look.needsEnvelope || status_ != NOERROR) return;
    BYTE color[kSmallRecordMost] = {};
    DWORD length = CDCOLOR_SIZE;
    if (look.hasColorValue) {
      length = run_.color->length;
      memcpy(color, run_.color->data, length);
      memcpy(color + CDCOLOR_VALUE, look.colorValue, COLOR_VALUE_SIZE);
    } else {
      if (look.newColorFlags & COLOR_VALUE_FLAG_GRADIENT) length = CDCOLOR_GRADIENT_SIZE;
      putU8(color, CD_SIGNATURE, (BYTE)SIG_CDCOLOR);
      putU8(color, CD_BYTE_LENGTH, (BYTE)length);
      if (look.newColor != nullptr) memcpy(color + CDCOLOR_VALUE, look.newColor, COLOR_VALUE_SIZE);
    }
    status_ = CopyCDUpdated(reinterpret_cast<const char*>(color), SIG_CDCOLOR, length, out());
    if (status_ == NOERROR) status_ = GenerateCDEnd(SIG_CDTEXT, 0, out());
  }

 private:
  cdoutput_info* out() { return &process_->output; }
  chunkprocess_info* process_;
  const TextRun& run_;
  STATUS status_ = NOERROR;
};

const char* runText(const record_storage* text) { return text->data + CDTEXT_TEXT; }
DWORD runTextLength(const record_storage* text) { return text->length - CDTEXT_SIZE; }

template <typename Visit>
void forEachText(const TextRun& run, Visit visit) {
  for (record_storage* n = run.first;; n = n->next) {
    if (n->signature == SIG_CDTEXT) visit(n);
    if (n == run.last) break;
  }
}

/* The search options of the operation and its chunk. */
struct SearchOptions {
  const char* pattern = nullptr;
  WORD patternLength = 0;
  int wildcards = 0;
  int caseSensitive = 0;
  int accentSensitive = 0;
  int wholeWords = 0;
  int regularExpression = 0;
  NLS_PINFO charset = 0;

  int find(const char* text, DWORD length, WORD* matchLength) const {
    return SearchBuffer(text, (WORD)(length > kSearchMost ? kSearchMost : length), pattern, patternLength, wildcards,
                        caseSensitive, accentSensitive, wholeWords, regularExpression, matchLength, charset);
  }
};

SearchOptions searchOptions(chunkprocess_info* process) {
  SearchOptions o;
  OmbryRTChunk* chunk = process->chunk;
  if (process->text2 != nullptr && process->number2 > 0) {
    DWORD n = (DWORD)strnlen(process->text2, (size_t)(DWORD)process->number2);
    o.pattern = process->text2;
    o.patternLength = (WORD)(n > kSearchMost ? kSearchMost : n);
  }
  o.wildcards = process->text_wildcards;
  if (chunk != nullptr) {
    o.caseSensitive = chunk->CaseSensitive;
    o.accentSensitive = chunk->AccentSensitive;
    o.wholeWords = chunk->SearchWordBoundaries;
    o.regularExpression = chunk->RegularExpression;
  }
  o.charset = process->session->internal->lmbcs;
  return o;
}

/* The match's text in the first message buffer, cut to what it holds. */
void keepMatchText(LSXLsiSession* session, const char* match, DWORD n) {
  if (n > kMatchTextMost) n = kMatchTextMost;
  memcpy(session->message1, match, n);
  session->message1[n] = '\0';
}

/* The replacement of one match: text 1 (absent counts as empty), as long
 * as the match for 2399, else number 1 bytes or its own length; never
 * beyond the text itself. */
DWORD replacementLength(chunkprocess_info* process, DWORD matchLength) {
  if (process->text1 == nullptr) return 0;
  DWORD n = 0;
  if (process->action == QX_OP_FIND_REPLACE) {
    n = matchLength;
  } else if (process->number1 > 0) {
    n = (DWORD)process->number1;
  } else {
    return (DWORD)strlen(process->text1);
  }
  return (DWORD)strnlen(process->text1, n);
}

/* The per-match font of 2399: the chunk's second event string, when it
 * holds a font. */
bool matchFont(chunkprocess_info* process, fontspec_info* spec, fontspec_mask* mask) {
  if (process->action != QX_OP_FIND_REPLACE || process->chunk == nullptr) return false;
  const char* font = process->chunk->event_strings[1];
  if (font == nullptr || font[0] == '\0') return false;
  return ParseFontString(font, nullptr, process->output.item, spec, mask) == NOERROR;
}

/* 2363, 2372: the run's texts that pass the filter get the new font.
 * false when no text passes (the run stays as it is). */
bool changeFont(chunkprocess_info* process, const TextRun& run, RunWriter* writer) {
  bool any = false;
  forEachText(run, [&](record_storage* t) {
    if (passesFilter(storedLook(run, t), process)) any = true;
  });
  if (!any) return false;
  writer->node(run.tagBegin);
  forEachText(run, [&](record_storage* t) {
    Look look = storedLook(run, t);
    if (!passesFilter(look, process)) {
      writer->oldPiece(t, runText(t), runTextLength(t));
      return;
    }
    applyToLook(&look, &process->font_spec[0], &process->font_mask[0]);
    writer->changedPiece(t, look, runText(t), runTextLength(t));
  });
  writer->node(run.tagEnd);
  process->output.item->Modified = 1;
  return true;
}

/* 2373, 2392, 2399: every match gets a piece of its own in the changed
 * look, the text around the matches stays in the old look. false when
 * nothing matches (the run stays as it is). */
bool splitAroundMatches(chunkprocess_info* process, const TextRun& run, RunWriter* writer) {
  const SearchOptions options = searchOptions(process);
  if (options.pattern == nullptr || options.patternLength == 0) return false;
  bool any = false;
  forEachText(run, [&](record_storage* t) {
    WORD length = 0;
    if (options.find(runText(t), runTextLength(t), &length) >= 0) any = true;
  });
  if (!any) return false;

  LSXLsiSession* session = process->session;
  fontspec_info perMatch[2];
  fontspec_mask perMatchMask[2];
  const bool hasMatchFont = matchFont(process, perMatch, perMatchMask);
  const bool replacing = process->action != QX_OP_HIGHLIGHT_TEXT;
  writer->node(run.tagBegin);
  forEachText(run, [&](record_storage* t) {
    Look changed = storedLook(run, t);
    applyToLook(&changed, &process->font_spec[0], &process->font_mask[0]);
    const char* text = runText(t);
    const DWORD total = runTextLength(t);
    DWORD at = 0;
    while (at < total && writer->status() == NOERROR) {
      WORD matchLength = 0;
      const int offset = options.find(text + at, total - at, &matchLength);
      if (offset < 0 || matchLength == 0) break;
      if (offset > 0) writer->oldPiece(t, text + at, (DWORD)offset);
      const char* match = text + at + offset;
      if (replacing) {
        keepMatchText(session, match, matchLength);
        Look look = changed;
        if (hasMatchFont) applyToLook(&look, &perMatch[0], &perMatchMask[0]);
        writer->changedPiece(t, look, process->text1 != nullptr ? process->text1 : "",
                             replacementLength(process, matchLength));
      } else {
        writer->changedPiece(t, changed, match, matchLength);
      }
      at += (DWORD)offset + matchLength;
    }
    if (at < total) writer->oldPiece(t, text + at, total - at);
  });
  writer->node(run.tagEnd);
  process->output.item->Modified = 1;
  return true;
}

/* 2824 with no tag: the run without its language tag. */
bool removeLanguageTag(chunkprocess_info* process, const TextRun& run, RunWriter* writer) {
  const bool noTag = (process->text1 == nullptr || process->text1[0] == '\0') &&
                     (process->text2 == nullptr || process->text2[0] == '\0');
  if (!noTag || run.tagBegin == nullptr || run.tagEnd == nullptr) return false;
  for (record_storage* n = run.first;; n = n->next) {
    if (n != run.tagBegin && n != run.tagEnd) writer->node(n);
    if (n == run.last) break;
  }
  return true;
}

/* 13: the run's font described in the third message buffer. */
void describeFont(chunkprocess_info* process, const TextRun& run) {
  LSXLsiSession* session = process->session;
  const Look look = storedLook(run, run.text);
  CalculateFontStringInternal(look.font, run.color != nullptr ? reinterpret_cast<const BYTE*>(run.color->data) : nullptr,
                              process->output.item, session->message3, (WORD)process->number1);
  size_t n = strnlen(session->message3, sizeof session->message3 - 1);
  if (n > 0 && session->message3[n - 1] == ' ') session->message3[n - 1] = '\0';
  process->done = 1;
}

/* 2368: "1" in the first message buffer when a text of the run is in the
 * asked font. */
void findFont(chunkprocess_info* process, const TextRun& run) {
  forEachText(run, [&](record_storage* t) {
    if (process->done || !passesFilter(storedLook(run, t), process)) return;
    strcpy(process->session->message1, "1");
    process->done = 1;
  });
}

/* Sections bars and buttons carry fonts of their own (2363, 2372 with a
 * non-zero first number). The font is changed in place; with a colour the
 * record is written inside a colour envelope of its own. */
STATUS changeOwnFont(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  const bool bar = signature == SIG_CDBAR;
  const DWORD at = bar ? CDBAR_FONTID : CDBUTTON_FONTID;
  if (length < at + 4) return NOERROR;
  BYTE* font = reinterpret_cast<BYTE*>(record) + at;
  _internal_SESS* s = process->session->internal;
  if (FontNotFiltered(font, &process->font_spec[1], &process->font_mask[1])) {
    WORD colorFlags = (WORD)s->override_color_flags;
    ApplyFontOverride(font, &s->override_color, &colorFlags, &process->font_spec[0], &process->font_mask[0]);
    s->override_color_flags = (SWORD)colorFlags;
  }
  const bool colored = bar ? (s->override_color != 0 || s->override_color_flags != 0) : s->override_color != 0;
  const record_storage* previous = process->current_record != nullptr ? process->current_record->previous : nullptr;
  if (!process->modifies || !colored || previous == nullptr || previous->signature == SIG_CDBEGIN) return NOERROR;
  cdoutput_info* out = &process->output;
  *toCopy = 0;
  STATUS status = GenerateCDBegin(signature, 0, out);
  if (status == NOERROR) status = CopyCDUpdated(record, signature, length, out);
  if (status == NOERROR)
    status = GenerateCDColorValue((BYTE)SIG_CDCOLOR, s->override_color, (WORD)s->override_color_flags, out);
  if (status == NOERROR) status = GenerateCDEnd(signature, 0, out);
  return status;
}

}  // namespace

STATUS ProcessTextStream(char*, WORD, DWORD, chunkprocess_info* process) {
  if (process == nullptr || process->current_record == nullptr) return NOERROR;
  process->skip_through = 0;
  const TextRun run = scanRun(process->current_record);
  if (run.text == nullptr || run.foreign) return ERR_GENERAL;

  RunWriter writer(process, run);
  bool taken = false;
  switch (process->action) {
    case QX_OP_CHANGE_FONT:
    case QX_OP_HIGHLIGHT:
      taken = changeFont(process, run, &writer);
      break;
    case QX_OP_HIGHLIGHT_TEXT:
    case QX_OP_REPLACE_TEXT_QUICK:
    case QX_OP_FIND_REPLACE:
      taken = splitAroundMatches(process, run, &writer);
      break;
    case QX_OP_FONT_IN_USE:
      findFont(process, run);
      break;
    case QX_OP_FONT:
      describeFont(process, run);
      break;
    case QX_OP_LANGUAGE_TAG:
      taken = removeLanguageTag(process, run, &writer);
      break;
    default:
      break;
  }
  if (!taken && process->modifies) {
    for (record_storage* n = run.first;; n = n->next) {
      writer.node(n);
      if (n == run.last) break;
    }
  }
  // The records after the current one up to the run's end are done.
  if (run.last != run.first) process->skip_through = run.last->record_number;
  return writer.status();
}

int ReplaceTextInBuffer(const char* text, WORD length, chunkprocess_info* process) {
  if (process == nullptr) return -1;
  LSXLsiSession* session = process->session;
  if (text == nullptr) length = 0;
  SearchOptions options = searchOptions(process);
  if (options.pattern == nullptr && process->text2 != nullptr && process->number2 == 0) {
    const size_t n = strlen(process->text2);
    options.pattern = process->text2;
    options.patternLength = (WORD)(n > kSearchMost ? kSearchMost : n);
  }

  // Built aside, so that a result that does not fit leaves the buffer alone.
  char result[QX_MESSAGE_BUFFER_SIZE];
  const DWORD room = sizeof result - 1;
  DWORD used = 0;
  auto append = [&](const char* bytes, DWORD n) {
    if (n > room - used) return false;
    memcpy(result + used, bytes, n);
    used += n;
    return true;
  };
  DWORD at = 0;
  while (at < length && options.patternLength != 0) {
    WORD matchLength = 0;
    const int offset = options.find(text + at, length - at, &matchLength);
    if (offset < 0 || matchLength == 0) break;
    if (!append(text + at, (DWORD)offset)) return -1;
    keepMatchText(session, text + at + offset, matchLength);
    const char* replacement = process->text1 != nullptr ? process->text1 : "";
    if (!append(replacement, replacementLength(process, matchLength))) return -1;
    at += (DWORD)offset + matchLength;
  }
  if (at < length && !append(text + at, length - at)) return -1;
  memcpy(session->message2, result, used);
  session->message2[used] = '\0';
  return (int)used;
}

STATUS TextRunAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  const bool run = beginsRun(record, signature, length);
  switch (process->action) {
    case QX_OP_FONT_IN_USE:
      if (process->done || !run) return NOERROR;
      break;
    case QX_OP_REPLACE_TEXT_QUICK:
    case QX_OP_FIND_REPLACE:
      // Only the text-run scope reaches the runs.
      if (!run || (process->number3 & kScopeTextRuns) == 0) return NOERROR;
      break;
    case QX_OP_CHANGE_FONT:
    case QX_OP_HIGHLIGHT:
      if ((signature == SIG_CDBAR || signature == SIG_CDBUTTON) && process->number1 != 0)
        return changeOwnFont(record, signature, length, process, toCopy);
      if (!run) return NOERROR;
      break;
    default:
      if (!run) return NOERROR;
      break;
  }
  *toCopy = 0;
  const STATUS status = ProcessTextStream(record, signature, length, process);
  if (status == ERR_GENERAL) {
    // Not a run the processor takes: the record goes on as it is.
    *toCopy = length;
    return NOERROR;
  }
  return status;
}

STATUS CheckTextRunOperation(chunkprocess_info* process) {
  const char* missing = nullptr;
  switch (process->action) {
    case QX_OP_LANGUAGE_TAG:
      if (process->text1 != nullptr && process->text1[0] != '\0') missing = "Setting the language tag of text";
      break;
    default:
      break;
  }
  if (missing == nullptr) return NOERROR;
  AddInLogMessageText("%s: %s is not supported by this build", ERR_NOT_SUPPORTED, ProductLabel(process->session),
                      missing);
  return ERR_NOT_SUPPORTED;
}
