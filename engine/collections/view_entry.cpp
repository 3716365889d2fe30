/*
 * The view-backed entry: a whole view that stands in the collection as one
 * entry and is read row by row while the collection is walked. It counts
 * the view's rows (up to its cap) when made, so that the collection's
 * document count is an upper bound of what the walk yields.
 */
#include <cstring>

#include "engine/collections/collections.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "platform/nif.h"
#include "platform/osmem.h"

namespace {

/* Copies a text into a field of room bytes, cut between whole characters. */
void copyField(LSXLsiSession* session, const char* text, char* field, DWORD room) {
  field[0] = '\0';
  if (text == nullptr || text[0] == '\0') return;
  const DWORD length = WholeCharacterBytes(session, text, static_cast<DWORD>(strlen(text)), room - 1);
  memcpy(field, text, length);
  field[length] = '\0';
}

/* Rows of the view up to the cap (0: no cap), with a progress message
 * after each batch. */
DWORD countRows(OmbryCollection* owner, const collview_info* info) {
  LSXLsiSession* session = owner->Session;
  COLLECTIONPOSITION position{1, 0, 0, 0};
  DWORD count = 0;
  for (bool first = true;; first = false) {
    const DWORD want = info->Cap != 0 ? info->Cap - count : MAXDWORD;
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    const STATUS st = NIFReadEntries(info->View, &position, NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, want,
                                     READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
    if (buffer != NULLHANDLE) OSMemFree(buffer);
    if (st != NOERROR || returned == 0) break;
    count += returned;
    if (info->Cap != 0 && count > info->Cap) count = info->Cap;
    if (session != nullptr) {
      const unsigned long total = static_cast<unsigned long>(owner->DocumentCount) + count;
      if (info->Form[0] != '\0')
        CollectionFormat(session->message3, sizeof session->message3,
                         "Collection now has %lu entries, though not all may match form", total);
      else if (info->Key[0] != '\0')
        CollectionFormat(session->message3, sizeof session->message3,
                         "Collection now has %lu entries, though not all may match key", total);
      else
        CollectionFormat(session->message3, sizeof session->message3, "Collection now has %lu entries", total);
      OmbryPostMessage(session->message3);
    }
    if (!(signal & SIGNAL_MORE_TO_DO) || (info->Cap != 0 && count >= info->Cap)) break;
  }
  return count;
}

}  // namespace

ombry_collection::ombry_collection(OmbryCollection* owner, HCOLLECTION view, const char* key, const DWORD* start,
                                   const NOTELINK* link, const char* form) {
  if (view == 0) return;
  if (owner == nullptr || link == nullptr) {
    // The entry takes the view over: one it cannot use is closed.
    NIFCloseCollection(view);
    return;
  }
  auto* info = new collview_info{};
  info->View = view;
  if (start != nullptr) info->StartValue = *start;
  copyField(owner->Session, key, info->Key, sizeof info->Key);
  copyField(owner->Session, form, info->Form, sizeof info->Form);
  info->Cap = owner->MaxToAdd;
  info->Position = COLLECTIONPOSITION{1, 0, 0, 0};
  Source = info;
  Flags = QX_ENTRY_VIEW;
  Count = countRows(owner, info);
  info->Position = COLLECTIONPOSITION{1, 0, 0, 0};
  Link = *link;
  Owner = owner;
  Next = nullptr;
  IndentLevel = 0;
  owner->DocumentCount += Count;
  AppendCollectionEntry(owner, this);
}
