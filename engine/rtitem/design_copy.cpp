/*
 * Copying a design element into another database with the design elements
 * it depends on (OmbryRTItem::CopyWithDependencies), or only reporting them
 * (OmbryRTItem::FindDependencies): the elements its XPages source names and
 * the style sheets of the database's theme.
 *
 * An element of the same name in the target is replaced only once the copy
 * stands: the copy is made first and the old note deleted after, unless the
 * copy took the old note's place (same universal ID).
 */
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "html/import/html_import.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/design_checks.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "platform/addin.h"
#include "platform/nsfdb.h"
#include "platform/nsfitem.h"
#include "platform/nsfnote.h"
#include "platform/osenv.h"
#include "qxplenimar/rtitem.h"

namespace {

// Buffers are declared one byte larger than these limits to hold the terminating NUL, so a theme
// name needs 65 bytes and a title 64.
constexpr WORD kThemeNameMax = 64;
constexpr WORD kTitleMax = 63;
constexpr const char* kFileData = "$FileData";

/* Posts a trace line and logs it. */
void trace(LSXLsiSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text longer than the buffer is cut, not overrun, because vsnprintf is bounded and always
// terminates. The finished line is then handed on through "%s", so a percent sign inside an
// element name or property string is not read as a second format.
void trace(LSXLsiSession* session, const char* format, ...) {
  char line[QX_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  PostSessionMessage(session, "%s", line);
  AddInLogMessageText("%s", NOERROR, line);
}

/* The existence check of a design-element kind; 0 for a kind without one. */
int kindExists(LSXLsiSession* session, WORD kind, DBHANDLE db, const char* name, NOTEID* retId) {
  // Kinds are single bits, each double the one before, which is what lets kindInSource step
  // through them by shifting. 256 and 512 share one check and differ only in its last argument. On
  // success the check leaves the found note's ID in retId, which the callers use for comparing and
  // deleting.
  switch (kind) {
    case 1: return ImageResourceExists(session, db, name, retId, nullptr, nullptr);
    case 2: return XPageExists(session, db, name, retId);
    case 4: return CustomControlExists(session, db, name, retId);
    case 8: return PageExists(session, db, name, retId);
    case 16: return FormExists(session, db, name, retId);
    case 32: return SubformExists(session, db, name, retId);
    case 64: return StyleSheetExists(session, db, name, retId);
    case 128: return SharedFieldExists(session, db, name, retId);
    case 256: return JSLibraryExists(session, db, name, retId, 0);
    case 512: return JSLibraryExists(session, db, name, retId, 1);
    case 1024: return LSLibraryExists(session, db, name, retId);
    case 2048: return ThemeExists(session, db, name, retId);
    case 4096: return FileResourceExists(session, db, name, retId);
    default: return 0;
  }
}

/* The kind whose check finds this very note by its name in its own
 * database: the connects name only image resources. 0 when none does. */
WORD kindInSource(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID noteId) {
  // found below also starts at 0, so a zero ID could match a check that reported success without
  // setting it.
  if (noteId == 0) return 0;
  for (WORD kind = 1; kind <= 4096; kind = (WORD)(kind << 1)) {
    NOTEID found = 0;
    // A name alone does not settle the kind, since a form and a page may share a title. The note
    // ID must match too: if the form check finds a different note, the loop moves on to the next
    // bit. It ends after 4096, well before the shift could overflow a WORD.
    if (kindExists(session, kind, db, name, &found) && found == noteId) return kind;
  }
  return 0;
}

// A replica ID is held in two halves and both must agree. A database compared with itself matches
// as well, so one test covers both cases.
bool sameReplica(const DBREPLICAINFO& a, const DBREPLICAINFO& b) {
  return a.ID.Innards[0] == b.ID.Innards[0] && a.ID.Innards[1] == b.ID.Innards[1];
}

/* The $FileData text of the note (NULL when none); *length its length. */
char* fileDataText(NOTEHANDLE note, DWORD* length) {
  // A returned buffer belongs to the caller, who must release it with delete[]. On failure or
  // empty text it is released here and the length is 0, so callers need only test the pointer.
  char* text = nullptr;
  *length = 0;
  if (RetrieveAllText(note, kFileData, &text, length, 0, 1, 1, 0) != NOERROR || text == nullptr || *length == 0) {
    delete[] text;
    *length = 0;
    return nullptr;
  }
  *length = (DWORD)strnlen(text, *length);
  // The length stops at the first NUL inside the retrieved text: 10 bytes with a NUL at index 7
  // give a length of 7.
  return text;
}

/* The database's theme and the style sheets it lists, looked at in the
 * source; with a target each listed style sheet is copied there. */
class ThemeWalk {
 public:
  // The ID pointers are stored, not copied, so what they point to must outlive the walk. For a
  // report-only walk the target is NULLHANDLE and all three may be null, because only
  // copyStyleSheet reads them.
  ThemeWalk(LSXLsiSession* session, DBHANDLE source, DBHANDLE target, const DBID* sourceReplica,
            const DBID* targetDbId, const DBID* targetReplica)
      : session_(session),
        source_(source),
        target_(target),
        sourceReplica_(sourceReplica),
        targetDbId_(targetDbId),
        targetReplica_(targetReplica) {}

  /* Looks the theme up (the name as given, then with ".theme"). */
  void run(const char* themeName) {
    if (themeName[0] == '\0') return;
    NOTEID theme = 0;
    if (ThemeExists(session_, source_, themeName, &theme)) {
      PostSessionMessage(session_, "Theme(1) for database ='%s' exists", themeName);
      walkStyleSheets(theme);
      return;
    }
    // The extension is tried only on a name without a dot: "blue" is looked up again as
    // "blue.theme", while "blue.v2" ends here.
    if (strchr(themeName, '.') != nullptr) {
      PostSessionMessage(session_, "Theme for database ='%s' does not exist", themeName);
      return;
    }
    const std::string withExtension = std::string(themeName) + ".theme";
    if (ThemeExists(session_, source_, withExtension.c_str(), &theme)) {
      PostSessionMessage(session_, "Theme(2) for database ='%s' exists", withExtension.c_str());
      walkStyleSheets(theme);
      return;
    }
    PostSessionMessage(session_, "Theme for database ='%.*s' does not exist", (int)strlen(themeName), themeName);
  }

 private:
  void walkStyleSheets(NOTEID theme) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(source_, theme, 0, &note) != NOERROR) {
      PostSessionMessage(session_, "Unable to determine CSS files");
      return;
    }
    const WORD entries = NSFItemGetTextListEntries(note, "$CSSFILES");
    char name[QX_MESSAGE_BUFFER_SIZE];
    for (WORD i = 0; i < entries; ++i) {
      NSFItemGetTextListEntry(note, "$CSSFILES", i, name, sizeof name);
      NOTEID sheet = 0;
      if (!StyleSheetExists(session_, source_, name, &sheet)) {
        PostSessionMessage(session_, "%s stylesheet does not exist", name);
        // One missing sheet does not end the walk. A failed copy does not either, since
        // copyStyleSheet only logs its errors.
        continue;
      }
      if (target_ == NULLHANDLE) {
        PostSessionMessage(session_, "%s stylesheet exists", name);
        continue;
      }
      copyStyleSheet(name, sheet);
    }
    NSFNoteClose(note);
  }

  /* The source's copy first; the target's old one goes only once the copy
   * stands, unless the copy replaced it. */
  void copyStyleSheet(const char* name, NOTEID sheet) {
    NOTEID old = 0;
    // The lookup has to come before the copy; afterwards the target could hold two sheets of this
    // name and the search might return the new one.
    const bool present = StyleSheetExists(session_, target_, name, &old) != 0;
    NOTEID copied = 0;
    STATUS st = NSFDbCopyNote(source_, sourceReplica_, sourceReplica_, sheet, target_, targetDbId_, targetReplica_,
                              &copied, nullptr);
    if (st != NOERROR) {
      AddInLogMessageText("Attempt to overwrite style sheet '%s' - copy failed.", st, name);
      return;
    }
    if (present && old != copied) {
      // If this fails, the fresh copy stays in the target beside the old sheet.
      st = NSFNoteDelete(target_, old, UPDATE_FORCE);
      if (st != NOERROR) {
        AddInLogMessageText("Attempt to overwrite style sheet '%s' - deletion failed.", st, name);
        return;
      }
    }
    AddInLogMessageText(present ? "Successfully overwrote style sheet '%s'." : "Successfully copied style sheet '%s'.",
                        NOERROR, name);
  }

  LSXLsiSession* session_;
  DBHANDLE source_;
  DBHANDLE target_;
  const DBID* sourceReplica_;
  const DBID* targetDbId_;
  const DBID* targetReplica_;
};

/* $DBTheme of the database's icon note into name (kThemeNameMax + 1
 * bytes): 0, or the status of a failed open. */
STATUS readThemeName(DBHANDLE db, char* name) {
  // Starting from an empty string keeps name valid when the open fails, and ThemeWalk::run treats
  // an empty name as nothing to do.
  name[0] = '\0';
  NOTEHANDLE icon = NULLHANDLE;
  // The special flag combined with the class addresses the icon note directly, so no note ID has
  // to be looked up first.
  STATUS st = NSFNoteOpen(db, NOTE_ID_SPECIAL | NOTE_CLASS_ICON, 0, &icon);
  if (st != NOERROR) return st;
  NSFItemGetText(icon, "$DBTheme", name, kThemeNameMax + 1);
  NSFNoteClose(icon);
  return NOERROR;
}

}  // namespace

STATUS OmbryRTItem::CopyWithDependencies(const char* serverName, const char* targetPath, const char* name,
                                         const char* properties) {
  const char* given = name != nullptr ? name : "";
  trace(session, "CwD: Entering with '%s'", given);
  trace(session, "CwD: Step 1");
  trace(session, "CwD: Step 2");
  // These checks run before anything is opened, so they can return without cleanup.
  if (internal == nullptr || internal->design_element == 0 || targetPath == nullptr || targetPath[0] == '\0' ||
      note == NULLHANDLE || database == NULLHANDLE)
    return ERR_GENERAL;
  const char* options = properties != nullptr ? properties : "";

  trace(session, "CwD: Step 3");
  trace(session, "CwD: Step 4 - properties=%s", options);
  DBREPLICAINFO sourceReplica{};
  STATUS st = NSFDbReplicaInfoGet(database, &sourceReplica);
  if (st != NOERROR) return st;
  char path[MAXPATH + 1];
  if (serverName != nullptr && serverName[0] != '\0') {
    st = OSPathNetConstruct(nullptr, serverName, targetPath, path);
    if (st != NOERROR) return st;
  } else {
    snprintf(path, sizeof path, "%s", targetPath);
  }
  DBHANDLE target = NULLHANDLE;
  // Once this open succeeds, every return below has to close target first.
  st = NSFDbOpen(path, &target);
  trace(session, "CwD: Step 5");
  if (st != NOERROR) {
    AddInLogMessageText("TARVO: CopyWithDependencies unable to open destination database", st);
    return st;
  }

  trace(session, "CwD: Step 6");
  DBREPLICAINFO targetReplica{};
  DBID targetId{};
  st = NSFDbReplicaInfoGet(target, &targetReplica);
  if (st == NOERROR) st = NSFDbIDGet(target, &targetId);
  trace(session, "CwD: Step 7");
  if (st != NOERROR) {
    NSFDbClose(target);
    return st;
  }
  // The IDs are compared before the first write, so a refused call leaves the target unchanged.
  if (sameReplica(sourceReplica, targetReplica)) {
    AddInLogMessageText("TARVO: CopyWithDependencies source and target databases must not be same or replicas",
                        ERR_SAME_REPLICA);
    NSFDbClose(target);
    return ERR_SAME_REPLICA;
  }

  trace(session, "CwD: Step 8");
  char title[kTitleMax + 1];
  // A name passed by the caller wins over the note's own title. From $TITLE only the part before
  // the first comma is kept, so "Orders, main" becomes "Orders".
  if (given[0] != '\0') {
    snprintf(title, sizeof title, "%s", given);
  } else {
    NSFItemGetText(note, "$TITLE", title, sizeof title);
    char* comma = strchr(title, ',');
    if (comma != nullptr) *comma = '\0';
  }
  // With no name to look up nothing is copied, and the call still reports success.
  if (title[0] == '\0') {
    NSFDbClose(target);
    return NOERROR;
  }

  trace(session, "CwD: Step 9 formname='%s'", title);
  NOTEID sourceId = 0;
  // The note copied is the one this item has open, whatever name was passed; the name serves only
  // to find its counterpart in the target.
  NSFNoteGetInfo(note, _NOTE_ID, &sourceId);
  WORD kind = internal->design_element_kind;
  // If the kind is still 0 after this, kindExists reports nothing found, so the copy is added and
  // no note in the target is deleted.
  if (kind == 0) kind = kindInSource(session, database, title, sourceId);
  NOTEID existing = 0;
  const bool found = kindExists(session, kind, target, title, &existing) != 0;
  trace(session, "CwD: Step 10 - found=%s", found ? "True" : "False");

  // Step numbers in the trace do not follow execution order: 14 appears before 11 and 12 because
  // the copy precedes the deletion.
  trace(session, "CwD: Step 14 - Ready to copy main design element");
  NOTEID copied = 0;
  st = NSFDbCopyNote(database, &sourceReplica.ID, &sourceReplica.ID, sourceId, target, &targetId, &targetReplica.ID,
                     &copied, nullptr);
  if (st != NOERROR) {
    AddInLogMessageText("TARVO: CopyWithDependencies unable to copy design element '%s'", st, title);
    NSFDbClose(target);
    return st;
  }
  // If existing and copied are both 2294, the copy took over the old note and deleting it would
  // remove the new element. If they are 2294 and 2310, the old note 2294 goes.
  if (found && existing != copied) {
    trace(session, "CwD: Step 11 - About to delete existing design element");
    st = NSFNoteDelete(target, existing, UPDATE_FORCE);
    if (st != NOERROR) {
      AddInLogMessageText("Attempt to delete design element '%s' failed.", st, title);
      NSFDbClose(target);
      return st;
    }
    trace(session, "CwD: Step 12 - Deleted existing design element");
  }

  trace(session, "CwD: Step 15 - Ready to retrieve XSP");
  DWORD length = 0;
  char* source = fileDataText(note, &length);
  trace(session, "CwD: Step 16 - Retrieved XSP with total length of %ld", (long)length);
  STATUS scanned = NOERROR;
  if (source != nullptr) {
    // A failing scan does not stop the work: its status, reduced to the low 16 bits, is kept while
    // the theme's style sheets are handled and is returned at the end.
    scanned = (STATUS)(FindDependenciesInXSPInline(session, database, target, &sourceReplica.ID, &targetId,
                                                   &targetReplica.ID, source, length, options) &
                       0xFFFF);
    delete[] source;
  }

  char theme[kThemeNameMax + 1];
  // An icon note that cannot be opened merely skips the theme here, whereas FindDependencies
  // returns that status.
  if (readThemeName(database, theme) == NOERROR) {
    ThemeWalk(session, database, target, &sourceReplica.ID, &targetId, &targetReplica.ID).run(theme);
  }
  NSFDbClose(target);
  return scanned;
}

STATUS OmbryRTItem::FindDependencies(const char* properties) {
  if (note == NULLHANDLE || database == NULLHANDLE || session == nullptr) return ERR_GENERAL;
  DWORD length = 0;
  char* source = fileDataText(note, &length);
  STATUS scanned = NOERROR;
  if (source != nullptr) {
    scanned = (STATUS)(FindDependenciesInXSPInline(session, database, NULLHANDLE, nullptr, nullptr, nullptr, source,
                                                   length, properties != nullptr ? properties : "") &
                       0xFFFF);
    delete[] source;
  }
  // The name goes into the session's shared scratch buffer, overwriting its contents. It needs
  // room for kThemeNameMax + 1 bytes, the size readThemeName assumes.
  char* theme = session->scratch_text;
  STATUS st = readThemeName(database, theme);
  // A failed icon open takes precedence over the scan's status, which is then lost.
  if (st != NOERROR) return st;
  // Without a target the walk only posts which style sheets exist and copies nothing.
  ThemeWalk(session, database, NULLHANDLE, nullptr, nullptr, nullptr).run(theme);
  return scanned;
}
