/*
 * qxconvert: renders a rich-text item of a note in a database of the data
 * directory as HTML, the way the mail converter renders a body, or converts
 * the note to a MIME message or an iCalendar object, or cleans HTML (a file, or the HTML held in a
 * rich-text item) through the HTML cleaner, or imports HTML into a
 * rich-text item, or reads the messages of a mailbox into notes and turns
 * a MIME body into rich text, and writes the result to standard output; or exports the
 * note's Body as an HTML file or an EPUB 2 book. It is the quickest way to
 * see what the renderer and the
 * cleaner make of their input, and what the acceptance checks run.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/mime/mime_import.h"
#include "engine/mime/mime_input.h"
#include "engine/records/operation_codes.h"
#include "engine/session/charsets.h"
#include "engine/session/import_output.h"
#include "engine/session/output_files.h"
#include "engine/session/output_stream.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/scratch_names.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "platform/standin/nsf.h"
#include "qxdb.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

const char kHelp[] =
    "qxconvert: render a rich-text item as HTML.\n"
    "\n"
    "Usage:\n"
    "  qxconvert html DB NOTE [ITEM] [PROPERTIES]\n"
    "                       render ITEM (default Body) of the note as an HTML\n"
    "                       document on standard output\n"
    "  qxconvert mime DB NOTE [PROPERTIES]\n"
    "                       convert the note's Body to a MIME message (the\n"
    "                       headers from the note's items, the body as HTML)\n"
    "                       on standard output\n"
    "  qxconvert ics DB NOTE [PROPERTIES]\n"
    "                       export the calendar note as an iCalendar object\n"
    "                       (calendar header, time zone, component, the Body\n"
    "                       as text and HTML, attachments) on standard output\n"
    "  qxconvert exporthtml DB NOTE OUT [PROPERTIES]\n"
    "                       export the note's Body as an HTML document to\n"
    "                       the file OUT (a MIME body: its HTML part with the\n"
    "                       memo header, its images beside OUT)\n"
    "  qxconvert epub DB NOTE OUT [PROPERTIES]\n"
    "                       export the note's Body as a one-chapter EPUB 2\n"
    "                       book to the file OUT\n"
    "  qxconvert clean [--file] FILE [OPTIONS]\n"
    "                       clean the HTML file and print it as XML-style\n"
    "                       markup on standard output; without --file the\n"
    "                       file is read into memory and loaded as a mail\n"
    "                       part's HTML is, with --file it is loaded as a file\n"
    "  qxconvert clean --body DB NOTE [ITEM] [OPTIONS]\n"
    "                       clean the HTML held in the text of ITEM (default\n"
    "                       Body) of the note\n"
    "  qxconvert import [--inline] DB NOTE FILE [ITEM] [PROPERTIES]\n"
    "                       import the HTML file into ITEM (default Body;\n"
    "                       made when missing) of the note, after what it\n"
    "                       holds, and save the note; with --inline the\n"
    "                       file's bytes are imported as text in memory\n"
    "                       (always read as UTF-8), without it the file is\n"
    "                       read by path. PROPERTIES are import options\n"
    "                       such as \"BasePtSize=12 TitleField=Subject\"\n"
    "  qxconvert mbox DB FILE\n"
    "                       read every message of the mailbox FILE into a new\n"
    "                       note of DB (addresses, subject and date as items,\n"
    "                       the message as its MIME Body) and print each\n"
    "                       note's id, one line per message\n"
    "  qxconvert richtext DB NOTE [PROPERTIES]\n"
    "                       turn the note's MIME Body into rich text (its\n"
    "                       HTML or text part, images and attachments) and\n"
    "                       save the note\n"
    "  qxconvert collect DB FORMAT OUT [PROPERTIES]\n"
    "                       gather every document of DB, sort them (Title=,\n"
    "                       Category1=, Category2=, Sort options of PROPERTIES)\n"
    "                       and export them as FORMAT to OUT: epub (one\n"
    "                       publication), html or xhtml (pages; with Capsule=\n"
    "                       one page or one per document and tables of\n"
    "                       contents), mht (web archives) or eml (mail archives)\n"
    "                       json or csv (one object or row per document; with\n"
    "                       DirectHandle=NOTEID the columns come from that\n"
    "                       definition note of DB, NOTEID in hexadecimal)\n"
    "  qxconvert help | --help\n"
    "                       this text\n"
    "\n"
    "DB is a database path inside the data directory (QX_DATA_DIRECTORY, else\n"
    "$HOME/.qxplenimar/data). NOTE is a note id in hex (0x optional) or a UNID\n"
    "of 32 hex digits. PROPERTIES are conversion properties as one argument of\n"
    "Name=value pairs separated by blanks, for example\n"
    "  \"MoveStylesInline=No UsePTags=Yes\"\n"
    "docs/properties.md lists every property word: its values, its default, what\n"
    "it does and which commands read it (Charset= sets the output's character\n"
    "set, MaxLineLength= its line length).\n"
    "OPTIONS of clean are the cleaner's option words and properties as one\n"
    "argument, for example \"clean numeric Charset=iso-8859-1\" or \"asxhtml\";\n"
    "there Charset= names the set FILE is written in (the cleaned page is UTF-8).\n"
    "A FILE of clean or import given as - is read from standard input. An OUT\n"
    "given as - is standard output, for the commands that write one file\n"
    "(epub, exporthtml of a body without images, collect epub, json or csv).\n"
    "\n"
    "Exit status: 0 the document, message or file was written (or the HTML\n"
    "imported and the note saved); 1 the database, note or item could not be\n"
    "read, the rendering, cleaning, export or import failed, or the output\n"
    "could not be written (the reason is printed on standard error); 2 a\n"
    "usage error.\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

/* The reason the first write to standard output failed (0: none failed).
 * The stream keeps only an error flag, and errno has moved on by the time
 * the run ends: the reason is kept where the write fails. */
int gOutputError = 0;

/* Writes to standard output; false when the bytes did not all go. */
bool writeOut(const char* bytes, size_t length) {
  errno = 0;
  if (fwrite(bytes, 1, length, stdout) == length) return true;
  if (gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
  return false;
}
bool writeOut(const std::string& text) { return writeOut(text.data(), text.size()); }

int failed(const std::string& what, STATUS status) {
  fprintf(stderr, "qxconvert: %s: %s\n", what.c_str(), qxdb::statusText(status).c_str());
  return kExitFailed;
}

int usage(const std::string& message) {
  fprintf(stderr, "qxconvert: %s (qxconvert --help says how)\n", message.c_str());
  return kExitUsage;
}

/* The note id named by note id or UNID, of a note that is in the database.
 * False, with the failure printed and *code set, when there is none. */
bool resolveNote(const std::string& path, const std::string& text, NOTEID* id, int* code) {
  UNID unid;
  const bool byUnid = qxdb::parseUnid(text, &unid);
  if (!byUnid && !qxdb::parseNoteId(text, id)) {
    *code = usage("not a note id or UNID: " + text);
    return false;
  }
  DBHANDLE db = NULLHANDLE;
  STATUS st = NSFDbOpen(path.c_str(), &db);
  if (st != NOERROR) {
    *code = failed("cannot open database " + path, st);
    return false;
  }
  WORD noteClass = 0;
  if (byUnid) st = NSFDbGetNoteInfoByUNID(db, &unid, id, nullptr, nullptr, &noteClass);
  else st = NSFDbGetNoteInfo(db, *id, nullptr, nullptr, &noteClass);
  NSFDbClose(db);
  const std::string named = byUnid ? text : qxdb::formatNoteId(*id);
  if (st == ERR_NOEXIST || st == ERR_NOT_FOUND || (st == NOERROR && (noteClass & NOTE_CLASS_NOTIFYDELETION))) {
    fprintf(stderr, "qxconvert: note %s not found in %s\n", named.c_str(), path.c_str());
    *code = kExitFailed;
    return false;
  }
  if (st != NOERROR) {
    *code = failed("cannot find note " + named + " in " + path, st);
    return false;
  }
  return true;
}

/* Why the file out cannot be written, as the system says it ("" when
 * nothing on the way to it stands in the way): an export's own status
 * says only that it failed. */
std::string unwritableReason(const std::string& out) {
  struct stat info;
  if (stat(out.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return strerror(EISDIR);
  const size_t slash = out.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
  if (stat(parent.c_str(), &info) != 0) return strerror(errno);
  if (!S_ISDIR(info.st_mode)) return strerror(ENOTDIR);
  if (access(parent.c_str(), W_OK | X_OK) != 0) return strerror(errno);
  return "";
}

/* A failed export to the file out: the path and the system's reason when
 * the file cannot be written, else the export's status. */
int exportFailed(const std::string& what, const std::string& out, STATUS status) {
  const std::string reason = unwritableReason(out);
  if (reason.empty()) return failed(what, status);
  fprintf(stderr, "qxconvert: %s: cannot write %s: %s\n", what.c_str(), out.c_str(), reason.c_str());
  return kExitFailed;
}

/* An export whose OUT is "-", standard output. The exports write by name
 * (an EPUB is assembled in place, a page puts its images beside itself),
 * so the export is made in a scratch folder of its own and its one file
 * copied to standard output; anything else the export left in the folder
 * means it wrote several files, which standard output cannot hold. */
class StandardOutputExport {
 public:
  StandardOutputExport() = default;
  StandardOutputExport(const StandardOutputExport&) = delete;
  StandardOutputExport& operator=(const StandardOutputExport&) = delete;
  ~StandardOutputExport() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  /* Makes the scratch folder; false, with the failure printed, when it
   * cannot be made. name is the file's name in it (its extension as the
   * export expects). */
  bool open(const std::string& name) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = ScratchPattern((std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/").c_str(),
                                         "qxconvert-out");
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) {
      fprintf(stderr, "qxconvert: cannot make a scratch folder %s: %s\n", pattern.c_str(), strerror(errno));
      return false;
    }
    folder_ = text.data();
    path_ = folder_ + "/" + name;
    return true;
  }
  const std::string& path() const { return path_; }

  /* After an export that succeeded: kExitUsage, with the message, when it
   * wrote more than its one file; else the file copied to standard output
   * (kExitFailed when it cannot be read; a failed write is the caller's
   * check of standard output). */
  int finish(const std::string& command) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      if (entry.path() == path_) continue;
      // A folder made for files that did not come holds nothing to lose.
      if (entry.is_directory(error) && std::filesystem::is_empty(entry.path(), error)) continue;
      fprintf(stderr,
              "qxconvert: %s writes several files here (a %s beside OUT): - (standard output) holds only one; "
              "give OUT as a file name\n",
              command.c_str(), entry.is_directory(error) ? "folder of files" : "second file");
      return kExitUsage;
    }
    FILE* in = fopen(path_.c_str(), "rb");
    if (in == nullptr && errno == ENOENT) return kExitOk;  // the export had nothing to write
    if (in == nullptr) {
      fprintf(stderr, "qxconvert: %s: cannot read its output %s: %s\n", command.c_str(), path_.c_str(),
              strerror(errno));
      return kExitFailed;
    }
    std::vector<char> piece(65536);
    size_t n;
    while ((n = fread(piece.data(), 1, piece.size(), in)) > 0)
      if (!writeOut(piece.data(), n)) break;
    const bool readFailed = ferror(in) != 0;
    fclose(in);
    if (readFailed) {
      fprintf(stderr, "qxconvert: %s: cannot read its output %s\n", command.c_str(), path_.c_str());
      return kExitFailed;
    }
    return kExitOk;
  }

 private:
  std::string folder_, path_;
};

/* An input file argument: "-" is standard input. */
std::string inputPath(const std::string& argument) { return argument == "-" ? "/dev/stdin" : argument; }
std::string inputName(const std::string& argument) { return argument == "-" ? "standard input" : argument; }

/* Why a file given to read cannot be read, "" when it can: a directory would
 * otherwise pass for an empty file, or fail later under another name. */
std::string unreadableReason(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return strerror(errno);
  if (S_ISDIR(info.st_mode)) return strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return strerror(errno);
  return "";
}

/* The failure of a file that cannot be read, or kExitOk. */
int checkReadable(const std::string& path, const std::string& name) {
  const std::string reason = unreadableReason(path);
  if (reason.empty()) return 0;
  fprintf(stderr, "qxconvert: cannot read %s: %s\n", name.c_str(), reason.c_str());
  return 1;
}

/* The named item of the note the arguments give, connected; NULL, with the
 * failure printed and *code set, when the note or item cannot be had. */
OmbryRTItem* connectItem(LSXLsiSession* session, const std::string& path, const std::string& note,
                         const std::string& itemName, int* code, int create = 0) {
  NOTEID id = 0;
  if (!resolveNote(path, note, &id, code)) return nullptr;
  OmbryRTItem* item = new OmbryRTItem(session);
  STATUS st = item->Connect("", path.c_str(), id, itemName.c_str(), create, nullptr);
  if (st == NOERROR && !item->IsConnected) st = ERR_ITEM_NOT_FOUND;
  if (st != NOERROR) {
    // The platform's "General failure" would hide the reason a user can act on.
    const bool notRichText = item->error == ENGERR_NOT_RICHTEXT;
    delete item;
    if (notRichText) {
      fprintf(stderr, "qxconvert: cannot read item %s of note %s in %s: the item is not rich text\n",
              itemName.c_str(), note.c_str(), path.c_str());
      *code = kExitFailed;
    } else {
      *code = failed("cannot read item " + itemName + " of note " + note + " in " + path, st);
    }
    return nullptr;
  }
  return item;
}

/* The property values of the command line are UTF-8, the engine reads its
 * property strings in the platform set: each value that is text (a title,
 * a description, a header) is translated into the platform set here, once.
 * Values of words that name files, folders or URLs stay in the file
 * system's bytes, and so does everything outside the values. */
std::string platformProperties(const std::string& utf8) {
  auto isNameChar = [](char c) {
    return isalnum((unsigned char)c) || c == ':' || c == '_' || c == '-' || c == '.' || c == '$';
  };
  auto pathWord = [](std::string name) {
    for (char& c : name) c = (char)tolower((unsigned char)c);
    for (const char* part : {"path", "file", "dir", "url", "folder"})
      if (name.find(part) != std::string::npos) return true;
    return false;
  };
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t eq = utf8.find('=', at);
    if (eq == std::string::npos) break;
    size_t nameStart = eq;
    while (nameStart > at && isNameChar(utf8[nameStart - 1])) --nameStart;
    out.append(utf8, at, eq + 1 - at);
    size_t start = eq + 1, end;
    const char quote = start < utf8.size() ? utf8[start] : '\0';
    if (quote == '"' || quote == '\'' || quote == '|' || quote == '~') {
      out += quote;
      ++start;
      end = utf8.find(quote, start);
      if (end == std::string::npos) end = utf8.size();
    } else {
      end = utf8.find(' ', start);
      if (end == std::string::npos) end = utf8.size();
    }
    const std::string value = utf8.substr(start, end - start);
    out += nameStart < eq && !pathWord(utf8.substr(nameStart, eq - nameStart)) ? qxdb::toLmbcs(value) : value;
    at = end;
  }
  out.append(utf8, at, std::string::npos);
  return out;
}

/* The PROPERTIES argument at index (none: empty) in the platform's form.
 * False, with the usage printed and *code set, when it is longer than a
 * property string can be. */
bool propertiesArgument(const std::vector<std::string>& args, size_t index, std::string* properties, int* code) {
  *properties = platformProperties(args.size() > index ? args[index] : "");
  if (properties->size() <= 65535) return true;
  *code = usage("the properties are longer than 65,535 bytes");
  return false;
}

/* A count of documents given as a property: decimal digits only, below
 * 2^32; *value (when given) receives it. */
bool wholeCount(const char* text, DWORD* value) {
  unsigned long long n = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (unsigned)(*p - '0');
    if (n > 0xFFFFFFFFull) return false;
  }
  if (value != nullptr) *value = (DWORD)n;
  return true;
}

/* The renderer's output as it is made: straight to standard output, so a
 * document of any size comes out whole. */
size_t gStreamedBytes = 0;
WORD writeRendered(OmbryRTChunk*, const char* text, WORD length) {
  gStreamedBytes += length;
  return writeOut(text, length) ? 0 : 1;
}

int mimeHtml(const std::string& path, const std::string& noteText, NOTEHANDLE note);

int html(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 4) return usage("html takes DB NOTE [ITEM] [PROPERTIES]");
  const std::string& path = args[0];
  const std::string itemName = args.size() > 2 ? args[2] : "Body";
  std::string properties = platformProperties(args.size() > 3 ? args[3] : "");
  if (itemName.empty()) return usage("the item name is empty");
  // Streamed unless the caller chose otherwise; the renderer keeps the last
  // piece for the returned text.
  if (properties.find("OutputToEvent=") == std::string::npos)
    properties += properties.empty() ? "OutputToEvent=Yes" : " OutputToEvent=Yes";
  if (properties.size() > 65535) return usage("the properties are longer than 65,535 bytes");

  int code = kExitOk;
  if (itemName == "Body") {
    NOTEID id = 0;
    if (!resolveNote(path, args[1], &id, &code)) return code;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    WORD type = 0;
    STATUS st = NSFDbOpen(path.c_str(), &db);
    if (st == NOERROR) st = NSFNoteOpen(db, id, 0, &note);
    if (st == NOERROR && NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr) == NOERROR &&
        type == TYPE_MIME_PART)
      code = mimeHtml(path, args[1], note);
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (db != NULLHANDLE) NSFDbClose(db);
    if (type == TYPE_MIME_PART) return code;
  }
  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  OmbryRTItem* item = connectItem(&session, path, args[1], itemName, &code);
  if (item == nullptr) return code;
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  if (chunk == nullptr) {
    const STATUS why = item->ResultStatus() != NOERROR ? item->ResultStatus() : ERR_GENERAL;
    delete item;
    return failed("cannot walk item " + itemName, why);
  }
  gStreamedBytes = 0;
  char* text = chunk->GenerateHTML("", "HTML", properties.c_str(), (WORD)properties.size(), nullptr,
                                   writeRendered, (QueryLinkDataProc) nullptr);
  const STATUS status = chunk->status;
  // Streamed output that the last flush left nothing of is whole: the
  // renderer returns no text then.
  const bool streamed = gStreamedBytes > 0;
  if (text != nullptr) {
    writeOut(text, strlen(text));
    OmbryDeallocatePtr(&session, text);
  }
  if (text != nullptr || streamed) writeOut("\n", 1);
  if (status != NOERROR) {
    code = failed("rendering item " + itemName + " of note " + args[1], status);
  } else if (text == nullptr && !streamed) {
    code = failed("rendering item " + itemName + " of note " + args[1] + " gave no document", ERR_GENERAL);
  }
  delete chunk;
  delete item;
  return code;
}

/* mime and ics: the note's Body converted by convert to standard output;
 * convert returns the conversion's status, which the message names by the
 * verb and the target. */
int bodyToOutput(const std::vector<std::string>& args, const std::string& name, const std::string& verb,
                 const std::string& target, const std::function<STATUS(OmbryRTItem*, const std::string&)>& convert) {
  if (args.size() < 2 || args.size() > 3) return usage(name + " takes DB NOTE [PROPERTIES]");
  const std::string& path = args[0];
  std::string properties;
  int code = kExitOk;
  if (!propertiesArgument(args, 2, &properties, &code)) return code;

  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  // A note without a body (an appointment without a description) has an
  // empty one: made in memory only, the note is not saved.
  OmbryRTItem* item = connectItem(&session, path, args[1], "Body", &code, 1);
  if (item == nullptr) return code;
  const STATUS st = convert(item, properties);
  delete item;
  if (st != NOERROR) return failed(verb + " note " + args[1] + " " + target, st);
  return kExitOk;
}


int ics(const std::vector<std::string>& args) {
  return bodyToOutput(args, "ics", "exporting", "as iCalendar", [](OmbryRTItem* item, const std::string& properties) {
    // The calendar reaches standard output only whole: an export that fails
    // part way writes nothing there.
    fflush(stdout);
    OutputTarget target;
    FILE* out = OpenSpooledOutputStream(STDOUT_FILENO, &target);
    if (out == nullptr) return (STATUS)ERR_IO;
    int header = 1;
    STATUS st = item->GenerateICSForRTItem("HTML", properties.c_str(), (WORD)properties.size(), nullptr, 0, nullptr,
                                           nullptr, out, &header, nullptr, 1);
    const bool closed = fclose(out) == 0;
    if (st == NOERROR && !closed) {
      st = ERR_IO;
      if (gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
    }
    if (FinishOutputTarget(&target, st == NOERROR) != 0 && st == NOERROR) {
      st = ERR_IO;
      if (gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
    }
    if (gOutputError != 0) fprintf(stderr, "qxconvert: cannot write standard output: %s\n", strerror(gOutputError));
    return st;
  });
}

/* The database at path and the note id in it opened, and the type of the
 * note's Body. What was opened stays in *db and *note, for the caller to
 * close on failure too. */
STATUS openNoteBody(const std::string& path, NOTEID id, DBHANDLE* db, NOTEHANDLE* note, WORD* type) {
  STATUS st = NSFDbOpen(path.c_str(), db);
  if (st == NOERROR) st = NSFNoteOpen(*db, id, 0, note);
  if (st == NOERROR) st = NSFItemInfo(*note, "Body", 4, nullptr, type, nullptr, nullptr);
  return st;
}

/* The note's Body for an export: a rich-text body connected by path, a
 * MIME body bound as a MIME item of the note opened here (closed by the
 * caller through db and note). NULL, with the failure printed and *code
 * set, when it cannot be had. */
OmbryRTItem* connectBody(LSXLsiSession* session, const std::string& path, const std::string& noteText, int* code,
                         DBHANDLE* db, NOTEHANDLE* note) {
  *db = NULLHANDLE;
  *note = NULLHANDLE;
  NOTEID id = 0;
  if (!resolveNote(path, noteText, &id, code)) return nullptr;
  WORD type = 0;
  STATUS st = openNoteBody(path, id, db, note, &type);
  // A note without a body has an empty one (made in memory only).
  const bool bodiless = st == ERR_ITEM_NOT_FOUND && *note != NULLHANDLE;
  if (st != NOERROR || type != TYPE_MIME_PART) {
    if (*note != NULLHANDLE) NSFNoteClose(*note);
    if (*db != NULLHANDLE) NSFDbClose(*db);
    *db = NULLHANDLE;
    *note = NULLHANDLE;
    if (st != NOERROR && !bodiless) {
      *code = failed("cannot read item Body of note " + noteText + " in " + path, st);
      return nullptr;
    }
    return connectItem(session, path, noteText, "Body", code, bodiless ? 1 : 0);
  }
  OmbryRTItem* item = new OmbryRTItem(session);
  st = item->ConnectMimeBackend(*note, "Body", 0, nullptr);
  if (st == NOERROR && !item->IsConnected) st = ERR_ITEM_NOT_FOUND;
  if (st != NOERROR) {
    delete item;
    NSFNoteClose(*note);
    NSFDbClose(*db);
    *code = failed("cannot read item Body of note " + noteText + " in " + path, st);
    return nullptr;
  }
  return item;
}

int mime(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return usage("mime takes DB NOTE [PROPERTIES]");
  const std::string& path = args[0];
  std::string properties;
  int code = kExitOk;
  if (!propertiesArgument(args, 2, &properties, &code)) return code;
  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  // A body already MIME is written as stored, with the note's headers.
  OmbryRTItem* item = connectBody(&session, path, args[1], &code, &db, &note);
  if (item == nullptr) return code;
  item->ExportToMIME("<stdout>.eml", nullptr, nullptr, "HTML", properties.c_str(), (WORD)properties.size(),
                     properties.c_str(), (WORD)properties.size(), nullptr);
  const STATUS st = item->ResultStatus();
  delete item;
  if (note != NULLHANDLE) NSFNoteClose(note);
  if (db != NULLHANDLE) NSFDbClose(db);
  if (st != NOERROR) return failed("converting note " + args[1] + " to MIME", st);
  return kExitOk;
}

/* html of a MIME body: its HTML part (else its text part), decoded from
 * its transfer encoding and character set, as UTF-8. */
int mimeHtml(const std::string& path, const std::string& noteText, NOTEHANDLE note) {
  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  char* text = nullptr;
  DWORD length = 0;
  replacementproperties[0] = '\0';
  const STATUS st = ExtractMimePartKeepingObjects(note, "Body", "text/html", &text, &length, nullptr, &session);
  if (st != NOERROR || text == nullptr) {
    delete[] text;
    return failed("cannot read the HTML part of note " + noteText + " in " + path, st != NOERROR ? st : ERR_NOT_FOUND);
  }
  std::string body;
  body.reserve(length);
  for (DWORD i = 0; i < length; ++i)
    if (text[i] != '\0') body += text[i];
  delete[] text;
  // A part translated on the way in is LMBCS now; the others stayed UTF-8.
  MimePartTextToUtf8(&session, &body);
  writeOut(body);
  if (body.empty() || body.back() != '\n') writeOut("\n", 1);
  return kExitOk;
}

/* exporthtml and epub: the note's Body to the file OUT. */
int exportBody(const std::vector<std::string>& args, bool epub) {
  const char* name = epub ? "epub" : "exporthtml";
  if (args.size() < 3 || args.size() > 4) return usage(std::string(name) + " takes DB NOTE OUT [PROPERTIES]");
  const std::string& path = args[0];
  const std::string& out = args[2];
  std::string properties;
  int code = kExitOk;
  if (!propertiesArgument(args, 3, &properties, &code)) return code;
  if (out.empty()) return usage("the output file name is empty");
  StandardOutputExport standardOutput;
  const bool toStandardOutput = out == "-";
  if (toStandardOutput && !standardOutput.open(epub ? "standard-output.epub" : "standard-output.html"))
    return kExitFailed;
  const std::string target = toStandardOutput ? standardOutput.path() : out;

  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = connectBody(&session, path, args[1], &code, &db, &note);
  if (item == nullptr) return code;
  if (epub) {
    item->ExportToEPub(target.c_str(), "XHTML", properties.c_str(), (WORD)properties.size(), nullptr);
  } else {
    item->ExportToHTML(target.c_str(), "HTML", properties.c_str(), (WORD)properties.size(), nullptr);
  }
  const STATUS result = item->ResultStatus();
  delete item;
  if (note != NULLHANDLE) NSFNoteClose(note);
  if (db != NULLHANDLE) NSFDbClose(db);
  if (result != NOERROR)
    return exportFailed("exporting note " + args[1] + (epub ? " as EPUB" : " as HTML"), target, result);
  return toStandardOutput ? standardOutput.finish(name) : kExitOk;
}

/* Room for the whole of a regular file in text, so that reading it in
 * pieces holds it once rather than in a buffer up to twice its size. */
void reserveFileSize(FILE* f, std::string* text) {
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (uint64_t)st.st_size < 0xFFFFFFF0u)
    text->reserve((size_t)st.st_size);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QX_FREE_AT_EXIT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QX_FREE_AT_EXIT)
#define QX_FREE_AT_EXIT 1
#endif

/* Prints the parsed trees to standard output as the record writer prints a
 * MIME part. The parse is released only where the sanitizers check that
 * nothing leaks: the process ends right after, and giving back a tree of
 * millions of nodes one by one costs as much as a good part of its parse. */
int printParse(htmlimport_info* import, STATUS status, const std::string& what) {
  int code = kExitOk;
  if (status != NOERROR) {
    code = failed("cleaning " + what, status);
  } else {
    // The output leaves in large writes, not a line or a byte at a time.
    // The buffer is given: without one the C library ignores the size and
    // writes a page at a time. It stays until the process ends, after the
    // last flush of standard output.
    static char* outputBuffer = static_cast<char*>(malloc(1 << 20));
    if (outputBuffer != nullptr) setvbuf(stdout, outputBuffer, _IOFBF, 1 << 20);
    MarkweavePrintRun run(import->lexer);
    _outstream stream{};
    stream.encoding = CharEncoding;  // the load's own
    stream.file = stdout;
    for (_node* n = import->document; n != nullptr; n = n->next) PPrintXMLTree(&stream, 0, 0, import->lexer, n);
  }
#ifdef QX_FREE_AT_EXIT
  FreeNode(import->document);
  FreeLexer(import->lexer);
#endif
  import->document = nullptr;
  import->lexer = nullptr;
  return code;
}

/* The whole of a file, read with as few reads as it takes (one for a
 * regular file), into a block of its own size that is not cleared first.
 * False, with errno set, when it cannot be read. */
class WholeFile {
 public:
  WholeFile() = default;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile() { free(data_); }

  bool read(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    size_t room = 1 << 16;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) room = (size_t)info.st_size + 1;
    bool ok = grow(room);
    while (ok) {
      if (size_ == room_ && !(ok = grow(room_ * 2))) break;  // a file that grew, or a pipe
      const ssize_t n = ::read(fd, data_ + size_, room_ - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      size_ += (size_t)n;
    }
    const int error = errno;
    close(fd);
    errno = error;
    if (ok && size_ < room_) data_[size_] = '\0';
    return ok;
  }
  const char* data() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }

 private:
  bool grow(size_t room) {
    char* larger = static_cast<char*>(realloc(data_, room));
    if (larger == nullptr) {
      errno = ENOMEM;
      return false;
    }
    data_ = larger;
    room_ = room;
    return true;
  }
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

/* Readies the heap for a parse of a file of the given size, which takes
 * about ten times its size in many small pieces: the heap grows in one step
 * to room for that (up to a gigabyte) and asks for huge pages over it, and
 * pieces up to the largest the allocator allows come from it. A page fault
 * costs about as much as parsing a few kilobytes, and a parse's heap
 * touched a small page at a time took a good part of a run's time; a huge
 * page is one fault. Only virtual room is taken: what is resident is what
 * the parse touches, rounded up to a huge page. Where the system gives no
 * huge pages nothing changes but the heap's growth. */
void prepareHeapForParse(uint64_t inputBytes) {
  constexpr uint64_t kHugePage = 2u << 20;
  constexpr uint64_t kMaxRoom = 1u << 30;
  constexpr int kDefaultTopPad = 128 * 1024;  // the allocator's own
  const uint64_t room = std::min<uint64_t>(12 * inputBytes + (4u << 20), kMaxRoom);
  // Taken from the heap and kept there: large blocks are mapped and freed
  // a small page at a time otherwise, and the heap is never given back
  // piece by piece in a process that ends after the parse.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_TOP_PAD, (int)room);
  // One block larger than the heap's free top makes it grow by the pad.
  // (Through a volatile pointer: a block never used may be left unmade.)
  void* volatile probe = malloc(256u << 10);
  const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  free(probe);
  // Later growth, past the room, in the usual steps: a parse larger than
  // foreseen does not reserve another such room each time.
  mallopt(M_TOP_PAD, kDefaultTopPad);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  // Only over the room just added to the heap (an allocator of its own, as
  // under the sanitizers, takes no room there, and a heap that could not
  // grow is mapped elsewhere).
  if (end == ~(uintptr_t)0 || end < room || at == 0 || at + (512u << 10) < end - room || at >= end) return;
  const uintptr_t first = (at + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
  const uintptr_t last = end & ~(uintptr_t)(kHugePage - 1);
  if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
  // The heap's free top starts where the probe was; what lies below the
  // first huge page is taken by one block never used, so that the session
  // and the parse start on huge pages rather than on small ones faulted one
  // by one. Untouched, it costs no memory.
  static void* below = nullptr;
  if (first - at > 4096) {
    below = malloc(first - at - 32);
    if (below != nullptr && reinterpret_cast<uintptr_t>(below) != at) {
      free(below);
      below = nullptr;
    }
  }
}

int cleanFile(const std::vector<std::string>& args, bool asFile) {
  if (args.empty() || args.size() > 2) return usage("clean takes [--file] FILE [OPTIONS]");
  const std::string path = inputPath(args[0]);
  const std::string name = inputName(args[0]);
  const std::string options = args.size() > 1 ? args[1] : "";
  if (checkReadable(path, name) != 0) return kExitFailed;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) prepareHeapForParse((uint64_t)info.st_size);
  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  // Static, so zero from the start without being cleared: of the import's
  // two and a half megabytes a clean uses a few fields, and clearing the
  // rest took most of the page faults of a small file's run. (One clean per
  // process.)
  static htmlimport_info import;
  import.session = &session;
  if (asFile) return printParse(&import, LoadAndParseHTML(path.c_str(), options.c_str(), &import), name);
  WholeFile text;
  if (!text.read(path.c_str())) {
    if (errno == ENOMEM) return failed(name + " is too large", ERR_TOO_BIG);
    fprintf(stderr, "qxconvert: cannot read %s: %s\n", name.c_str(), strerror(errno));
    return kExitFailed;
  }
  if (text.size() > 0xFFFFFFF0u) return failed(name + " is too large", ERR_TOO_BIG);
  // An empty text would be read up to its NUL: the same nothing.
  const STATUS st = LoadAndParseHTMLInline(text.data(), (DWORD)text.size(), options.c_str(), &import, nullptr);
  return printParse(&import, st, name);
}

int cleanBody(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 4) return usage("clean --body takes DB NOTE [ITEM] [OPTIONS]");
  const std::string& path = args[0];
  const std::string itemName = args.size() > 2 ? args[2] : "Body";
  const std::string options = args.size() > 3 ? args[3] : "";
  if (itemName.empty()) return usage("the item name is empty");
  NOTEID id = 0;
  int code = kExitOk;
  if (!resolveNote(path, args[1], &id, &code)) return code;

  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  OmbryRTItem* item = new OmbryRTItem(&session);
  STATUS st = item->Connect("", path.c_str(), id, itemName.c_str(), 0, nullptr);
  if (st == NOERROR && !item->IsConnected) st = ERR_ITEM_NOT_FOUND;
  bodycontext_info* body = nullptr;
  if (st == NOERROR) {
    body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (body == nullptr) st = ERR_ITEM_NOT_FOUND;
  }
  if (st != NOERROR) {
    delete item;
    return failed("cannot read item " + itemName + " of note " + args[1] + " in " + path, st);
  }
  const auto importHeld = std::make_unique<htmlimport_info>();  // 2.5 MB, zeroed: off the stack
  htmlimport_info& import = *importHeld;
  import.session = &session;
  code = printParse(&import, LoadAndParseHTMLFromBodyContext(body, 0, options.c_str(), &import),
                    "item " + itemName + " of note " + args[1]);
  CleanupBodyContext(&session, body);
  OmbryDeallocatePtr(&session, body);
  delete item;
  return code;
}

/* The whole file; false when it cannot be read. */
bool readFile(const std::string& path, std::string* bytes) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  reserveFileSize(in, bytes);
  std::vector<char> piece(65536);
  size_t n;
  while ((n = fread(piece.data(), 1, piece.size(), in)) > 0) bytes->append(piece.data(), n);
  const bool ok = ferror(in) == 0;
  fclose(in);
  return ok;
}

int importHtml(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  bool inlineText = !args.empty() && args[0] == "--inline";
  if (inlineText) args.erase(args.begin());
  if (args.size() < 3 || args.size() > 5) return usage("import takes [--inline] DB NOTE FILE [ITEM] [PROPERTIES]");
  // Standard input cannot be opened again by name: its text is read here,
  // as --inline reads a file.
  if (args[2] == "-") inlineText = true;
  const std::string& path = args[0];
  std::string file = inputPath(args[2]);
  const std::string fileName = inputName(args[2]);
  const std::string itemName = args.size() > 3 ? args[3] : "Body";
  std::string properties = platformProperties(args.size() > 4 ? args[4] : "");
  if (itemName.empty()) return usage("the item name is empty");
  if (checkReadable(file, fileName) != 0) return kExitFailed;
  std::string html;
  if (inlineText && !readFile(file, &html)) {
    fprintf(stderr, "qxconvert: cannot read %s: %s\n", fileName.c_str(), strerror(errno));
    return kExitFailed;
  }

  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  int code = kExitOk;
  OmbryRTItem* item = connectItem(&session, path, args[1], itemName, &code, 1);
  if (item == nullptr) return code;
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  STATUS st = chunk != nullptr ? NOERROR : ERR_GENERAL;
  if (chunk != nullptr) {
    // The text itself, not a copy: a large document is held once.
    std::string& source = inlineText ? html : file;
    st = chunk->AlterRichText(QX_OP_APPEND_HTML, inlineText ? 3 : 1, 0, 0, 0, source.data(), properties.data(),
                              nullptr, nullptr);
    if (st == NOERROR && chunk->error != 0) st = chunk->error;
  }
  if (st == NOERROR) st = item->Save();
  if (st != NOERROR) code = failed("importing " + fileName + " into item " + itemName + " of note " + args[1], st);
  delete chunk;
  delete item;
  return code;
}

int clean(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--body") return cleanBody(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "--file") return cleanFile(std::vector<std::string>(args.begin() + 1, args.end()), true);
  return cleanFile(args, false);
}

/* The failure of a collection export: its status (257 when only the
 * engine's error code is set) and that code. */
int collectionFailed(const std::string& what, const OmbryCollection& collection) {
  const STATUS status = collection.Status != NOERROR ? collection.Status : ERR_GENERAL;
  // The collection's own error number, when it set one (0 says nothing).
  const std::string own = collection.Error != 0 ? " (error " + std::to_string(collection.Error) + ")" : "";
  return failed(what + own, status);
}

/* collect: every document of DB, sorted, exported in one format to OUT. */
int collect(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return usage("collect takes DB FORMAT OUT [PROPERTIES]");
  const std::string& path = args[0];
  const std::string& format = args[1];
  const std::string& out = args[2];
  std::string properties;
  int refused = kExitOk;
  if (!propertiesArgument(args, 3, &properties, &refused)) return refused;
  if (out.empty()) return usage("the output name is empty");
  const bool toStandardOutput = out == "-";
  if (toStandardOutput && format != "epub" && format != "json" && format != "csv") {
    if (format != "html" && format != "xhtml" && format != "mht" && format != "eml")
      return usage("unknown collection format " + format + " (epub, html, xhtml, mht, eml, json or csv)");
    return usage("collect " + format + " writes several files: OUT cannot be - (standard output); give a name");
  }
  StandardOutputExport standardOutput;
  if (toStandardOutput && !standardOutput.open("standard-output." + format)) return kExitFailed;
  const std::string target = toStandardOutput ? standardOutput.path() : out;
  const WORD length = static_cast<WORD>(properties.size());

  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  OmbryCollection* collection = new OmbryCollection(&session);
  // The gathering options (MaxToAdd=, SkipInitial=, SkipChecks=) are among
  // the properties. A gathering by formula reads no SkipInitial= of its own
  // (a view's does): the collection is told here.
  // A count that is no whole number is refused: read as 0 it would gather
  // nothing, or skip nothing, and say all went well.
  char maxToAdd[32] = {};
  if (ExtractProperty_s(properties.c_str(), "MaxToAdd=", maxToAdd, sizeof maxToAdd - 1) && maxToAdd[0] != '\0' &&
      !wholeCount(maxToAdd, nullptr)) {
    delete collection;
    return usage(std::string("MaxToAdd= takes a count of documents, not ") + maxToAdd);
  }
  char skip[32] = {};
  if (ExtractProperty_s(properties.c_str(), "SkipInitial=", skip, sizeof skip - 1) && skip[0] != '\0') {
    DWORD n = 0;
    if (!wholeCount(skip, &n)) {
      delete collection;
      return usage(std::string("SkipInitial= takes a count of documents, not ") + skip);
    }
    collection->SkipInitial = n;
  }
  const DWORD added = collection->AddByFormula("", path.c_str(), nullptr, properties.c_str());
  if (collection->Status != NOERROR) {
    const int code = collectionFailed("cannot gather the documents of " + path, *collection);
    delete collection;
    return code;
  }
  collection->SortCollection(nullptr, nullptr, nullptr, properties.c_str());
  if (collection->Status != NOERROR) {
    const int code = collectionFailed("cannot sort the documents of " + path, *collection);
    delete collection;
    return code;
  }
  if (added == 0) {
    // The options may have gathered none of the documents it holds; the
    // JSON and CSV exports still write their empty result.
    fprintf(stderr, "qxconvert: no document of %s was gathered: %s\n", path.c_str(),
            format == "json" || format == "csv" ? "the result is empty" : "nothing written");
  }
  collection->Status = NOERROR;
  collection->Error = 0;

  std::string what;
  if (format == "epub") {
    what = "as EPUB";
    collection->ExportToEPub(target.c_str(), nullptr, properties.c_str(), length, nullptr, nullptr, nullptr);
  } else if (format == "html" || format == "xhtml") {
    what = "as HTML";
    collection->ExportToHTML(out.c_str(), format == "xhtml" ? "XHTML" : "HTML", properties.c_str(), length, nullptr,
                             nullptr, nullptr);
  } else if (format == "mht") {
    what = "as web archives";
    collection->ExportToWebArchive(out.c_str(), nullptr, "HTML", nullptr, 0, properties.c_str(), length, nullptr,
                                   nullptr, nullptr);
  } else if (format == "eml") {
    what = "as mail archives";
    collection->ExportToMailArchive(out.c_str(), nullptr, "HTML", nullptr, 0, properties.c_str(), length, nullptr,
                                    nullptr, nullptr);
  } else if (format == "json" || format == "csv") {
    what = format == "json" ? "as JSON" : "as CSV";
    // DirectHandle= names the definition note by its note ID here; the
    // export takes the handle of the open note.
    std::string options = properties;
    NOTEHANDLE definition = NULLHANDLE;
    DBHANDLE definitionDb = NULLHANDLE;
    char noteText[64] = {};
    if (ExtractProperty_s(options.c_str(), "DirectHandle=", noteText, sizeof noteText - 1) && noteText[0] != '\0') {
      const char* digits = noteText;
      if ((digits[0] == 'N' || digits[0] == 'n') && (digits[1] == 'T' || digits[1] == 't')) digits += 2;
      char* end = nullptr;
      const NOTEID id = (NOTEID)strtoul(digits, &end, 16);
      STATUS st = id != 0 && end != nullptr && *end == '\0' ? NSFDbOpen(path.c_str(), &definitionDb) : ERR_BAD_ARGUMENT;
      if (st == NOERROR) st = NSFNoteOpen(definitionDb, id, 0, &definition);
      if (st != NOERROR) {
        if (definitionDb != NULLHANDLE) NSFDbClose(definitionDb);
        delete collection;
        return failed(std::string("cannot open the definition note ") + noteText + " of " + path, st);
      }
      std::vector<char> text(options.begin(), options.end());
      text.push_back('\0');
      EliminateProperty(text.data(), "DirectHandle=");
      options = std::string(text.data()) + " DirectHandle=" + std::to_string((unsigned long)definition);
    }
    if (options.size() > 65535) {
      delete collection;
      return usage("the properties are longer than 65,535 bytes");
    }
    const WORD optionsLength = static_cast<WORD>(options.size());
    if (format == "json")
      collection->ExportToJSON(target.c_str(), "HTML", nullptr, nullptr, options.c_str(), optionsLength, nullptr);
    else
      collection->ExportToCSV(target.c_str(), "HTML", nullptr, nullptr, options.c_str(), optionsLength, nullptr);
    if (definition != NULLHANDLE) NSFNoteClose(definition);
    if (definitionDb != NULLHANDLE) NSFDbClose(definitionDb);
  } else {
    delete collection;
    return usage("unknown collection format " + format + " (epub, html, xhtml, mht, eml, json or csv)");
  }
  int code = kExitOk;
  if (collection->Status != NOERROR || collection->Error != 0) {
    const std::string reason = unwritableReason(target);
    if (reason.empty()) {
      code = collectionFailed("exporting the documents of " + path + " " + what, *collection);
    } else {
      fprintf(stderr, "qxconvert: exporting the documents of %s %s: cannot write %s: %s\n", path.c_str(),
              what.c_str(), target.c_str(), reason.c_str());
      code = kExitFailed;
    }
  }
  delete collection;
  if (code == kExitOk && toStandardOutput) code = standardOutput.finish("collect " + format);
  return code;
}

/* The messages of a mailbox: each begins with a line "From " at the start
 * of the file or after an empty line. */
std::vector<std::string> mailboxMessages(const std::string& text) {
  std::vector<std::string> out;
  size_t start = std::string::npos;
  bool afterEmpty = true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (afterEmpty && text.compare(at, 5, "From ") == 0) {
      if (start != std::string::npos) out.push_back(text.substr(start, at - start));
      start = at;
    }
    const size_t length = end - at;
    afterEmpty = length == 1 || (length == 2 && text[at] == '\r');
    at = end;
  }
  if (start != std::string::npos) out.push_back(text.substr(start));
  return out;
}

/* mbox: every message of a mailbox file into a note of its own. */
int mbox(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("mbox takes DB FILE");
  const std::string& path = args[0];
  const std::string name = inputName(args[1]);
  std::string text;
  if (!readFile(inputPath(args[1]), &text)) {
    fprintf(stderr, "qxconvert: cannot read %s: %s\n", name.c_str(), strerror(errno));
    return kExitFailed;
  }
  const std::vector<std::string> messages = mailboxMessages(text);
  if (messages.empty()) {
    fprintf(stderr, "qxconvert: %s holds no message (no line \"From \" begins one)\n", name.c_str());
    return kExitFailed;
  }
  DBHANDLE db = NULLHANDLE;
  STATUS st = NSFDbOpen(path.c_str(), &db);
  if (st != NOERROR) return failed("cannot open database " + path, st);
  const char* tmp = getenv("TMPDIR");
  const std::string scratch =
      ScratchPattern((std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/").c_str(), "qxconvert-mbox");
  std::vector<char> file(scratch.begin(), scratch.end());
  file.push_back('\0');
  const int fd = mkstemp(file.data());
  if (fd < 0) {
    NSFDbClose(db);
    fprintf(stderr, "qxconvert: cannot make a scratch file %s: %s\n", scratch.c_str(), strerror(errno));
    return kExitFailed;
  }
  close(fd);
  const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
  LSXLsiSession& session = *sessionHeld;
  session.StartSession();
  int code = kExitOk;
  for (size_t i = 0; i < messages.size(); ++i) {
    FILE* f = fopen(file.data(), "wb");
    const bool written = f != nullptr && fwrite(messages[i].data(), 1, messages[i].size(), f) == messages[i].size();
    if (f != nullptr && fclose(f) != 0) st = ERR_IO;
    NOTEHANDLE note = NULLHANDLE;
    st = written ? NSFNoteCreate(db, &note) : ERR_IO;
    if (st == NOERROR) st = NSFItemSetText(note, "Form", "Memo", MAXWORD);
    if (st == NOERROR) st = ImportMIMEFile(&session, db, note, file.data());
    NOTEID id = 0;
    if (st == NOERROR) NSFNoteGetInfo(note, _NOTE_ID, &id);
    if (note != NULLHANDLE) NSFNoteClose(note);
    if (st != NOERROR || id == 0) {
      code = failed("reading message " + std::to_string(i + 1) + " of " + name, st != NOERROR ? st : ERR_GENERAL);
      continue;
    }
    printf("%s\n", qxdb::formatNoteId(id).c_str());
  }
  unlink(file.data());
  NSFDbClose(db);
  return code;
}

/* richtext: the note's MIME Body made rich text, and the note saved. */
int richtext(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return usage("richtext takes DB NOTE [PROPERTIES]");
  const std::string& path = args[0];
  std::string properties;
  int code = kExitOk;
  if (!propertiesArgument(args, 2, &properties, &code)) return code;
  NOTEID id = 0;
  if (!resolveNote(path, args[1], &id, &code)) return code;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  WORD type = 0;
  STATUS st = openNoteBody(path, id, &db, &note, &type);
  if (st == NOERROR && type != TYPE_MIME_PART) {
    fprintf(stderr, "qxconvert: the Body of note %s is not MIME: nothing to do\n", args[1].c_str());
    code = kExitFailed;
  } else if (st != NOERROR) {
    code = failed("cannot read item Body of note " + args[1] + " in " + path, st);
  } else {
    const auto sessionHeld = std::make_unique<LSXLsiSession>();  // 64 KB: off the stack
    LSXLsiSession& session = *sessionHeld;
    session.StartSession();
    OmbryRTItem* item = new OmbryRTItem(&session);
    st = item->ConnectMimeBackend(note, "Body", 0, nullptr);
    if (st == NOERROR)
      st = item->ConvertFromMIMEBackend(note, "Body", properties.c_str(), (WORD)properties.size(), 0, nullptr);
    // The engine leaves a body it finds nothing to convert in as it was:
    // for this command that is no success.
    WORD after = 0;
    const bool stillMime = st == NOERROR && NSFItemInfo(note, "Body", 4, nullptr, &after, nullptr, nullptr) == NOERROR &&
                           after == TYPE_MIME_PART;
    if (st == NOERROR && !stillMime) st = NSFNoteUpdate(note, 0);
    delete item;
    if (stillMime) {
      fprintf(stderr, "qxconvert: the MIME Body of note %s holds no part that can be made rich text; left as it was\n",
              args[1].c_str());
      code = kExitFailed;
    } else if (st != NOERROR) {
      code = failed("turning the MIME Body of note " + args[1] + " into rich text", st);
    }
  }
  if (note != NULLHANDLE) NSFNoteClose(note);
  if (db != NULLHANDLE) NSFDbClose(db);
  return code;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  const std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    writeOut(kHelp, strlen(kHelp));
    return kExitOk;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "html") return html(args);
  if (command == "mime") return mime(args);
  if (command == "ics") return ics(args);
  if (command == "exporthtml") return exportBody(args, false);
  if (command == "epub") return exportBody(args, true);
  if (command == "clean") return clean(args);
  if (command == "collect") return collect(args);
  if (command == "import") return importHtml(args);
  if (command == "mbox") return mbox(args);
  if (command == "richtext") return richtext(args);
  return usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  int code = run(argc, argv);
  // What went to standard output is the result: a write that failed on the
  // way (a full disk, a closed pipe) fails the run.
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  if (!flushed && gOutputError == 0 && errno != 0) gOutputError = errno;
  if (!flushed || ferror(stdout)) {
    const int error = gOutputError != 0 ? gOutputError : EIO;
    fprintf(stderr, "qxconvert: cannot write standard output: %s\n", strerror(error));
    if (code == kExitOk) code = kExitFailed;
  }
  return code;
}
