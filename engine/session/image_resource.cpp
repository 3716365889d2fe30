/*
 * Loading the image of an image resource (see image_resource.h).
 */
#include "engine/session/image_resource.h"

#include <cstring>

#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "platform/nif.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
#include "qxplenimar/rtitem.h"

namespace {

const char kImageItem[] = "$ImageData";
const char kImagePattern[] = "+i";
const WORD kTemplatePathMax = 255;

}  // namespace

LoadedImageResource::LoadedImageResource(LSXLsiSession* session) : session_(session) {}

// Undoes Load in reverse order: records first, then the item, the note, and last the database the
// note may have come from. Members a failed Load never reached are still null and are skipped. The
// caller's own db is not closed here.
LoadedImageResource::~LoadedImageResource() {
  if (context_ != nullptr) {
    CleanupBodyContext(session_, context_);
    OmbryDeallocatePtr(session_, context_);
  }
  delete item_;
  if (note_ != NULLHANDLE) NSFNoteClose(note_);
  if (fallback_ != NULLHANDLE) NSFDbClose(fallback_);
}

// Call once per object: a second call would overwrite the handles and pointers without releasing
// the first set. Early returns leave cleanup to the destructor.
STATUS LoadedImageResource::Load(DBHANDLE db, const char* name) {
  if (name == nullptr || session_ == nullptr) return ERR_GENERAL;
  NOTEID id = 0;
  DBHANDLE where = db;
  STATUS st = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, kImagePattern, &id, 0);
  if (st != NOERROR) {
    // The mail template holds the images that mail refers to by name.
    char path[kTemplatePathMax + 1] = {};
    // With no template configured, the caller gets the status of the first lookup.
    if (!OSGetEnvironmentString("QUILMailTemplate", path, sizeof path) || path[0] == '\0') return st;
    st = NSFDbOpen(path, &fallback_);
    if (st != NOERROR) {
      // Reset so that the destructor does not close a database that failed to open.
      fallback_ = NULLHANDLE;
      return st;
    }
    where = fallback_;
    st = NIFFindDesignNoteExt(where, name, NOTE_CLASS_FORM, kImagePattern, &id, 0);
    if (st != NOERROR) return st;
  }
  st = NSFNoteOpen(where, id, 0, &note_);
  if (st != NOERROR) {
    note_ = NULLHANDLE;
    return st;
  }
  item_ = new OmbryRTItem(session_);
  context_ = StoreItemsAndRecords(item_, 0, 0, nullptr, 0, 0, note_, kImageItem);
  if (context_ == nullptr || context_->data_type != TYPE_COMPOSITE) return ERR_ITEM_NOT_FOUND;
  for (record_storage* n = GetNextCDRecord(context_, nullptr); n != nullptr; n = GetNextCDRecord(context_, n)) {
    if (n->signature == SIG_CDIMAGEHEADER) {
      // Points into the records of context_, so it is valid only while this object lives.
      header = n;
      return NOERROR;
    }
  }
  return ERR_ITEM_NOT_FOUND;
}
