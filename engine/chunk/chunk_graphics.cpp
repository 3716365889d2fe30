/*
 * The chunk methods that add graphics and attached files, convert and
 * export graphics, and check and repair the records of graphics and
 * tables. Each prepares its arguments (an attachment name free in the
 * note, an option text lent to the engine for the call, the session's
 * counters, the record writer's defect switch) and sends one operation
 * through the funnel.
 *
 * The operation property string and allow_save_with_defects are set for
 * one call only: both are back to NULL and 0 on every return.
 */
#include <strings.h>

#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/session/attachment_names.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/addin.h"
#include "platform/composite.h"
#include "platform/nsfitem.h"
#include "platform/nsfobject.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kFileTag = "chkgraph";

// Drops const without copying, because AlterRichText takes plain char pointers. The operation
// therefore gets the caller's own storage, or a literal such as "inline", and must not write
// through it.
char* mutableText(const char* text) { return const_cast<char*>(text); }

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

enum GraphicKind { kUnknown = 0, kFile = 1, kUrl = 2, kAttachment = 4, kBuffer = 5 };

// Compares without regard to case. A null or empty kind counts as FILE, and a word outside the
// four gives kUnknown, which AppendGraphic refuses before it touches anything.
GraphicKind graphicKind(const char* kind) {
  if (empty(kind) || strcasecmp(kind, "FILE") == 0) return kFile;
  if (strcasecmp(kind, "URL") == 0) return kUrl;
  if (strcasecmp(kind, "ATTACHMENT") == 0) return kAttachment;
  if (strcasecmp(kind, "BUFFER") == 0) return kBuffer;
  return kUnknown;
}

/* A pool copy of the options as the operation's property string for one
 * call; released, and the string NULL again, when it goes out of scope. */
class LentOptions {
 public:
  // With no session or empty options nothing is copied and failed() stays false, so the operation
  // simply runs without options. Only a failed allocation sets failed_, and callers must test it
  // before they start the operation.
  LentOptions(LSXLsiSession* session, const char* options) : session_(session) {
    if (session_ == nullptr || session_->internal == nullptr || empty(options)) return;
    copy_ = OmbryAllocatePtrAndCopy(session_, __LINE__, kFileTag, options, (DWORD)strlen(options));
    failed_ = copy_ == nullptr;
    session_->internal->link_properties = copy_;
  }
  // Clears the session's pointer before freeing the copy, so the session never points at released
  // memory. The pointer is cleared even when the constructor lent nothing.
  ~LentOptions() {
    if (session_ == nullptr || session_->internal == nullptr) return;
    session_->internal->link_properties = nullptr;
    if (copy_ != nullptr) OmbryDeallocatePtr(session_, copy_);
  }
  // A copied object would free the same pool block a second time, so copying is ruled out.
  LentOptions(const LentOptions&) = delete;
  LentOptions& operator=(const LentOptions&) = delete;
  bool failed() const { return failed_; }

 private:
  LSXLsiSession* session_;
  char* copy_ = nullptr;
  bool failed_ = false;
};

/* allow_save_with_defects is 1 while one repair operation runs. */
class DefectsAllowed {
 public:
  // The destructor writes 0 instead of an earlier value, so these scopes must not nest: the end of
  // an inner one would switch the permission off for the rest of the outer one.
  DefectsAllowed() { allow_save_with_defects = 1; }
  ~DefectsAllowed() { allow_save_with_defects = 0; }
  DefectsAllowed(const DefectsAllowed&) = delete;
  DefectsAllowed& operator=(const DefectsAllowed&) = delete;
};

// Run before the operation because firstCounter reads the same field afterwards; without it, a
// count from an earlier call could be returned as this one's. The second counter is reset only
// when both is true.
void clearCounters(LSXLsiSession* session, bool both) {
  if (session == nullptr || session->internal == nullptr) return;
  session->internal->target_first_record = 0;
  if (both) session->internal->target_last_record = 0;
}

// Caps the count at the largest WORD instead of letting the cast wrap: 70000 is returned as 65535,
// where a plain cast would give 4464. No session gives 0, the same answer as a count of zero.
WORD firstCounter(LSXLsiSession* session) {
  if (session == nullptr || session->internal == nullptr) return 0;
  const DWORD count = session->internal->target_first_record;
  return count > 0xFFFF ? (WORD)0xFFFF : (WORD)count;
}

/* The item's note holds a "$FILE" item. */
bool noteHasFiles(OmbryRTItem* item) {
  return item != nullptr && item->note != NULLHANDLE && NSFItemIsPresent(item->note, "$FILE", 5);
}

// Loads on the first request and keeps the result in the item's slot, so later calls return the
// same records. A load that yields null leaves the slot empty, and the next call tries again.
bodycontext_info* loadedRecords(OmbryRTItem* item) {
  bodycontext_info** slot = RTItemLoadedRecords(item);
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr) *slot = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  return *slot;
}

}  // namespace

/* ---- graphics and files added ---- */

WORD OmbryRTChunk::AppendGraphic(const char* kind, const char* path, const char* options) {
  const GraphicKind which = graphicKind(kind);
  if (which == kUnknown) return status = ERR_NOT_FOUND;
  status = NOERROR;
  if (which == kAttachment || which == kBuffer) return NOERROR;
  if (which == kUrl) {
    AlterRichText(QX_OP_APPEND_GRAPHIC_REFERENCE, kUrl, 0, 0, 0, mutableText(path), mutableText(options), nullptr,
                  nullptr);
    return status;
  }
  // Only FILE gets this far. Unlike the URL branch, it uses the session's buffers and the item's
  // note, so both must exist.
  if (session == nullptr || session->internal == nullptr || item == nullptr) return status = ERR_NOT_FOUND;
  if (empty(path)) return status = ERR_NOT_FOUND;
  _internal_SESS* s = session->internal;
  // The value lands in message1. Any value but "no" attaches the file to the note first;
  // "Attach=no", or no Attach= at all, goes on to the import below.
  if (ExtractProperty(options, "Attach=", session->message1) && strcasecmp(session->message1, "no") != 0) {
    char name[QX_ATTACHMENT_NAME_ROOM];
    if (MakeAttachmentName(item->note, path, path, 0, name, sizeof name, session->message2) != NOERROR) {
      error = ENGERR_GENERAL;
      return status = ERR_GENERAL;
    }
    // A graphic that refers to a file the note does not hold would show
    // nothing: a failed attach ends the method.
    const STATUS attached = NSFNoteAttachFile(item->note, "$FILE", 5, path, name, COMPRESS_NONE);
    if (attached != NOERROR) return status = (WORD)(attached & ERR_MASK);
    // The graphic refers to the attachment by the name made above, not by the path on disk, so the
    // attach has to come first.
    AlterRichText(QX_OP_APPEND_GRAPHIC_REFERENCE, kFile, 0, 0, 0, name, mutableText(options), nullptr, nullptr);
    return status;
  }
  s->last_pab_id = 0;
  // Here the session points straight at the caller's text, with no pool copy. It must be set to
  // null again right after the call, before the caller can free or change that text.
  s->link_properties = mutableText(options);
  AlterRichText(QX_OP_APPEND_IMPORT, 1, 0, 0, 1, mutableText(path), nullptr, nullptr, nullptr);
  s->link_properties = nullptr;
  return status;
}

WORD OmbryRTChunk::AppendFileAttachment(const char* path, const char* name, int flag, const char* options) {
  // Declared before the operation so that it lives until the return: the options reach the engine
  // through the session, while path and name go as text arguments.
  LentOptions lent(session, options);
  if (lent.failed()) return status = ERR_MEMORY;
  status = NOERROR;
  AlterRichText(QX_OP_APPEND_FILE_ATTACHMENT, (DWORD)flag, 0, 0, 0, mutableText(path), mutableText(name), nullptr,
                nullptr);
  return status;
}

WORD OmbryRTChunk::RenameAttachment(const char*, int, const char*) {
  AddInLogMessageText("%s: Renaming attachments (RenameAttachment) is not supported by this build",
                      ERR_NOT_SUPPORTED, ProductLabel(session));
  return status = ERR_NOT_SUPPORTED;
}

WORD OmbryRTChunk::RefreshAttachmentIcon(int, const char*) {
  AddInLogMessageText("%s: Refreshing the icons of file hotspots (RefreshAttachmentIcon) is not supported by this "
                      "build",
                      ERR_NOT_SUPPORTED, ProductLabel(session));
  return status = ERR_NOT_SUPPORTED;
}

WORD OmbryRTChunk::ExtractOLEFile(const char* name, const char* path) {
  if (name == nullptr || item == nullptr || item->note == NULLHANDLE) return status = ERR_NOT_FOUND;
  status = NOERROR;
  if (empty(path)) return status = ERR_NOT_FOUND;
  const STATUS st = NSFNoteExtractOLE2Object(item->note, name, path);
  // A missing object is reported with the chunk's own not-found code; other results are passed on,
  // cut down by ERR_MASK to fit the WORD status.
  if (st == ERR_NOEXIST) return status = ERR_NOT_FOUND;
  return status = (WORD)(st & ERR_MASK);
}

/* ---- conversions ---- */

bodycontext_info* OmbryRTChunk::ConvertBitmaps(const char* options) {
  status = NOERROR;
  // The options are letters, and case counts: S moves stored graphics inline, B converts bitmaps,
  // and empty options do both. "S" runs only the first step, "B" only the second, "SB" both.
  if (empty(options) || strchr(options, 'S') != nullptr) {
    if (noteHasFiles(item)) {
      AlterRichText(QX_OP_GRAPHIC_STORAGE_WRITE, QX_OP_EXPORT_GRAPHIC, 0, 0, 0, mutableText("inline"), nullptr,
                    nullptr, nullptr);
      // Records half converted are no answer to a caller about to export.
      if (status != NOERROR) return nullptr;
      // Called for its effect, not its result: it makes sure the item's records are loaded before
      // the bitmap step or the return.
      loadedRecords(item);
    }
  }
  // Without B the method ends here with null although status is NOERROR. Callers must judge
  // success by status, not by the returned pointer.
  if (!empty(options) && strchr(options, 'B') == nullptr) return nullptr;
  status = NOERROR;
  AlterRichText(QX_OP_CONVERT_BITMAPS, 0, 0, 0, 0, mutableText(options), nullptr, nullptr, nullptr);
  if (status != NOERROR) return nullptr;
  return loadedRecords(item);
}

// Runs three operations in a fixed order: graphics stored inline, bitmaps converted, then the
// export itself. Each starts only if the one before left status at NOERROR, so a failed
// preparation exports nothing.
WORD OmbryRTChunk::ExportGraphic(const char* path, const char* options) {
  if (path == nullptr) return status = ERR_NOT_FOUND;
  status = NOERROR;
  AlterRichText(QX_OP_GRAPHIC_STORAGE_WRITE, QX_OP_EXPORT_GRAPHIC, 0, 0, 0, mutableText("inline"), nullptr, nullptr,
                nullptr);
  if (status != NOERROR) return status;
  // Empty options ask for both steps of ConvertBitmaps, so the inline step runs again if the note
  // still holds a $FILE item. The returned records are ignored; status is what counts.
  ConvertBitmaps("");
  if (status != NOERROR) return status;
  AlterRichText(QX_OP_EXPORT_GRAPHIC, 0, 0, 0, 0, mutableText(path), mutableText(options), nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::ResetGraphicDimensions(int flag, const char* options) {
  LentOptions lent(session, options);
  if (lent.failed()) return status = ERR_MEMORY;
  status = NOERROR;
  AlterRichText(QX_OP_RESET_GRAPHIC_DIMENSIONS, (DWORD)flag, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

/* ---- checks and repairs ---- */

WORD OmbryRTChunk::VerifyGraphics(WORD flag) {
  status = NOERROR;
  clearCounters(session, false);
  {
    // The inner block limits the switch to the one operation, so it is back to 0 before the
    // counter is read.
    DefectsAllowed relaxed;
    AlterRichText(QX_OP_VERIFY_GRAPHICS, flag, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  // The return value is the engine's count, not an error code; a failure shows only in status.
  // FixupGraphics and Fixup answer the same way.
  return firstCounter(session);
}

// Differs from VerifyGraphics in clearing both counters and in handing the options to the
// operation as a text argument, not through the session's property string.
WORD OmbryRTChunk::FixupGraphics(WORD flag, const char* options) {
  status = NOERROR;
  clearCounters(session, true);
  {
    DefectsAllowed relaxed;
    AlterRichText(QX_OP_FIXUP_GRAPHICS, flag, 0, 0, 0, mutableText(options), nullptr, nullptr, nullptr);
  }
  return firstCounter(session);
}

WORD OmbryRTChunk::Fixup(WORD flag, const char* options) {
  status = NOERROR;
  clearCounters(session, true);
  {
    DefectsAllowed relaxed;
    AlterRichText(QX_OP_FIXUP, flag, 0, 0, 0, mutableText(options), nullptr, nullptr, nullptr);
  }
  return firstCounter(session);
}
