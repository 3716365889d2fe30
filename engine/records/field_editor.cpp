/*
 * Switches of rich-text fields in a form's body. Code 71 moves the fields
 * whose extended field is marked to the alternate HTML editor: each gets
 * the name suffix "_EF", which the note's "$Fields" lists, and the editor
 * is set up in the note under that name. Code 72 makes one named field be
 * saved as rich text instead of MIME.
 *
 * A field's name is found after its three formulas; every length is
 * checked against the record before the name is read.
 */
#include <cstring>
#include <strings.h>

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfitem.h"
#include "qxplenimar/rtitem.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;
using qxbytes::putU32;

constexpr const char* kFileTag = "fldeditr";
constexpr DWORD kSwitchMark = 0x00010000;
constexpr DWORD kEditorBit = 0x00000040;
constexpr WORD kTypeRichText = 1;
constexpr WORD kTypeMime = 25;
constexpr char kSuffix[] = "_EF";
constexpr DWORD kSuffixLength = sizeof kSuffix - 1;
constexpr const char* kEditor = "CKeditor";
constexpr const char* kToolbar = "SaffroluxDefault";

/* Where the field's name starts and how long it is; false when the
 * lengths pass the record. */
bool fieldName(const char* record, DWORD length, DWORD* at, DWORD* n) {
  if (length < CDFIELD_SIZE) return false;
  const DWORD offset = CDFIELD_SIZE + getU16(record, CDFIELD_DVLENGTH) + getU16(record, CDFIELD_ITLENGTH) +
                       getU16(record, CDFIELD_IVLENGTH);
  const DWORD nameLength = getU16(record, CDFIELD_NAMELENGTH);
  if (offset + nameLength > length) return false;
  *at = offset;
  *n = nameLength;
  return true;
}

/* Code 71 at a CDFIELD that its marked extended field armed. */
STATUS switchField(char* record, DWORD length, chunkprocess_info* p, record_step_info* work) {
  p->pending_field = 0;
  DWORD at = 0, n = 0;
  if (!fieldName(record, length, &at, &n)) return NOERROR;
  LSXLsiSession* session = p->session;
  OmbryRTItem* item = p->output.item;
  const char* name = record + at;
  if (p->number1 != 0) {
    if (n + kSuffixLength > 0xFFFF || length + kSuffixLength > CD_RECORD_MAX) return NOERROR;
    ombry_allocation* block = OmbryAllocate(session, __LINE__, kFileTag, length + kSuffixLength, TRUE);
    if (block == nullptr || block->data == nullptr) {
      if (block != nullptr) OmbryDeallocate(session, block);
      AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
      return ERR_MEMORY;
    }
    char* renamed = static_cast<char*>(block->data);
    memcpy(renamed, record, at + n);
    memcpy(renamed + at + n, kSuffix, kSuffixLength);
    memcpy(renamed + at + n + kSuffixLength, record + at + n, length - at - n);
    putU16(renamed, CD_WORD_LENGTH, (WORD)(length + kSuffixLength));
    putU16(renamed, CDFIELD_NAMELENGTH, (WORD)(n + kSuffixLength));
    work->owned = block;
    work->to_write = renamed;
    work->to_copy = length + kSuffixLength;
    name = renamed + at;
    n += kSuffixLength;
    // A field missing from $Fields, or without its editor, is a failure.
    const STATUS st = NSFItemAppendTextList(item->note, "$Fields", name, (WORD)n, FALSE);
    if (st != NOERROR) return st;
  }
  const STATUS st = item->SetupAlternateEditor(kEditor, name, (WORD)n, kToolbar);
  if (st != NOERROR) return st;
  const DWORD shown = (DWORD)qxtext::CutBytes(std::string_view(name, n), QX_MESSAGE_BUFFER_SIZE - 1);
  memcpy(session->message1, name, shown);
  session->message1[shown] = '\0';
  return NOERROR;
}

}  // namespace

STATUS FieldEditorAction(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* work) {
  if (p->action == QX_OP_NOT_SAVE_AS_MIME) {
    DWORD at = 0, n = 0;
    if (signature != SIG_CDFIELD || !fieldName(record, length, &at, &n)) return NOERROR;
    if (getU16(record, CDFIELD_DATATYPE) != kTypeMime || n != (DWORD)p->number1 || p->text1 == nullptr) return NOERROR;
    if (strnlen(p->text1, n) != n || strncasecmp(record + at, p->text1, n) != 0) return NOERROR;
    putU16(record, CDFIELD_DATATYPE, kTypeRichText);
    return NOERROR;
  }
  if (signature == SIG_CDEXTFIELD && length >= CDEXTFIELD_FLAGS2 + 4) {
    DWORD flags = getU32(record, CDEXTFIELD_FLAGS2);
    if (flags & kSwitchMark) {
      if (p->number1 != 0) flags &= ~kSwitchMark;
      p->pending_field = 1;
    } else {
      p->pending_field = 0;
    }
    if (p->number1 != 0) flags &= ~kEditorBit;
    putU32(record, CDEXTFIELD_FLAGS2, flags);
    p->output.item->Modified = 1;
    return NOERROR;
  }
  if (signature == SIG_CDFIELD && p->pending_field) return switchField(record, length, p, work);
  return NOERROR;
}
