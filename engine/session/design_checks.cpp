/*
 * Design-element existence checks (see design_checks.h): one lookup per kind
 * of design element, and the image resource check, which measures the
 * image through a chunk on the resource's image data.
 */
#include "engine/session/design_checks.h"

#include <cstring>
#include <string>

#include <new>

#include "platform/nif.h"
#include "platform/nsfitem.h"
#include "platform/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* 1 and the note ID when the design note is there, else 0. */
int exists(DBHANDLE db, const char* name, WORD noteClass, const char* pattern, NOTEID* retNoteID) {
  if (name == nullptr) return 0;
  // The ID lands in a local first, so a failed lookup leaves the caller's retNoteID as it was.
  NOTEID id = 0;
  if (NIFFindDesignNoteExt(db, name, noteClass, pattern, &id, 0) != NOERROR) return 0;
  if (retNoteID != nullptr) *retNoteID = id;
  return 1;
}

/* The lookup name of an image resource: without the text from its last '?'
 * on, or with no '?' from its last '!' on. */
std::string imageLookupName(const char* name) {
  std::string text(name);
  // The last '?' wins over any '!': "a!b?c" becomes "a!b", while "a!b!c", having no '?', is cut at
  // its last '!' and also becomes "a!b". A name with neither mark passes whole, and one whose only
  // mark is its first character becomes empty.
  size_t cut = text.rfind('?');
  if (cut == std::string::npos) cut = text.rfind('!');
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

}  // namespace

// XPages, themes, subforms, style sheets, pages, forms, file resources, custom controls and images
// are all looked up in the form class, so the pattern alone tells them apart: a wrong one would
// report an element of another kind. The session goes unused in these lookups.
int XPageExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_XPAGE_PATTERN, retNoteID);
}

int ViewExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_VIEW, QX_VIEW_EXISTS_PATTERN, retNoteID);
}

int ThemeExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_THEME_PATTERN, retNoteID);
}

int SubformExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_SUBFORM_PATTERN, retNoteID);
}

int StyleSheetExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_STYLESHEET_PATTERN, retNoteID);
}

int PageExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_PAGE_PATTERN, retNoteID);
}

int JSLibraryExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID, int secondKind) {
  return exists(db, name, NOTE_CLASS_FILTER, secondKind ? QX_JSLIBRARY_PATTERN : QX_JSLIBRARY_OTHER_PATTERN, retNoteID);
}

int LSLibraryExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FILTER, QX_LSLIBRARY_PATTERN, retNoteID);
}

int FormExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_FORM_EXISTS_PATTERN, retNoteID);
}

int FolderExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_VIEW, QX_FOLDER_PATTERN, retNoteID);
}

int FileResourceExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_FILE_RESOURCE_PATTERN, retNoteID);
}

int CustomControlExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  return exists(db, name, NOTE_CLASS_FORM, QX_CUSTOM_CONTROL_PATTERN, retNoteID);
}

int SharedFieldExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* retNoteID) {
  if (name == nullptr) return 0;
  NOTEID id = 0;
  // The note class alone selects shared fields, so this uses the lookup without a pattern instead
  // of going through exists.
  if (NIFFindDesignNote(db, name, NOTE_CLASS_FIELD, &id) != NOERROR) return 0;
  if (retNoteID != nullptr) *retNoteID = id;
  return 1;
}

// Both sizes are written together, and only after both reads succeed; on an error the caller's
// values stay untouched.
STATUS MeasureImageResource(LSXLsiSession* session, NOTEHANDLE note, int* retWidth, int* retHeight) {
  if (session == nullptr || note == NULLHANDLE || retWidth == nullptr || retHeight == nullptr) return ERR_GENERAL;
  // 10 is the length of "$ImageData" without its NUL and must change with the name.
  if (!NSFItemIsPresent(note, "$ImageData", 10)) return ERR_ITEM_NOT_FOUND;
  OmbryRTItem* item = new (std::nothrow) OmbryRTItem(session);
  if (item == nullptr) return ERR_MEMORY;
  STATUS status = item->ConnectBackend(note, "$ImageData", 0);
  // The chunk is defined only on a connected item; a null chunk after a good connection is
  // reported as ERR_MEMORY.
  OmbryRTChunk* chunk = status == NOERROR ? item->DefineChunk("Graphic 1") : nullptr;
  if (status == NOERROR && chunk == nullptr) status = ERR_MEMORY;
  if (chunk != nullptr) {
    // The getter returns only a number, so its outcome is taken from chunk->status straight after
    // each read, and the height is not read once the width has failed.
    const double width = chunk->GetPropertyNumber("GraphicWidth");
    status = chunk->status;
    const double height = status == NOERROR ? chunk->GetPropertyNumber("GraphicHeight") : 0;
    if (status == NOERROR) status = chunk->status;
    // The casts drop any fraction, so 99.6 would give 99.
    if (status == NOERROR) {
      *retWidth = (int)width;
      *retHeight = (int)height;
    }
  }
  // Reached by the failure paths after the allocation too; the chunk is last used before this
  // point.
  delete item;
  return status;
}

int ImageResourceExists(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* retNoteID, int* width,
                        int* height) {
  if (name == nullptr) return 0;
  NOTEID id = 0;
  // The temporary string lives until the call returns, so its c_str() stays valid throughout the
  // lookup.
  if (!exists(db, imageLookupName(name).c_str(), NOTE_CLASS_FORM, QX_IMAGE_RESOURCE_PATTERN, &id)) return 0;
  // The note is opened only if a size is still wanted. With *width 0 and *height 40, a 120 by 80
  // image gives 120 and 40.
  if (width != nullptr && height != nullptr && (*width == 0 || *height == 0)) {
    NOTEHANDLE note = NULLHANDLE;
    // Failing to open or measure the note leaves the sizes as they were, and the image still
    // counts as existing.
    if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
      int measuredWidth = 0, measuredHeight = 0;
      if (MeasureImageResource(session, note, &measuredWidth, &measuredHeight) == NOERROR) {
        if (*width == 0) *width = measuredWidth;
        if (*height == 0) *height = measuredHeight;
      }
      NSFNoteClose(note);
    }
  }
  if (retNoteID != nullptr) *retNoteID = id;
  return 1;
}
