/*
 * Fields rendered as their values, and rows appended at a table's end.
 *
 * Code 88 (a note rendered through its form) replaces each form field of
 * the target by its value as plain text in the field's font; a keyword
 * field shown as check boxes or radio buttons becomes a static keyword
 * control with the note's choice ticked. Rich-text and MIME fields stay as
 * they are, and so does a field in a section's title.
 *
 * Code 2355 after its target appends the saved row range at the end of the
 * target's table and counts the new row in the table's prefix.
 */
#include <cstring>

#include "engine/construct/generators.h"
#include "engine/construct/hotspots.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;
using qxbytes::putU16;
using qxbytes::putU32;
using qxbytes::putU8;

constexpr const char* kFileTag = "fieldrnd";
constexpr WORD kFlagKeywords = 0x0200;
constexpr WORD kFlagRadio = 0x8000;
constexpr WORD kShownAsControl = 0xC200;
constexpr DWORD kExtFlagA = 0x10000000;
constexpr DWORD kExtFlagB = 0x20000000;
constexpr WORD kKeywordFlagA = 0x10;
constexpr WORD kKeywordFlagB = 0x20;
constexpr WORD kKeywordRadio = 0x01;
/* Data types of fields that hold rich text or MIME parts: kept. */
constexpr WORD kTypeRichText = 1;
constexpr WORD kTypeMime = 25;
/* The static control's hotspot. */
constexpr WORD kControlHotspotType = 28;
constexpr DWORD kControlHotspotFlags = 8;
constexpr DWORD kRecordMost = 0xFFFF;
constexpr BYTE kMostRowCount = 0xFF;

bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

WORD constructOf(const record_storage* n) {
  return (n->signature == SIG_CDBEGIN || n->signature == SIG_CDEND) && n->length >= CDBEGIN_SIZE
             ? getU16(n->data, CDBEGIN_SIGNATURE)
             : (WORD)0;
}

bool fieldConstruct(WORD construct) { return construct == SIG_CDFIELD || construct == SIG_CDEMBEDDEDCTL; }

/* Where a CDFIELD's text-value list starts, and its length: false when the
 * lengths pass the record. */
bool valueList(const record_storage* field, DWORD* at, DWORD* length) {
  if (field->length < CDFIELD_SIZE) return false;
  const char* d = field->data;
  const DWORD offset = CDFIELD_SIZE + getU16(d, CDFIELD_DVLENGTH) + getU16(d, CDFIELD_ITLENGTH) +
                       getU16(d, CDFIELD_IVLENGTH) + getU16(d, CDFIELD_NAMELENGTH) + getU16(d, CDFIELD_DESCLENGTH);
  const DWORD n = getU16(d, CDFIELD_TEXTVALUELENGTH);
  if (offset + n > field->length) return false;
  *at = offset;
  *length = n;
  return true;
}

/* Whether a stored part equals one of the chosen values: the whole value,
 * or one of its parts joined by the separator (a NUL when it is ""). */
bool chosen(const char* stored, DWORD storedLength, const char* value, DWORD valueLength, const char* separator) {
  if (storedLength == valueLength && memcmp(stored, value, valueLength) == 0) return true;
  const DWORD sepLength = separator[0] != '\0' ? (DWORD)strlen(separator) : 1;
  const char sep = separator[0];
  DWORD from = 0;
  for (DWORD i = 0; i <= valueLength; ++i) {
    if (i < valueLength && value[i] != sep) continue;
    DWORD b = from, e = i;
    while (b < e && value[b] == ' ') ++b;
    while (e > b && value[e - 1] == ' ') --e;
    if (e - b == storedLength && memcmp(value + b, stored, storedLength) == 0) return true;
    from = i + sepLength;
  }
  return false;
}

/* The states of the choices: each one whose stored part (after '|') equals
 * one of the chosen values is ticked, so a check-box field with several
 * values shows each; a radio button field ticks its first. False when the
 * list is damaged. */
bool tickChoices(const BYTE* list, DWORD listLength, WORD count, const char* value, DWORD valueLength,
                 const char* separator, bool radio, BYTE* states) {
  if (2 + 2 * (DWORD)count > listLength) return false;
  DWORD at = 2 + 2 * (DWORD)count;
  bool ticked = false;
  for (WORD i = 0; i < count; ++i) {
    const DWORD n = getU16(list, 2 + 2 * (DWORD)i);
    if (at + n > listLength) return false;
    const char* entry = reinterpret_cast<const char*>(list + at);
    const char* bar = static_cast<const char*>(memchr(entry, '|', n));
    const char* stored = bar != nullptr ? bar + 1 : entry;
    const DWORD storedLength = bar != nullptr ? (DWORD)(entry + n - stored) : n;
    states[i] = '0';
    if (!(radio && ticked) && chosen(stored, storedLength, value, valueLength, separator)) {
      states[i] = '1';
      ticked = true;
    }
    at += n;
  }
  return true;
}

/* A record of the length built in an owned pool block and written. */
STATUS writeBuilt(chunkprocess_info* p, const BYTE* record, DWORD length) {
  return CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDKEYWORD, length, &p->output);
}

/* The CDKEYWORD of the field with the value in the session's scratch text;
 * *shown says the control shows the value. The record is not built when
 * it would pass the longest record. */
STATUS keywordRecord(chunkprocess_info* p, const record_storage* field, const record_storage* extField, bool* shown) {
  *shown = false;
  LSXLsiSession* session = p->session;
  const char* d = field->data;
  const WORD flags = getU16(d, CDFIELD_FLAGS);
  DWORD listAt = 0, listLength = 0;
  if (!(flags & kFlagKeywords) || !valueList(field, &listAt, &listLength) || listLength == 0) return NOERROR;
  const BYTE* list = reinterpret_cast<const BYTE*>(d) + listAt;
  const WORD count = listLength >= 2 ? getU16(list, 0) : (WORD)0;
  const DWORD valueLength = session->scratch_text_length;
  const DWORD length = count != 0 ? count + listAt + listLength + 2 : valueLength + listAt + 7;
  if (length > kRecordMost) return NOERROR;
  ombry_allocation* block = OmbryAllocate(session, __LINE__, kFileTag, length, TRUE);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(session, block);
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
    return ERR_MEMORY;
  }
  BYTE* r = static_cast<BYTE*>(block->data);
  putU16(r, CD_SIGNATURE, SIG_CDKEYWORD);
  putU16(r, CD_WORD_LENGTH, (WORD)length);
  memcpy(r + CDKEYWORD_FONTID, RTItemTextTemplate(p->output.item) + CDTEXT_FONTID, 4);
  WORD keywordFlags = 0;
  const DWORD extFlags =
      extField != nullptr && extField->length >= CDEXTFIELD_FLAGS1 + 4 ? getU32(extField->data, CDEXTFIELD_FLAGS1) : 0;
  if (extFlags & kExtFlagA) keywordFlags |= kKeywordFlagA;
  if (extFlags & kExtFlagB) keywordFlags |= kKeywordFlagB;
  if (flags & kFlagRadio) keywordFlags |= kKeywordRadio;
  putU16(r, CDKEYWORD_FLAGS, keywordFlags);
  bool built = true;
  if (count != 0) {
    putU16(r, CDKEYWORD_COUNT, count);
    built = tickChoices(list, listLength, count, session->scratch_text, valueLength,
                        FieldListSeparator(getU16(d, CDFIELD_LISTDELIM)), (flags & kFlagRadio) != 0,
                        r + CDKEYWORD_STATES);
    if (built) memcpy(r + CDKEYWORD_STATES + count, list, listLength);
    *shown = built;
  } else {
    // No choices: one that holds the value, which is written as text too.
    putU16(r, CDKEYWORD_COUNT, 1);
    putU8(r, CDKEYWORD_STATES, '1');
    putU16(r, CDKEYWORD_STATES + 1, 1);
    putU16(r, CDKEYWORD_STATES + 3, (WORD)valueLength);
    memcpy(r + CDKEYWORD_STATES + 5, session->scratch_text, valueLength);
  }
  const STATUS st = built ? writeBuilt(p, r, length) : (STATUS)NOERROR;
  OmbryDeallocate(session, block);
  return st;
}

/* The field group from a record on: its nodes, its closing CDEND (NULL
 * when it has none), and its last node. */
struct FieldGroup {
  record_storage* field = nullptr;
  record_storage* extField = nullptr;
  record_storage* ext2Field = nullptr;
  record_storage* control = nullptr;
  record_storage* closing = nullptr;
  record_storage* last = nullptr;
};

FieldGroup collectGroup(record_storage* first) {
  FieldGroup g;
  for (record_storage* n = first; n != nullptr; n = n->next) {
    const WORD s = n->signature;
    if (n != first && (s == SIG_CDTEXT || s == SIG_CDTEXT_FFE4 || s == SIG_CDPARAGRAPH)) break;
    g.last = n;
    if (s == SIG_CDFIELD && g.field == nullptr) g.field = n;
    if (s == SIG_CDEXTFIELD && g.extField == nullptr) g.extField = n;
    if (s == SIG_CDEXT2FIELD && g.ext2Field == nullptr) g.ext2Field = n;
    if (s == SIG_CDEMBEDDEDCTL && g.control == nullptr) g.control = n;
    if (s == SIG_CDEND && fieldConstruct(constructOf(n))) {
      g.closing = n;
      break;
    }
  }
  return g;
}

/* Code 88 at a record that may open a field. */
STATUS renderField(WORD signature, chunkprocess_info* p, record_step_info* work) {
  record_storage* node = p->current_record;
  if (node == nullptr) return NOERROR;
  if (p->field_kept_through != 0 && node->record_number <= p->field_kept_through) return NOERROR;
  const bool opens = signature == SIG_CDFIELD || signature == SIG_CDEXTFIELD || signature == SIG_CDEXT2FIELD ||
                     (signature == SIG_CDBEGIN && fieldConstruct(constructOf(node)));
  if (!opens) return NOERROR;
  LSXLsiSession* session = p->session;
  session->scratch_text[0] = '\0';
  session->scratch_text_length = 0;
  const FieldGroup g = collectGroup(node);
  if (g.field == nullptr) return NOERROR;
  const DWORD through = g.last->record_number;
  const record_storage* before = node->previous;
  const bool titleField = before != nullptr && before->signature == SIG_CDEND && constructOf(before) == SIG_CDBAR;
  const WORD dataType = g.field->length >= CDFIELD_SIZE ? getU16(g.field->data, CDFIELD_DATATYPE) : (WORD)0;
  if (titleField || dataType == kTypeRichText || dataType == kTypeMime) {
    // The whole field stays as it is.
    p->field_kept_through = through;
    return NOERROR;
  }
  NOTEHANDLE note = (NOTEHANDLE)p->number2;
  if (note == NULLHANDLE) note = session->internal->append_note;
  STATUS st = ComputeFieldValueToFormulaString(p, note, g.field, g.extField, g.ext2Field, g.control, 1);
  if (st != NOERROR) return st;
  const WORD flags = getU16(g.field->data, CDFIELD_FLAGS);
  if ((flags & kShownAsControl) && g.extField != nullptr) {
    st = WriteKeywordControl(p, g.field, g.extField);
    if (st != NOERROR) return st;
  }
  work->to_copy = 0;
  p->output.item->Modified = 1;
  BYTE* font = RTItemLastTextRun(p->output.item);
  if (font != nullptr) memcpy(font + CDTEXT_FONTID, g.field->data + CDFIELD_FONTID, 4);
  BYTE prefix[CDTEXT_SIZE];
  memcpy(prefix, RTItemTextTemplate(p->output.item), CDTEXT_SIZE);
  putU16(prefix, CD_SIGNATURE, SIG_CDTEXT);
  putU16(prefix, CD_WORD_LENGTH, CDTEXT_SIZE);
  st = GenerateCDText(session->scratch_text, session->scratch_text_length, prefix, &p->output);
  // None of the field's records reach the rebuilt item.
  p->skip_through = through;
  return st;
}

/* Code 2355 after the target: the saved rows at the table's end. */
STATUS appendRowAtEnd(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->chunk == nullptr || p->chunk->position_mode != 1) return NOERROR;
  if (signature == SIG_CDPRETABLEBEGIN) {
    if (length > CDPRETABLEBEGIN_ROWS && p->input_table_depth == p->target_table_depth + 1) {
      // A table of 255 rows and more keeps announcing 255.
      const BYTE rows = getU8(record, CDPRETABLEBEGIN_ROWS);
      if (rows < kMostRowCount) putU8(record, CDPRETABLEBEGIN_ROWS, (BYTE)(rows + 1));
      p->output.item->Modified = 1;
    }
    return NOERROR;
  }
  if (!isTableEnd(signature) || p->input_table_depth != p->target_table_depth) return NOERROR;
  _internal_SESS* s = p->session->internal;
  p->append_first_record = s->target_first_record;
  p->append_last_record = s->target_last_record;
  const DWORD number = p->record_number;
  record_storage* node = p->current_record;
  const STATUS st = AppendChunk(p, 0);
  p->record_number = number;
  p->current_record = node;
  p->done = 1;
  p->output.item->Modified = 1;
  return st;
}

}  // namespace

STATUS WriteKeywordControl(chunkprocess_info* p, const record_storage* field, const record_storage* extField) {
  cdoutput_info* out = &p->output;
  STATUS st = GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, out);
  if (st == NOERROR) st = GenerateHotspot(kControlHotspotType, kControlHotspotFlags, "", 0, "", 0, p);
  if (st != NOERROR) return st;
  bool shown = false;
  st = keywordRecord(p, field, extField, &shown);
  if (st != NOERROR) return st;
  if (shown) {
    p->session->scratch_text[0] = '\0';
    p->session->scratch_text_length = 0;
  }
  return GenerateLinkEnd(p, SIG_CDV4HOTSPOTEND, 0);
}

STATUS FieldRenderAction(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  if (p->action == QX_OP_APPEND_ROW) return appendRowAtEnd(record, signature, length, p);
  return renderField(signature, p, work);
}
