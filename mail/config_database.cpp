/*
 * Link settings from a settings database: the documents of its
 * "Configuration" view, applied in view order to the settings record (later
 * documents overwrite earlier ones). Documents of the form "Database Setup"
 * are passed over.
 *
 * Items read from each document, as text turned into a number:
 * QUILDocLinkType, QUILDocLinkPreserve, QUILExcludedDocLinkPreserve,
 * QUILSkipNoLinksItem, QUILPrependDocLink, QUILDocLinkLimit and
 * QUILUseDeadMsgs. QUILUseDeadMsgs (the notes.ini key of the same setting)
 * feeds use_dead_msgs, and only when the document has that item: settings
 * documents made before it existed leave the notes.ini value alone.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/nif.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/osmem.h"
#include "qxplenimar/lsxsessi.h"

namespace {

#define QX_CONFIG_VIEW "Configuration"
#define QX_OPEN_RAW_MIME 0x03000000u
#define QX_VIEW_FLAGS_PATTERN "-G40n^"

long item_number(NOTEHANDLE note, const char* item) {
  char text[256];
  text[0] = '\0';
  NSFItemConvertToText(note, item, text, sizeof text, '+');
  return atol(text);
}

/* Applies one document. False when its link type is 0, which ends the
 * reading. */
bool apply_document(NOTEHANDLE note, PreloadContext* r) {
  char form[256];
  form[0] = '\0';
  NSFItemConvertToText(note, "Form", form, sizeof form, '+');
  if (strcasecmp(form, "Database Setup") == 0) return true;

  const long type = item_number(note, "QUILDocLinkType");
  // The record's link type is never 0; such a document ends the reading.
  if (static_cast<SWORD>(type) == 0) return false;
  r->doclink_type = static_cast<SWORD>(type);
  r->doclink_preserve = static_cast<SWORD>(item_number(note, "QUILDocLinkPreserve"));
  r->excluded_doclink_preserve = static_cast<SWORD>(item_number(note, "QUILExcludedDocLinkPreserve"));
  r->skip_no_links_item = static_cast<SWORD>(item_number(note, "QUILSkipNoLinksItem"));
  r->prepend_doclink = static_cast<SWORD>(item_number(note, "QUILPrependDocLink"));
  r->doclink_limit = static_cast<LONG>(item_number(note, "QUILDocLinkLimit"));
  if (NSFItemIsPresent(note, "QUILUseDeadMsgs", 15))
    r->use_dead_msgs = static_cast<SWORD>(item_number(note, "QUILUseDeadMsgs"));
  return true;
}

/* Reads the collection's documents batch by batch. False when a document
 * ended the reading. */
bool apply_collection(DBHANDLE db, HCOLLECTION collection, PreloadContext* r, bool* empty) {
  COLLECTIONPOSITION position{0, 0, 0, 0};
  bool first = true;
  *empty = false;
  for (;;) {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    WORD signal = 0;
    const STATUS st = NIFReadEntries(collection, &position, NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT, MAXDWORD,
                                     READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
    if (st != NOERROR || returned == 0 || buffer == NULLHANDLE) {
      if (buffer != NULLHANDLE) OSMemFree(buffer);
      *empty = first;
      return true;
    }
    first = false;
    const BYTE* ids = static_cast<const BYTE*>(OSLockObject(buffer));
    bool goOn = true;
    for (DWORD i = 0; ids != nullptr && i < returned && goOn; ++i) {
      NOTEHANDLE note = NULLHANDLE;
      if (NSFNoteOpenExt(db, qxbytes::getU32(ids, 4 * i), QX_OPEN_RAW_MIME, &note) != NOERROR) continue;
      goOn = apply_document(note, r);
      NSFNoteClose(note);
    }
    OSUnlockObject(buffer);
    OSMemFree(buffer);
    if (!goOn) return false;
    if (!(signal & SIGNAL_MORE_TO_DO)) return true;
  }
}

}  // namespace

STATUS update_context_from_config_database(const char* path, MessageContext* context) {
  if (context == nullptr || context->preload == nullptr || path == nullptr) return ERR_BAD_ARGUMENT;
  PreloadContext* r = context->preload;

  DBHANDLE db = NULLHANDLE;
  STATUS st = NSFDbOpen(path, &db);
  if (st != NOERROR) {
    char line[512];
    snprintf(line, sizeof line, "Quillonex: Configuration database '%s' not found or inaccessible", path);
    AddInLogMessageText("%s", 0, line);
    return st;
  }

  NOTEID viewId = 0;
  // The server task looks only at views of the usual design flags.
  if (strcmp(stored_quilclient, "AddIn") == 0)
    st = NIFFindDesignNoteExt(db, QX_CONFIG_VIEW, NOTE_CLASS_VIEW, QX_VIEW_FLAGS_PATTERN, &viewId, 0);
  else
    st = NIFFindDesignNote(db, QX_CONFIG_VIEW, NOTE_CLASS_VIEW, &viewId);
  if (st != NOERROR) {
    char line[512];
    snprintf(line, sizeof line, "Quillonex: View '%s' not found", QX_CONFIG_VIEW);
    OmbryPostMessage(line);
    NSFDbClose(db);
    return st;
  }

  HCOLLECTION collection = 0;
  st = NIFOpenCollection(db, db, viewId, 4, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
  if (st != NOERROR) {
    AddInLogMessageText("Quillonex: Could not open view '%s'", st, "Configuaration");
    NSFDbClose(db);
    return NOERROR;
  }

  bool empty = false;
  const bool finished = apply_collection(db, collection, r, &empty);
  if (empty) {
    AddInLogMessageText("Quillonex: Configuration database empty", 0);
    NIFCloseCollection(collection);
    NSFDbClose(db);
    return NOERROR;
  }
  st = NIFCloseCollection(collection);
  NSFDbClose(db);
  return finished ? st : NOERROR;
}
