/*
 * The keys of a row sort. Code 11 walks a table and makes one sort row per
 * table row, keyed by the first text (or tab label) of the sort column;
 * code 2 keys the rows that its target starts made, by text, section
 * title, OLE file name or button text. Nothing is written.
 *
 * Keys are pool copies of at most 1023 characters, read within their
 * records; the rows keep the empty key until a key is found.
 */
#include <cstring>
#include <strings.h>

#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/records/table_field_actions.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

namespace {

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::getU8;

constexpr const char* kFileTag = "sortkeys";
constexpr DWORD kKeyMost = 1023;
constexpr DWORD kLabelMost = 127;
constexpr WORD kFirstRoom = 255;
constexpr WORD kMostRows = 0xFFFF;

bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }

bool kindIs(const chunkprocess_info* p, const char* kind, bool prefix) {
  if (p->text2 == nullptr) return false;
  return prefix ? strncasecmp(p->text2, kind, strlen(kind)) == 0 : strcasecmp(p->text2, kind) == 0;
}

sortitem_info* latestRow(chunkprocess_info* p) {
  return p->sort_rows != nullptr && p->sort_row_count > 0 ? &p->sort_rows[p->sort_row_count - 1] : nullptr;
}

/* The key of the latest row: a pool copy of the text, cut to the most. An
 * empty text gives no key. */
STATUS takeKey(chunkprocess_info* p, const char* text, DWORD length, DWORD most) {
  sortitem_info* row = latestRow(p);
  if (row == nullptr || length == 0) return NOERROR;
  if (length > most) length = most;
  char* key = OmbryAllocatePtrAndCopy(p->session, __LINE__, kFileTag, text, length);
  if (key == nullptr) {
    AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
    return ERR_MEMORY;
  }
  row->key = key;
  row->key_length = (WORD)length;
  p->done = 1;
  return NOERROR;
}

/* A new sort row at the current record; the array doubles when full. */
STATUS newRow(chunkprocess_info* p) {
  LSXLsiSession* session = p->session;
  const WORD count = p->sort_rows != nullptr ? p->sort_row_count : (WORD)0;
  if (count == kMostRows) return ERR_MEMORY;
  if (p->sort_rows == nullptr || count >= p->sort_row_room) {
    DWORD room = p->sort_rows == nullptr ? kFirstRoom : (DWORD)p->sort_row_room * 2;
    if (room > kMostRows) room = kMostRows;
    auto* rows = static_cast<sortitem_info*>(
        OmbryAllocatePtr(session, __LINE__, kFileTag, room * (DWORD)sizeof(sortitem_info), TRUE));
    if (rows == nullptr) {
      AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, __LINE__, kFileTag);
      return ERR_MEMORY;
    }
    if (p->sort_rows != nullptr) {
      memcpy(static_cast<void*>(rows), p->sort_rows, count * sizeof(sortitem_info));
      OmbryDeallocatePtr(session, p->sort_rows);
    }
    p->sort_rows = rows;
    p->sort_row_room = (WORD)room;
  }
  sortitem_info& row = p->sort_rows[count];
  row.first_record = row.last_record = p->record_number;
  row.key = "";
  row.key_length = 0;
  row.pinned = 0;
  p->sort_row_count = (WORD)(count + 1);
  p->done = 0;
  return NOERROR;
}

/* The text of a text run within the record. */
bool runText(const char* record, WORD signature, DWORD length, const char** text, DWORD* n) {
  if ((signature != SIG_CDTEXT && signature != SIG_CDTEXT_FFE4) || length <= CDTEXT_SIZE) return false;
  *text = record + CDTEXT_TEXT;
  *n = length - CDTEXT_SIZE;
  return true;
}

/* A section bar's title, after the colour word when the bar has one. */
STATUS sectionKey(const char* record, DWORD length, chunkprocess_info* p) {
  if (length < CDBAR_SIZE) return NOERROR;
  const DWORD at = (getU32(record, CDBAR_FLAGS) & CDBAR_FLAG_COLORWORD) ? CDBAR_PLAIN_TITLE + 2 : CDBAR_PLAIN_TITLE;
  if (length <= at) return NOERROR;
  return takeKey(p, record + at, (DWORD)strnlen(record + at, length - at), kKeyMost);
}

bool inSortColumn(const chunkprocess_info* p, bool anyForZero) {
  if (anyForZero && p->number1 == 0) return true;
  return (LONG)p->sort_column == p->number1;
}

/* Code 11. */
STATUS collectRow(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (isTableCell(signature)) {
    if (length <= CDTABLECELL_COLUMN) return NOERROR;
    if (p->sort_table_level == 0) p->sort_table_level = p->input_table_depth;
    if (p->input_table_depth != p->sort_table_level) return NOERROR;
    const WORD row = getU8(record, CDTABLECELL_ROW);
    const WORD column = getU8(record, CDTABLECELL_COLUMN);
    p->sort_row = row;
    p->sort_column = column;
    if (column == 0) {
      if (sortitem_info* open = latestRow(p)) open->last_record = p->record_number - 1;
      STATUS st = newRow(p);
      if (st != NOERROR) return st;
    }
    sortitem_info* current = latestRow(p);
    if (current != nullptr && p->number2 != 0 && (row == 0 || row < p->number3)) current->pinned = 1;
    return NOERROR;
  }
  if (isTableEnd(signature)) {
    // The end of the sorted table: its depth is already one less.
    if (p->sort_table_level != 0 && p->input_table_depth + 1 == p->sort_table_level)
      if (sortitem_info* open = latestRow(p)) open->last_record = p->record_number - 1;
    return NOERROR;
  }
  if (p->done || latestRow(p) == nullptr) return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  if (runText(record, signature, length, &text, &n)) {
    // Only the sort column's own texts key its rows.
    if (!kindIs(p, "TEXT", false) || !inSortColumn(p, false)) return NOERROR;
    if (p->number2 != 0 && p->sort_row == 0) {
      p->done = 1;  // a title row keeps the empty key
      return NOERROR;
    }
    return takeKey(p, text, n, kKeyMost);
  }
  if (signature == SIG_CDBAR && kindIs(p, "SECTION", true)) return sectionKey(record, length, p);
  if (signature == SIG_CDTABLELABEL && inSortColumn(p, false) &&
      (kindIs(p, "TABLABEL", true) || kindIs(p, "ROWLABEL", true)) && length > CDTABLELABEL_LABEL) {
    DWORD room = length - CDTABLELABEL_LABEL;
    if (room > kLabelMost) room = kLabelMost;
    return takeKey(p, record + CDTABLELABEL_LABEL, (DWORD)strnlen(record + CDTABLELABEL_LABEL, room), kLabelMost);
  }
  return NOERROR;
}

/* Code 2. */
STATUS keyTarget(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (isTableCell(signature) && length > CDTABLECELL_COLUMN) {
    p->sort_row = getU8(record, CDTABLECELL_ROW);
    p->sort_column = getU8(record, CDTABLECELL_COLUMN);
    return NOERROR;
  }
  if (p->done || latestRow(p) == nullptr) return NOERROR;
  const char* text = nullptr;
  DWORD n = 0;
  if (runText(record, signature, length, &text, &n))
    return kindIs(p, "TEXT", false) && inSortColumn(p, true) ? takeKey(p, text, n, kKeyMost) : (STATUS)NOERROR;
  if (signature == SIG_CDBAR && kindIs(p, "SECTION", true)) return sectionKey(record, length, p);
  if (signature == SIG_CDOLEBEGIN && kindIs(p, "OLEFileName", true) && length >= CDOLEBEGIN_SIZE) {
    DWORD nameLength = getU16(record, CDOLEBEGIN_ATTACHNAMELENGTH);
    if (nameLength > length - CDOLEBEGIN_SIZE) nameLength = length - CDOLEBEGIN_SIZE;
    return takeKey(p, record + CDOLEBEGIN_SIZE, (DWORD)strnlen(record + CDOLEBEGIN_SIZE, nameLength), kKeyMost);
  }
  if (signature == SIG_CDBUTTON && kindIs(p, "BUTTON", true) && length > CDBUTTON_TEXT)
    return takeKey(p, record + CDBUTTON_TEXT, (DWORD)strnlen(record + CDBUTTON_TEXT, length - CDBUTTON_TEXT),
                   kKeyMost);
  return NOERROR;
}

}  // namespace

STATUS SortKeyAction(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  return p->action == QX_OP_SORT_COLLECT ? collectRow(record, signature, length, p)
                                         : keyTarget(record, signature, length, p);
}
