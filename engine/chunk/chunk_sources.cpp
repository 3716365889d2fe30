/*
 * Rich text from elsewhere at the chunk's target: another item (an item
 * object, or an item named by server, database, note and name), the
 * target of a chunk on another item, the body of a form, page or subform
 * of the chunk's database, a note rendered through its form, a file, and
 * HTML. Each method puts its source into the session (the source item's
 * database, note and name; the archive of an HTML package), primes the
 * paragraph-id base above the ids the item uses, and sends one operation.
 */
#include <strings.h>

#include <cstring>
#include <new>
#include <string_view>

#include "engine/construct/seams.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/platform_access.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Base numbers of the priming operation, one per kind of method. */
constexpr DWORD kPrimeDesign = 2;
constexpr DWORD kPrimeItem = 3;
constexpr DWORD kPrimeByName = 5;
constexpr size_t kFormNameMax = 130;
constexpr WORD kDefaultFormClass = 0x8004;
constexpr size_t kPackagePathMax = 256;

/* HTML source kinds of the import. */
constexpr DWORD kHTMLNone = 0, kHTMLFile = 1, kHTMLURL = 2, kHTMLText = 3, kHTMLBody = 4;

// Casts without copying, so an operation given the result works on the caller's own string.
char* mutableText(const char* text) { return const_cast<char*>(text); }

/* A name into its slot: the whole characters that fit. */
void copyName(char* into, size_t room, const char* name) {
  // strnlen stops at room, so a longer name is never scanned past the slot's size, and a null name
  // gives an empty string. With a room of 131 at most 130 bytes are copied, which leaves index 130
  // for the terminator.
  const size_t n = name != nullptr ? qxtext::CutBytes(std::string_view(name, strnlen(name, room)), room - 1) : 0;
  if (n != 0) memcpy(into, name, n);
  into[n] = '\0';
}

/* The highest paragraph id of the chunk's item (at least 50 with none). */
WORD primeBase(OmbryRTChunk* chunk, DWORD kind) {
  // The result comes back through the session's last_pab_id, not through the return value, and is
  // 0 without a session. The operation runs on the chunk itself, so each caller sets status back
  // to NOERROR before it sends its own operation.
  chunk->AlterRichText(QX_OP_PRIME_PABID, kind, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return chunk->session != nullptr && chunk->session->internal != nullptr ? chunk->session->internal->last_pab_id
                                                                           : (WORD)0;
}

}  // namespace

// The 0 asks for a freshly primed paragraph-id base. Insertion differs only in the position
// argument.
WORD OmbryRTChunk::AppendRTItem(OmbryRTItem* source) { return AppendRTItemInternal(source, 1, 0); }

WORD OmbryRTChunk::InsertRTItem(OmbryRTItem* source) { return AppendRTItemInternal(source, 0, 0); }

WORD OmbryRTChunk::AppendRTItemInternal(OmbryRTItem* source, int position, WORD pabId) {
  // The source must already be connected. Its handles are only borrowed: they are put into the
  // session here and not closed, so the source item has to stay open for the whole call.
  if (source == nullptr || source->IsConnected == 0 || source->database == NULLHANDLE ||
      source->note == NULLHANDLE || session == nullptr || session->internal == nullptr)
    return status = ENGERR_GENERAL;
  _internal_SESS* s = session->internal;
  s->append_db = source->database;
  s->append_note = source->note;
  copyName(s->append_item_name, sizeof s->append_item_name, source->item_name);
  // A pabId other than 0 is taken as the base without priming. Otherwise the priming runs on the
  // item's everything_chunk, and on this chunk only when there is none.
  if (pabId == 0) {
    OmbryRTChunk* everything = item != nullptr && item->everything_chunk != nullptr ? item->everything_chunk : this;
    pabId = primeBase(everything, kPrimeItem);
  }
  position_mode = position != 0 ? 1 : 0;
  status = NOERROR;
  // The pointer to the caller's object is in the session only while the operation runs, so that no
  // later operation finds an item that may be gone by then.
  s->append_item = source;
  AlterRichText(QX_OP_APPEND_RTITEM, pabId, 1, 0, 0, s->append_item_name, nullptr, nullptr, nullptr);
  s->append_item = nullptr;
  return status;
}

WORD OmbryRTChunk::AppendRTItem(const char* server, const char* path, NOTEID noteId, const char* itemName) {
  if (path == nullptr || itemName == nullptr || session == nullptr || session->internal == nullptr ||
      item == nullptr)
    return status = ENGERR_GENERAL;
  _internal_SESS* s = session->internal;
  copyName(s->append_item_name, sizeof s->append_item_name, itemName);
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  // On success this method owns both handles, so every path below has to reach CloseNote. On
  // failure it returns before the session's source handles are touched.
  STATUS st = OpenNote(session, server, path, noteId, nullptr, nullptr, nullptr, &db, &note, 0, item->AutoDecrypt,
                       &item->decryption_key);
  if (st != NOERROR) return status = st;
  s->append_db = db;
  s->append_note = note;
  // A missing item sets only st and falls through, because the note is open by now and must still
  // be closed.
  if (!NSFItemIsPresent(note, itemName, (WORD)strlen(itemName))) {
    st = ERR_NOT_FOUND;
  } else {
    const WORD base = primeBase(this, kPrimeByName);
    status = NOERROR;
    st = (STATUS)AlterRichText(QX_OP_APPEND_RTITEM, base, 0, 0, 0, s->append_item_name, nullptr, nullptr, nullptr);
    // An error number that is already set is kept; the general one only fills the gap.
    if (st != NOERROR && error == 0) error = ENGERR_OPERATION;
  }
  // The handles opened here go with the call.
  CloseNote(db, note);
  // The session must not keep handles that were just closed, or a later operation could read
  // through them.
  s->append_db = NULLHANDLE;
  s->append_note = NULLHANDLE;
  return status = st;
}

WORD OmbryRTChunk::AppendRTChunk(const char* server, const char* path, NOTEID noteId, const char* itemName,
                                 const char* definition, int keepParagraph) {
  if (session == nullptr || session->internal == nullptr) return status = ENGERR_GENERAL;
  // The source item is built on this chunk's session, so a probe of its chunk leaves its result
  // where this chunk can read it. Both source objects belong to this method and are deleted on
  // every way out.
  auto* sourceItem = new (std::nothrow) OmbryRTItem(session);
  if (sourceItem == nullptr) return status = ERR_MEMORY;
  STATUS st = sourceItem->Connect(server, path, noteId, itemName, 0, nullptr);
  if (st != NOERROR) {
    delete sourceItem;
    return status = st;
  }
  OmbryRTChunk* source = sourceItem->DefineChunk(definition);
  if (source == nullptr) {
    // A definition that does not parse is a bad argument, not a lack of
    // memory.
    delete sourceItem;
    error = ENGERR_GENERAL;
    return status = ENGERR_GENERAL;
  }
  link_kind = 0;
  _internal_SESS* s = session->internal;
  // Cleared before the probe, so that a first record other than 0 afterwards can only mean that
  // the source target was found.
  s->target_first_record = s->target_last_record = 0;
  // With keepParagraph the id left in the session by earlier work is used as it stands. It is read
  // before the probe, which runs through the same session.
  const WORD base = keepParagraph == 0 ? primeBase(this, kPrimeItem) : s->last_pab_id;
  source->AlterRichText(QX_OP_PROBE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  status = NOERROR;
  if (s->target_first_record != 0) {
    AlterRichText(QX_OP_APPEND_RTCHUNK, base, keepParagraph != 0 ? 1 : 0, 0, 0, nullptr, nullptr, nullptr, source);
  } else {
    status = ERR_ITEM_NOT_FOUND;
  }
  // The chunk goes before the item it was defined on.
  delete source;
  delete sourceItem;
  return status;
}

WORD OmbryRTChunk::AppendRenderedNote(NOTEHANDLE note, const char* formName, const char*) {
  link_kind = 0;
  if (session == nullptr || session->internal == nullptr || item == nullptr) return status = ENGERR_GENERAL;
  char name[kFormNameMax + 1] = {};
  copyName(name, sizeof name, formName);
  if (name[0] == '\0' && item->note != NULLHANDLE) {
    NSFItemGetText(item->note, "Form", name, sizeof name);
    if (name[0] == '\0') {
      NOTEID id = 0;
      NOTEHANDLE form = NULLHANDLE;
      // Last resort for the name: the database's default form. If either call fails the name stays
      // empty, and the form is closed only when it was opened.
      if (NSFDbGetSpecialNoteID(item->database, kDefaultFormClass, &id) == NOERROR &&
          NSFNoteOpen(item->database, id, 0, &form) == NOERROR) {
        char title[kFormNameMax + 1] = {};
        NSFItemGetText(form, "$TITLE", title, sizeof title);
        // A $TITLE can list aliases after a bar, and only the part before the first one is the
        // name used here: "Memo|MainMemo" gives "Memo".
        char* bar = strchr(title, '|');
        if (bar != nullptr) *bar = '\0';
        copyName(name, sizeof name, title);
        NSFNoteClose(form);
      }
    }
  }
  const WORD base = primeBase(this, kPrimeDesign);
  status = NOERROR;
  // Two operations make up the result: first the form's body is appended, then the note is
  // rendered into it. If the first fails, the second is not sent and the session's source slots
  // stay as they were.
  AlterRichText(QX_OP_APPEND_FORM_BODY, base, 0, 0, 0, name, nullptr, nullptr, this);
  if (status != NOERROR) return status;
  _internal_SESS* s = session->internal;
  NSFNoteGetInfo(note, _NOTE_DB, &s->append_db);
  s->append_note = note;
  s->link_note = note;
  copyName(s->append_item_name, sizeof s->append_item_name, name);
  copyName(s->append_form_name, sizeof s->append_form_name, name);
  status = NOERROR;
  AlterRichText(QX_OP_RENDERED_NOTE, QX_RENDERED_NOTE_APPEND, note, 0, 0, name, nullptr, nullptr, nullptr);
  // Only the form name is emptied again; the note, its database and the item name slot keep their
  // values after the call.
  s->append_form_name[0] = '\0';
  return status;
}

namespace {

WORD appendDesignBody(OmbryRTChunk* chunk, WORD code, const char* name, DWORD rawNames) {
  // A null name is a no-op that reports success and leaves the chunk's status untouched.
  if (name == nullptr) return NOERROR;
  const WORD base = primeBase(chunk, kPrimeDesign);
  chunk->status = NOERROR;
  chunk->AlterRichText(code, base, 0, 0, rawNames, mutableText(name), nullptr, nullptr, chunk);
  return chunk->status;
}

}  // namespace

WORD OmbryRTChunk::AppendFormBody(const char* name) { return appendDesignBody(this, QX_OP_APPEND_FORM_BODY, name, 0); }

WORD OmbryRTChunk::AppendPageBody(const char* name) { return appendDesignBody(this, QX_OP_APPEND_PAGE_BODY, name, 0); }

WORD OmbryRTChunk::AppendSubformBody(const char* name, int rawNames) {
  // Only subforms pass the raw-names flag on, reduced to 0 or 1.
  return appendDesignBody(this, QX_OP_APPEND_SUBFORM, name, rawNames != 0 ? 1 : 0);
}

WORD OmbryRTChunk::AppendImportFile(const char* path, const char* type) {
  const WORD base = primeBase(this, kPrimeItem);
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_IMPORT, base, 0, 0, 0, mutableText(path), mutableText(type), nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::AppendHTML(const char* kind, const char* source, const char* options) {
  DWORD which;
  // Kinds are compared without regard to case, and a null or empty one means a file. Any kind that
  // begins with "IN" counts as text, so "Inline" and "IN" are the same. An unknown kind returns
  // before the session's archive is touched.
  if (kind == nullptr || kind[0] == '\0' || strcasecmp(kind, "FILE") == 0) {
    which = kHTMLFile;
  } else if (strcasecmp(kind, "URL") == 0) {
    which = kHTMLURL;
  } else if (strcasecmp(kind, "BodyContext") == 0) {
    which = kHTMLBody;
  } else if (strncasecmp(kind, "IN", 2) == 0) {
    which = kHTMLText;
  } else if (strcasecmp(kind, "NONE") == 0) {
    which = kHTMLNone;
  } else {
    return status = ERR_NOT_FOUND;
  }
  status = NOERROR;
  if (session == nullptr || session->internal == nullptr) return status = ENGERR_GENERAL;
  _internal_SESS* s = session->internal;
  char package[QX_PROPERTY_VALUE_MAX + 1] = {};
  if (options != nullptr && ExtractProperty(options, "Package=", package)) {
    const char* held = s->zip != nullptr ? s->zip->GetZipFilepath() : nullptr;
    // The archive stays in the session between calls and is reused while the path matches, without
    // regard to case, in its first 256 bytes. Another path drops it, and the block below then
    // loads the new one.
    if (s->zip != nullptr && (held == nullptr || strncasecmp(held, package, kPackagePathMax) != 0))
      SetPackageZipStorage(session, nullptr);
    if (s->zip == nullptr) {
      auto* zip = new (std::nothrow) zipstorage(session);
      if (zip == nullptr) return status = ERR_MEMORY;
      // Handed to the session before it is read, so the session holds the archive even when
      // reading fails.
      SetPackageZipStorage(session, zip);
      // An unreadable package stays as an empty archive: its entries are
      // then not found.
      if (ReadZipFileFromDisk(zip, package) == NOERROR && OmbryStartUnzip(zip) == 0)
        zip->items = OmbryCreateZipItemStorage(zip, nullptr);
    }
  } else if (s->zip != nullptr) {
    // Without Package= an archive from an earlier call is dropped, so its entries cannot serve
    // this one.
    SetPackageZipStorage(session, nullptr);
  }
  // NONE sends no operation, so such a call only loads or drops the package archive.
  if (which == kHTMLFile || which == kHTMLText || which == kHTMLBody) {
    // HTML is not primed like the other sources: the id is set to 0 and no base is passed.
    s->last_pab_id = 0;
    AlterRichText(QX_OP_APPEND_HTML, which, 0, 0, 0, mutableText(source), mutableText(options), nullptr, nullptr);
  }
  return status;
}
