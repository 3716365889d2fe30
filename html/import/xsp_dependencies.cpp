/*
 * The scan of XPages source for the design elements it uses: script
 * libraries, resource bundles, forms and views bound as data sources, image
 * resources and custom controls. In check mode each is looked up in the
 * source database and the finding posted; in copy mode (a target database
 * given) each found in the source is copied into the target, an existing
 * copy replaced only when asked to.
 *
 * A replaced element goes only once its new copy stands, so a failed copy
 * leaves the target as it was.
 */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/session/design_checks.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/html_import.h"
#include "html/import/tree_walk.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"

namespace {

// Walks parsed XPages markup in document order, maps elements to a kind and a name, and looks that
// name up in the source database. Each entry point builds its own import context with setUp, runs
// parseAndScan and ends with tearDown, even after a failure. A target handle in the context
// switches the walk from posting findings to copying elements. The parse is released inside
// ProcessParsedXSP, which clears the document and lexer pointers so that the later cleanup in
// parseAndScan does not free them twice. Lookup and copy results are logged or posted and do not
// change the scan's status.
enum Kind { kScript, kBundle, kForm, kView, kImage, kControl, kKinds };

/* Log texts per kind. */
struct KindTexts {
  const char* label; /* as the copy log names a missing element */
  // Each message text holds exactly one "%s", where boundedLine splits it and puts the name.
  const char* notOverwritten;
  const char* deletionFailed;
  const char* copyFailed;
  const char* overwritten;
  const char* notFound; /* NULL: passed over silently */
};

// Indexed by Kind, so the rows must keep the order of the enum.
const KindTexts kTexts[kKinds] = {
    {"JS Script Library", "JS Script Library '%s' exists - not overwritten.",
     "Attempt to overwrite JS Script Library '%s' - deletion failed.",
     "Attempt to overwrite JS Script Library '%s' - copy failed.", "Successfully overwrote JS Script Library '%s'.",
     nullptr},
    {"file resource", "File resource '%s' exists - not overwritten.",
     "Attempt to overwrite file resource '%s' - deletion failed.",
     "Attempt to overwrite file resource '%s' - copy failed.", "Successfully overwrote file resource '%s'.",
     "Dependency file resource '%s' not found in source db"},
    {"form", "Form '%s' exists - not overwritten.", "Attempt to overwrite form '%s' - deletion failed.",
     "Attempt to overwrite form '%s' - copy failed.", "Successfully overwrote form '%s'.",
     "Dependency form '%s' not found in source db"},
    {"view", "View '%s' exists - not overwritten.", "Attempt to overwrite view '%s' - deletion failed.",
     "Attempt to overwrite view '%s' - copy failed.", "Successfully overwrote view '%s'.",
     "Dependency view '%s' not found in source db"},
    {"image resource", "Image resource '%s' exists - not overwritten.",
     "Attempt to overwrite image resource '%s' - deletion failed.",
     "Attempt to overwrite image resource '%s' - copy failed.", "Successfully overwrote image resource '%s'.",
     "Dependency image resource '%s' not found in source db"},
    {"Custom Control", "Custom Control '%s' exists - not overwritten.",
     "Attempt to overwrite Custom Control '%s' - deletion failed.",
     "Attempt to overwrite Custom Control '%s' - copy failed.", "Successfully overwrote Custom Control '%s'.",
     nullptr},
};

// Counts the terminator, which leaves 255 bytes for the text.
constexpr size_t kLineSize = 256;

/* The format (one "%s") with the name, within kLineSize bytes: a name too
 * long is cut between characters. */
std::string boundedLine(htmlimport_info* import, const char* format, const std::string& name) {
  // The result is used untested, so every format passed in must contain "%s".
  const char* at = strstr(format, "%s");
  const std::string before(format, (size_t)(at - format)), after(at + 2);
  // The bytes left for the name. "Form '%s' exists - not overwritten." has 6 bytes before the name
  // and 27 after it, so 255 - 6 - 27 leaves 222. The fixed text must stay below 255 bytes, or this
  // unsigned value would wrap.
  const size_t room = kLineSize - 1 - before.size() - after.size();
  NLS_PINFO info = import->session != nullptr && import->session->internal != nullptr
                       ? import->session->internal->lmbcs
                       : 0;
  size_t used = 0;
  while (used < name.size()) {
    size_t n = 1;
    // Bytes from 0x20 to 0x7F stand for themselves. Others can begin a longer LMBCS character,
    // whose size the NLS call has to tell.
    if ((unsigned char)name[used] >= 0x80 || (unsigned char)name[used] < 0x20) {
      BYTE copy[8] = {};
      const size_t left = name.size() - used;
      // At most 7 bytes are copied into the zeroed buffer, so the character is followed by a zero
      // byte even at the name's end.
      memcpy(copy, name.data() + used, left < sizeof copy - 1 ? left : sizeof copy - 1);
      WORD bytes = 1;
      // On failure or a size of 0, n stays 1, so the loop moves on in every case.
      if (NLS_string_bytes(copy, 1, &bytes, info) == NLS_SUCCESS && bytes != 0) n = bytes;
      if (n > left) n = left;
    }
    // A character goes in whole or not at all. With room for 222 bytes and 221 used, a two-byte
    // character ends the name at 221.
    if (used + n > room) break;
    used += n;
  }
  return before + name.substr(0, used) + after;
}

void logLine(htmlimport_info* import, const char* format, const std::string& name, STATUS status) {
  // The finished line is passed as an argument, not as the format, so a percent sign in a name is
  // printed as it stands.
  AddInLogMessageText("%s", status, boundedLine(import, format, name).c_str());
}

/* A finding of the check mode, into the session's message buffer. */
void post(htmlimport_info* import, const std::string& name, const char* text) {
  LSXLsiSession* session = import->session;
  if (session == nullptr) return;
  // The text is cut to the message buffer. With a very long name it is the finding at the end that
  // gets lost.
  snprintf(session->message1, sizeof session->message1, "%s%s", name.c_str(), text);
  OmbryPostMessage(session->message1);
}

int lookUp(htmlimport_info* import, DBHANDLE db, Kind kind, const std::string& name, int client, NOTEID* id) {
  LSXLsiSession* s = import->session;
  // Only script libraries tell client from server; the other kinds ignore the client argument. A
  // result other than 0 means found, with the note id in id.
  switch (kind) {
    case kScript: return JSLibraryExists(s, db, name.c_str(), id, client);
    case kBundle: return FileResourceExists(s, db, name.c_str(), id);
    case kForm: return FormExists(s, db, name.c_str(), id);
    case kView: return ViewExists(s, db, name.c_str(), id);
    case kImage: return ImageResourceExists(s, db, name.c_str(), id, nullptr, nullptr);
    case kControl: return CustomControlExists(s, db, name.c_str(), id);
    default: return 0;
  }
}

/* The last attribute of that name (exact), or NULL. */
_attval* lastAttribute(_node* node, const char* name) {
  _attval* found = nullptr;
  // The loop runs to the end on purpose: when an attribute is repeated, the last one counts.
  for (_attval* a = node->attributes; a != nullptr; a = a->next)
    if (a->name != nullptr && strcmp(a->name, name) == 0) found = a;
  return found;
}

/* The value after a leading "/", or "" when it has none. */
std::string slashed(_attval* a) {
  if (a == nullptr || a->value == nullptr || a->value[0] != '/') return "";
  return a->value + 1;
}

/* The dependency an element names; false for other elements. */
bool dependencyOf(_node* n, Kind* kind, std::string* name, int* client) {
  // The element name alone decides whether this returns true; a missing attribute just gives an
  // empty name. Names are compared with case, and an "xc:" element supplies the control's name
  // itself: "xc:header" becomes "header.xsp".
  const char* element = n->name;
  *client = 0;
  if (strcmp(element, "xp:script") == 0) {
    *kind = kScript;
    *name = slashed(lastAttribute(n, "src"));
    // Script libraries are looked up without their extension: src="/util.jss" first gives
    // "util.jss", then "util". A name that is nothing but ".jss" is kept.
    if (name->size() > 4 && strcasecmp(name->c_str() + name->size() - 4, ".jss") == 0) name->resize(name->size() - 4);
    // Only the exact value "true" makes it a client library; a missing attribute means a server
    // one.
    _attval* side = lastAttribute(n, "clientSide");
    *client = side != nullptr && side->value != nullptr && strcmp(side->value, "true") == 0;
  } else if (strcmp(element, "xp:bundle") == 0) {
    *kind = kBundle;
    *name = slashed(lastAttribute(n, "src"));
  } else if (strcmp(element, "xp:dominoDocument") == 0) {
    *kind = kForm;
    // Form and view names are taken as written, with no leading slash expected.
    _attval* a = lastAttribute(n, "formName");
    *name = a != nullptr && a->value != nullptr ? a->value : "";
  } else if (strcmp(element, "xp:dominoView") == 0) {
    *kind = kView;
    _attval* a = lastAttribute(n, "viewName");
    *name = a != nullptr && a->value != nullptr ? a->value : "";
  } else if (strcmp(element, "xp:image") == 0) {
    *kind = kImage;
    *name = slashed(lastAttribute(n, "url"));
  } else if (strncmp(element, "xc:", 3) == 0) {
    *kind = kControl;
    *name = std::string(element + 3) + ".xsp";
  } else {
    return false;
  }
  return true;
}

/* Copy mode: the element found in the source, into the target. */
void copyElement(htmlimport_info* import, Kind kind, const std::string& name, int client, NOTEID sourceId) {
  const KindTexts& t = kTexts[kind];
  NOTEID existing = 0;
  // The target has to be searched before the copy is made; afterwards the lookup could find the
  // new element instead of the old one.
  const bool there = lookUp(import, import->xsp_target_db, kind, name, client, &existing) != 0;
  if (there && !import->xsp_overwrite) {
    logLine(import, t.notOverwritten, name, NOERROR);
    return;
  }
  NOTEID copied = 0;
  const STATUS st = NSFDbCopyNote(import->resource_db, nullptr, static_cast<const DBID*>(import->xsp_source_replica),
                                  sourceId, import->xsp_target_db, static_cast<const DBID*>(import->xsp_target_dbid),
                                  static_cast<const DBID*>(import->xsp_target_replica), &copied, nullptr);
  // Nothing in the target has been deleted yet, so an existing element survives a failed copy.
  if (st != NOERROR) {
    logLine(import, t.copyFailed, name, st);
    return;
  }
  if (!there) {
    char format[96];
    // The doubled percent sign leaves a "%s" in the built text for logLine to fill: the label
    // "form" gives "Copied form '%s'."
    snprintf(format, sizeof format, "Copied %s '%%s'.", t.label);
    logLine(import, format, name, NOERROR);
    return;
  }
  // The old element goes once its replacement stands (a copy under the
  // same universal id took its place already).
  if (existing != copied) {
    // Should this fail, the old element and its new copy both remain in the target, and the log
    // reports the failed deletion instead of a success.
    const STATUS deleted = NSFNoteDelete(import->xsp_target_db, existing, UPDATE_FORCE);
    if (deleted != NOERROR) {
      logLine(import, t.deletionFailed, name, deleted);
      return;
    }
  }
  logLine(import, t.overwritten, name, NOERROR);
}

/* One element's step. */
void visit(htmlimport_info* import, _node* n) {
  Kind kind;
  std::string name;
  int client = 0;
  // kind has no value until dependencyOf returns true, so nothing may read it before this test.
  if (!dependencyOf(n, &kind, &name, &client)) return;
  NOTEID sourceId = 0;
  const bool found = lookUp(import, import->resource_db, kind, name, client, &sourceId) != 0;
  // Forms, views and images are looked up in check mode as well, but nothing is posted about them.
  const bool reported = kind == kScript || kind == kBundle || kind == kControl;
  // Copy mode also logs elements missing from the source, except for the kinds whose notFound text
  // is NULL.
  if (import->xsp_target_db != NULLHANDLE) {
    if (found) copyElement(import, kind, name, client, sourceId);
    else if (kTexts[kind].notFound != nullptr) logLine(import, kTexts[kind].notFound, name, ERR_NOT_FOUND);
  } else if (reported) {
    post(import, name, found ? " exists" : " does not exist in this database");
  }
  if (kind != kControl) return;
  // A page the control goes to: only its existence is reported.
  _attval* goTo = nullptr;
  // Unlike lastAttribute, this stops at the first gotoPage.
  for (_attval* a = n->attributes; a != nullptr && goTo == nullptr; a = a->next)
    if (a->name != nullptr && strcmp(a->name, "gotoPage") == 0) goTo = a;
  if (goTo == nullptr || goTo->value == nullptr || goTo->value[0] != '/') return;
  const std::string page = goTo->value + 1;
  // A control is tried before a page, so a name that exists as both is reported as a control. The
  // name is used as written after the slash, with no extension added. This runs in copy mode too,
  // where the page is reported but not copied.
  if (CustomControlExists(import->session, import->resource_db, page.c_str(), nullptr))
    post(import, page, " exists (cc via gotoPage)");
  else if (XPageExists(import->session, import->resource_db, page.c_str(), nullptr))
    post(import, page, " exists (xpage via gotoPage)");
  else
    post(import, page, " does not exist in this database  (via gotoPage)");
}

/* Sets up the context of a scan: 0 or 263. */
STATUS setUp(htmlimport_info* import, LSXLsiSession* session, DBHANDLE source, const char* options) {
  import->session = session;
  import->resource_db = source;
  const size_t length = options != nullptr ? strlen(options) : 0;
  // The buffer always has at least 201 bytes beyond the options: 800 bytes of options get 1024,
  // and 801 get 1002.
  const size_t size = length > 800 ? length + 201 : 1024;
  import->options = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, "xsp", (DWORD)size, TRUE));
  // The caller still runs tearDown after this, which copes with options being NULL.
  if (import->options == nullptr) return ERR_MEMORY;
  if (length != 0) memcpy(import->options, options, length);
  return NOERROR;
}

/* Releases the options copy and the context. */
void tearDown(htmlimport_info* import) {
  // Goes first, since the session needed to free the options is read from the context deleted
  // next.
  if (import->options != nullptr) OmbryDeallocatePtr(import->session, import->options);
  delete import;
}

}  // namespace

void RecurseOnParsedXSP(htmlimport_info* import, _node* first, WORD depth) {
  (void)depth;
  if (import == nullptr || first == nullptr) return;
  // The parent marks where the climb back up ends, so the walk stays within the first node, its
  // later siblings and what lies inside them.
  const _node* top = first->parent;
  for (_node* n = first; n != nullptr; n = treewalk::nextInDocument(n, top, true)) {
    // dependencyOf compares the name without a NULL test, so the check has to be made here.
    if (treewalk::isElement(n) && n->name != nullptr) visit(import, n);
  }
}

LONG ProcessParsedXSP(void*, htmlimport_info* import) {
  if (import == nullptr || import->lexer == nullptr) return ERR_BAD_ARGUMENT;
  _lexer* lexer = import->lexer;
  // The tree is walked only if the parse had no errors. Warnings alone do not stop it.
  if (!OnlyErrors && lexer->error_count == 0) {
    import->result = 0;
    RecurseOnParsedXSP(import, import->document, 1);
  }
  // Saved now because the lexer is freed before the counts decide the return value.
  const int errors = lexer->error_count, warnings = lexer->warning_count;
  ErrorSummary(lexer);
  if (import->document != nullptr) FreeNode(import->document);
  FreeLexer(lexer);
  import->document = nullptr;
  import->lexer = nullptr;
  if (errors != 0 || warnings != 0) GeneralInfo(errout);
  DeInitMarkweave();
  // Errors outrank warnings: 2 for errors, 1 for warnings only, otherwise the result stored in the
  // context.
  if (errors != 0) return 2;
  if (warnings != 0) return 1;
  return import->result;
}

namespace {

/* Parses the source (the file at path, else the text) into the context,
 * walks it and releases the parse: the scan's status. */
STATUS parseAndScan(htmlimport_info* import, const char* path, const char* text, DWORD length) {
  // Declared first so that it lasts until the function returns, past the parse, the walk and the
  // release of tree and lexer.
  MarkweaveHold hold;
  // A path that is not NULL selects the file, even an empty one; text and length are used only
  // without a path.
  STATUS st = path != nullptr ? LoadAndParseXSP(path, "indent", import)
                              : LoadAndParseXSPInline(text, length, "indent", import);
  // A load that reports success but leaves no lexer counts as failed, because ProcessParsedXSP
  // cannot work without one.
  if (st == NOERROR && import->lexer == nullptr) st = ERR_NOEXIST;
  if (st == NOERROR) {
    const LONG processed = ProcessParsedXSP(nullptr, import);
    // Translates the cleaner's codes: 1 (warnings only) counts as success, 2 (errors) becomes
    // ERR_GENERAL, and any other value is passed on as a status.
    st = processed == 1 ? NOERROR : processed == 2 ? ERR_GENERAL : (STATUS)processed;
  }
  // After ProcessParsedXSP both pointers are NULL, so these two lines only act when loading failed
  // partway.
  if (import->document != nullptr) FreeNode(import->document);
  if (import->lexer != nullptr) FreeLexer(import->lexer);
  import->document = nullptr;
  import->lexer = nullptr;
  return st;
}

}  // namespace

DWORD FindDependenciesInXSPInline(LSXLsiSession* session, DBHANDLE source, DBHANDLE target, const DBID* sourceReplica,
                                  const DBID* targetDbId, const DBID* targetReplica, const char* text, DWORD length,
                                  const char* options) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  DWORD flags = 0;
  // The value is compared without regard to case; anything other than "Yes" keeps existing
  // elements.
  const bool overwrite =
      options != nullptr && ExtractProperty_s(options, "Overwrite=", value, sizeof value) && strcasecmp(value, "Yes") == 0;
  if (overwrite) flags |= 0x0001;
  if (options != nullptr && ExtractProperty_s(options, "Exclude=", value, sizeof value) && value[0] != '\0')
    flags |= 0x0100;
  // The option flags travel in the high word and the status in the low word. Overwrite alone gives
  // 0x00010000, Exclude alone 0x01000000, both 0x01010000. Every return below includes them, so
  // callers must separate the two halves.
  const DWORD high = flags << 16;
  // Copying needs both replica ids. Only the target's database id may be NULL here.
  if (target != NULLHANDLE && (sourceReplica == nullptr || targetReplica == nullptr)) return high | ERR_GENERAL;

  htmlimport_info* import = new (std::nothrow) htmlimport_info();
  if (import == nullptr) return high | ERR_MEMORY;
  STATUS st = setUp(import, session, source, options);
  if (st == NOERROR) {
    import->xsp_target_db = target;
    import->xsp_overwrite = overwrite ? 1 : 0;
    import->xsp_source_replica = const_cast<DBID*>(sourceReplica);
    import->xsp_target_dbid = const_cast<DBID*>(targetDbId);
    import->xsp_target_replica = const_cast<DBID*>(targetReplica);
    // The target fields must be in place by now, because the walk decides between check and copy
    // mode for each element from them.
    st = parseAndScan(import, nullptr, text, length);
  }
  tearDown(import);
  return high | st;
}

STATUS FindDependenciesInXSPFile(LSXLsiSession* session, DBHANDLE source, const char* path, const char* options) {
  htmlimport_info* import = new (std::nothrow) htmlimport_info();
  if (import == nullptr) return ERR_MEMORY;
  STATUS st = setUp(import, session, source, options);
  // A NULL path becomes "", since parseAndScan would take NULL as a request to parse the text, and
  // there is none here.
  if (st == NOERROR) st = parseAndScan(import, path != nullptr ? path : "", nullptr, 0);
  tearDown(import);
  return st;
}
