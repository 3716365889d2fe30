/*
 * The record step of find-and-replace (2392 ReplaceTextQuick, 2399) and of
 * the plain find (2398). Text runs go to the text stream processor; this
 * file changes the texts held inside other records, as the option bits
 * allow: 0x01 text runs, 0x02 texts of hotspots, links, titles, buttons and
 * tab labels, 0x04 formulas of hotspots and section titles, 0x08 hide-when
 * formulas, 0x10 link URLs.
 *
 * A text is changed plainly (ReplaceTextInBuffer) or, for a compiled
 * formula, by turning it back into formula text, changing that and
 * compiling it again. A changed record is built in a block of its own and
 * written in place of the loaded one, which stays as it was. Whatever
 * cannot be done whole leaves the record unchanged: a formula that does not
 * decompile or compile again, a result that does not fit its buffer, a new
 * record longer than the record limit.
 */
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/record_edits.h"
#include "engine/records/text_search.h"
#include "engine/records/text_stream.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/formula.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

constexpr const char* kFileTag = "recrepl";

constexpr LONG kScopeTexts = 0x02;
constexpr LONG kScopeFormulas = 0x04;
constexpr LONG kScopeHideWhen = 0x08;
constexpr LONG kScopeUrls = 0x10;

constexpr DWORD kFlagFormula = 0x10;
constexpr DWORD kFlagUrlData = 0x1000;
constexpr DWORD kFlagClearedOnChange = 0x10000;
constexpr DWORD kBarFormulaTitle = 0x2000;
constexpr WORD kButtonHotspot = 3;
constexpr WORD kLinkHotspot = 11;
constexpr DWORD kTabLabelMost = 127;
constexpr DWORD kFoundMost = QX_MESSAGE_BUFFER_SIZE - 1;


bool searchGiven(const chunkprocess_info* p) { return p->text2 != nullptr && p->number2 != 0; }

/* A changed text: its bytes and length. */
struct Changed {
  const char* bytes = nullptr;
  DWORD length = 0;
};

/* The text with every match replaced (left in the second message buffer);
 * false when nothing matched or the result does not fit. */
bool plainChange(chunkprocess_info* p, const char* text, DWORD length, Changed* out) {
  if (length > 0xFFFF) return false;
  const int n = ReplaceTextInBuffer(text, (WORD)length, p);
  if (n < 0) return false;
  const char* result = p->session->message2;
  if ((DWORD)n == length && memcmp(result, text, length) == 0) return false;
  out->bytes = result;
  out->length = (DWORD)n;
  return true;
}

/* Frees a platform block, unlocking it first when it was locked. */
void release(DHANDLE handle, bool locked) {
  if (handle == NULLHANDLE) return;
  if (locked) OSUnlockObject(handle);
  OSMemFree(handle);
}

/* The compiled formula turned into text, changed and compiled again (left
 * in the session's scratch text); false when nothing matched or a step
 * fails. */
bool formulaChange(chunkprocess_info* p, const char* compiled, DWORD length, Changed* out) {
  LSXLsiSession* session = p->session;
  if (length == 0 || length > QX_SCRATCH_TEXT_SIZE) return false;
  memcpy(session->scratch_text, compiled, length);
  session->scratch_text_length = (WORD)(length < 0xFFFF ? length : 0xFFFF);

  DHANDLE textHandle = NULLHANDLE;
  WORD textLength = 0;
  if (NSFFormulaDecompile(session->scratch_text, FALSE, &textHandle, &textLength) != NOERROR) {
    release(textHandle, false);
    return false;
  }
  const char* text = static_cast<const char*>(OSLockObject(textHandle));
  if (text == nullptr || textLength >= QX_SCRATCH_TEXT_SIZE) {
    release(textHandle, text != nullptr);
    return false;
  }
  memcpy(session->scratch_text, text, textLength);
  session->scratch_text[textLength] = '\0';
  session->scratch_text_length = textLength;
  release(textHandle, true);

  Changed source;
  if (!plainChange(p, session->scratch_text, textLength, &source)) return false;
  FORMULAHANDLE formula = NULLHANDLE;
  WORD formulaLength = 0;
  if (NSFFormulaCompile(nullptr, 0, source.bytes, (WORD)source.length, &formula, &formulaLength, nullptr, nullptr,
                        nullptr, nullptr, nullptr) != NOERROR) {
    release(formula, false);
    return false;
  }
  const char* bytes = static_cast<const char*>(OSLockObject(formula));
  if (bytes == nullptr || formulaLength > QX_SCRATCH_TEXT_SIZE) {
    release(formula, bytes != nullptr);
    return false;
  }
  memcpy(session->scratch_text, bytes, formulaLength);
  session->scratch_text_length = formulaLength;
  release(formula, true);
  out->bytes = session->scratch_text;
  out->length = formulaLength;
  return true;
}

bool changeText(chunkprocess_info* p, bool formula, const char* text, DWORD length, Changed* out) {
  return formula ? formulaChange(p, text, length, out) : plainChange(p, text, length, out);
}

/* A zero-filled block of the step's own for a new record, or NULL. */
char* newRecord(chunkprocess_info* p, record_step_info* step, DWORD size) {
  ombry_allocation* block = OmbryAllocate(p->session, __LINE__, kFileTag, size, TRUE);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(p->session, block);
    return nullptr;
  }
  step->owned = block;
  return static_cast<char*>(block->data);
}

/* The record with its text (oldLength bytes at `at`) replaced by the
 * changed one; the bytes after the text stay. With another length the
 * record length is set, made even when `even`. 263 without a block; 0 with
 * nothing made (*made NULL) when the record would pass the record limit. */
STATUS rebuild(chunkprocess_info* p, record_step_info* step, const char* record, DWORD length, DWORD at,
               DWORD oldLength, const Changed& text, bool even, char** made) {
  *made = nullptr;
  const DWORD tail = at + oldLength;
  DWORD size = at + text.length + (length - tail);
  if (text.length != oldLength && even && (size & 1)) ++size;
  if (size > CD_RECORD_MAX) return NOERROR;
  char* r = newRecord(p, step, size);
  if (r == nullptr) return ERR_MEMORY;
  memcpy(r, record, at);
  memcpy(r + at, text.bytes, text.length);
  memcpy(r + at + text.length, record + tail, length - tail);
  putU16(r, CD_WORD_LENGTH, (WORD)size);
  step->to_write = r;
  step->to_copy = size;
  p->output.item->Modified = 1;
  *made = r;
  return NOERROR;
}

/* Step 2: hotspot data (pop-up texts, URLs, formulas). */
STATUS hotspot(chunkprocess_info* p, const char* record, DWORD length, record_step_info* step) {
  if (length < HOTSPOTBEGIN_SIZE) return NOERROR;
  const LONG bits = p->number3;
  const WORD type = getU16(record, HOTSPOTBEGIN_TYPE);
  const DWORD flags = getU32(record, HOTSPOTBEGIN_FLAGS);
  DWORD dataLength = getU16(record, HOTSPOTBEGIN_DATALENGTH);
  if (dataLength > length - HOTSPOTBEGIN_SIZE) dataLength = length - HOTSPOTBEGIN_SIZE;
  const bool url = (bits & kScopeUrls) && type == kLinkHotspot && (flags & kFlagUrlData) && !(flags & kFlagFormula);
  const bool text = (bits & kScopeTexts) && !(flags & (kFlagFormula | kFlagUrlData)) &&
                    (type == 1 || type == kLinkHotspot || type == 22);
  const bool formula = (bits & kScopeFormulas) && (type == kButtonHotspot || (flags & kFlagFormula));
  if (!url && !text && !formula) return NOERROR;
  Changed changed;
  if (!changeText(p, formula && !url && !text, record + HOTSPOTBEGIN_SIZE, dataLength, &changed)) return NOERROR;
  char* made = nullptr;
  const STATUS st = rebuild(p, step, record, length, HOTSPOTBEGIN_SIZE, dataLength, changed, true, &made);
  if (made == nullptr) return st;
  putU16(made, HOTSPOTBEGIN_DATALENGTH, (WORD)changed.length);
  if (changed.length != dataLength) putU32(made, HOTSPOTBEGIN_FLAGS, flags & ~kFlagClearedOnChange);
  return NOERROR;
}

/* Step 3: the reference of a URL resource. */
STATUS resource(chunkprocess_info* p, const char* record, DWORD length, record_step_info* step) {
  if (length < CDRESOURCE_SIZE || getU16(record, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_URL) return NOERROR;
  if (!(p->number3 & (kScopeTexts | kScopeUrls))) return NOERROR;
  const DWORD at = CDRESOURCE_SIZE + getU16(record, CDRESOURCE_SERVERHINT) + getU16(record, CDRESOURCE_FILEHINT);
  if (at > length) return NOERROR;
  DWORD referenceLength = getU16(record, CDRESOURCE_LENGTH1);
  if (referenceLength > length - at) referenceLength = length - at;
  const bool formula = (getU32(record, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA) != 0;
  Changed changed;
  if (!changeText(p, formula, record + at, referenceLength, &changed)) return NOERROR;
  char* made = nullptr;
  const STATUS st = rebuild(p, step, record, length, at, referenceLength, changed, true, &made);
  if (made != nullptr) putU16(made, CDRESOURCE_LENGTH1, (WORD)changed.length);
  return st;
}

/* Step 4: a section title. */
STATUS bar(chunkprocess_info* p, const char* record, DWORD length, record_step_info* step) {
  if (length < CDBAR_SIZE) return NOERROR;
  const DWORD flags = getU32(record, CDBAR_FLAGS);
  const DWORD at = CDBAR_SIZE + ((flags & CDBAR_FLAG_COLORWORD) ? 2 : 0);
  if (at >= length) return NOERROR;
  const bool formula = (flags & kBarFormulaTitle) != 0;
  if (formula ? !(p->number3 & kScopeFormulas) : !(p->number3 & kScopeTexts)) return NOERROR;
  Changed changed;
  if (!changeText(p, formula, record + at, length - at, &changed)) return NOERROR;
  char* made = nullptr;
  return rebuild(p, step, record, length, at, length - at, changed, true, &made);
}

/* Steps 5 and 6: a hide-when formula or a button label after the fixed
 * part. */
STATUS afterFixedPart(chunkprocess_info* p, const char* record, DWORD length, DWORD fixed, bool formula,
                      record_step_info* step) {
  if (length <= fixed) return NOERROR;
  Changed changed;
  if (!changeText(p, formula, record + fixed, length - fixed, &changed)) return NOERROR;
  char* made = nullptr;
  return rebuild(p, step, record, length, fixed, length - fixed, changed, false, &made);
}

/* Step 7: a tab label, cut to 127 characters. */
STATUS tabLabel(chunkprocess_info* p, const char* record, DWORD length, record_step_info* step) {
  if (length < CDTABLELABEL_LABEL + CDTABLELABEL_LABEL_SIZE) return NOERROR;
  const char* label = record + CDTABLELABEL_LABEL;
  Changed changed;
  if (!plainChange(p, label, (DWORD)strnlen(label, kTabLabelMost), &changed)) return NOERROR;
  DWORD n = changed.length;
  if (n > kTabLabelMost) n = WholeCharacterBytes(p->session, changed.bytes, n, kTabLabelMost);
  char* r = newRecord(p, step, length);
  if (r == nullptr) return ERR_MEMORY;
  memcpy(r, record, length);
  memset(r + CDTABLELABEL_LABEL, 0, CDTABLELABEL_LABEL_SIZE);
  memcpy(r + CDTABLELABEL_LABEL, changed.bytes, n);
  step->to_write = r;
  p->output.item->Modified = 1;
  return NOERROR;
}

/* 2398: the matches of a text run, the last kept in the first message
 * buffer. */
void find(chunkprocess_info* p, const char* record, DWORD length) {
  OmbryRTChunk* chunk = p->chunk;
  LSXLsiSession* session = p->session;
  const char* text = record + CDTEXT_TEXT;
  const DWORD total = length - CDTEXT_SIZE < 0xFFFF ? length - CDTEXT_SIZE : 0xFFFF;
  const WORD patternLength = (WORD)strnlen(p->text2, (size_t)(DWORD)p->number2 < 0xFFFF ? (DWORD)p->number2 : 0xFFFF);
  DWORD at = 0;
  WORD last = 0;
  while (at < total && total - at >= last) {
    WORD matchLength = 0;
    const int offset = SearchBuffer(text + at, (WORD)(total - at), p->text2, patternLength, p->text_wildcards,
                                    chunk != nullptr ? chunk->CaseSensitive : 0,
                                    chunk != nullptr ? chunk->AccentSensitive : 0,
                                    chunk != nullptr ? chunk->SearchWordBoundaries : 0,
                                    chunk != nullptr ? chunk->RegularExpression : 0, &matchLength,
                                    session->internal->lmbcs);
    if (offset < 0 || matchLength == 0) break;
    const DWORD n = matchLength < kFoundMost ? matchLength : kFoundMost;
    memcpy(session->message1, text + at + offset, n);
    session->message1[n] = '\0';
    at += (DWORD)offset + matchLength;
    last = matchLength;
  }
}

}  // namespace

STATUS ReplaceInRecord(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                       record_step_info* step) {
  if (process->action == QX_OP_FIND) {
    if (signature == SIG_CDTEXT && length > CDTEXT_SIZE && searchGiven(process)) find(process, record, length);
    return NOERROR;
  }
  const STATUS run = TextRunAction(record, signature, length, process, &step->to_copy);
  if (run != NOERROR || step->to_copy != length) return run;
  if (!searchGiven(process)) return NOERROR;
  const LONG bits = process->number3;
  if (signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN) {
    if (bits & (kScopeTexts | kScopeFormulas | kScopeUrls)) return hotspot(process, record, length, step);
  } else if (IsResourceRecord(signature)) {
    return resource(process, record, length, step);
  } else if (signature == SIG_CDBAR) {
    return bar(process, record, length, step);
  } else if (signature == SIG_CDPABHIDE) {
    if (bits & kScopeHideWhen) return afterFixedPart(process, record, length, CDPABHIDE_SIZE, true, step);
  } else if (signature == SIG_CDBUTTON) {
    if (bits & kScopeTexts) return afterFixedPart(process, record, length, CDBUTTON_SIZE, false, step);
  } else if (signature == SIG_CDTABLELABEL) {
    if (bits & kScopeTexts) return tabLabel(process, record, length, step);
  }
  return NOERROR;
}
