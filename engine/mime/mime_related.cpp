/*
 * The related section of a MIME message: one part for every image the HTML
 * part cites with "cid:" - the fixed icons (collection navigation bar and
 * table-of-contents icon, link icons, section twisty), the body's own
 * images and shared image resources - in note, file, buffer and JSON form.
 *
 * The Content-IDs equal what the renderer writes into the HTML: body images
 * "_<kind>_<segment><offset><note half of the universal id>" in upper case,
 * images of file hotspots "ATTIMG_<n>", resources their flattened name.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mime/mime_context.h"
#include "engine/mime/mime_icons.h"
#include "engine/mime/mime_related.h"
#include "engine/mime/mime_json.h"
#include "engine/mime/mime_parts.h"
#include "engine/mime/mime_sections.h"
#include "engine/session/debug_level.h"
#include "engine/session/output_files.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/scratch_names.h"
#include "engine/session/sprintf.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "platform/nsfobject.h"
#include "platform/osenv.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;

namespace {

// Signatures are compared as 16-bit words: the helpers cast record_storage::signature to WORD
// first. collectGraphic stops at kSigEnd, and runPass switches on kSigGraphic and kSigHotspotEnd.
constexpr WORD kSigGraphic = 0x0099;
constexpr WORD kSigImageHeader = 0x007D;
constexpr WORD kSigImageHeader2 = 0x0052;
constexpr WORD kSigEnd = 0x00DE;
constexpr WORD kSigHotspotEnd = 0x00AA;
/* Base64 above this many characters does not go into a part item. */
constexpr size_t kPartBodyMax = 32703;
/* Room a unit of buffer output keeps free. */
constexpr size_t kBufferSpare = 132;

// Gives log calls an empty string when the context has no session, since a "%s" argument must not
// be NULL.
const char* label(mimeconvert_info* ctx) { return ctx->session != nullptr ? ctx->session->product_label : ""; }

// Accepts NULL, so the result of GetNextCDRecord can be passed without a test at the end of the
// chain.
bool isRecord(const record_storage* n, WORD signature) { return n != nullptr && (WORD)n->signature == signature; }

bool isResource(const record_storage* n) {
  if (n == nullptr) return false;
  const WORD s = (WORD)n->signature;
  return s == SIG_CDRESOURCE || s == SIG_CDRESOURCE_FF71 || s == SIG_CDRESOURCE_FF78 || s == SIG_CDRESOURCE_FF5A;
}

bool isSharedImageResource(const record_storage* n) {
  // The length test stands before the getU16 calls because a record shorter than the fixed part
  // has no such fields to read. A record with an empty name (length 0) does not count either, as
  // nothing could be looked up by it.
  return isResource(n) && n->length >= CDRESOURCE_SIZE && getU16(n->data, CDRESOURCE_TYPE) == CDRESOURCE_TYPE_NAMEDELEMENT &&
         getU16(n->data, CDRESOURCE_CLASS) == 19 && getU16(n->data, CDRESOURCE_LENGTH1) != 0;
}

/* The text of a text run: its extra block's copy, else the record's own. */
std::string runText(const record_storage* n) {
  // The extra block's text wins over the bytes in the record. In the fallback, a record no longer
  // than its fixed part gives an empty string; without that test the subtraction below it would
  // not yield a usable length.
  if (const void* extra = RecordExtra(n); extra != nullptr) {
    const auto* t = static_cast<const recordextra_text*>(extra);
    if (t->text != nullptr) return std::string(t->text, t->length);
  }
  if (n->length <= CDTEXT_SIZE) return std::string();
  return std::string(n->data + CDTEXT_SIZE, n->length - CDTEXT_SIZE);
}

/* Base64 text laid out in lines of 76 characters, each with the line end. */
std::string layout(const char* text, const char* lineEnd) {
  std::string out;
  const size_t n = strlen(text);
  // Reserves two characters for each full line plus a little slack: 100 characters with "\r\n"
  // make two lines, 104 characters in all, and the estimate is 100 + 2 + 4 = 106.
  out.reserve(n + n / 76 * 2 + 4);
  for (size_t at = 0; at < n; at += 76) {
    out.append(text + at, n - at < 76 ? n - at : 76);
    out += lineEnd;
  }
  return out;
}

// Lays out Base64 for the inside of a JSON string: '/' becomes "\/" and each line end is the four
// characters \r\n spelled out. The 76 are counted on the source text before escaping, so the
// decoded value has lines of the same length as layout gives.
std::string jsonLayout(const char* text) {
  std::string out;
  const size_t n = strlen(text);
  for (size_t at = 0; at < n; at += 76) {
    for (size_t i = at; i < n && i < at + 76; ++i) {
      if (text[i] == '/') out += '\\';
      out += text[i];
    }
    out += "\\r\\n";
  }
  return out;
}

}  // namespace

/* ---- shared with the attachment section ---- */

void MimeEnsureTempDirectory() {
  // The directory is chosen once and kept in the global: the environment setting first, then TEMP,
  // then TMP, then "/tmp/". An empty value counts as not set. Later calls skip the choice and just
  // renew the slash and the length.
  if (temp_directory[0] == '\0') {
    char configured[258] = "";
    const char* dir = nullptr;
    if (OSGetEnvironmentString("QuillonexTempDirectory", configured, sizeof configured - 1) && configured[0] != '\0')
      dir = configured;
    if (dir == nullptr) dir = getenv("TEMP");
    if (dir == nullptr || *dir == '\0') dir = getenv("TMP");
    if (dir == nullptr || *dir == '\0') dir = "/tmp/";
    // The size passed is one less than the array's, so even a cut path leaves room for the slash
    // added below and its NUL.
    snprintf(temp_directory, sizeof temp_directory - 1, "%s", dir);
  }
  size_t n = strlen(temp_directory);
  if (n > 0 && temp_directory[n - 1] != '/' && n + 1 < sizeof temp_directory) {
    temp_directory[n++] = '/';
    temp_directory[n] = '\0';
  }
  temp_directory_len = (WORD)n;
}

// Deletes what ended processes left in the directory (NULL means the temporary directory) and
// returns how many entries were really removed. An entry goes only when its name reads as a
// scratch name, its process no longer exists, it belongs to the effective user and its type fits
// the name. A directory that cannot be opened gives 0.
int MimeRemoveStaleSpillFiles(const char* directory) {
  if (directory == nullptr) {
    MimeEnsureTempDirectory();
    directory = temp_directory;
  }
  DIR* dir = opendir(directory);
  if (dir == nullptr) return 0;
  int removed = 0;
  // The descriptor belongs to dir and ends with closedir, so it is not closed separately. The *at
  // calls use it to work on the directory that was opened, without resolving its path again.
  const int folder = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    scratch_name_info scratch{};
    if (!ReadScratchName(name, &scratch)) continue;
    // Signal 0 sends nothing and just asks whether the process exists. Only ESRCH proves that it
    // is gone; EPERM, for example, means that it runs under another user.
    if (kill(scratch.owner, 0) == 0 || errno != ESRCH) continue;  // its process runs (or cannot be told)
    struct stat info {};
    // Without following links, a symbolic link is described as itself. It is then neither a
    // regular file nor a directory and stays where it is.
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != geteuid()) continue;
    if (!scratch.folder && S_ISREG(info.st_mode)) {
      if (unlinkat(folder, name, 0) == 0) ++removed;
    } else if (scratch.folder && S_ISDIR(info.st_mode)) {
      std::string path = directory;
      // back() needs a non-empty string, which holds here because opendir fails for an empty path.
      if (path.back() != '/') path += '/';
      if (RemoveFolderTree((path + name).c_str()) == 0) ++removed;
    }
  }
  closedir(dir);
  return removed;
}

// Puts a body too large for a part item into a temporary file and attaches that file to the note
// under name. The write callback fills the stream but must not close it, as it is closed here. The
// temporary file is removed whether or not attaching works. A failure is reported through MimeFail
// and returned; only on success is the name added to ctx->spills, and only then may the caller add
// a part that refers to it.
STATUS MimeSpillToAttachment(mimeconvert_info* ctx, const std::string& name,
                             const std::function<void(FILE*)>& write) {
  MimeEnsureTempDirectory();
  // Named by this process, so that a later start-up can tell the files of
  // a process killed meanwhile from those of one still at work.
  std::string path = ScratchPattern(temp_directory, "mime");
  // mkstemp writes the real name over the pattern inside path, so the attach and unlink calls
  // below use the file that was actually made.
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    AddInLogMessageText("%s: MIME conversion: no temporary file can be made in %s", ERR_CREATE, label(ctx),
                        temp_directory);
    MimeFail(ctx, ERR_CREATE);
    return ERR_CREATE;
  }
  FILE* file = fdopen(fd, "w");
  // fdopen takes over the descriptor only when it succeeds. On failure the descriptor and the
  // empty file still have to be cleaned up here.
  if (file == nullptr) {
    close(fd);
    unlink(path.c_str());
    MimeFail(ctx, ERR_CREATE);
    return ERR_CREATE;
  }
  write(file);
  // The error flag must be read before fclose, which ends the stream. fclose stands first in the
  // condition below so that the file is closed even after a failed write, and its own result
  // counts because the last buffered bytes are written there.
  const bool written = !ferror(file);
  STATUS st = fclose(file) == 0 && written ? (STATUS)NOERROR : (STATUS)ERR_GENERAL;
  if (st == NOERROR)
    st = NSFNoteAttachFile(ctx->note, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT), path.c_str(),
                           name.c_str(), 0x0900);
  unlink(path.c_str());
  if (st != NOERROR) {
    AddInLogMessageText("%s: MIME conversion: the part body %s cannot be attached to the note", st, label(ctx),
                        name.c_str());
    MimeFail(ctx, st);
    return st;
  }
  if (ctx->spills != nullptr) ctx->spills->push_back(name);
  return NOERROR;
}

STATUS MimeBufferBody(mimeconvert_info* ctx, const char* text, size_t length) {
  // Hands on what is waiting when the new text and the spare room would not fit: with capacity
  // 1000, 600 used and 300 to come, 600 + 300 + 132 reaches 1000, so the buffer is flushed first.
  if (ctx->used + length + kBufferSpare >= ctx->capacity) MimeOutFlush(ctx);
  // Text larger than the buffer goes over in pieces, each handed on.
  const size_t piece = ctx->capacity > 1 ? ctx->capacity - 1 : 1;
  STATUS st = NOERROR;
  // With capacity 1000 a text of 2500 characters goes over as 999, 999 and 502. The loop ends at
  // the first piece that fails.
  for (size_t at = 0; st == NOERROR && at < length; at += piece)
    st = MimeOutText(ctx, text + at, length - at < piece ? length - at : piece);
  return st;
}

namespace {

/* One run of the related section. */
struct relatedRun {
  // State that both passes share. GenerateMIMEImageParts fills it once, so flags and counters set
  // in the first pass still hold in the second.
  mimeconvert_info* ctx;
  const mimework_info* work;
  // note, file and buffer follow the target. json is set only together with file, which is why the
  // writers test json before file.
  bool note, file, buffer, json, pieceZero;
  const char* R;
  std::string unid;                   /* the current universal id text */
  // Owned by the run: closeMarkerNote closes it when another database marker replaces it and at
  // the end of each pass. A note named by a note marker is not stored here, since its handle is
  // only borrowed.
  NOTEHANDLE marker_note = NULLHANDLE; /* opened for a collection marker */
  // Borrowed from the collection's table, so it is reset after a pass but not closed.
  DBHANDLE marker_db = NULLHANDLE;     /* the database a marker named */
  // Lets writeResource give a picture cited several times a single part. The vector itself lives
  // in GenerateMIMEImageParts.
  std::vector<std::string>* written;  /* resource names written */
  bool twisty_done = false;
  bool link_icons_done = false;      /* each link icon once per message */
  // Number of the last ATTIMG_ Content-ID given out; the first image in a file hotspot gets 1.
  int attachment_images = 0;
};

/* ---- icons ---- */

enum iconForm { ICON_COLLECTION, ICON_FIRST_PASS, ICON_SECOND_PASS };

// Writes one fixed icon in the form of the current target. The form argument selects header order
// and line ends for file and buffer output; JSON and note parts look the same for each form.
void writeIcon(relatedRun* r, mime_icon icon, iconForm form) {
  mimeconvert_info* ctx = r->ctx;
  const char* id = MimeIconContentId(icon);
  const char* subtype = MimeIconSubtype(icon);
  const char* text = MimeIconBase64(icon);
  // Counted before the target is looked at, so a later buffer piece counts the icon as well
  // although it writes nothing for it.
  ++ctx->inline_parts;
  // Must come before the file branch: a JSON run has file set too and would otherwise get plain
  // MIME text.
  if (r->json) {
    MimeJsonOpenObject(ctx);
    MimeJsonMember(ctx, "contentType", Sprintf("image/%s", subtype).c_str());
    MimeJsonMember(ctx, "contentID", id);
    MimeJsonMember(ctx, "contentDisposition", "inline");
    MimeJsonMember(ctx, "contentTransferEncoding", "base64");
    MimeJsonOpenData(ctx, "data");
    const std::string data = jsonLayout(text);
    MimeOutText(ctx, data.data(), data.size());
    MimeJsonCloseData(ctx);
    MimeJsonMember(ctx, "boundary", r->R);
    MimeJsonCloseObject(ctx);
    return;
  }
  if (r->note) {
    MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS, MIME_PART_BODY, Sprintf("--%s\r\n", r->R),
                    Sprintf("Content-Type: image/%s\r\nContent-ID: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                           subtype, id),
                    layout(text, "\r\n"));
    return;
  }
  const std::string collectionHeader =
      Sprintf("Content-Type: image/%s\nContent-ID: %s\nContent-Transfer-Encoding: base64\n\n", subtype, id);
  const std::string passHeader = Sprintf("Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: %s\n\n", id);
  if (r->file) {
    const char* L = ctx->line_end;
    MimeOutString(ctx, Sprintf("--%s%s", r->R, form == ICON_FIRST_PASS ? "\n" : L).c_str());
    MimeOutString(ctx, (form == ICON_COLLECTION ? collectionHeader : passHeader).c_str());
    const std::string body = layout(text, "\n");
    MimeOutText(ctx, body.data(), body.size());
    return;
  }
  // Buffer output is produced in pieces, and the icons belong to the first one alone. Later pieces
  // return here.
  if (!r->buffer || !r->pieceZero) return;
  if (form == ICON_SECOND_PASS) {
    MimeOutString(ctx, Sprintf("--%s\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\nContent-ID: "
                              "%s\r\n\r\n",
                              r->R, id)
                           .c_str());
  } else {
    MimeOutString(ctx, Sprintf("--%s\n", r->R).c_str());
    MimeOutString(ctx, (form == ICON_COLLECTION ? collectionHeader : passHeader).c_str());
  }
  const std::string body = layout(text, "\r\n");
  MimeBufferBody(ctx, body.data(), body.size());
  MimeOutFlush(ctx);
}

void writeLinkIcons(relatedRun* r, iconForm form) {
  // Written doclink, view link, database link, anchor link; the renderer's
  // flags stand database, view, document, anchor.
  static const mime_icon kLinks[4] = {MIME_ICON_DOCLINK, MIME_ICON_VIEWLINK, MIME_ICON_DBLINK, MIME_ICON_ANCHORLINK};
  static const int kFlag[4] = {2, 1, 0, 3};
  // kFlag maps the writing order to the flag order: i = 0 tests flag 2 for the doclink icon, and i
  // = 2 tests flag 0 for the database link icon. The two tables must be changed together.
  for (int i = 0; i < 4; ++i)
    if (r->work->link_icon_flags[kFlag[i]] != 0) writeIcon(r, kLinks[i], form);
}

/* ---- collection markers ---- */

bool openDatabase(OmbryCollection* c, DBHANDLE db) {
  // The handle comes from document text, so it is only compared with the collection's table here
  // and not passed to any database call.
  if (c == nullptr || db == NULLHANDLE) return false;
  for (int i = 0; i < QX_COLLECTION_DATABASES; ++i)
    if (c->DatabaseHandle[i] == db) return true;
  return false;
}

bool openNote(NOTEHANDLE note) {
  if (note == NULLHANDLE) return false;
  // Starts as NULLHANDLE, so a lookup that fills in no database counts as no open note.
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  return db != NULLHANDLE;
}

void closeMarkerNote(relatedRun* r) {
  if (r->marker_note != NULLHANDLE) NSFNoteClose(r->marker_note);
  // Resetting the handle makes a second call do nothing, which runPass relies on when no marker
  // opened a note.
  r->marker_note = NULLHANDLE;
}

std::string unidOf(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // Gives 32 hex digits with the file half first. Users of the text depend on the positions: from
  // 16 on stands the note half, which goes into Content-IDs, and from 24 on the last eight digits,
  // which go into spill names.
  return Sprintf("%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0],
                (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
}

/* A marker run of a collection export names the document that follows.
 * It is honoured only for a handle this export holds open: a document's own
 * text may hold the same characters. */
void collectionMarker(relatedRun* r, const record_storage* n) {
  // Switches the run to another document when the text is a marker, and leaves it alone for other
  // text. The evaluation note, which resource formulas are computed against, and the universal id,
  // which goes into body image ids, change together, so that later records are treated as that
  // document's.
  mimeconvert_info* ctx = r->ctx;
  const std::string text = runText(n);
  // rfind with position 0 tests the prefix alone. A match also proves that the text is not empty,
  // which back() needs.
  if (n->length > 43 && text.rfind("[<!--$hDB=", 0) == 0 && text.back() == ']') {
    char unid[33] = "";
    long handle = 0;
    // The scan takes at most 32 hex digits, which fits unid with its NUL; the strlen test then
    // refuses shorter ids. A refused marker leaves the former document in force.
    if (sscanf(text.c_str(), "[<!--$hDB=%ld$unid=%32[0-9A-Fa-f]", &handle, unid) != 2 || strlen(unid) != 32 ||
        !openDatabase(ctx->collection, (DBHANDLE)handle)) {
      AddInLogMessageText("%s: MIME conversion: a database marker in the text names no database of this export; "
                          "ignored",
                          0, label(ctx));
      return;
    }
    UNID id{};
    char half[9] = "";
    // Reads eight hex digits as one number: word(0) of an id that starts "0012AB34" gives
    // 0x0012AB34. The four calls below mirror the order in which unidOf prints the words.
    auto word = [&](int at) {
      memcpy(half, unid + at, 8);
      half[8] = '\0';
      return (DWORD)strtoul(half, nullptr, 16);
    };
    id.File.Innards[1] = word(0);
    id.File.Innards[0] = word(8);
    id.Note.Innards[1] = word(16);
    id.Note.Innards[0] = word(24);
    NOTEHANDLE opened = NULLHANDLE;
    // The new note is opened before the old one is closed, so a failed open changes nothing and
    // the former handles stay valid.
    if (NSFNoteOpenByUNID((DBHANDLE)handle, &id, 0, &opened) != NOERROR) return;
    closeMarkerNote(r);
    r->marker_note = opened;
    r->marker_db = (DBHANDLE)handle;
    ctx->item->evaluation_note = opened;
    ctx->eval_note = opened;
    r->unid = unidOf(opened);
    return;
  }
  if (n->length >= 25 && text.rfind("[<!--$hNote=", 0) == 0 && text.back() == ']') {
    long handle = 0;
    if (sscanf(text.c_str(), "[<!--$hNote=%ld-->]", &handle) != 1 || !openNote((NOTEHANDLE)handle)) {
      AddInLogMessageText("%s: MIME conversion: a note marker in the text names no open note; ignored", 0,
                          label(ctx));
      return;
    }
    // This handle belongs to someone else, so it is not put into marker_note; otherwise
    // closeMarkerNote would close a note that the run did not open.
    ctx->item->evaluation_note = (NOTEHANDLE)handle;
    ctx->eval_note = (NOTEHANDLE)handle;
    r->unid = unidOf((NOTEHANDLE)handle);
  }
}

/* ---- body images ---- */

/* The records that belong to a graphic. */
struct graphicParts {
  // The pointers lead into the record chain and are not owned. NULL means that the graphic has no
  // such record.
  record_storage* header = nullptr;
  record_storage* header2 = nullptr;
  record_storage* alt = nullptr;
  record_storage* resource = nullptr;
};

graphicParts collectGraphic(bodycontext_info* records, record_storage* graphic) {
  graphicParts g;
  for (record_storage* n = GetNextCDRecord(records, graphic); n != nullptr; n = GetNextCDRecord(records, n)) {
    const WORD s = (WORD)n->signature;
    // A graphic's records end at its end record or at the next text run. Without the stop, the
    // header of a following picture could be taken for this one's.
    if (s == kSigEnd || s == SIG_CDTEXT || s == SIG_CDTEXT_FFE4) break;
    if (s == kSigImageHeader && g.header == nullptr) {
      g.header = n;
      // The second header counts only directly after the first image header. Later image headers
      // are passed over, while for the alternate text and the resource the last one found wins.
      record_storage* next = GetNextCDRecord(records, n);
      if (isRecord(next, kSigImageHeader2)) g.header2 = next;
    } else if (s == SIG_CDALTTEXT) {
      g.alt = n;
    } else if (isSharedImageResource(n)) {
      g.resource = n;
    }
  }
  return g;
}

/* The render option DataImages= as a size limit: 0 no limit given. */
DWORD dataImagesLimit(const char* options) {
  // Examples: "Yes" gives 8192, "Max" the largest DWORD, "100" is raised to 256, and "5000" stays
  // 5000. "No", a negative number and text that is no number give 0, which writeBodyImage takes as
  // no limit.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (!ExtractProperty_s(options, "DataImages=", value, QX_PROPERTY_VALUE_MAX) || value[0] == '\0') return 0;
  if (strcasecmp(value, "Yes") == 0) return 8192;
  if (strncasecmp(value, "Max", 3) == 0) return 0xFFFFFFFF;
  if (strcasecmp(value, "No") == 0) return 0;
  const long n = atol(value);
  if (n <= 0) return 0;
  return n <= 255 ? 256 : (DWORD)n;
}

/* The alternate text of a link icon drawn as an image. */
bool linkIconAlt(const record_storage* alt) {
  if (alt == nullptr || alt->length < CDALTTEXT_TEXT) return false;
  const WORD length = getU16(alt->data, CDALTTEXT_LENGTH);
  // The bounds are those of the three texts below: "Notes dblink" has 12 characters, "Notes
  // doclink" 13 and "Notes viewlink" 14. The last test keeps the string inside the record.
  if (length < 12 || length > 14 || CDALTTEXT_TEXT + length > alt->length) return false;
  const std::string text(alt->data + CDALTTEXT_TEXT, length);
  for (const char* word : {"Notes doclink", "Notes viewlink", "Notes dblink"})
    if (text.rfind(word, 0) == 0) return true;
  return false;
}

const char* subtypeOf(WORD kind) { return kind == 1 ? "gif" : kind == 3 ? "png" : "jpeg"; }

// Decides whether a picture stored in the body gets a part, builds its Content-ID and writes the
// part for the current target. The records behind the graphic supply size, type and data. Pictures
// in file hotspots are numbered and take part only with attachment_links; others are identified by
// their place in the item.
void writeBodyImage(relatedRun* r, bodycontext_info* records, record_storage* graphic, bool inFileHotspot) {
  mimeconvert_info* ctx = r->ctx;
  if (inFileHotspot && !ctx->attachment_links) return;
  // Without the extra block there is no segment and offset to build the Content-ID from.
  if (RecordExtra(graphic) == nullptr) return;
  const graphicParts g = collectGraphic(records, graphic);
  if (g.header == nullptr) return;
  DWORD size = g.header->length >= CDIMAGEHEADER_SIZE ? getU32(g.header->data, CDIMAGEHEADER_DATASIZE) : 0;
  if (g.header2 != nullptr) {
    // A second header brings its own data size, which replaces the first one's. When it is too
    // short, or when the picture comes from a shared resource, there is nothing to write here;
    // writeResource deals with resources in the second pass.
    if (g.resource == nullptr && g.header2->length >= CDIMAGEHEADER2_SIZE)
      size = getU32(g.header2->data, CDIMAGEHEADER2_DATASIZE);
    else
      return;
  }
  if (!inFileHotspot) {
    if (g.resource != nullptr || size == 0) return;
    const DWORD limit = dataImagesLimit(ctx->render_options);
    // The limit is inclusive: with 8192 a picture of 8192 bytes gets no part and one of 8193 does.
    // A limit of 0 leaves none out on account of size.
    if (limit != 0 && size <= limit) return;
    if (linkIconAlt(g.alt)) return;
  }
  const WORD kindWord = g.header->length >= CDIMAGEHEADER_SIZE ? getU16(g.header->data, CDIMAGEHEADER_IMAGETYPE) : 1;
  // Reduces the type to the three values that go into the Content-ID. Each type other than 1 and 3
  // becomes 2, matching subtypeOf, which calls these jpeg.
  const WORD kind = kindWord == 1 ? 1 : kindWord == 3 ? 3 : 2;
  const char* subtype = subtypeOf(kindWord);
  std::string id;
  if (inFileHotspot) {
    id = Sprintf("<ATTIMG_%d>", ++r->attachment_images);
  } else {
    const auto* place = static_cast<const recordextra_image*>(RecordExtra(graphic));
    // Example: kind 1, segment 2 and offset 0x1A4 give "_1_0000020001a4" followed by the 16 digits
    // of the note half, and the loop below turns the letters to upper case. The segment is printed
    // in decimal but the offset in hex, and a cited id must match character for character.
    id = Sprintf("_%d_%.6d%.6x%s", kind, (int)(place->segment & 0xFFFF), (unsigned)place->offset,
                r->unid.c_str() + 16);
    for (char& c : id) c = (char)toupper((unsigned char)c);
    id = "<" + id + (r->json ? "@local>" : ">");
  }
  ++ctx->inline_parts;
  // Only a hotspot picture can get here with size 0, as the others have returned above. It has
  // used up its number, so the next hotspot picture gets the following one.
  if (size == 0) return;
  if (r->json) {
    MimeJsonOpenObject(ctx);
    MimeJsonMember(ctx, "contentType", Sprintf("image/%s", subtype).c_str());
    MimeJsonMember(ctx, "contentID", id.c_str());
    MimeJsonMember(ctx, "contentTransferEncoding", "base64");
    MimeJsonMember(ctx, "contentDisposition", "inline");
    MimeJsonOpenData(ctx, "data");
    if (ctx->file != nullptr) GenerateBase64StreamFromCDRecords(ctx->session, nullptr, g.header, ctx->file, 3, 1, nullptr);
    MimeJsonCloseData(ctx);
    MimeJsonMember(ctx, "boundary", r->R);
    MimeJsonCloseObject(ctx);
    return;
  }
  const char* L = ctx->line_end;
  if (r->file) {
    MimeOutString(ctx, Sprintf("--%s%sContent-Type: image/%s%sContent-Transfer-Encoding: base64%sContent-ID: %s%s%s",
                              r->R, L, subtype, L, L, id.c_str(), L, L)
                           .c_str());
    if (ctx->file != nullptr) {
      // Headers still waiting in the stream are written out before the generator adds the body to
      // the same file. Its result is not used, so the stream's error flag tells whether the body
      // was written.
      fflush(ctx->file);
      GenerateBase64StreamFromCDRecords(ctx->session, nullptr, g.header, ctx->file, 1, 1, nullptr);
      if (ferror(ctx->file)) MimeWriteFailed(ctx, errno);
    }
    return;
  }
  if (r->note) {
    const std::string headers =
        Sprintf("Content-Type: image/%s\r\nContent-Transfer-Encoding: base64\r\nContent-ID: %s\r\n\r\n\r\n", subtype,
               id.c_str());
    // The length is worked out first because it decides the form: up to kPartBodyMax characters
    // the body goes into the part item, above that into an attachment.
    const unsigned length = Base64StreamLengthFromCDRecords(g.header, 0, 1);
    if (length > kPartBodyMax) {
      // The record number keeps the pictures of one note apart and the last eight digits of the
      // universal id those of different documents. Record 57 with subtype gif gives "mime57_", the
      // eight digits and ".gif".
      const std::string name =
          Sprintf("mime%ld_%s.%s", (long)g.header->record_number, r->unid.c_str() + 24, subtype);
      LSXLsiSession* session = ctx->session;
      record_storage* header = g.header;
      if (MimeSpillToAttachment(ctx, name, [&](FILE* f) {
            GenerateBase64StreamFromCDRecords(session, nullptr, header, f, 1, 1, nullptr);
          }) == NOERROR)
        MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY,
                        Sprintf("--%s\r\n", r->R), headers, name);
      return;
    }
    // One character more than the measured length leaves room for a closing NUL. The string is
    // then cut to the count that the generator returns.
    std::string body(length + 1, '\0');
    body.resize(GenerateBase64StreamFromCDRecords(ctx->session, body.data(), g.header, nullptr, 0, 1, nullptr));
    MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS, MIME_PART_BODY, Sprintf("--%s\r\n", r->R), headers, std::move(body));
    return;
  }
  if (r->buffer && r->pieceZero && ctx->callback != nullptr) {
    MimeOutString(ctx, Sprintf("--%s%sContent-Type: image/%s%sContent-Transfer-Encoding: base64%sContent-ID: %s%s%s",
                              r->R, L, subtype, L, L, id.c_str(), L, L)
                           .c_str());
    // The body goes straight to the cache and not through the context's buffer, so the part's
    // headers must be flushed first to stand before it.
    MimeOutFlush(ctx);
    GenerateBase64StreamFromCDRecordsToCache(ctx->session, "ActOnText", g.header, 2, 1);
  }
}

/* ---- image resources ---- */

struct resourceRecord {
  DWORD flags = 0;
  WORD server = 0, file = 0, length = 0;
  DWORD replica_low = 0, replica_high = 0;
  std::string file_hint;
  // Points into the record's data and has no closing NUL of its own: use it with length, and only
  // while the record exists.
  const char* name = nullptr;
};

bool readResource(const record_storage* n, resourceRecord* out) {
  if (n->length < CDRESOURCE_SIZE) return false;
  out->flags = getU32(n->data, CDRESOURCE_FLAGS);
  out->server = getU16(n->data, CDRESOURCE_SERVERHINT);
  out->file = getU16(n->data, CDRESOURCE_FILEHINT);
  out->length = getU16(n->data, CDRESOURCE_LENGTH1);
  // Behind the fixed part stand the server hint, the file hint, the 8-byte replica id and the
  // name. With hints of 0 and 9 bytes and a name of 8, the replica id starts at +9 and the name at
  // +17, and the record must hold 25 bytes past the fixed part. The single test below covers the
  // other fields too, as the name comes last.
  const DWORD fileAt = CDRESOURCE_SIZE + out->server;
  const DWORD replicaAt = fileAt + out->file;
  const DWORD nameAt = replicaAt + 8;
  if (nameAt + out->length > n->length) return false;
  out->file_hint.assign(n->data + fileAt, strnlen(n->data + fileAt, out->file));
  out->replica_low = getU32(n->data, replicaAt);
  out->replica_high = getU32(n->data, replicaAt + 4);
  out->name = n->data + nameAt;
  return true;
}

/* The resource's name: its formula's value or its stored text. */
std::string resourceName(relatedRun* r, const resourceRecord& res) {
  mimeconvert_info* ctx = r->ctx;
  std::string name;
  // A formula is computed against the current evaluation note, so after a collection marker it
  // sees that document's items. When it fails or gives another type the name stays empty, and
  // writeResource then writes no part.
  if (res.flags & CDRESOURCE_FLAG_FORMULA) {
    std::vector<char> value(1024, '\0');
    WORD type = 0;
    const STATUS st = CopyComputedValueToBuffer(ctx->session, ctx->eval_note, res.name, res.length, 0, &type,
                                                value.data(), (DWORD)value.size(), FALSE, 0, FALSE);
    if (st == NOERROR && (type == TYPE_TEXT || type == TYPE_TEXT_LIST || type == TYPE_TIME ||
                          type == TYPE_TIME_RANGE || type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE))
      name = value.data();
  } else {
    name.assign(res.name, strnlen(res.name, res.length));
  }
  // Flattens the name to what the Content-ID holds and drops everything from the first bar on:
  // "img/logo.gif|logo" becomes "img_logo.gif".
  for (char& c : name)
    if (c == '\\' || c == '/') c = '_';
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  return name;
}

/* Where the writer looks for a resource: the item, its evaluation note, a
 * database a collection marker named, and the collection's database of the
 * document. */
struct resourcePlace {
  LSXLsiSession* session = nullptr;
  OmbryRTItem* item = nullptr;
  NOTEHANDLE eval_note = NULLHANDLE;
  DBHANDLE marker_db = NULLHANDLE;
  OmbryCollection* collection = nullptr;
  // Counts from 1, and 0 means none: document 3 uses DatabaseHandle[2].
  WORD document_number = 0;
};

/* The path of the database a resource's replica id names; empty when none. */
std::string replicaPath(LSXLsiSession* session, const resourceRecord& res) {
  // A file hint wins over the replica id. Otherwise a few fixed values of the low word lead to the
  // configured mail file or to a fixed file name, and any other id is looked up; found starts
  // empty, so it stays empty when the lookup fills in nothing.
  if (!res.file_hint.empty()) return res.file_hint;
  switch (res.replica_low) {
    case 0x0E00: {
      char server[257] = "", file[257] = "";
      OSGetEnvironmentString("MailServer", server, sizeof server - 1);
      OSGetEnvironmentString("MailFile", file, sizeof file - 1);
      return std::string(server) + "!!" + file;
    }
    case 0x0E01: return "names.nsf";
    case 0x0E02: return "Headline.nsf";
    case 0x0E03: return "bookmark.nsf";
    default: {
      TIMEDATE id;
      id.Innards[0] = res.replica_low;
      id.Innards[1] = res.replica_high;
      char found[QX_REPLICA_PATH_SIZE] = "";
      FindFilepathFromReplica(session, id, found);
      return found;
    }
  }
}

/* Where the resource lives: a database opened here (closed by the caller)
 * or one held elsewhere. NULLHANDLE when it cannot be opened; quiet leaves
 * that unlogged. */
DBHANDLE resourceDatabase(const resourcePlace& p, const resourceRecord& res, bool* opened, bool quiet) {
  // The first source that applies decides: a replica id, the item's form database, the note's
  // $SourceDbPath, the marker's database, the document's database in the collection, and last the
  // item's own. Once a replica id is given the others are not tried, even when its database cannot
  // be opened. The caller closes the handle only when *opened is set; the rest are borrowed.
  OmbryRTItem* item = p.item;
  *opened = false;
  std::string path;
  if (res.replica_low != 0 || res.replica_high != 0) {
    path = replicaPath(p.session, res);
  } else if (item->form_database != NULLHANDLE) {
    return item->form_database;
  } else {
    char source[MAXPATH + 1] = "";
    if (p.eval_note != NULLHANDLE && NSFItemGetText(p.eval_note, "$SourceDbPath", source, sizeof source) > 0) {
      // Only the part behind "!!" is opened: "srv!!dir/a.nsf" gives "dir/a.nsf". If the open
      // fails, the search goes on with the sources below.
      const char* bang = strstr(source, "!!");
      DBHANDLE db = NULLHANDLE;
      if (NSFDbOpen(bang != nullptr ? bang + 2 : source, &db) == NOERROR) {
        *opened = true;
        return db;
      }
      if (!quiet && CheckDebugLevel() > 0)
        AddInLogMessageText("%s: Failed to open remote database '%s' to resolve image resource", 0,
                            ProductLabel(p.session), source);
    }
    if (p.marker_db != NULLHANDLE) return p.marker_db;
    OmbryCollection* c = p.collection;
    if (c != nullptr && p.document_number != 0 && p.document_number <= QX_COLLECTION_DATABASES &&
        c->DatabaseHandle[p.document_number - 1] != NULLHANDLE)
      return c->DatabaseHandle[p.document_number - 1];
    return item->database;
  }
  DBHANDLE db = NULLHANDLE;
  if (path.empty() || NSFDbOpen(path.c_str(), &db) != NOERROR) {
    if (!quiet)
      AddInLogMessageText("%s: MIME conversion: the database %s of an image resource cannot be opened; no part", 0,
                          ProductLabel(p.session), path.c_str());
    return NULLHANDLE;
  }
  *opened = true;
  return db;
}

/* The subtype of the part for a resource name; NULL for the names that get
 * no part (bitmaps and drawings, names with control characters). */
const char* resourceSubtype(const std::string& name) {
  for (char c : name)
    if ((unsigned char)c < 0x20 || c == 0x7F) return nullptr;
  // The refused endings are tested first and looked for anywhere in the name, so "a.gif.bmp" gets
  // no part. A name without a known ending counts as gif.
  if (stristr(name.c_str(), ".bmp") != nullptr || stristr(name.c_str(), ".svg") != nullptr) return nullptr;
  if (stristr(name.c_str(), ".gif") != nullptr) return "gif";
  if (stristr(name.c_str(), ".jpg") != nullptr || stristr(name.c_str(), ".jpeg") != nullptr) return "jpeg";
  if (stristr(name.c_str(), ".png") != nullptr) return "png";
  return "gif";
}

// Writes the part for one shared image resource: the name is worked out, checked and compared with
// those already written, then the database is found and the Base64 text is generated for the
// target. MimeImageResourceDatabase uses the same helpers to answer beforehand whether a resource
// can be found, so a change in the search concerns both.
void writeResource(relatedRun* r, const record_storage* n) {
  mimeconvert_info* ctx = r->ctx;
  resourceRecord res;
  if (!readResource(n, &res)) return;
  const std::string name = resourceName(r, res);
  if (name.empty()) return;
  // The name becomes part of the Content-ID line, where a line break would end the header early.
  // resourceSubtype refuses such names as well, but without the log entry made here.
  for (char c : name)
    if ((unsigned char)c < 0x20 || c == 0x7F) {
      AddInLogMessageText("%s: MIME conversion: an image resource name holds a control character; no part", 0,
                          label(ctx));
      return;
    }
  for (const std::string& done : *r->written)
    if (done == name) return;
  const char* subtype = resourceSubtype(name);
  if (subtype == nullptr) return;
  resourcePlace place;
  place.session = ctx->session;
  place.item = ctx->item;
  place.eval_note = ctx->eval_note;
  place.marker_db = r->marker_db;
  place.collection = r->work != nullptr ? ctx->collection : nullptr;
  place.document_number = ctx->document_number;
  bool opened = false;
  const DBHANDLE db = resourceDatabase(place, res, &opened, false);
  if (db == NULLHANDLE) return;
  const int length = Base64StreamLengthFromImageResource(ctx->session, db, name.c_str(), 0, 1);
  // Only a resource that has data is entered as written. One not found in this database may be
  // tried again at a later record, when a marker may have changed where to look.
  if (length > 0) {
    r->written->push_back(name);
    ++ctx->inline_parts;
    const std::string id = "<" + name + ">";
    const char* L = ctx->line_end;
    if (r->json) {
      MimeJsonOpenObject(ctx);
      MimeJsonMember(ctx, "contentType", Sprintf("image/%s", subtype).c_str());
      MimeJsonMember(ctx, "contentID", id.c_str());
      MimeJsonMember(ctx, "contentTransferEncoding", "base64");
      MimeJsonOpenData(ctx, "data");
      if (ctx->file != nullptr) {
        fflush(ctx->file);
        GenerateBase64streamFromImageResource(ctx->session, db, name.c_str(), ctx->file, nullptr, nullptr, nullptr, 3,
                                              1, nullptr);
      }
      MimeJsonCloseData(ctx);
      MimeJsonMember(ctx, "boundary", r->R);
      MimeJsonCloseObject(ctx);
    } else if (r->file) {
      MimeOutString(ctx, Sprintf("--%s\nContent-Type: image/%s\nContent-Transfer-Encoding: base64\nContent-ID: %s\n\n",
                                r->R, subtype, id.c_str())
                             .c_str());
      if (ctx->file != nullptr) {
        fflush(ctx->file);
        GenerateBase64streamFromImageResource(ctx->session, db, name.c_str(), ctx->file, nullptr, nullptr, nullptr, 1,
                                              1, nullptr);
        if (ferror(ctx->file)) MimeWriteFailed(ctx, errno);
      }
    } else if (r->note) {
      const std::string headers =
          Sprintf("Content-Type: image/%s\r\nContent-ID: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n", subtype,
                 id.c_str());
      if ((size_t)length > kPartBodyMax) {
        const std::string spill = Sprintf("mime%ld_%s", (long)n->record_number, r->unid.c_str() + 24);
        LSXLsiSession* session = ctx->session;
        if (MimeSpillToAttachment(ctx, spill, [&](FILE* f) {
              GenerateBase64streamFromImageResource(session, db, name.c_str(), f, nullptr, nullptr, nullptr, 1, 1,
                                                    nullptr);
            }) == NOERROR)
          MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY,
                          Sprintf("--%s\r\n", r->R), headers, spill);
      } else {
        // The generator allocates the text and reports through large how: with delete[] to be
        // used, or from the session's pool. The text must be released the matching way, after
        // std::string has copied it.
        LONG large = 0;
        DWORD got = 0;
        char* text = GenerateBase64streamFromImageResource(ctx->session, db, name.c_str(), nullptr, &got, &large,
                                                           nullptr, 0, 1, nullptr);
        if (text != nullptr) {
          MimeAddNotePart(ctx, MIME_PART_HAS_HEADERS, MIME_PART_BODY, Sprintf("--%s\r\n", r->R), headers,
                          std::string(text, got));
          if (large)
            delete[] text;
          else
            OmbryDeallocatePtr(ctx->session, text);
        }
      }
    } else if (r->buffer && r->pieceZero) {
      LONG large = 0;
      DWORD got = 0;
      char* text = GenerateBase64streamFromImageResource(ctx->session, db, name.c_str(), nullptr, &got, &large,
                                                         nullptr, 0, 1, nullptr);
      if (text != nullptr) {
        MimeOutString(ctx, Sprintf("--%s\r\nContent-Type: image/%s\nContent-Transfer-Encoding: base64\nContent-ID: "
                                  "%s\n\n",
                                  r->R, subtype, id.c_str())
                               .c_str());
        // The whole text is in memory here and may exceed the buffer, so it goes through
        // MimeBufferBody, which splits it.
        MimeBufferBody(ctx, text, got);
        MimeOutFlush(ctx);
        if (large)
          delete[] text;
        else
          OmbryDeallocatePtr(ctx->session, text);
      }
      (void)L;
    }
  }
  // Each branch above ends here, so a database opened for this resource is closed once. A borrowed
  // one stays open for its owner.
  if (opened) NSFDbClose(db);
}

/* ---- the passes ---- */

void runPass(relatedRun* r, bool first) {
  // Walks the records once. The first pass writes body images and, at the first note link, the
  // link icons; the second writes shared image resources. Markers and file hotspots are followed
  // in both, because each pass starts again from the context's own document.
  mimeconvert_info* ctx = r->ctx;
  bodycontext_info* records = r->work->records;
  r->unid = ctx->unid_text;
  bool anyLinkIcon = false;
  for (DWORD f : r->work->link_icon_flags) anyLinkIcon = anyLinkIcon || f != 0;
  // Catches up on link icons that the first pass did not write, because it was skipped or met no
  // note link record. link_icons_done keeps them from appearing twice.
  if (!first && !r->link_icons_done) {
    writeLinkIcons(r, ICON_SECOND_PASS);
    r->link_icons_done = true;
  }
  bool inFileHotspot = false;
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr && records != nullptr;
       n = GetNextCDRecord(records, n)) {
    const WORD s = (WORD)n->signature;
    // Resource records are dealt with here and do not reach the switch. Those shorter than the
    // fixed part fall through to it and match no case there.
    if (isResource(n) && n->length >= CDRESOURCE_SIZE) {
      const WORD type = getU16(n->data, CDRESOURCE_TYPE);
      if (first && type == CDRESOURCE_TYPE_NOTELINK && anyLinkIcon && !r->link_icons_done) {
        writeLinkIcons(r, ICON_FIRST_PASS);
        r->link_icons_done = true;
      }
      if (!first && isSharedImageResource(n)) writeResource(r, n);
      continue;
    }
    switch (s) {
      case SIG_CDBAR:
        // One twisty icon serves every section, so the first bar record writes it and twisty_done
        // holds for the second pass as well.
        if (r->work->section_icons != 0 && !r->twisty_done) {
          writeIcon(r, MIME_ICON_COLLAPSE, ICON_FIRST_PASS);
          r->twisty_done = true;
        }
        break;
      case SIG_CDHOTSPOTBEGIN:
        if (n->length >= HOTSPOTBEGIN_SIZE) {
          const WORD type = getU16(n->data, HOTSPOTBEGIN_TYPE);
          const WORD dataLength = getU16(n->data, HOTSPOTBEGIN_DATALENGTH);
          // Marks the pictures up to the hotspot's end as belonging to a file link, so that
          // writeBodyImage numbers them instead of using their place. The attachment itself is
          // marked as referenced.
          if ((type == 4 || type == 10) && dataLength != 0) {
            inFileHotspot = true;
            MimeMarkAttachmentReferenced(ctx, n);
          }
        }
        break;
      case kSigHotspotEnd:
        inFileHotspot = false;
        break;
      case SIG_CDTEXT:
        if (ctx->collection != nullptr) collectionMarker(r, n);
        break;
      case kSigGraphic:
        if (first) writeBodyImage(r, records, n, inFileHotspot);
        break;
      default:
        break;
    }
  }
  // The handles are set back to the context's note because they may name the marker note that was
  // just closed. The next pass then starts from the same state as this one.
  closeMarkerNote(r);
  r->marker_db = NULLHANDLE;
  ctx->item->evaluation_note = ctx->note;
  ctx->eval_note = ctx->note;
  if (!ctx->mixed) r->written->clear();
}

}  // namespace

// Finds the database that really holds the resource, or NULLHANDLE. It searches as the writer does
// but unlogged, and a database counts only when the resource has data in it. When *opened is set
// the caller must close the handle.
DBHANDLE MimeImageResourceDatabase(LSXLsiSession* session, OmbryRTItem* item, OmbryCollection* collection,
                                   const record_storage* res, const std::string& name, bool* opened) {
  *opened = false;
  resourceRecord record;
  if (session == nullptr || item == nullptr || res == nullptr || name.empty() || !readResource(res, &record) ||
      resourceSubtype(name) == nullptr)
    return NULLHANDLE;
  resourcePlace place;
  place.session = session;
  place.item = item;
  place.eval_note = item->evaluation_note != NULLHANDLE ? item->evaluation_note : item->note;
  auto holds = [&](DBHANDLE db) {
    return db != NULLHANDLE && Base64StreamLengthFromImageResource(session, db, name.c_str(), 0, 1) > 0;
  };
  const DBHANDLE db = resourceDatabase(place, record, opened, true);
  if (holds(db)) return db;
  // A database that was opened but lacks the resource is closed at once, and the flag is cleared
  // so that the caller does not close a borrowed handle returned below.
  if (*opened) NSFDbClose(db);
  *opened = false;
  // A collection's writer may look in the database of a document that a
  // marker names: any of the collection's databases may hold it.
  if (record.replica_low != 0 || record.replica_high != 0 || collection == nullptr) return NULLHANDLE;
  for (WORD i = 0; i < collection->DatabaseCount && i < QX_COLLECTION_DATABASES; ++i)
    if (holds(collection->DatabaseHandle[i])) return collection->DatabaseHandle[i];
  return NULLHANDLE;
}

bool MimeImageResourceAvailable(LSXLsiSession* session, OmbryRTItem* item, OmbryCollection* collection,
                                const record_storage* res, const std::string& name) {
  bool opened = false;
  const DBHANDLE db = MimeImageResourceDatabase(session, item, collection, res, name, &opened);
  // db is compared below merely as a value, which is still valid after the close.
  if (opened) NSFDbClose(db);
  return db != NULLHANDLE;
}

const char* MimeImageResourceSubtype(const std::string& name) { return resourceSubtype(name); }

// Entry point for the related section: sets up the run, writes the collection's own icons and then
// makes up to two passes over the records. The writers return nothing; failures gather in the
// context, and its status is the result.
STATUS GenerateMIMEImageParts(mimeconvert_info* ctx, const mimework_info* work) {
  relatedRun run{};
  relatedRun* r = &run;
  r->ctx = ctx;
  r->work = work;
  r->note = ctx->target == MIME_TARGET_NOTE;
  r->file = ctx->target == MIME_TARGET_FILE;
  r->buffer = ctx->target == MIME_TARGET_BUFFER;
  r->json = ctx->json != 0 && r->file;
  // Piece 0 or below is the first call for a buffer; the writers leave out icons and images for
  // later pieces.
  r->pieceZero = ctx->piece <= 0;
  r->R = ctx->related_boundary;
  std::vector<std::string> written;
  r->written = &written;
  r->unid = ctx->unid_text;
  // Kept because each pass leaves the evaluation note at ctx->note, which need not be what the
  // caller had set.
  const NOTEHANDLE formerEvaluation = ctx->item->evaluation_note;

  if (ctx->collection != nullptr) {
    char value[QX_PROPERTY_VALUE_MAX + 1];
    const bool capsule = ExtractProperty_s(ctx->render_options, "Capsule=", value, QX_PROPERTY_VALUE_MAX);
    // The bar icon is written unless "Capsule=No" is given. value is read only when the option was
    // found, as it holds nothing usable otherwise. The contents icon below needs Threadmap= to be
    // present and not "No", while a missing IncludeTOC= counts as yes.
    if (!capsule || strcasecmp(value, "No") != 0) writeIcon(r, MIME_ICON_NAVBAR, ICON_COLLECTION);
    const bool threadmap = ExtractProperty_s(ctx->render_options, "Threadmap=", value, QX_PROPERTY_VALUE_MAX) &&
                           strcasecmp(value, "No") != 0;
    const bool toc = !ExtractProperty_s(ctx->render_options, "IncludeTOC=", value, QX_PROPERTY_VALUE_MAX) ||
                     strcasecmp(value, "No") != 0;
    if (threadmap && toc) writeIcon(r, MIME_ICON_TOC, ICON_COLLECTION);
  }
  if (ctx->convert_first) {
    // The first pass is left out when the message is not mixed or files are linked, unless
    // related_images asks for the pictures. The second pass then still supplies the link icons and
    // resources.
    const bool skipFirst = (!ctx->mixed || ctx->link_files_mode) && !ctx->related_images;
    if (!skipFirst) runPass(r, true);
    runPass(r, false);
  }
  ctx->item->evaluation_note = formerEvaluation;
  ctx->eval_note = formerEvaluation;
  return ctx->failed ? ctx->status : NOERROR;
}
