/*
 * The record step of the field edits: RemoveFields (2430) removes whole
 * field constructs, and 2416 writes each field of the target anew through
 * the field generator.
 *
 * A field construct is a run of records: usually a CDBEGIN naming one of the
 * field signatures, the embedded control, the extended field records, the
 * CDFIELD with its events and ID name, and the CDEND; older fields are a
 * CDFIELD alone. A name pattern selects fields by the name in the CDFIELD:
 * wildcards, without regard to case or accents, covering the whole name.
 *
 * The CDFIELD of a construct is looked for within the construct only: the
 * search stops at its CDEND and at text or a paragraph, so the text between
 * fields is never taken for part of one.
 */
#include <cstring>

#include "engine/construct/fields.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_edits.h"
#include "engine/records/text_search.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;

constexpr DWORD kNameMost = QX_MESSAGE_BUFFER_SIZE - 1;

bool isFieldPart(WORD s) {
  return s == SIG_CDFIELD || s == SIG_CDEXTFIELD || s == SIG_CDEXT2FIELD || s == SIG_CDEMBEDDEDCTL;
}

WORD construct(const record_storage* n) {
  return (n->signature == SIG_CDBEGIN || n->signature == SIG_CDEND) && n->length >= CDBEGIN_SIZE
             ? getU16(n->data, CDBEGIN_SIGNATURE)
             : (WORD)0;
}
bool fieldBegin(const record_storage* n) { return n->signature == SIG_CDBEGIN && isFieldPart(construct(n)); }
bool fieldEnd(const record_storage* n) { return n->signature == SIG_CDEND && isFieldPart(construct(n)); }
bool endsSearch(const record_storage* n) {
  return n->signature == SIG_CDTEXT || n->signature == SIG_CDPARAGRAPH || n->signature == SIG_CDPABREFERENCE;
}

/* The CDFIELD of the construct that the node begins or continues, looking
 * forward; NULL when there is none before the construct ends. */
record_storage* fieldAhead(record_storage* node) {
  for (record_storage* n = node; n != nullptr; n = n->next) {
    if (n->signature == SIG_CDFIELD) return n;
    if (n != node && (endsSearch(n) || fieldEnd(n) || fieldBegin(n))) return nullptr;
  }
  return nullptr;
}

/* The CDFIELD of the construct that the node closes or continues, looking
 * back; NULL when there is none since the construct began. */
record_storage* fieldBehind(record_storage* node) {
  for (record_storage* n = node->previous; n != nullptr; n = n->previous) {
    if (n->signature == SIG_CDFIELD) return n;
    if (endsSearch(n) || fieldEnd(n) || fieldBegin(n)) return nullptr;
  }
  return nullptr;
}

/* The CDEND that closes the construct begun at the node, or NULL. */
record_storage* constructEnd(record_storage* begin) {
  for (record_storage* n = begin->next; n != nullptr; n = n->next) {
    if (fieldEnd(n)) return n;
    if (fieldBegin(n) || endsSearch(n)) return nullptr;
  }
  return nullptr;
}

/* Whether the field passes the operation's name pattern (none: every
 * field). The name goes into the first message buffer; one that passes the
 * record or the buffer fails. */
bool nameMatches(chunkprocess_info* p, const record_storage* field) {
  const char* pattern = p->text1;
  if (pattern == nullptr || pattern[0] == '\0') return true;
  DWORD patternLength = p->number1 != 0 ? (DWORD)p->number1 : (DWORD)strlen(pattern);
  patternLength = (DWORD)strnlen(pattern, patternLength < 0xFFFF ? patternLength : 0xFFFF);
  if (field->length < CDFIELD_DATA) return false;
  const char* d = field->data;
  const DWORD at = CDFIELD_DATA + (DWORD)getU16(d, CDFIELD_DVLENGTH) + getU16(d, CDFIELD_ITLENGTH) +
                   getU16(d, CDFIELD_IVLENGTH);
  const DWORD nameLength = getU16(d, CDFIELD_NAMELENGTH);
  if (at > field->length || nameLength > field->length - at || nameLength > kNameMost) return false;
  LSXLsiSession* session = p->session;
  memcpy(session->message1, d + at, nameLength);
  session->message1[nameLength] = '\0';
  WORD matchLength = 0;
  const int offset = SearchBuffer(session->message1, (WORD)nameLength, pattern, (WORD)patternLength, 1, 0, 0, 0, 0,
                                  &matchLength, session->internal->lmbcs);
  return offset == 0 && matchLength == nameLength;
}

/* ---- 2430 ---- */

void removeField(chunkprocess_info* p, record_storage* node, record_step_info* step) {
  const WORD s = node->signature;
  if (!isFieldPart(s) && !fieldBegin(node)) return;
  record_storage* field = fieldAhead(node);
  if (field == nullptr || !nameMatches(p, field)) return;
  step->to_copy = 0;
  record_storage* last = field;
  if (s == SIG_CDBEGIN) {
    if (record_storage* end = constructEnd(node); end != nullptr) last = end;
  }
  for (record_storage* n = node; n != nullptr; n = n->next) {
    n->flags |= RECORD_FLAG_REMOVE;
    if (n == last) break;
  }
}

/* ---- 2416 ---- */

/* The work block of a record kind, or -1. */
int blockOf(WORD signature) {
  switch (signature) {
    case SIG_CDFIELD: return FIELD_BUFFER_FIELD;
    case SIG_CDEXTFIELD: return FIELD_BUFFER_EXTFIELD;
    case SIG_CDEXT2FIELD: return FIELD_BUFFER_EXT2FIELD;
    case SIG_CDEMBEDDEDCTL: return FIELD_BUFFER_CONTROL;
    case SIG_CDIDNAME: return FIELD_BUFFER_IDNAME;
    default: return -1;
  }
}

/* Whether a field part belongs to a field the pattern leaves alone. */
bool leftAlone(chunkprocess_info* p, record_storage* node) {
  if (p->text1 == nullptr || p->text1[0] == '\0') return false;
  const bool after = node->signature == SIG_CDIDNAME || node->signature == SIG_CDEND;
  record_storage* field = after ? fieldBehind(node) : fieldAhead(node);
  return field == nullptr || !nameMatches(p, field);
}

STATUS rewriteField(chunkprocess_info* p, record_storage* node, const char* record, DWORD length,
                    record_step_info* step) {
  const WORD s = node->signature;
  if (s == SIG_CDBEGIN || s == SIG_CDEND) {
    if (isFieldPart(construct(node)) && !leftAlone(p, node)) step->to_copy = 0;
    return NOERROR;
  }
  const int block = blockOf(s);
  if (block < 0) return NOERROR;
  void* buffer = p->chunk != nullptr && p->chunk->internal != nullptr ? p->chunk->internal->work_blocks[block] : nullptr;
  if (buffer == nullptr || length >= QX_SEGMENT_SIZE || leftAlone(p, node)) return NOERROR;
  memcpy(buffer, record, length);
  step->to_copy = 0;
  if (s != SIG_CDFIELD) return NOERROR;
  p->output.item->Modified = 1;
  return GenerateField(p->text1, p->text2, 1, "Modify", p);
}

}  // namespace

STATUS FieldRecord(char* record, WORD, DWORD length, chunkprocess_info* process, record_step_info* step) {
  record_storage* node = process->current_record;
  if (node == nullptr) return NOERROR;
  if (process->action == QX_OP_REMOVE_FIELDS) {
    if (node->flags & RECORD_FLAG_REMOVE) {
      step->to_copy = 0;
    } else {
      removeField(process, node, step);
    }
    return NOERROR;
  }
  return rewriteField(process, node, record, length, step);
}
