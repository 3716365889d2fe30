/*
 * The iterator export of a collection: every document becomes one JSON
 * object or one CSV row (or several rows: per chunk, per value, per
 * response, per attachment), written to a file, into a buffer, or in pieces
 * to the collection's ActOnText event.
 *
 * This module is the driver: it reads the options, opens the output and the
 * log, reads or discovers the column definitions, walks the documents and
 * their rows and hands the framing and the columns to the JSON and CSV
 * writers (iter_json.cpp, iter_csv.cpp) and the column code
 * (iter_values.cpp). All output goes through IterWrite (iter_output.cpp),
 * which never writes past the buffer: file and event exports hand the
 * buffer on when it is full, a buffer export ends at the last whole
 * document that fits.
 */
#include "engine/collections/iter_export.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/collections/collections.h"
#include "engine/records/record_engine.h"
#include "engine/session/attachments.h"
#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/idtable.h"
#include "platform/nls.h"
#include "platform/nsfdb.h"
#include "platform/nsfnote.h"
#include "platform/nsfobject.h"
#include "platform/osenv.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

// Bounds for a numeric OutputToEvent= value, applied in run: 500 is raised to 2048 and 100000 is
// lowered to 64382, while 0 leaves event output off.
constexpr DWORD kEventPieceMin = 2048;
constexpr DWORD kEventPieceMax = 64382;
// Limits of the look-ahead in discover: it ends after this many documents have been examined, or
// once kDiscoveryVisited notes have been tried. The second limit bounds the work when a form
// filter rejects nearly everything.
constexpr DWORD kDiscoveryChecked = 100;
constexpr DWORD kDiscoveryVisited = 10001;
// Caps ResponseCount per document, and so the number of rows when rows repeat by response: 1500
// responses give at most 1000 rows.
constexpr DWORD kMaxResponses = 1000;
// With a field list, exportDocument goes on refining the column types while Checked is at most
// this value. Later documents are written with the types found by then.
constexpr DWORD kTypeCheckDocuments = 100;
const char kDashes[] = "--------------------------------------------------\n";

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

/* Bounded copy; out is always NUL-terminated. */
void copyText(char* out, size_t size, const char* text) {
  if (size == 0) return;
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

/* Adds a trailing '/' unless the text is empty or ends in a separator. */
void endWithSlash(char* dir, size_t size) {
  const size_t n = strlen(dir);
  // The slash and its NUL both need room. In an 8-byte array a 6-character text gets the slash,
  // while a 7-character text stays as it is.
  if (n == 0 || isSeparator(dir[n - 1]) || n + 1 >= size) return;
  dir[n] = '/';
  dir[n + 1] = '\0';
}

/* The temporary directory: TEMP, else TMP, else "/tmp/"; ends in '/'. */
void temporaryDirectory(char* out, size_t size) {
  // A variable that is set but empty counts as unset, so TEMP="" falls through to TMP and then to
  // "/tmp/".
  const char* dir = getenv("TEMP");
  if (empty(dir)) dir = getenv("TMP");
  if (empty(dir)) dir = "/tmp/";
  copyText(out, size, dir);
  endWithSlash(out, size);
}

/* The quote character of a property value that the text does not hold
 * (values may begin with ', ", | or ~); 0 when it holds all four. */
char quoteFor(const char* text) {
  // Tried in this order, so the apostrophe is used where possible: /out/a gives ', /out/it's gives
  // ". A result of 0 makes setUp leave out the disk options rather than append a value that cannot
  // be delimited.
  for (char q : {'\'', '"', '|', '~'})
    if (strchr(text, q) == nullptr) return q;
  return 0;
}

/* Appends to the render options, never past the block. */
void appendOptions(iterexport_info* info, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends at the current end of RenderOptions, so the block must already hold a terminated string.
// vsnprintf returns the length it wanted; if that does not fit, the NUL goes back to the old end
// and the whole option is dropped while the earlier ones stay intact.
void appendOptions(iterexport_info* info, const char* format, ...) {
  const size_t used = strlen(info->RenderOptions);
  if (used + 1 >= info->RenderOptionsSize) return;
  va_list args;
  va_start(args, format);
  char* at = info->RenderOptions + used;
  const size_t room = info->RenderOptionsSize - used;
  const int n = vsnprintf(at, room, format, args);
  va_end(args);
  if (n < 0 || (size_t)n >= room) *at = '\0';  // never half an option
}

void unidOfNote(NOTEHANDLE note, char* out) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // An originator ID holds the two halves of the UNID plus sequence data. The UNID is built from
  // the File and Note halves alone.
  UNIVERSALNOTEID unid{oid.File, oid.Note};
  CollectionUnidText(&unid, out);
}

/* The "Form" item's text (at most 63 characters). */
void formOf(NOTEHANDLE note, char* out, WORD size) {
  out[0] = '\0';
  NSFItemGetText(note, "Form", out, size);
}

bool formAllowed(const iterexport_info* info, NOTEHANDLE note) {
  if (info->RestrictForm[0] == '\0') return true;
  char form[64];
  formOf(note, form, sizeof form);
  // The search runs inside RestrictForm for the note's form, not the other way round, so the
  // option can name several forms: "Memo,Reply" admits a note whose form is Reply. This is looser
  // than the whole-name comparison with a view's Form elsewhere in this file.
  return stristr(info->RestrictForm, form) != nullptr;
}

collview_info* viewOf(const ombry_collection* entry) {
  // Source may be read as a collview_info only under QX_ENTRY_VIEW. A null entry gives null as
  // well, which finish relies on when it asks about the filter of an empty collection.
  return entry != nullptr && (entry->Flags & QX_ENTRY_VIEW) != 0 ? static_cast<collview_info*>(entry->Source)
                                                                  : nullptr;
}

/* The first entry is a view read under a form filter (or key). */
bool firstHasForm(const OmbryCollection* c) {
  const collview_info* v = viewOf(c->FirstEntry);
  return v != nullptr && v->Form[0] != '\0';
}
bool firstHasKeyOrForm(const OmbryCollection* c) {
  const collview_info* v = viewOf(c->FirstEntry);
  return v != nullptr && (v->Form[0] != '\0' || v->Key[0] != '\0');
}
const char* keyOrForm(const OmbryCollection* c) {
  const collview_info* v = viewOf(c->FirstEntry);
  // The key takes precedence when the view has both. The word goes into progress messages such as
  // "only those matching key".
  return v != nullptr && v->Key[0] != '\0' ? "key" : "form";
}

double secondsBetween(const TIMEDATE* later, const TIMEDATE* earlier) {
  const long whole = TimeDateDifference(later, earlier);
  // Both remainders are made signed before the subtraction because the difference may be negative.
  // With whole = 2 and hundredths of 10 against 90, the result is 2 - 0.80 = 1.20 seconds.
  const long hundredths = (long)(TimeExtractTicks(later) % 100) - (long)(TimeExtractTicks(earlier) % 100);
  return (double)whole + (double)hundredths / 100.0;
}

/* Opens the document's note of an entry; 0 when it does not open. */
NOTEHANDLE openEntryNote(DBHANDLE db, const ombry_collection* entry, DWORD flags, NOTEID* retId) {
  // The entry holds a UNID, which is first resolved to the note ID in this database, because the
  // open call takes an ID. A failed lookup, an ID of 0 or a failed open all give NULLHANDLE. The
  // caller must close the note it gets.
  NOTEID id = 0;
  UNID unid = entry->Link.Note;
  if (NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr) != NOERROR || id == 0) return NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpenExt(db, id, flags, &note) != NOERROR) return NULLHANDLE;
  // Stored after the open has succeeded, so a failed call leaves the caller's previous ID
  // untouched.
  if (retId != nullptr) *retId = id;
  return note;
}

/* The parent of a response ($REF), opened; 0 when none. */
NOTEHANDLE openParent(DBHANDLE db, NOTEHANDLE note) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  // A note without $REF, or with a $REF of another type, is treated as having no parent. The value
  // is not read in that case, since its layout would differ.
  if (NSFItemInfo(note, "$REF", 4, &item, &type, &value, &length) != NOERROR || type != TYPE_NOTEREF_LIST) {
    return NULLHANDLE;
  }
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
  NOTEHANDLE parent = NULLHANDLE;
  // The value starts with a 2-byte type and a 2-byte entry count, then 16 bytes for the first
  // UNID, so fewer than 20 bytes cannot hold one. The four 32-bit parts lie at offsets 4, 8, 12
  // and 16, and entries after the first are ignored.
  if (length >= 2 + 2 + 16 && qxbytes::getU16(bytes, 2) >= 1) {
    UNID unid{};
    unid.File.Innards[0] = qxbytes::getU32(bytes, 4);
    unid.File.Innards[1] = qxbytes::getU32(bytes, 8);
    unid.Note.Innards[0] = qxbytes::getU32(bytes, 12);
    unid.Note.Innards[1] = qxbytes::getU32(bytes, 16);
    // Only the parent's summary values are read, so plain open flags do: this
    // call's WORD flags cannot carry the raw-MIME bit anyway.
    if (NSFNoteOpenByUNID(db, &unid, 0, &parent) != NOERROR) parent = NULLHANDLE;
  }
  // The lock is held until the UNID has been copied out, and this unlock is passed whether or not
  // a parent was opened. The returned note is closed by closeDocument.
  OSUnlockObject(value.pool);
  return parent;
}

/* The stored name of a $FILE item (at most size - 1 bytes). */
void attachmentName(NOTEHANDLE note, BLOCKID item, char* out, size_t size) {
  out[0] = '\0';
  char name[QX_ATTACHMENT_NAME_ROOM] = {};
  WORD nameLength = 0, flags = 0, type = 0;
  BLOCKID value{};
  DWORD length = 0;
  NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &type, &value, &length);
  // The name begins 38 bytes into the value: the 2-byte type and 36 bytes of object data. A
  // shorter value, or one that is no object, leaves out as the empty string set above.
  if (type != TYPE_OBJECT || length < 2 + 36) return;
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block;
  DWORD n = qxbytes::getU16(bytes, 2 + 6);
  // The stored name length is limited by what the value really holds and then by the caller's
  // array. A value of 50 bytes that claims a 20-character name yields 50 - 2 - 36 = 12 characters.
  if (n > length - 2 - 36) n = length - 2 - 36;
  if (n >= size) n = (DWORD)size - 1;
  memcpy(out, bytes + 2 + 36, n);
  out[n] = '\0';
  OSUnlockObject(value.pool);
}

// Carries the open file through the untyped parameter of the extraction callback. The file stays
// owned by extractAttachment, which closes it after the call.
struct ExtractSink {
  FILE* file;
};

STATUS writePiece(const BYTE* bytes, DWORD length, void* param) {
  FILE* file = static_cast<ExtractSink*>(param)->file;
  // A short write is reported as an error status to the extraction call; a piece written in full
  // returns NOERROR.
  return fwrite(bytes, 1, length, file) == length ? NOERROR : ERR_GENERAL;
}

// Runs one export for one collection. run may return at many points with resources half set up, so
// release must follow it whatever happened; it goes by which handles, pointers and flags are set.
// The members up to charsetSet_ belong to the whole run, while members such as secondNote_,
// fileItem_ and the rich-text vectors belong to the document being written.
class Driver {
 public:
  Driver(OmbryCollection* collection, iterexport_info* info) : c_(collection), info_(info) {}
  void run(const char* fileName, const char* richTextFormat, const char* fieldList, const char* linkList,
           WORD format, int toFile);
  void release();

 private:
  bool setUp(const char* fileName, WORD format, int toFile);
  bool openOutput();
  bool readDefinitions(const char* fieldList, const char* linkList);
  void readSwitches();
  void discover(bool typesOnly, DWORD limit);
  bool checkDatabase();
  void exportDocuments();
  void bufferCutOff();
  bool exportDocument(ombry_collection* entry);
  DWORD chunkRowCount();
  void documentFailure(const char* what, const char* name, const char* tail = "");
  DWORD attachmentRowCount();
  void prepareAttachmentRow(DWORD row);
  void extractAttachment();
  bool nextResponse(bool first);
  void closeDocument();
  void writeRow();
  void progress();
  void finish();
  void logClosing(const char* line);
  bool interrupted(const char* logLine);
  void notice(STATUS status, const char* format, ...) __attribute__((format(printf, 3, 4)));

  OmbryCollection* c_;
  iterexport_info* info_;
  DBHANDLE setupDb_ = NULLHANDLE;  // opened here, closed at the end
  NLS_PINFO charset_ = NULLHANDLE;
  // The session's translate_charset from before the export. charsetSet_ records that it was saved,
  // since 0 is itself a possible saved value and cannot serve as the mark.
  DWORD savedCharset_ = 0;
  bool charsetSet_ = false;
  // Set when columns come from a field list rather than a definition note or discovery. The names
  // are then known but the types are not, so both run and exportDocument have them checked against
  // real documents.
  bool fieldList_ = false;
  // A second open copy of the current document, made on demand by attachmentRowCount. Attachments
  // are removed from this copy, so the note being exported keeps them.
  NOTEHANDLE secondNote_ = NULLHANDLE;
  // Cursor over the document's $FILE items. attachmentRowCount sets it to the first one and
  // exportDocument advances it between attachment rows, so rows must be prepared in ascending
  // order.
  BLOCKID fileItem_{};
  bool documentFailed_ = false;
  bool stop_ = false;
  bool opened_ = false;  // the opening (or header row) was written
  // Documents that discover examined after applying the form filter. Under a form filter, 0 makes
  // run report that no documents were found.
  DWORD discovered_ = 0;
  std::vector<std::string> richTextFiles_;  // names of this document's rich-text files
  // Runs parallel to richTextFiles_: entry k is the column whose content was written to file k.
  // Both are cleared and filled together in attachmentRowCount.
  std::vector<WORD> richTextColumns_;
  // Set by writeRow when the columns could not be written. It ends the rows of this document, and
  // exportDocument clears it for the next one.
  bool stopRows_ = false;
  // Rows completed for the current document. A document that ends with 0 is not counted in
  // Exported.
  DWORD rowsOfDocument_ = 0;
  DWORD leftOut_ = 0;               // documents left out whole
  STATUS leftOutStatus_ = NOERROR;  // why the first was
  // The output file as the single-note exports write theirs: through a
  // link at its name, in place for a pipe, else beside it and put in its
  // place only when whole.
  OutputTarget target_;
  // True while target_ is open and still needs FinishOutputTarget. finish clears it before making
  // that call, so release does not complete the same target twice.
  bool targeted_ = false;
};

void Driver::notice(STATUS status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[QX_MESSAGE_BUFFER_SIZE];
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The text stays in message1 after the call, and callers build on that: checkDatabase and run
  // copy it from there into the log file.
  copyText(c_->Session->message1, sizeof c_->Session->message1, text);
  OmbryPostMessage(c_->Session->message1);
  // The finished text is passed as an argument, not as the format, so a percent sign in a path is
  // not taken for a conversion.
  AddInLogMessageText("%s", status, text);
}

void Driver::logClosing(const char* line) {
  if (c_->LogFile == nullptr) return;
  fputs(kDashes, c_->LogFile);
  // No newline is added here. Callers pass one in the line or, when they pass message1, write it
  // afterwards.
  fputs(line, c_->LogFile);
}

// Prepares everything that later steps read: format, paths, flavour, render options and character
// set. The format is settled first because the default file name, Kind and the character set
// depend on it. Each return of false has set the collection's Status.
bool Driver::setUp(const char* fileName, WORD format, int toFile) {
  iterexport_info* in = info_;
  in->DebugLevel = CheckDebugLevel();
  c_->ProgressCount = 0;
  char scratch[QX_PROPERTY_VALUE_MAX + 1];

  // Format: a definition note may change it.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  // The note handle arrives as decimal text. closeDocument and release do not close it, unlike the
  // notes opened here.
  if (ExtractProperty_s(in->Options, "DirectHandle=", value, sizeof value - 1) && value[0] != '\0')
    in->DefinitionNote = (NOTEHANDLE)strtoul(value, nullptr, 10);
  if (in->DefinitionNote != NULLHANDLE) {
    char fmt[64] = {};
    NSFItemGetText(in->DefinitionNote, "Fmt", fmt, sizeof fmt);
    // The start of Fmt replaces the caller's format; a text that starts with neither word leaves
    // the format as passed in.
    if (strncasecmp(fmt, "JSON", 4) == 0) format = ITER_FORMAT_JSON;
    else if (strncasecmp(fmt, "CSV", 3) == 0) format = ITER_FORMAT_CSV;
    // "with" means that a data format carries rendered text, so no extra format bit is set: "JSON
    // plain" adds ITER_FORMAT_PLAIN, while "JSON with plain" only sets PlainText. "CSV with HTML"
    // changes nothing beyond the CSV choice.
    const bool with = stristr(fmt, "with") != nullptr;
    if (stristr(fmt, "HTML") != nullptr && !with) {
      format |= ITER_FORMAT_HTML;
    } else if (stristr(fmt, "plain") != nullptr) {
      if (!with) format |= ITER_FORMAT_PLAIN;
      in->PlainText = 1;
    }
  }
  in->Format = format;
  const bool json = (format & ITER_FORMAT_JSON) != 0;
  // Used in messages and log lines. The JSON bit wins when both bits are set, and a format with
  // neither bit is also reported as JSON.
  in->Kind = (format & ITER_FORMAT_CSV) != 0 && !json ? "CSV" : "JSON";

  // Output path and directories.
  in->ToFile = toFile;
  char temp[ITER_PATH_SIZE];
  temporaryDirectory(temp, sizeof temp);
  if (toFile) {
    if (empty(fileName)) {
      const char* name = json ? "export.json" : (format & ITER_FORMAT_CSV) != 0 ? "export.csv" : "export.txt";
      snprintf(in->OutputPath, sizeof in->OutputPath, "%s%s", temp, name);
      // Makes openOutput create the file and its log exclusively under the default name, and lets
      // finish delete the file again after a write error.
      in->OutputInTemp = 1;
    } else {
      // Refused instead of cut, because a shortened name would be the name of another file.
      if (strlen(fileName) >= sizeof in->OutputPath) {
        notice(ERR_NOT_FOUND, "TARVO: The %s file name is too long", in->Kind);
        c_->Status = ERR_NOT_FOUND;
        return false;
      }
      copyText(in->OutputPath, sizeof in->OutputPath, fileName);
    }
  }
  if (in->OutputPath[0] != '\0') {
    // The last backslash is looked for first, and a forward slash counts only in a path without
    // one. The directory keeps its separator: /out/a.json gives the 5 characters "/out/".
    const char* slash = strrchr(in->OutputPath, '\\');
    if (slash == nullptr) slash = strrchr(in->OutputPath, '/');
    if (slash != nullptr) {
      const size_t n = (size_t)(slash - in->OutputPath) + 1;
      if (n >= ITER_DIRECTORY_SIZE) {
        // A shorter directory would be another directory: refuse it.
        notice(ERR_NOT_FOUND, "TARVO: The output directory of the %s file is longer than 255 characters",
               in->Kind);
        c_->Status = ERR_NOT_FOUND;
        return false;
      }
      memcpy(in->OutputDirectory, in->OutputPath, n);
      in->OutputDirectory[n] = '\0';
    }
  }
  // Reached by stream exports and by file names without a directory. DirectoryIsTemp then makes
  // the rich-text files claim their names exclusively.
  if (in->OutputDirectory[0] == '\0') {
    copyText(in->OutputDirectory, sizeof in->OutputDirectory, temp);
    in->DirectoryIsTemp = 1;
  }

  OSCurrentTIMEDATE(&in->Start);
  in->IntervalStart = in->Start;
  in->Now = in->Start;

  // Flavour and the switches the set-up needs.
  in->Flavour = ITER_JSON_DEFAULT;
  // The tests run in order and the first match wins. An unrecognised value leaves the default, so
  // the separate switches below still get their say.
  if (ExtractProperty_s(in->Options, "JSONFormat=", value, sizeof value - 1) && value[0] != '\0') {
    if (stristr(value, "Cloud") != nullptr) in->Flavour = ITER_JSON_CLOUDANT;
    else if (stristr(value, "Domino") != nullptr || stristr(value, "Note") != nullptr) in->Flavour = ITER_JSON_DOMINO;
    else if (stristr(value, "mongo") != nullptr) in->Flavour = ITER_JSON_MONGODB;
    else if (stristr(value, "watson") != nullptr) in->Flavour = ITER_JSON_WATSON;
  }
  // These switches count only when JSONFormat= settled nothing. With several of them on, the order
  // of the tests decides: Cloudant before Domino, then MongoDB, then Watson.
  if (in->Flavour == ITER_JSON_DEFAULT) {
    if (ExtractPropertyBOOL(in->Options, "Cloudant=", scratch, 0)) in->Flavour = ITER_JSON_CLOUDANT;
    else if (ExtractPropertyBOOL(in->Options, "Domino=", scratch, 0)) in->Flavour = ITER_JSON_DOMINO;
    else if (ExtractPropertyBOOL(in->Options, "MongoDB=", scratch, 0)) in->Flavour = ITER_JSON_MONGODB;
    else if (ExtractPropertyBOOL(in->Options, "Watson=", scratch, 0)) in->Flavour = ITER_JSON_WATSON;
  }
  in->UNIDAsFolder = ExtractPropertyBOOL(in->Options, "UNIDAsFolder=", scratch, 1);
  // ImageDirectory= stands in when AttachmentDirectory= is absent or empty. Two characters less
  // than a full path are read, which leaves room for the slash added by endWithSlash and for the
  // NUL.
  if (!ExtractProperty_s(in->Options, "AttachmentDirectory=", value, ITER_PATH_SIZE - 2) || value[0] == '\0')
    ExtractProperty_s(in->Options, "ImageDirectory=", value, ITER_PATH_SIZE - 2);
  copyText(in->AttachmentDirectory, sizeof in->AttachmentDirectory, value);
  // Limits the export to one document. It is ignored for CSV and for the Cloudant flavour, and it
  // also turns off the UNID default in headSwitches.
  in->Single = json && in->Flavour != ITER_JSON_CLOUDANT && ExtractPropertyBOOL(in->Options, "Single=", scratch, 0);
  in->ISODate = ExtractPropertyWORD(in->Options, "ISODate=", scratch, 0, 0xFFFF, 0);
  // An index past the known layouts falls back to layout 0 instead of reaching the date code.
  if (in->ISODate >= QX_ISO_LAYOUTS) in->ISODate = 0;

  // Render options.
  const size_t optionsLength = strlen(in->Options);
  // Room for the caller's options in full, the fixed texts added below and up to four quoted
  // paths. If it were too small, appendOptions would silently drop whole options.
  in->RenderOptionsSize = (DWORD)optionsLength + 2048 + 4 * ITER_PATH_SIZE;
  in->RenderOptions = static_cast<char*>(c_->Session->OmbryAllocPtr(__LINE__, __FILE__, in->RenderOptionsSize, 1));
  in->FileOptions = static_cast<char*>(c_->Session->OmbryAllocPtr(__LINE__, __FILE__, in->RenderOptionsSize, 1));
  if (in->RenderOptions == nullptr || in->FileOptions == nullptr) {
    c_->Status = ERR_MEMORY;
    return false;
  }

  // Character set of the output.
  _internal_SESS* state = c_->Session->internal;
  // 0 means that no output set was chosen. It stays 0 for an HTML or plain format without a usable
  // Charset=, and the session then translates with no set loaded.
  WORD csid = 0;
  const bool csvText = (format & ITER_FORMAT_CSV) != 0 && !json && (format & (ITER_FORMAT_HTML | ITER_FORMAT_PLAIN)) == 0;
  // JSON takes 171, the number used for UTF-8 in the CSV branch below, without looking at
  // Charset=.
  if (json) {
    csid = 171;
  } else if (ExtractProperty_s(in->Options, "Charset=", value, 63) && value[0] != '\0' &&
             strcasecmp(value, "XHTML") != 0) {
    csid = CSIDFromString(value, 32);
  } else if (csvText) {
    // A CSV file is text for a reader, not markup: UTF-8 unless Charset=
    // names another set (HTML references would reach the reader as such).
    csid = 171;
  }
  if (state != nullptr) {
    // Saved before the change because the setting belongs to the session, not to this export;
    // release puts it back. It is zeroed first, so a set that fails to load leaves no set active
    // rather than the previous user's.
    savedCharset_ = state->translate_charset;
    charsetSet_ = true;
    state->translate_charset = 0;
    if (csid != 0 && NLS_load_charset(csid, &charset_) == NLS_SUCCESS) {
      state->translate_charset = charset_;
      // Recorded only once the set is loaded, so OutputCSID does not name a set that is not in
      // effect.
      in->OutputCSID = csid;
    }
  }
  in->AddBOM = ExtractPropertyBOOL(in->Options, "AddBOM=", scratch, 0);

  const bool watsonText = (format & (ITER_FORMAT_HTML | ITER_FORMAT_PLAIN)) != 0;
  // The format marker goes in front, the caller's options follow unchanged, and the disk settings
  // computed below come last.
  if (!watsonText) appendOptions(in, "%s", json ? "JSON='Yes' " : "CSV='Yes' ");
  appendOptions(in, "%s", in->Options);
  if (in->OutputPath[0] != '\0') {
    char* files = in->FilesDirectory;
    copyText(files, sizeof in->FilesDirectory, in->OutputPath);
    char* dot = strrchr(files, '.');
    const char* last = strrchr(files, '/');
    // A dot counts as a suffix only after the last slash. /out/report.json gives
    // /out/report_files, while /out/v1.2/report has its dot in a directory name and gives
    // /out/v1.2/report_files.
    if (dot != nullptr && (last == nullptr || dot > last)) *dot = '\0';
    const size_t n = strlen(files);
    snprintf(files + n, sizeof in->FilesDirectory - n, "_files");
    MakeDirectoryIfNecessary(files);
    // The export's files go into that folder only when it is no link.
    if (!OutputFolderSafe(files)) {
      c_->Status = ERR_CREATE;
      return false;
    }
    // For an export with an output path this replaces any directory taken from the options, so
    // extracted files lie beside the document that refers to them.
    snprintf(in->AttachmentDirectory, sizeof in->AttachmentDirectory, "%s", files);
    const char* base = files;
    // Leaves base at the last path component, for example report_files. It is used as a relative
    // URL directory, so links keep working when the file and its folder are moved together.
    for (const char* p = files; *p != '\0'; ++p)
      if (isSeparator(*p)) base = p + 1;
    in->MD5AsName = ExtractPropertyBOOL(in->Options, "MD5AsName=", scratch, 0);
    const char q = quoteFor(in->OutputDirectory);
    const char qf = quoteFor(files);
    // Both directories need a usable quote character; otherwise none of the disk options is
    // appended.
    if (q != 0 && qf != 0) {
      // With MD5AsName= the files go straight into the output directory and the URL directory is
      // empty. Otherwise they go into the _files folder and links start with its name.
      if (in->MD5AsName) {
        appendOptions(in,
                      " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory=%c%s%c "
                      "ImageDirectory=%c%s%c DefaultURLDirectory='' ",
                      q, in->OutputDirectory, q, q, in->OutputDirectory, q);
      } else {
        appendOptions(in,
                      " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory=%c%s%c "
                      "ImageDirectory=%c%s%c DefaultURLDirectory=%c%s/%c ImageUNIDAsPrefix='Yes' ",
                      qf, files, qf, qf, files, qf, qf, base, qf);
      }
    }
  }
  // Later code joins directory and file name without adding a separator, so the slash has to be in
  // place whichever branch set the directory.
  endWithSlash(in->AttachmentDirectory, sizeof in->AttachmentDirectory);
  // Cells keep the <html><body> they always had: every mode's preset is the
  // fragment's style already, and Generation=Fragment would drop both.
  appendOptions(in, " AddNewlines='No'");
  return true;
}

// Opens the log first and then the output file. A log that cannot be opened is reported and the
// export goes on without it, while a failed output file ends the run. Stream exports open nothing
// here and return true.
bool Driver::openOutput() {
  iterexport_info* in = info_;
  char value[QX_PROPERTY_VALUE_MAX + 1];
  // Log file.
  if (in->ToFile && ExtractProperty_s(in->Options, "Logging=", value, 63) && value[0] != '\0' &&
      strcasecmp(value, "None") != 0) {
    char logName[ITER_PATH_SIZE + 8];
    copyText(logName, sizeof logName, in->OutputPath);
    char* dot = strrchr(logName, '.');
    const char* last = strrchr(logName, '/');
    // The suffix is replaced, so report.json logs to report.log. The 8 extra bytes in logName
    // leave room for ".log" when the path has no suffix to drop.
    if (dot != nullptr && (last == nullptr || dot > last)) *dot = '\0';
    strncat(logName, ".log", sizeof logName - strlen(logName) - 1);
    FILE* log = in->OutputInTemp ? IterCreateFileExclusive(in, logName, sizeof logName)
                                 : CreateOutputStream(nullptr, logName, 0666);
    if (log == nullptr) {
      notice(ERR_GENERAL, "Failed to open log file '%s' for %s", logName, in->Kind);
    } else {
      c_->LogFile = log;
      // Level 1 logs rows of documents that had a failure; level 2 logs every row written.
      c_->LogLevel = stristr(value, "Error") != nullptr ? 1 : 2;
      snprintf(c_->Session->message1, sizeof c_->Session->message1, "Opened log file '%s' for %s", logName,
               in->Kind);
      OmbryPostMessage(c_->Session->message1);
      char date[QX_DATE_TEXT_SIZE];
      if (ConvertTIMEDATEToSMTPDate(&in->Now, date))
        fprintf(log, "Opened log file '%s' for export to %s at %s\n", logName, in->Kind, date);
      else
        fprintf(log, "Opened log file '%s' for export to %s\n", logName, in->Kind);
      fputs(kDashes, log);
    }
  }
  if (in->DebugLevel != 0) {
    if (in->OutputPath[0] != '\0') notice(NOERROR, "Opening %s file '%s'...", in->Kind, in->OutputPath);
    else notice(NOERROR, "Generating %s stream...", in->Kind);
  }
  if (in->ToFile) {
    snprintf(c_->Session->message1, sizeof c_->Session->message1, "Exporting %s file to '%s'...", in->Kind,
             in->OutputPath);
    OmbryPostMessage(c_->Session->message1);
    // Cleared so that a value left by an earlier call is not reported as the reason. If the open
    // fails without setting errno, EIO is used instead.
    errno = 0;
    if (in->OutputInTemp) {
      in->Output = IterCreateFileExclusive(in, in->OutputPath, sizeof in->OutputPath);
    } else if (OpenSeekableOutputTarget(in->OutputPath, &target_) == 0) {
      // Seekable: a rendering's length is told by the file's position.
      in->Output = fdopen(target_.fd, "wb");
      if (in->Output == nullptr) {
        // Closing the descriptor and abandoning the target may change errno, so the reason for the
        // fdopen failure is kept across both. The descriptor is closed directly because no FILE
        // took ownership of it.
        const int error = errno;
        close(target_.fd);
        FinishOutputTarget(&target_, false);
        errno = error;
      }
      targeted_ = in->Output != nullptr;
    }
    if (in->Output == nullptr) {
      // The system's reason, and a status that says the file is at fault,
      // not the memory.
      const char* reason = strerror(errno != 0 ? errno : EIO);
      notice(ERR_GENERAL, "Failed to open %s file '%s': %s", in->Kind, in->OutputPath, reason);
      if (c_->LogFile != nullptr) {
        fputs(kDashes, c_->LogFile);
        fprintf(c_->LogFile, "Failed to open %s file '%s': %s\n", in->Kind, in->OutputPath, reason);
      }
      c_->Status = ERR_CREATE;
      return false;
    }
    if (in->DebugLevel != 0) notice(NOERROR, "Open %s file '%s' successfully", in->Kind, in->OutputPath);
  }
  return true;
}

// Finds the database in one of two ways: by the path of the collection's current slot, opened
// here, or through the first entry's replica ID. Without either it fails. The result goes to
// info_->Database and is replaced per document in exportDocuments.
bool Driver::checkDatabase() {
  iterexport_info* in = info_;
  const WORD slot = c_->CurrentDatabase;
  // The slot must lie inside the array and among the entries in use before its path is looked at.
  if (slot < QX_COLLECTION_DATABASES && slot < c_->DatabaseCount && !empty(c_->DatabasePath[slot])) {
    char path[MAXPATH + 1] = {};
    STATUS st = OSPathNetConstruct(nullptr, c_->DatabaseServer[slot] != nullptr ? c_->DatabaseServer[slot] : "",
                                   c_->DatabasePath[slot], path);
    if (st == NOERROR) st = NSFDbOpen(path, &setupDb_);
    if (st != NOERROR) {
      // Reset so that release does not close a handle from a failed open. The NULLHANDLE also
      // reaches Database and is caught by the common test at the end.
      setupDb_ = NULLHANDLE;
      if (in->OutputPath[0] != '\0') notice(st, "Error opening database for %s file '%s'", in->Kind, in->OutputPath);
      else notice(st, "Error opening database for %s file", in->Kind);
      c_->Status = st;  // the caller learns why
    }
    in->Database = setupDb_;
  } else if ((c_->FirstEntry->Flags & QX_ENTRY_DOCUMENT) != 0) {
    // No path known: the database is found by its replica ID.
    if (c_->GetAvailableDatabase(&c_->FirstEntry->Link.File, 1) &&
        c_->DatabaseHandle[c_->CurrentDatabase] != NULLHANDLE) {
      in->Database = c_->DatabaseHandle[c_->CurrentDatabase];
    } else {
      if (in->OutputPath[0] != '\0') notice(ERR_NOEXIST, "Error opening database for %s file '%s'", in->Kind, in->OutputPath);
      else notice(ERR_NOEXIST, "Error opening database for %s file", in->Kind);
      c_->Status = ERR_NOEXIST;
    }
  } else {
    if (in->OutputPath[0] != '\0')
      notice(ERR_GENERAL, "Failed to create %s file '%s' - missing filepath", in->Kind, in->OutputPath);
    else notice(ERR_GENERAL, "Failed to create %s file - missing filepath", in->Kind);
    c_->Status = ERR_MEMORY;
    logClosing(c_->Session->message1);
    // message1 carries no line end, unlike the literal texts passed to logClosing.
    if (c_->LogFile != nullptr) fputc('\n', c_->LogFile);
    return false;
  }
  if (in->Database == NULLHANDLE) {
    logClosing("Database handle is NULL\n");
    return false;
  }
  return true;
}

bool Driver::readDefinitions(const char* fieldList, const char* linkList) {
  iterexport_info* in = info_;
  ITER_TABLES* t = in->Tables;
  LSXLsiSession* s = c_->Session;
  // A definition note takes precedence: its four groups fill the four tables and the field and
  // link lists are not read at all. fieldList_ then stays false.
  if (in->DefinitionNote != NULLHANDLE) {
    ParseIterFieldDefinitions(s, in->DefinitionNote, "Main", 1, 20, in->Format, &t->Main.count, &t->Main);
    ParseIterFieldDefinitions(s, in->DefinitionNote, "Prnt", 1, 20, in->Format, &t->Parent.count, &t->Parent);
    ParseIterFieldDefinitions(s, in->DefinitionNote, "Resp", 1, 20, in->Format, &t->Response.count, &t->Response);
    ParseIterFieldDefinitions(s, in->DefinitionNote, "Link", 1, 20, in->Format, &t->Link.count, &t->Link);
    return true;
  }
  if (!empty(fieldList)) {
    fieldList_ = true;
    const STATUS st = ParseIterItemDefinitions(s, in->Format, fieldList, &t->Main.count, &t->Main, &t->IncludeDollar);
    // ERR_NOT_FOUND is not treated as a failure, so the export continues with whatever the table
    // holds. Other errors stop the run before any row is written.
    if (st != NOERROR && st != ERR_NOT_FOUND) {
      c_->Status = st;
      if (c_->LogFile != nullptr) fputs("Error with item parsing.\n", c_->LogFile);
      return false;
    }
  }
  if (!empty(linkList)) {
    const STATUS st = ParseIterItemDefinitions(s, in->Format, linkList, &t->Link.count, &t->Link, nullptr);
    if (st != NOERROR && st != ERR_NOT_FOUND) {
      c_->Status = st;
      if (c_->LogFile != nullptr) fputs("Error with linked item parsing.\n", c_->LogFile);
      return false;
    }
  }
  return true;
}

void Driver::readSwitches() {
  iterexport_info* in = info_;
  const char* o = in->Options;
  char scratch[QX_PROPERTY_VALUE_MAX + 1];
  char value[QX_PROPERTY_VALUE_MAX + 1];
  const bool json = (in->Format & ITER_FORMAT_JSON) != 0;

  // Related documents: options, else the definition note's items.
  char related[65] = {};
  // The option comes first; the definition note's item is read only when the option is absent.
  // Both kinds can be asked for at once, as in "Parent and Responses".
  if (!ExtractProperty_s(o, "IncludeRelated=", related, 64) && in->DefinitionNote != NULLHANDLE)
    NSFItemGetText(in->DefinitionNote, "IterType", related, sizeof related);
  in->IncludeResponses = stristr(related, "Response") != nullptr;
  in->IncludeParent = stristr(related, "Parent") != nullptr;
  if (!ExtractProperty_s(o, "RestrictRelatedToForm=", in->RestrictForm, sizeof in->RestrictForm - 1) &&
      in->DefinitionNote != NULLHANDLE) {
    NSFItemGetText(in->DefinitionNote, "IterForm", in->RestrictForm, 65);
  }

  in->RepeatMode = ITER_REPEAT_NONE;
  if (ExtractProperty_s(o, "RepeatBy=", value, 63)) {
    // The first match decides, in the order chunk, item, response, attachment. An unknown value
    // keeps the plain mode of one row per document.
    if (stristr(value, "Chunk") != nullptr) in->RepeatMode = ITER_REPEAT_CHUNK;
    else if (stristr(value, "Item") != nullptr) in->RepeatMode = ITER_REPEAT_ITEM;
    else if (stristr(value, "Response") != nullptr) in->RepeatMode = ITER_REPEAT_RESPONSE;
    else if (stristr(value, "attach") != nullptr || stristr(value, "file") != nullptr)
      in->RepeatMode = ITER_REPEAT_ATTACHMENTS;
  }
  ExtractProperty_s(o, "RepeatChunk=", in->RepeatChunk, sizeof in->RepeatChunk - 1);
  if (!ExtractProperty_s(o, "RepeatBody=", in->RepeatBody, sizeof in->RepeatBody - 1) || in->RepeatBody[0] == '\0')
    copyText(in->RepeatBody, sizeof in->RepeatBody, "Body");
  in->RepeatItems = ExtractPropertyWORD(o, "RepeatItems=", scratch, 1, ITER_MAX_REPEATED, 1);
  in->RepeatAtLeastOnce = ExtractPropertyBOOL(o, "RepeatAtLeastOnce=", scratch, 0);
  in->IncludeNoAttachments = ExtractPropertyBOOL(o, "IncludeNoAttachments=", scratch, 0);
  in->IncludeHash = ExtractPropertyBOOL(o, "IncludeHash=", scratch, 0);
  // The position fields are on by default where rows repeat by item or attachment. In chunk mode
  // they must be asked for, and the CSV header and rows then gain the fields RT_FIELD and TARGET.
  const bool repeatInfoDefault =
      in->RepeatMode == ITER_REPEAT_ITEM || in->RepeatMode == ITER_REPEAT_ATTACHMENTS;
  in->IncludeRepeatInfo = ExtractPropertyBOOL(o, "IncludeRepeatInfo=", scratch, repeatInfoDefault ? 1 : 0);
  in->RichTextEvent = ExtractProperty_s(o, "RichTextEvent=", value, 63) && value[0] != '\0' &&
                      strcasecmp(value, "No") != 0;
  in->ReportInterval = ExtractPropertyDWORD(o, "ReportInterval=", scratch, 0, 0xFFFFFFFFu, 0);
  in->RaiseErrorOnBufferLimit = ExtractPropertyBOOL(o, "RaiseErrorOnBufferLimit=", scratch, 0);
  in->RaiseErrorOnFieldSizeLimit = ExtractPropertyBOOL(o, "RaiseErrorOnFieldSizeLimit=", scratch, 0);
  ExtractProperty_s(o, "HREFBase=", in->HREFBase, sizeof in->HREFBase - 1);
  in->SkipAttachmentOnlyFields = ExtractPropertyBOOL(o, "SkipAttachmentOnlyFields=", scratch, 0);
  (void)json;
}

// Reads ahead through the collection before any output, because a header row must name its columns
// before the first document is written. With typesOnly the columns are known and only their types
// are learned; otherwise the items of the visited notes fill the tables.
void Driver::discover(bool typesOnly, DWORD limit) {
  iterexport_info* in = info_;
  DWORD checked = 0;
  for (ombry_collection* e = c_->FirstEntry->GetNext(1, 1); e != nullptr; e = e->GetNext(0, 1)) {
    // Single needs one document, since no more will be exported. Visited counts every note tried,
    // checked only those that passed the form filter, so a view with few matches still ends at the
    // second limit.
    if (checked >= limit || (in->Single && checked >= 1) || in->Visited >= kDiscoveryVisited) break;
    if (!c_->GetAvailableDatabase(&e->Link.File, 1)) continue;
    const DBHANDLE db = c_->DatabaseHandle[c_->CurrentDatabase];
    if (db == NULLHANDLE) continue;
    ++in->Visited;
    NOTEHANDLE note = openEntryNote(db, e, OPEN_RAW_MIME_PART, nullptr);
    if (note == NULLHANDLE) continue;
    const collview_info* v = viewOf(e);
    if (v != nullptr && v->Form[0] != '\0') {
      char form[64];
      formOf(note, form, sizeof form);
      // The whole name is compared, ignoring case. The note must be closed before moving on, as
      // nothing else keeps its handle.
      if (strcasecmp(form, v->Form) != 0) {
        NSFNoteClose(note);
        continue;
      }
    }
    if (typesOnly) CheckItemsForTypes(note, &in->Tables->Main);
    else NSFItemScan(note, ListOfFieldsRoutine, in->Tables);
    ++checked;
    NSFNoteClose(note);
  }
  // exportDocuments counts with Checked from 0. A count left here would shift the progress reports
  // and the type-check limit.
  in->Checked = 0;
  if (in->ReportInterval != 0 && in->Visited % in->ReportInterval == 0 && in->Visited != 0) {
    if (in->Visited % 1000 == 0 && firstHasKeyOrForm(c_)) {
      notice(NOERROR, "%ld of %ld rows in view, %ld documents processed, %ld rows written (only those matching %s).",
             (long)in->Visited, (long)c_->DocumentCount, (long)checked, (long)in->RowsWritten, keyOrForm(c_));
    } else {
      notice(NOERROR, "%ld of %ld documents, %ld checked, %ld rows written.", (long)in->Visited,
             (long)c_->DocumentCount, (long)checked, (long)in->RowsWritten);
    }
  }
  // run reads this to tell a filter that matched nothing from a collection that has documents to
  // export.
  discovered_ = checked;
}

/* Separator, indent, header block, BOM, and the switches of the head. */
void headSwitches(iterexport_info* in) {
  const char* o = in->Options;
  char scratch[QX_PROPERTY_VALUE_MAX + 1];
  char value[QX_PROPERTY_VALUE_MAX + 1];
  const bool json = (in->Format & ITER_FORMAT_JSON) != 0;
  // JSON objects carry the UNID by default, except in a Single export; CSV rows carry it on
  // request.
  in->IncludeUNID = ExtractPropertyBOOL(o, "IncludeUNID=", scratch, json && !in->Single ? 1 : 0);
  in->IncludeParentUNID = ExtractPropertyBOOL(o, "IncludeParentUNID=", scratch, 0);
  in->RTFieldsToFiles = ITER_RTFILES_NO;
  if (ExtractProperty_s(o, "RTFieldsToFiles=", value, 63) && value[0] != '\0' && strcasecmp(value, "No") != 0) {
    // Any non-empty value except "No" turns this on. HTML is the general choice, and MHT is taken
    // when the value contains "MHT" or "Web Archive".
    in->RTFieldsToFiles =
        stristr(value, "MHT") != nullptr || stristr(value, "Web Archive") != nullptr ? ITER_RTFILES_MHT
                                                                                     : ITER_RTFILES_HTML;
    if (in->AttachmentDirectory[0] != '\0') MakeDirectoryIfNecessary(in->AttachmentDirectory);
  }
  in->LinkExtension[0] = '\0';
  if (ExtractProperty_s(o, "IncludeLink=", value, 10) && value[0] != '\0') {
    // The value is the file extension, with or without its dot: "htm" and ".htm" both become
    // ".htm". The CSV writer builds the link from the URL directory, the UNID and this extension.
    snprintf(in->LinkExtension, sizeof in->LinkExtension, "%s%s", value[0] == '.' ? "" : ".", value);
    in->IncludeLink = 1;
  }
  if (ExtractProperty_s(o, "LinkURLDirectory=", in->LinkURLDirectory, sizeof in->LinkURLDirectory - 1) &&
      in->LinkURLDirectory[0] != '\0') {
    // A URL directory alone is enough to switch links on; the link then ends with the UNID and no
    // extension.
    in->IncludeLink = 1;
  }
  in->SkipExtracts = ExtractPropertyBOOL(o, "SkipExtracts=", scratch, 1);
  in->AllItems = ExtractPropertyBOOL(o, "AllItems=", scratch, json ? 0 : 1);
  // Decides whether writeOpening puts a header row at the top of a CSV.
  in->FieldTitles = ExtractPropertyBOOL(o, "FieldTitles=", scratch, 0);
}

void Driver::run(const char* fileName, const char* richTextFormat, const char* fieldList, const char* linkList,
                 WORD format, int toFile) {
  (void)richTextFormat;
  iterexport_info* in = info_;
  // A return before finish writes no closing text. release then closes the file and abandons the
  // target instead of putting it in place.
  if (!setUp(fileName, format, toFile) || !openOutput()) return;

  // The output buffer.
  in->BufferSize = ITER_BUFFER_SIZE;
  if (in->Buffer == nullptr) {
    in->Buffer = static_cast<char*>(c_->Session->OmbryAllocPtr(__LINE__, __FILE__, ITER_BUFFER_SIZE, 1));
    if (in->Buffer == nullptr) {
      c_->Status = ERR_MEMORY;
      return;
    }
    // Tells release to free the buffer. A caller's buffer is left alone, since it holds the
    // result.
    in->OwnBuffer = 1;
  }
  in->Buffer[0] = '\0';
  char value[QX_PROPERTY_VALUE_MAX + 1];
  char scratch[QX_PROPERTY_VALUE_MAX + 1];
  // Event output is considered for stream exports alone. "Yes" leaves PieceSize at 0, a number
  // sets it within the bounds, and any other text is ignored.
  if (!in->ToFile && ExtractProperty_s(in->Options, "OutputToEvent=", value, 20) && value[0] != '\0') {
    if (strcasecmp(value, "Yes") == 0) {
      in->ToEvent = 1;
    } else if (value[0] >= '0' && value[0] <= '9') {
      const unsigned long n = strtoul(value, nullptr, 10);
      if (n != 0) {
        in->ToEvent = 1;
        in->PieceSize = n < kEventPieceMin ? kEventPieceMin : n > kEventPieceMax ? kEventPieceMax : (DWORD)n;
      }
    }
  }

  const bool json = (in->Format & ITER_FORMAT_JSON) != 0;
  // JSON keeps this comma, as Separator= is read for CSV only.
  copyText(in->Separator, sizeof in->Separator, ",");
  if (!json && ExtractProperty_s(in->Options, "Separator=", value, 63) && value[0] != '\0') {
    if (strcasecmp(value, "comma") == 0) copyText(in->Separator, sizeof in->Separator, ",");
    else if (strcasecmp(value, "caret") == 0) copyText(in->Separator, sizeof in->Separator, "^");
    else if (strcasecmp(value, "tab") == 0) copyText(in->Separator, sizeof in->Separator, "\t");
    else copyText(in->Separator, sizeof in->Separator, value);  // cut to 11 characters
  }
  if (ExtractProperty_s(in->Options, "DirectPrint=", value, 255) && value[0] != '\0') {
    // A header line ends at CR or LF and the name sits inside quotes.
    size_t n = 0;
    for (const char* p = value; *p != '\0' && n + 1 < sizeof in->DirectPrint; ++p)
      if (*p != '\r' && *p != '\n' && *p != '"') in->DirectPrint[n++] = *p;
    in->DirectPrint[n] = '\0';
    // JSON sends a content type without the name, while CSV puts the filtered name in both
    // headers. The blank line ends the header block, so it has to be written before any content.
    if (json) IterWriteText(in, "Content-Type: application/json\r\n\r\n");
    else IterPrintf(in, "Content-Type: text/csv; name=\"%s\"\r\nContent-Disposition: attachment; filename=\"%s\"\r\n\r\n",
                    in->DirectPrint, in->DirectPrint);
  }
  // The mark belongs to the content: it follows the header block and precedes the opening or
  // header row.
  if (in->AddBOM) IterWrite(in, "\xEF\xBB\xBF", 3);
  in->PrettyPrint = json && ExtractPropertyBOOL(in->Options, "PrettyPrint=", scratch, 0);
  copyText(in->Indent, sizeof in->Indent, in->PrettyPrint ? "\n    " : "");

  if (c_->FirstEntry == nullptr) {
    // Nothing to export; the output is still a whole (empty) document.
    if (in->DebugLevel != 0) {
      if (in->OutputPath[0] != '\0') notice(NOERROR, "No documents selected for %s file '%s'", in->Kind, in->OutputPath);
      else notice(NOERROR, "No documents selected for %s file", in->Kind);
    }
    // The switches and definitions are still read because finish writes the opening, and a CSV
    // header row needs the column titles.
    readSwitches();
    if (!readDefinitions(fieldList, linkList)) return;
    headSwitches(in);
    logClosing("Database handle is NULL\n");
    finish();
    return;
  }
  if (!checkDatabase()) return;

  readSwitches();
  if (!readDefinitions(fieldList, linkList)) return;
  if (json && in->Flavour == ITER_JSON_WATSON && in->DefinitionNote != NULLHANDLE) IterWatsonLoadTemplates(in);

  const bool haveDefinitions = fieldList_ || in->DefinitionNote != NULLHANDLE;
  // Without definitions the columns themselves are discovered. With definitions and a form filter
  // only types are read, but over up to 100 documents, which also shows whether any document
  // matches at all.
  if (!haveDefinitions || firstHasForm(c_)) discover(haveDefinitions, kDiscoveryChecked);
  else if (fieldList_) discover(true, 1);  // the header needs to know which columns are rich text
  if (interrupted("Interrupted by user.\n")) {
    finish();
    return;
  }
  // GetNext(1, 1) starts again from the beginning of the collection, so this test does not use up
  // the first document.
  if (c_->FirstEntry->GetNext(1, 1) == nullptr || (firstHasForm(c_) && discovered_ == 0)) {
    if (in->OutputPath[0] != '\0') notice(ERR_GENERAL, "No documents found to add to %s file '%s'", in->Kind, in->OutputPath);
    else notice(ERR_GENERAL, "No documents found to add to %s file", in->Kind);
    c_->Status = ERR_ITEM_NOT_FOUND;
    if (c_->LogFile != nullptr) fprintf(c_->LogFile, "%s\n", c_->Session->message1);
    headSwitches(in);
    finish();  // a whole, empty document all the same
    return;
  }
  headSwitches(in);
  exportDocuments();
  if (leftOut_ != 0 && c_->Status == NOERROR) {
    // The file holds every other document; the export still fails.
    c_->Status = leftOutStatus_;
    c_->Error = QX_COLL_ERR_FAILED;
  }
  finish();
}

/* The opening (JSON) or header row (CSV), once. */
void writeOpening(iterexport_info* in, bool* opened) {
  // Called from exportDocuments and again from finish. The flag makes the second call do nothing,
  // yet an export that ends before its first document still gets its opening.
  if (*opened) return;
  *opened = true;
  if ((in->Format & ITER_FORMAT_JSON) != 0) IterJSONOpening(in);
  else if (in->FieldTitles) IterCSVHeaderRow(in);
  IterFlush(in, ITER_FLUSH_POINT);
}

bool Driver::interrupted(const char* logLine) {
  // ControlBreak is an optional hook; without one the export cannot be interrupted here.
  if (ControlBreak == nullptr || ControlBreak() == 0) return false;
  // An earlier error keeps its own message, but Status and the log record the interruption in
  // either case.
  if (c_->Error == 0) {
    copyText(c_->Session->message1, sizeof c_->Session->message1, "TARVO: Interrupted by user!");
    OmbryPostMessage(c_->Session->message1);
  }
  c_->Status = ERR_GENERAL;
  if (c_->LogFile != nullptr) fputs(logLine, c_->LogFile);
  return true;
}

/* The rest of the collection does not fit the buffer of a stream export:
 * the documents that fitted stay whole, and the caller always learns that
 * the rest is missing (the message alone reaches no one). */
void Driver::bufferCutOff() {
  c_->Error = QX_COLL_ERR_BUFFER_LIMIT;
  // Error is set either way; this switch only decides whether the cut-off message is placed in
  // message1 and posted.
  if (!info_->RaiseErrorOnBufferLimit) {
    copyText(c_->Session->message1, sizeof c_->Session->message1,
             "TARVO: Collection output buffer size cutoff - additional documents skipped");
    OmbryPostMessage(c_->Session->message1);
  }
}

void Driver::exportDocuments() {
  iterexport_info* in = info_;
  writeOpening(in, &opened_);
  for (ombry_collection* e = c_->FirstEntry->GetNext(1, 1); e != nullptr && !stop_; e = e->GetNext(0, 1)) {
    // Counts documents exported, not documents tried, so one rejected by its form does not use up
    // the single place.
    if (in->Single && in->Exported >= 1) break;
    if (!c_->GetAvailableDatabase(&e->Link.File, 1)) continue;
    in->Database = c_->DatabaseHandle[c_->CurrentDatabase];
    if (in->Database == NULLHANDLE) continue;
    // Checked before a document begins, while the buffer holds whole documents. A file or event
    // export passes the content on and continues; a buffer export stops here.
    if (in->Used >= ITER_BUFFER_GUARD) {
      if (in->Output != nullptr || in->ToEvent) {
        IterHandOn(in);
      } else {
        bufferCutOff();
        break;
      }
    }
    // Raised before the export because progress and the type-check limit read it for the current
    // document. Entries whose database is unavailable were skipped above and do not count.
    ++in->Checked;
    if (in->Checked % 1000 == 0) OmbryFreeUpExcess(c_->Session, 0, 4096);
    exportDocument(e);
    // exportDocument has already cut the unfinished document out of the buffer, so what remains
    // ends at a whole document.
    if (in->Full) {
      bufferCutOff();
      break;
    }
    if (c_->Error != 0) break;
    if (interrupted("Interrupted by Ctrl-Break.\n")) break;
  }
}

void Driver::progress() {
  iterexport_info* in = info_;
  if (in->ReportInterval == 0) return;
  // Reports at each multiple of the interval and at the last document: with an interval of 50 and
  // 120 documents, at 50, 100 and 120.
  if (in->Checked % in->ReportInterval != 0 && in->Checked != c_->DocumentCount) return;
  OSCurrentTIMEDATE(&in->Now);
  if (firstHasKeyOrForm(c_) && in->Exported < c_->DocumentCount) {
    notice(NOERROR, "%ld of %ld rows in view, %ld documents written to %s. Only those matching %s were exported.",
           (long)in->Checked, (long)c_->DocumentCount, (long)in->Exported, in->Kind, keyOrForm(c_));
  } else {
    notice(NOERROR, "%ld of %ld written to %s after %3.2f total seconds, %3.2f seconds this interval",
           (long)in->Checked, (long)c_->DocumentCount, in->Kind, secondsBetween(&in->Now, &in->Start),
           secondsBetween(&in->Now, &in->IntervalStart));
    // Restarts the interval clock. The message for filtered views above prints no times and leaves
    // the clock alone.
    in->IntervalStart = in->Now;
  }
}

// Moves to the next response that opens and passes the form restriction, and closes the previous
// one. first starts the ID scan from the beginning; otherwise it continues after id, which the
// scan reads to find its place.
bool Driver::nextResponse(bool first) {
  iterexport_info* in = info_;
  if (in->ResponseNote != NULLHANDLE) {
    NSFNoteClose(in->ResponseNote);
    in->ResponseNote = NULLHANDLE;
  }
  DWORD id = 0;
  bool scanFirst = first;
  while (in->ResponseTable != NULLHANDLE && in->ResponseCount > 0 && IDScan(in->ResponseTable, scanFirst, &id)) {
    scanFirst = false;
    NOTEHANDLE response = NULLHANDLE;
    if (NSFNoteOpenExt(in->Database, id, OPEN_RAW_MIME_PART, &response) == NOERROR) {
      if (formAllowed(in, response)) {
        in->ResponseNote = response;
        in->ResponseID = id;
        return true;
      }
      NSFNoteClose(response);
    }
    // A response that cannot be used is taken out of the expected count. RowCount follows only
    // during the row loop: on the first call the rows are not counted yet, and exportDocument
    // derives them from the corrected ResponseCount.
    --in->ResponseCount;
    if (!first && in->RowCount > 0) --in->RowCount;
  }
  // Only the reference is dropped. The table was obtained from the open note and is not freed
  // here.
  if (in->ResponseCount == 0) in->ResponseTable = NULLHANDLE;
  return false;
}

/* Marks the document failed and writes the log-file line of the failure:
 * "<UNID> (<time>): <what> <name> field<tail>". */
void Driver::documentFailure(const char* what, const char* name, const char* tail) {
  iterexport_info* in = info_;
  // Any value but 0 marks the document as failed: its rows are then logged as "processed with
  // errors", and that also makes them appear at log level 1.
  c_->DocumentFailure = 42;
  documentFailed_ = true;
  if (c_->LogFile == nullptr || c_->LogLevel == 0) return;
  OSCurrentTIMEDATE(&in->Now);
  char when[QX_DATE_TEXT_SIZE];
  if (ConvertTIMEDATEToRelativeTime(&in->Now, when))
    fprintf(c_->LogFile, "%s (%s): %s %s field%s\n", in->UNIDText, when, what, name, tail);
  else
    fprintf(c_->LogFile, "%s: %s %s field%s\n", in->UNIDText, what, name, tail);
}

// Counts the chunks of the requested kind in the RepeatBody field, which becomes the number of
// rows. A field that cannot be connected, a failed allocation or an exception gives 0, and the
// document then writes no row.
DWORD Driver::chunkRowCount() {
  iterexport_info* in = info_;
  if (in->RepeatChunk[0] == '\0') return 1;  // no chunk to repeat: the document is one row
  long count = 0;
  OmbryRTItem* item = new (std::nothrow) OmbryRTItem(c_->Session);
  if (item == nullptr) return 0;
  try {
    if (item->ConnectBackend(in->Note, in->RepeatBody, 1) == NOERROR && item->everything_chunk != nullptr) {
      item->everything_chunk->ConvertBitmaps("");
      bodycontext_info** loaded = RTItemLoadedRecords(item);
      if (loaded != nullptr && *loaded == nullptr)
        *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
      char typeText[sizeof in->RepeatChunk];
      // Cut in a copy because RepeatChunk must keep its star for the row writers. "Paragraph *" is
      // counted as "Paragraph ", and row 3 is later written as "Paragraph 3".
      copyText(typeText, sizeof typeText, in->RepeatChunk);
      char* star = strchr(typeText, '*');
      if (star != nullptr) *star = '\0';
      count = item->everything_chunk->GetCount(typeText);
    }
  } catch (...) {
    documentFailure("Catastrophic error while repeating chunks inside", in->RepeatBody);
    AddInLogMessageText("%s: Catastrophic error while repeating chunks inside %s field.  [Line %d] UNID: %s. "
                        "Operation aborted.",
                        ERR_GENERAL, c_->Session->product_label, in->RepeatBody, __LINE__, in->UNIDText);
    AddInLogMessageText("[INF]UNID: %s", NOERROR, in->UNIDText);
    snprintf(c_->Session->message1, sizeof c_->Session->message1,
             "Catastrophic error while repeating chunks inside %s field.  [Line %d] UNID: %s", in->RepeatBody,
             __LINE__, in->UNIDText);
    OmbryPostMessage(c_->Session->message1);
    // The exception may have left message suppression switched on, which would silence later
    // documents, so it is turned off again.
    GlobalSuppressMessages = 0;
    count = 0;
  }
  delete item;
  return count > 0 ? (DWORD)count : 0;
}

/* The directory of extracted attachments: the attachment directory (the
 * files directory of a file export), else the output directory. */
const char* attachmentDirectory(const iterexport_info* in) {
  return in->AttachmentDirectory[0] != '\0' ? in->AttachmentDirectory : in->OutputDirectory;
}

/* The directory of rich-text files. */
const char* fileDirectory(const iterexport_info* in) {
  // Files of an export with an output path go beside that path, even though AttachmentDirectory
  // was set to its _files folder. Only a stream export uses the attachment directory here.
  if (in->OutputPath[0] == '\0' && in->AttachmentDirectory[0] != '\0') return in->AttachmentDirectory;
  return in->OutputDirectory;
}

bool fileDirectoryIsTemp(const iterexport_info* in) {
  // Must mirror the choice in fileDirectory: the temporary mark describes OutputDirectory and does
  // not apply when the attachment directory is used instead.
  return in->DirectoryIsTemp && !(in->OutputPath[0] == '\0' && in->AttachmentDirectory[0] != '\0');
}

// Writes each rich-text column to its own page and counts the rows: first one per page, then one
// per $FILE item. Two pages and three attachments give 5 rows, where rows 1 and 2 are pages and
// rows 3 to 5 attachments. prepareAttachmentRow depends on this order.
DWORD Driver::attachmentRowCount() {
  iterexport_info* in = info_;
  richTextFiles_.clear();
  richTextColumns_.clear();
  unidOfNote(in->Note, in->UNIDText);
  in->AttachmentCount = 0;
  BLOCKID item{};
  for (STATUS st = NSFItemInfo(in->Note, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr); st == NOERROR;
       st = NSFItemInfoNext(in->Note, item, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr)) {
    ++in->AttachmentCount;
  }
  ITER_ITEM* main = &in->Tables->Main;
  for (WORD i = 0; i < main->count; ++i) {
    if (i % 100 == 0) OmbryFreeUpExcess(c_->Session, 0, 4096);
    _ITER_ITEM* column = &main->items[i];
    // The flag tells that this document's column was written to a file, so the mark left by the
    // previous document has to go first.
    column->flags &= ~ITER_EXPORTED;
    if ((column->flags & ITER_RICHTEXT) == 0 || empty(column->name)) continue;
    WORD type = 0;
    // A column marked as rich text may hold another type in this document, or be missing. Such a
    // column gets no page and no row.
    if (NSFItemInfo(in->Note, column->name, (WORD)strlen(column->name), nullptr, &type, nullptr, nullptr) != NOERROR ||
        (type != TYPE_COMPOSITE && type != TYPE_MIME_PART)) {
      continue;  // not rich text in this document
    }
    OmbryRTItem* rt = new (std::nothrow) OmbryRTItem(c_->Session);
    if (rt == nullptr) continue;
    OmbryRTItem* second = nullptr;
    try {
      if (rt->ConnectBackend(in->Note, column->name, 0) == NOERROR) {
        bool onlyAttachments = false;
        if (in->SkipAttachmentOnlyFields) {
          // Look at a copy without its attachments: is anything left?
          if (secondNote_ == NULLHANDLE) NSFNoteOpenExt(in->Database, in->NoteID, OPEN_RAW_MIME_PART, &secondNote_);
          second = new (std::nothrow) OmbryRTItem(c_->Session);
          if (second != nullptr && secondNote_ != NULLHANDLE &&
              second->ConnectBackend(secondNote_, column->name, 0) == NOERROR) {
            // "File 1" is asked for each time because after a removal the next attachment takes
            // that place. The loop ends when none is left, and the guard bounds it if a removal
            // has no effect.
            for (int guard = 0; guard < 10000; ++guard) {
              OmbryRTChunk* file = second->DefineChunk("File 1");
              if (file == nullptr) break;
              const bool exists = file->Exists() != 0;
              if (exists) file->Remove();
              delete file;
              if (!exists) break;
            }
            OmbryRTChunk* all = second->DefineChunk("Everything");
            if (all != nullptr) {
              // 0 means that nothing but attachments was in the field, so no page is written for
              // it; the attachments still get rows of their own.
              onlyAttachments = all->GetPropertyNumber("ContainsSomething") == 0;
              delete all;
            }
          }
        }
        if (!onlyAttachments) {
          char safe[256];
          IterSafeFileComponent(column->name, safe, sizeof safe);
          char path[ITER_PATH_SIZE + 300];
          snprintf(path, sizeof path, "%s%s_%s.htm", fileDirectory(in), in->UNIDText, safe);
          bool ready = true;
          if (fileDirectoryIsTemp(in)) {
            // Claims a name in the shared temporary directory by creating the file, then closes it
            // so that the renderer can write to that path. If no file can be created, the column
            // is left without a page.
            FILE* f = IterCreateFileExclusive(in, path, sizeof path);
            ready = f != nullptr;
            if (f != nullptr) fclose(f);
          }
          if (ready) {
            const char* options = IterFileRenderOptions(in);
            // The page is the export's own file: a link planted at its name is
            // replaced, never written through.
            RemoveLinkAt(path);
            // The length parameter is a WORD, so the count is limited to 0xFFFF instead of
            // wrapping round to a small number.
            rt->ExportToHTML(path, "XHTML", options, (WORD)strnlen(options, 0xFFFF), nullptr);
            // Rows show the file name without its directory, taken from path as it stands after
            // the file was created.
            const char* base = strrchr(path, '/');
            richTextFiles_.push_back(base != nullptr ? base + 1 : path);
            richTextColumns_.push_back(i);
            column->flags |= ITER_EXPORTED;
          }
        }
      }
    } catch (...) {
      documentFailure("Catastrophic error exporting", column->name, " to HTML");
      AddInLogMessageText("%s: Catastrophic error while exporting %s field to HTML.  [Line %d] UNID: %s. "
                          "Operation aborted.",
                          ERR_GENERAL, c_->Session->product_label, column->name, __LINE__, in->UNIDText);
      snprintf(c_->Session->message1, sizeof c_->Session->message1,
               "Catastrophic error while exporting %s field to HTML.  [Line %d] UNID: %s", column->name, __LINE__,
               in->UNIDText);
      OmbryPostMessage(c_->Session->message1);
      GlobalSuppressMessages = 0;
    }
    delete second;
    delete rt;
  }
  in->RichTextFileCount = (DWORD)richTextFiles_.size();
  fileItem_ = BLOCKID{};
  // The counting loop ran its own position to the end, so the cursor for the rows is set to the
  // first $FILE item here.
  NSFItemInfo(in->Note, ITEM_NAME_ATTACHMENT, 5, &fileItem_, nullptr, nullptr, nullptr);
  return in->RichTextFileCount + in->AttachmentCount;
}

/* Extracts the current attachment next to the rich-text files, never over
 * an existing file. */
void Driver::extractAttachment() {
  iterexport_info* in = info_;
  char safe[256];
  IterSafeFileComponent(in->RowFileName, safe, sizeof safe);
  char path[ITER_PATH_SIZE + 300];
  // With UNIDAsFolder= the path is <directory><UNID>/<name>, otherwise <directory><UNID>_<name>.
  // Either way, equal attachment names from different documents do not meet.
  if (in->UNIDAsFolder) {
    snprintf(path, sizeof path, "%s%s", attachmentDirectory(in), in->UNIDText);
    MakeDirectoryIfNecessary(path);
    const size_t n = strlen(path);
    snprintf(path + n, sizeof path - n, "/%s", safe);
    // The document's folder is written into only when it is no link.
    if (!OutputFoldersSafe(attachmentDirectory(in), path)) {
      IterLog(in, "%s: the folder of '%s' is a symbolic link; attachment %s not written\n", in->UNIDText, path,
              in->RowFileName);
      return;
    }
  } else {
    snprintf(path, sizeof path, "%s%s_%s", attachmentDirectory(in), in->UNIDText, safe);
  }
  // Gets the path buffer with its size, and the messages below print the buffer as this call
  // leaves it.
  FILE* file = IterCreateFileExclusive(in, path, sizeof path);
  if (file == nullptr) {
    IterLog(in, "%s: cannot create '%s' for attachment %s\n", in->UNIDText, path, in->RowFileName);
    return;
  }
  ExtractSink sink{file};
  const STATUS st = NSFNoteExtractWithCallback(in->Note, in->AttachmentItem, nullptr, 0, writePiece, &sink);
  fclose(file);
  // A failed extraction is logged and the row is still written, because the attachment exists in
  // the document.
  if (st != NOERROR) IterLog(in, "%s: attachment %s not extracted (status %u)\n", in->UNIDText, in->RowFileName, st);
}

void Driver::prepareAttachmentRow(DWORD row) {
  iterexport_info* in = info_;
  in->RowFileName[0] = '\0';
  // Reached with a count of 0 only when IncludeNoAttachments= asked for a placeholder row, since
  // the loop in exportDocument otherwise runs no row at all.
  if (in->RowCount == 0) {
    in->RowKind = ITER_ROW_NOATTACHMENTS;
    copyText(in->RowFileName, sizeof in->RowFileName, "-NoAttachments-");
    return;
  }
  // Rows count from 1 and the vectors from 0, hence row - 1. RowColumn ties the page to the column
  // it came from.
  if (row <= in->RichTextFileCount) {
    in->RowKind = ITER_ROW_RTFILE;
    copyText(in->RowFileName, sizeof in->RowFileName, richTextFiles_[row - 1].c_str());
    in->RowColumn = richTextColumns_[row - 1];
    return;
  }
  in->RowKind = ITER_ROW_ATTACHMENT;
  // Uses the cursor as it stands, so exportDocument must have advanced it after the previous
  // attachment row.
  in->AttachmentItem = fileItem_;
  attachmentName(in->Note, fileItem_, in->RowFileName, sizeof in->RowFileName);
  if (!in->SkipExtracts) extractAttachment();
}

// Writes one row as head, columns and end. If the columns fail, the output is cut back to the
// mark, so no partial row remains, the counters stay unchanged and the document's remaining rows
// are skipped.
void Driver::writeRow() {
  iterexport_info* in = info_;
  const DWORD mark = IterMark(in);
  const bool json = (in->Format & ITER_FORMAT_JSON) != 0;
  if (json) {
    IterFlush(in, ITER_FLUSH_POINT);
    IterJSONRowHead(in);
  } else {
    IterCSVRowHead(in);
  }
  if (!IterWriteColumns(in)) {
    IterCutBack(in, mark);
    stopRows_ = true;
    return;
  }
  if (json) IterJSONRowEnd(in);
  else IterCSVRowEnd(in);
  ++in->RowsWritten;
  ++rowsOfDocument_;
}

// Called wherever exportDocument leaves an opened note, and once more by release. Handles are
// cleared after closing, so a repeated call does nothing to them. Only the reference to the
// response table is dropped.
void Driver::closeDocument() {
  iterexport_info* in = info_;
  if (in->ResponseNote != NULLHANDLE) NSFNoteClose(in->ResponseNote);
  if (in->ParentNote != NULLHANDLE) NSFNoteClose(in->ParentNote);
  if (secondNote_ != NULLHANDLE) NSFNoteClose(secondNote_);
  if (in->Note != NULLHANDLE) NSFNoteClose(in->Note);
  in->ResponseNote = in->ParentNote = in->Note = secondNote_ = NULLHANDLE;
  in->ResponseTable = NULLHANDLE;
  in->ResponseCount = 0;
  IterReleaseRepeatValues(in);
}

// Exports one document with all its rows and closes its notes again. false means that the document
// did not open or its form did not match; true is also returned when it was left out as damaged or
// cut back for lack of space. exportDocuments goes by Full and Error instead.
bool Driver::exportDocument(ombry_collection* entry) {
  iterexport_info* in = info_;
  const bool responses = in->IncludeResponses || in->RepeatMode == ITER_REPEAT_RESPONSE;
  // The response table is requested only when responses are needed for this export.
  DWORD flags = OPEN_RAW_MIME_PART | (responses ? OPEN_RESPONSE_ID_TABLE : 0);
  in->Note = openEntryNote(in->Database, entry, flags, &in->NoteID);
  if (in->Note == NULLHANDLE) return false;
  const collview_info* v = viewOf(entry);
  if (v != nullptr && v->Form[0] != '\0') {
    char form[64];
    formOf(in->Note, form, sizeof form);
    if (strcasecmp(form, v->Form) != 0) {
      closeDocument();
      return false;
    }
  }
  in->Entry = entry;
  if (fieldList_ && in->Checked <= kTypeCheckDocuments) CheckItemsForTypes(in->Note, &in->Tables->Main);
  if (responses) {
    DHANDLE table = NULLHANDLE;
    NSFNoteGetInfo(in->Note, _NOTE_RESPONSES, &table);
    in->ResponseTable = table;
    in->ResponseCount = 0;
    if (table != NULLHANDLE) {
      const DWORD n = IDEntries(table);
      in->ResponseCount = n > kMaxResponses ? kMaxResponses : n;
      in->RowCount = 0;
      // Opens the first usable response before the rows are counted, so ResponseCount is already
      // free of the unusable ones skipped on the way.
      nextResponse(true);
    }
  }
  if (in->IncludeParent) in->ParentNote = openParent(in->Database, in->Note);

  ++c_->ProgressCount;
  c_->DocumentFailure = 0;
  documentFailed_ = false;
  UNIVERSALNOTEID unid{};
  {
    ORIGINATORID oid{};
    NSFNoteGetInfo(in->Note, _NOTE_OID, &oid);
    unid = UNIVERSALNOTEID{oid.File, oid.Note};
  }
  CollectionUnidText(&unid, in->UNIDText);
  progress();

  const STATUS whole = IterRichTextWhole(in);
  if (whole != NOERROR) {
    // A body the load could not read whole would be written cut, as if
    // whole: the document is left out and named, and the export goes on.
    ++leftOut_;
    if (leftOutStatus_ == NOERROR) leftOutStatus_ = whole;
    notice(whole, "Document %s is left out of the %s: its rich text is damaged", in->UNIDText, in->Kind);
    documentFailure("damaged rich text in", "a", "; not written");
    closeDocument();
    return true;
  }
  // Remembered so that a document that does not fit can be taken out of the totals as well as out
  // of the buffer.
  const DWORD exportedBefore = in->Exported, rowsBefore = in->RowsWritten, objectsBefore = in->ObjectsWritten;
  in->DocumentMark = IterMark(in);
  in->RowKind = ITER_ROW_PLAIN;
  DWORD rows = 1;
  switch (in->RepeatMode) {
    case ITER_REPEAT_CHUNK:
      rows = chunkRowCount();
      break;
    case ITER_REPEAT_ITEM:
      in->Row = 1;
      rows = IterRepeatItemsRowCount(in);
      break;
    case ITER_REPEAT_ATTACHMENTS:
      rows = attachmentRowCount();
      break;
    default:
      // A document without usable responses still gets one row of its own.
      if (responses) rows = in->ResponseCount != 0 ? in->ResponseCount : 1;
      break;
  }
  in->RowCount = rows;
  // Rows the loop writes: attachment mode may write one "-NoAttachments-" row.
  DWORD loopRows = rows;
  // RowCount stays 0 while one loop turn is allowed; prepareAttachmentRow recognises the
  // placeholder row by exactly that.
  if (rows == 0 && in->RepeatMode == ITER_REPEAT_ATTACHMENTS && in->IncludeNoAttachments) loopRows = 1;
  const bool responseRows = responses && in->RepeatMode != ITER_REPEAT_CHUNK &&
                            in->RepeatMode != ITER_REPEAT_ITEM && in->RepeatMode != ITER_REPEAT_ATTACHMENTS;

  stopRows_ = false;
  rowsOfDocument_ = 0;
  for (DWORD row = 1; !stopRows_ && !in->Full; ++row) {
    // Read anew on each turn because nextResponse lowers RowCount when it skips a response. With
    // four responses of which the third does not open, rows 1 and 2 are followed by the fourth
    // response as row 3, and the loop ends.
    const DWORD count = responseRows ? in->RowCount : loopRows;
    if (row > count) break;
    in->Row = row;
    if (in->RepeatMode == ITER_REPEAT_ATTACHMENTS) prepareAttachmentRow(row);
    writeRow();
    if (in->Full) break;
    if (c_->LogFile != nullptr && (c_->LogLevel >= 2 || (c_->LogLevel == 1 && c_->DocumentFailure != 0))) {
      OSCurrentTIMEDATE(&in->Now);
      char when[QX_DATE_TEXT_SIZE];
      const char* what = c_->DocumentFailure != 0 ? "processed with errors" : "processed";
      if (ConvertTIMEDATEToRelativeTime(&in->Now, when)) fprintf(c_->LogFile, "%s (%s): %s\n", in->UNIDText, when, what);
      else fprintf(c_->LogFile, "%s: %s\n", in->UNIDText, what);
    }
    // Advances only between attachment rows. Rows for rich-text pages leave the cursor on the
    // first attachment, and after the last row there is nothing to move to.
    if (in->RowKind == ITER_ROW_ATTACHMENT && row < count)
      NSFItemInfoNext(in->Note, fileItem_, ITEM_NAME_ATTACHMENT, 5, &fileItem_, nullptr, nullptr, nullptr);
    if (responseRows && row < in->RowCount && !nextResponse(false)) break;
  }
  if (in->Full) {
    // Full is lifted while the document is cut back to its mark, then set again so that
    // exportDocuments sees it and ends the export.
    in->Full = 0;
    IterCutBack(in, in->DocumentMark);
    in->Exported = exportedBefore;
    in->RowsWritten = rowsBefore;
    in->ObjectsWritten = objectsBefore;
    in->Full = 1;
  } else if (rowsOfDocument_ > 0) {
    ++in->Exported;
  }
  closeDocument();
  return true;
}

// Ends the output: opening if still missing, closing text, flush, close, and the decision whether
// the file is kept. It also runs for empty and interrupted exports, so these too leave a complete
// document.
void Driver::finish() {
  iterexport_info* in = info_;
  const bool full = in->Full != 0;
  // Cleared so that the closing text can still be written after a buffer export ran out of space
  // for documents.
  in->Full = 0;
  writeOpening(in, &opened_);
  if (in->ReportInterval != 0) {
    if (firstHasKeyOrForm(c_) && in->Exported < c_->DocumentCount) {
      notice(NOERROR, "%ld of %ld rows in view, %ld documents processed. %ld rows written to %s (only those matching %s).",
             (long)in->Checked, (long)c_->DocumentCount, (long)in->Exported, (long)in->RowsWritten, in->Kind,
             keyOrForm(c_));
    } else {
      notice(NOERROR, "%ld of %ld processed. %ld rows written to %s", (long)in->Checked, (long)c_->DocumentCount,
             (long)in->RowsWritten, in->Kind);
    }
  }
  IterFlush(in, ITER_FLUSH_POINT);
  // Set before the closing text so that the output code can tell it from document content. CSV has
  // no closing text.
  in->Closing = 1;
  if ((in->Format & ITER_FORMAT_JSON) != 0) IterJSONClosing(in);
  IterFlush(in, ITER_FLUSH_ANY);
  if (in->Output != nullptr) {
    errno = 0;
    const bool flushed = fflush(in->Output) == 0 && ferror(in->Output) == 0;
    // The first error is kept, as later ones are often only its consequences. The result of fclose
    // is checked too, because buffered data may fail to reach the file at that point.
    if (!flushed && in->WriteErrno == 0) in->WriteErrno = errno != 0 ? errno : EIO;
    errno = 0;
    if (fclose(in->Output) != 0 && in->WriteErrno == 0) in->WriteErrno = errno != 0 ? errno : EIO;
    in->Output = nullptr;
    if (targeted_) {
      // A rendering whose files could not be written leaves what stood at
      // the name as it was, as a file cut short does.
      targeted_ = false;
      errno = 0;
      // The new file takes its place only if the writing succeeded and no ERR_IO was recorded
      // elsewhere; otherwise the target is given up.
      const bool keep = in->WriteErrno == 0 && c_->Status != ERR_IO;
      if (FinishOutputTarget(&target_, keep) != 0 && in->WriteErrno == 0) in->WriteErrno = errno != 0 ? errno : EIO;
    }
  }
  if (in->WriteErrno != 0) {
    // A file cut short is no export: it goes (an existing one stays as it
    // was), and the caller learns why.
    const char* reason = strerror(in->WriteErrno);
    notice(ERR_IO, "Failed to write %s file '%s': %s", in->Kind, in->OutputPath, reason);
    if (c_->LogFile != nullptr) fprintf(c_->LogFile, "Failed to write %s file '%s': %s\n", in->Kind, in->OutputPath, reason);
    // Deletes only the file created under the default name in the temporary directory. For a named
    // target, FinishOutputTarget has already dealt with the unfinished file.
    if (in->OutputPath[0] != '\0' && in->OutputInTemp) unlink(in->OutputPath);
    c_->Status = ERR_IO;
    return;
  }
  if (in->DebugLevel != 0) {
    if (in->OutputPath[0] != '\0') notice(NOERROR, "Finished with %s file '%s'.", in->Kind, in->OutputPath);
    else notice(NOERROR, "Finished generating %s stream.", in->Kind);
  }
  if (c_->LogFile != nullptr) {
    OSCurrentTIMEDATE(&in->Now);
    char date[QX_DATE_TEXT_SIZE];
    fputs(kDashes, c_->LogFile);
    if (ConvertTIMEDATEToSMTPDate(&in->Now, date)) fprintf(c_->LogFile, "Completed processing: %s\n", date);
    else fputs("Completed processing\n", c_->LogFile);
  }
  (void)full;
}

// Gives back what run acquired, however far it came. Each pointer and handle is tested first,
// which works because the info block starts out zeroed and the members start as null.
void Driver::release() {
  iterexport_info* in = info_;
  closeDocument();
  if (in->Output != nullptr) fclose(in->Output);
  in->Output = nullptr;
  // Still set only when run returned before finish closed the output. The unfinished file is then
  // abandoned instead of replacing what stood at the name.
  if (targeted_) FinishOutputTarget(&target_, false);
  targeted_ = false;
  if (in->MainOutput != nullptr) fclose(in->MainOutput);
  in->MainOutput = nullptr;
  if (c_->LogFile != nullptr) fclose(c_->LogFile);
  c_->LogFile = nullptr;
  c_->LogLevel = 0;
  IterWatsonRelease(in);
  LSXLsiSession* s = c_->Session;
  if (in->OwnBuffer && in->Buffer != nullptr) s->OmbryDeallocPtr(in->Buffer);
  in->Buffer = nullptr;
  if (in->RenderOptions != nullptr) s->OmbryDeallocPtr(in->RenderOptions);
  in->RenderOptions = nullptr;
  if (in->FileOptions != nullptr) s->OmbryDeallocPtr(in->FileOptions);
  in->FileOptions = nullptr;
  if (in->Tables != nullptr) {
    // Frees what the tables hold. The ITER_TABLES block itself is deleted by SaveAsIterInternal
    // after this.
    ReleaseIterItems(&in->Tables->Main);
    ReleaseIterItems(&in->Tables->Parent);
    ReleaseIterItems(&in->Tables->Response);
    ReleaseIterItems(&in->Tables->Link);
  }
  // Restored before the set is unloaded, so the session does not keep a handle to an unloaded set.
  if (charsetSet_ && s->internal != nullptr) s->internal->translate_charset = savedCharset_;
  if (charset_ != NULLHANDLE) NLS_unload_charset(charset_);
  charset_ = NULLHANDLE;
  if (setupDb_ != NULLHANDLE) NSFDbClose(setupDb_);
  setupDb_ = NULLHANDLE;
  // The trim reports into the session's message buffer; the export's own
  // last message there (an interruption, a cut-off) is what the caller
  // reads after the call.
  char last[sizeof s->message1];
  memcpy(last, s->message1, sizeof last);
  OmbryFreeUpExcess(s, 1, 4096);
  memcpy(s->message1, last, sizeof last);
}

}  // namespace

/* ---- The collection's methods ---- */

void OmbryCollection::SaveAsIterInternal(const char* fileName, const char* richTextFormat, const char* fieldList,
                                         const char* linkList, WORD format, const char* options,
                                         WORD optionsLength, char* buffer, int toFile,
                                         CollQueryLinkDataProc queryLinkData, CollActOnTextProc actOnText) {
  // Handlers are replaced only when one is passed; null keeps the handler already attached to the
  // collection.
  if (queryLinkData != nullptr) QueryLinkData = queryLinkData;
  if (actOnText != nullptr) ActOnText = actOnText;
  if (Session == nullptr) {
    Status = ERR_BAD_ARGUMENT;
    return;
  }
  std::string optionText;
  // A length of 0 means that the options are a terminated string. With a length given, the text
  // ends there or at an earlier NUL, so it need not be terminated.
  if (options != nullptr) optionText.assign(options, optionsLength != 0 ? strnlen(options, optionsLength) : strlen(options));
  // The braces set all fields to zero or null, which release relies on to tell what was acquired.
  iterexport_info* info = new (std::nothrow) iterexport_info{};
  ITER_TABLES* tables = new (std::nothrow) ITER_TABLES{};
  if (info == nullptr || tables == nullptr) {
    delete info;
    delete tables;
    Status = ERR_MEMORY;
    return;
  }
  info->Collection = this;
  info->Session = Session;
  // Points into optionText, which is a local of this method and must not change or go away while
  // the driver runs.
  info->Options = optionText.c_str();
  info->RichTextFormat = !empty(richTextFormat) ? richTextFormat : "HTML";
  info->Tables = tables;
  info->Buffer = buffer;
  {
    // Lives in its own block, so the driver is gone before the tables and the info block it points
    // to are deleted.
    Driver driver(this, info);
    driver.run(fileName, richTextFormat, fieldList, linkList, format, toFile);
    driver.release();
  }
  delete tables;
  delete info;
}

void OmbryCollection::GenerateJSON(const char* richTextFormat, const char* fieldList, const char* linkList,
                                   const char* options, WORD optionsLength, char* buffer,
                                   CollQueryLinkDataProc queryLinkData, CollActOnTextProc actOnText) {
  // No file name and toFile 0 make this a stream export: the text goes to the caller's buffer or,
  // with OutputToEvent=, to the event handler. With a null buffer, run allocates one and release
  // frees it.
  SaveAsIterInternal(nullptr, richTextFormat, fieldList, linkList, ITER_FORMAT_JSON, options, optionsLength, buffer,
                     0, queryLinkData, actOnText);
}

void OmbryCollection::GenerateCSV(const char* richTextFormat, const char* fieldList, const char* linkList,
                                  const char* options, WORD optionsLength, char* buffer,
                                  CollQueryLinkDataProc queryLinkData, CollActOnTextProc actOnText) {
  SaveAsIterInternal(nullptr, richTextFormat, fieldList, linkList, ITER_FORMAT_CSV, options, optionsLength, buffer,
                     0, queryLinkData, actOnText);
}

namespace {

/* Refuses a file name whose suffix belongs to another export. */
bool refusedSuffix(OmbryCollection* c, const char* fileName, const char* const* refused, const char* message) {
  // Looks at the text from the last dot on, so a name without a dot is accepted.
  const char* dot = fileName != nullptr ? strrchr(fileName, '.') : nullptr;
  if (dot == nullptr) return false;
  // The list must end with a null pointer. message is used as a format and must contain exactly
  // one %s, which receives the suffix.
  for (const char* const* r = refused; *r != nullptr; ++r) {
    if (strcasecmp(dot, *r) != 0) continue;
    snprintf(c->Session->message1, sizeof c->Session->message1, message, dot);
    OmbryPostMessage(c->Session->message1);
    AddInLogMessageText("%s", NOERROR, c->Session->message1);
    c->Status = ERR_NOT_FOUND;
    c->Error = QX_COLL_ERR_REFUSED;
    return true;
  }
  return false;
}

}  // namespace

void OmbryCollection::ExportToJSON(const char* fileName, const char* richTextFormat, const char* fieldList,
                                   const char* linkList, const char* options, WORD optionsLength,
                                   CollQueryLinkDataProc queryLinkData) {
  static const char* const refused[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml", nullptr};
  // Tested before the suffix check because refusedSuffix writes its message into the session.
  if (Session == nullptr) {
    Status = ERR_BAD_ARGUMENT;
    return;
  }
  if (refusedSuffix(this, fileName, refused, "TARVO: Invalid extension '%s' for JSON file. Should be '.json'")) return;
  // Passes no buffer and a null event handler, so run allocates the working buffer and the
  // collection's own ActOnText setting is left as it was.
  SaveAsIterInternal(fileName, richTextFormat, fieldList, linkList, ITER_FORMAT_JSON, options, optionsLength,
                     nullptr, 1, queryLinkData, nullptr);
}

void OmbryCollection::ExportToCSV(const char* fileName, const char* richTextFormat, const char* fieldList,
                                  const char* linkList, const char* options, WORD optionsLength,
                                  CollQueryLinkDataProc queryLinkData) {
  // Differs from the JSON list in refusing .json instead of .csv. A .txt name, or one with no
  // suffix, passes this check.
  static const char* const refused[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml", nullptr};
  if (Session == nullptr) {
    Status = ERR_BAD_ARGUMENT;
    return;
  }
  if (refusedSuffix(this, fileName, refused,
                    "TARVO: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'")) {
    return;
  }
  SaveAsIterInternal(fileName, richTextFormat, fieldList, linkList, ITER_FORMAT_CSV, options, optionsLength,
                     nullptr, 1, queryLinkData, nullptr);
}
