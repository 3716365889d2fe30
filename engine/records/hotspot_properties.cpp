/*
 * Hotspot, section, anchor, button and frame properties at the record
 * (codes 5 to 8, 16 to 23, 43 and 44): the texts and flags that sit in one
 * record of a hotspot, a section bar, an anchor, a button or a target
 * frame, read into the session's result places or set from the first text.
 *
 * A getter stops after the first record that yields a value; a setter
 * changes every such record of the target (the anchor only its first).
 * A setter takes at most the first text's own length, whatever length it
 * is given.
 */
#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/records/property_actions.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

namespace {

/* Hotspot types and flags. */
constexpr WORD kTypePopup = 1;
constexpr WORD kTypeMousePopup = 22;
constexpr WORD kTypeAction = 3;
constexpr DWORD kFlagFormula = 0x10;
constexpr DWORD kFlagNoBorder = 0x8;
/* The anchor's text length and text. */
constexpr DWORD kAnchorLength = 4;
constexpr DWORD kAnchorText = 12;
/* Most bytes of a read in the scratch text. */
constexpr DWORD kScratchMost = QX_SCRATCH_TEXT_SIZE - 2;

bool isHotspotBegin(WORD signature) { return signature == SIG_CDHOTSPOTBEGIN || signature == SIG_CDV4HOTSPOTBEGIN; }

/* The hotspot's data within the record: its length (0 when none). */
DWORD hotspotData(const char* record, DWORD length) {
  if (length < HOTSPOTBEGIN_SIZE) return 0;
  return TextWithin(HOTSPOTBEGIN_SIZE, getU16(record, HOTSPOTBEGIN_DATALENGTH), length);
}

bool isPopup(const char* record, DWORD length) {
  if (length < HOTSPOTBEGIN_SIZE) return false;
  const WORD type = getU16(record, HOTSPOTBEGIN_TYPE);
  return (type == kTypePopup || type == kTypeMousePopup) && (getU32(record, HOTSPOTBEGIN_FLAGS) & kFlagFormula) == 0;
}

bool isFormulaHotspot(const char* record, DWORD length) {
  if (length < HOTSPOTBEGIN_SIZE) return false;
  return getU16(record, HOTSPOTBEGIN_TYPE) == kTypeAction ||
         (getU32(record, HOTSPOTBEGIN_FLAGS) & kFlagFormula) != 0;
}

/* The bytes a setter takes of the first text: at most its own length. */
DWORD givenText(const chunkprocess_info* p) {
  if (p->text1 == nullptr || p->number2 <= 0) return 0;
  return (DWORD)strnlen(p->text1, (size_t)(DWORD)p->number2);
}

/* n bytes into the scratch text, terminated, with its length. */
void toScratch(chunkprocess_info* p, const char* bytes, DWORD n) {
  if (n > kScratchMost) n = kScratchMost;
  LSXLsiSession* session = p->session;
  if (n != 0) memcpy(session->scratch_text, bytes, n);
  session->scratch_text[n] = '\0';
  session->scratch_text_length = (WORD)n;
}

/* A rebuilt record of newLength bytes whose first fixed bytes are the
 * record's and the rest zero (a pad byte included), as the record to write;
 * NULL when no block can be had. It is built in the operation's record
 * scratch when it fits there: a walk that rebuilds one record per section
 * of a large body takes no pool block for each. */
BYTE* rebuilt(const char* record, DWORD fixed, DWORD newLength, chunkprocess_info* p, record_step_info* step,
              int line) {
  const DWORD room = (newLength + 1) & ~1u;
  const char* scratch = p->record_scratch;
  if (fixed <= room && room <= sizeof p->record_scratch &&
      (record + fixed <= scratch || record >= scratch + sizeof p->record_scratch)) {
    BYTE* out = reinterpret_cast<BYTE*>(p->record_scratch);
    memcpy(out, record, fixed);
    memset(out + fixed, 0, room - fixed);
    step->to_write = p->record_scratch;
    return out;
  }
  BYTE* block = OwnedRecordBlock(p, step, newLength, line);
  if (block == nullptr) return nullptr;
  memcpy(block, record, fixed);
  step->to_write = reinterpret_cast<const char*>(block);
  return block;
}

/* ---- popups ---- */

void readPopup(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done || !isHotspotBegin(signature) || !isPopup(record, length) || length <= HOTSPOTBEGIN_SIZE) return;
  DWORD n = hotspotData(record, length);
  if (n == 0) return;
  const char* data = record + HOTSPOTBEGIN_SIZE;
  // Padding NULs go; a zero trail byte ending the last character stays.
  n = (DWORD)qxtext::BytesBeforeTrailingNuls(std::string_view(data, n));
  toScratch(p, data, n);
  p->done = 1;
}

STATUS setHotspotData(char* record, DWORD length, const char* data, DWORD n, chunkprocess_info* p,
                      record_step_info* step) {
  const DWORD newLength = HOTSPOTBEGIN_SIZE + n;
  if (newLength > CD_RECORD_MAX) return RefuseRecord(p);
  BYTE* out = reinterpret_cast<BYTE*>(record);
  if (newLength != length) {
    out = rebuilt(record, HOTSPOTBEGIN_SIZE, newLength, p, step, __LINE__);
    if (out == nullptr) return ERR_MEMORY;
    putU16(out, CD_WORD_LENGTH, (WORD)(newLength + (newLength & 1)));
  }
  putU16(out, HOTSPOTBEGIN_DATALENGTH, (WORD)n);
  if (n != 0) memmove(out + HOTSPOTBEGIN_SIZE, data, n);
  step->to_copy = newLength + (newLength & 1);
  if (newLength == length) step->to_copy = length;
  MarkItemModified(p);
  return NOERROR;
}

/* ---- section bars ---- */

/* Where the bar's title starts, or 0 for a bar too short to say. */
DWORD barTitle(const char* record, DWORD length) {
  if (length < CDBAR_SIZE) return 0;
  return (getU32(record, CDBAR_FLAGS) & CDBAR_FLAG_COLORWORD) != 0 ? CDBAR_TITLE : CDBAR_PLAIN_TITLE;
}

void readBarTitle(const char* record, DWORD length, chunkprocess_info* p) {
  if (p->done) return;
  p->done = 1;
  const DWORD at = barTitle(record, length);
  CopyToMessage(p->session->message1, at != 0 && length > at ? record + at : nullptr, at != 0 ? length - at : 0);
}

STATUS setBarTitle(const char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  const DWORD at = barTitle(record, length);
  if (at == 0 || at > length) return NOERROR;
  const DWORD n = givenText(p);
  DWORD newLength = at + n + 1;
  newLength += newLength & 1;
  if (newLength > CD_RECORD_MAX) return RefuseRecord(p);
  BYTE* out = rebuilt(record, at, newLength, p, step, __LINE__);
  if (out == nullptr) return ERR_MEMORY;
  if (n != 0) memcpy(out + at, p->text1, n);
  putU16(out, CD_WORD_LENGTH, (WORD)newLength);
  step->to_copy = newLength;
  MarkItemModified(p);
  return NOERROR;
}

/* ---- anchors ---- */

void readAnchor(const char* record, DWORD length, chunkprocess_info* p) {
  if (p->done || length < kAnchorText) return;
  toScratch(p, record + kAnchorText, TextWithin(kAnchorText, getU16(record, kAnchorLength), length));
  p->done = 1;
}

STATUS setAnchor(const char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (p->done || length < kAnchorText) return NOERROR;
  const DWORD n = p->text1 != nullptr ? (DWORD)strnlen(p->text1, QX_CHUNK_RECORD_SCRATCH) : 0;
  DWORD newLength = kAnchorText + n + 1;
  newLength += newLength & 1;
  // The record is built in the operation's record scratch.
  if (newLength > QX_CHUNK_RECORD_SCRATCH) return RefuseRecord(p);
  BYTE* out = reinterpret_cast<BYTE*>(p->record_scratch);
  memset(out, 0, newLength);
  memcpy(out, record, kAnchorText);
  putU16(out, kAnchorLength, (WORD)n);
  if (n != 0) memcpy(out + kAnchorText, p->text1, n);
  putU16(out, CD_WORD_LENGTH, (WORD)newLength);
  step->to_write = p->record_scratch;
  step->to_copy = newLength;
  p->done = 1;
  MarkItemModified(p);
  return NOERROR;
}

/* ---- buttons ---- */

void readButton(const char* record, DWORD length, chunkprocess_info* p) {
  if (p->done) return;
  toScratch(p, record + CDBUTTON_TEXT, length > CDBUTTON_TEXT ? length - CDBUTTON_TEXT : 0);
  p->done = 1;
}

STATUS setButton(const char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (length < CDBUTTON_SIZE) return NOERROR;
  const DWORD n = givenText(p);
  const DWORD newLength = CDBUTTON_TEXT + n;
  if (newLength > CD_RECORD_MAX) return RefuseRecord(p);
  BYTE* out = rebuilt(record, CDBUTTON_SIZE, newLength, p, step, __LINE__);
  if (out == nullptr) return ERR_MEMORY;
  putU16(out, CD_WORD_LENGTH, (WORD)newLength);
  if (n != 0) memcpy(out + CDBUTTON_TEXT, p->text1, n);
  step->to_copy = newLength;
  MarkItemModified(p);
  return NOERROR;
}

/* ---- target frames ---- */

void readFrame(const char* record, DWORD length, chunkprocess_info* p) {
  if (p->done || length < CDTARGET_SIZE) return;
  CopyToMessage(p->session->message1, record + CDTARGET_SIZE,
                TextWithin(CDTARGET_SIZE, getU16(record, CDTARGET_LENGTH), length));
  p->done = 1;
}

/* A CDTARGET holding the first n bytes of the first text, laid out in
 * out (its room rounded up to even); its length. */
DWORD layFrame(BYTE* out, const chunkprocess_info* p, DWORD n) {
  const DWORD length = CDTARGET_SIZE + n;
  putU16(out, CD_SIGNATURE, SIG_CDTARGET);
  putU16(out, CD_WORD_LENGTH, (WORD)length);
  putU16(out, CDTARGET_LENGTH, (WORD)n);
  if (n != 0) memcpy(out + CDTARGET_SIZE, p->text1, n);
  if (length & 1) out[length] = 0;
  return length + (length & 1);
}

STATUS setFrame(const char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (length < CDTARGET_SIZE) return NOERROR;
  const DWORD n = givenText(p);
  const DWORD newLength = CDTARGET_SIZE + n;
  if (newLength + 1 > CD_RECORD_MAX) return RefuseRecord(p);
  BYTE* out = reinterpret_cast<BYTE*>(const_cast<char*>(record));
  const bool inPlace = getU16(record, CDTARGET_LENGTH) == n && newLength <= length;
  if (!inPlace) {
    out = rebuilt(record, CDTARGET_SIZE, newLength, p, step, __LINE__);
    if (out == nullptr) return ERR_MEMORY;
  }
  putU16(out, CD_WORD_LENGTH, (WORD)newLength);
  putU16(out, CDTARGET_LENGTH, (WORD)n);
  if (n != 0) memcpy(out + CDTARGET_SIZE, p->text1, n);
  if (!inPlace && (newLength & 1)) out[newLength] = 0;
  step->to_copy = inPlace ? length : newLength + (newLength & 1);
  MarkItemModified(p);
  p->done = 1;
  return NOERROR;
}

/* 1 when the record ends a target of the chunk's type (itself, or a CDEND
 * of one of its end constructs). */
bool endsTarget(const char* record, WORD signature, DWORD length, const chunkprocess_info* p) {
  WORD type = p->first_level != nullptr ? p->first_level->target_type : 0;
  if (type == 0 && p->chunk != nullptr) type = p->chunk->target_type;
  if (type < 1 || type > QX_TARGET_TYPES) return false;
  const target_parameter_info& row = target_parameter_table[type - 1];
  WORD wanted = signature;
  if (signature == SIG_CDEND) {
    if (length < CDBEGIN_SIZE) return false;
    wanted = getU16(record, CDBEGIN_SIGNATURE);
  }
  return WORDInArray(row.ends, row.end_count, wanted) != 0;
}

/* A new frame before the record that ends the target. */
STATUS insertFrame(chunkprocess_info* p, record_step_info* step) {
  const DWORD n = givenText(p);
  if (CDTARGET_SIZE + n + 1 > CD_RECORD_MAX) return RefuseRecord(p);
  BYTE* out = OwnedRecordBlock(p, step, CDTARGET_SIZE + n, __LINE__);
  if (out == nullptr) return ERR_MEMORY;
  const DWORD length = layFrame(out, p, n);
  MarkItemModified(p);
  p->done = 1;
  return CopyCDUpdated(reinterpret_cast<const char*>(out), SIG_CDTARGET, length, &p->output);
}

}  // namespace

STATUS HotspotPropertyAction(char* record, WORD signature, DWORD length, chunkprocess_info* p,
                             record_step_info* step) {
  LSXLsiSession* session = p->session;
  switch (p->action) {
    case QX_OP_POPUP_TEXT:
      readPopup(record, signature, length, p);
      return NOERROR;
    case QX_OP_POPUP_TEXT_WRITE:
      if (!isHotspotBegin(signature) || !isPopup(record, length)) return NOERROR;
      return setHotspotData(record, length, p->text1, givenText(p), p, step);
    case QX_OP_SECTION_TITLE:
      if (signature == SIG_CDBAR) readBarTitle(record, length, p);
      return NOERROR;
    case QX_OP_SECTION_TITLE_WRITE:
      return signature == SIG_CDBAR ? setBarTitle(record, length, p, step) : (STATUS)NOERROR;
    case QX_OP_ANCHOR_TEXT:
      if (signature == SIG_CDANCHOR) readAnchor(record, length, p);
      return NOERROR;
    case QX_OP_ANCHOR_TEXT_WRITE:
      return signature == SIG_CDANCHOR ? setAnchor(record, length, p, step) : (STATUS)NOERROR;
    case QX_OP_HOTSPOT_BORDER:
      if (p->done || !isHotspotBegin(signature) || length < HOTSPOTBEGIN_SIZE) return NOERROR;
      CopyToMessage(session->message1, (getU32(record, HOTSPOTBEGIN_FLAGS) & kFlagNoBorder) ? "FALSE" : "TRUE",
                    (getU32(record, HOTSPOTBEGIN_FLAGS) & kFlagNoBorder) ? 5 : 4);
      p->done = 1;
      return NOERROR;
    case QX_OP_HOTSPOT_BORDER_WRITE: {
      if (!isHotspotBegin(signature) || length < HOTSPOTBEGIN_SIZE) return NOERROR;
      DWORD flags = getU32(record, HOTSPOTBEGIN_FLAGS);
      flags = p->number2 == 0 ? flags | kFlagNoBorder : flags & ~kFlagNoBorder;
      putU32(record, HOTSPOTBEGIN_FLAGS, flags);
      MarkItemModified(p);
      return NOERROR;
    }
    case QX_OP_ACTION_FORMULA:
      if (p->done || !isHotspotBegin(signature) || !isFormulaHotspot(record, length)) return NOERROR;
      toScratch(p, record + HOTSPOTBEGIN_SIZE, hotspotData(record, length));
      p->done = 1;
      return NOERROR;
    case QX_OP_ACTION_FORMULA_WRITE: {
      if (p->done || !isHotspotBegin(signature) || !isFormulaHotspot(record, length)) return NOERROR;
      p->done = 1;
      DWORD n = session->scratch_text_length;
      if (n > kScratchMost) n = kScratchMost;
      return setHotspotData(record, length, session->scratch_text, n, p, step);
    }
    case QX_OP_BUTTON_TEXT:
      if (signature == SIG_CDBUTTON) readButton(record, length, p);
      return NOERROR;
    case QX_OP_BUTTON_TEXT_WRITE:
      return signature == SIG_CDBUTTON ? setButton(record, length, p, step) : (STATUS)NOERROR;
    case QX_OP_TARGET_FRAME:
      if (signature == SIG_CDTARGET) readFrame(record, length, p);
      return NOERROR;
    case QX_OP_TARGET_FRAME_WRITE:
      if (signature == SIG_CDTARGET) return setFrame(record, length, p, step);
      if (!p->done && endsTarget(record, signature, length, p)) return insertFrame(p, step);
      return NOERROR;
    default:
      return NOERROR;
  }
}
