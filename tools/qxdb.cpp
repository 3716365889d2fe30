/*
 * qxdb: a small command-line tool over the databases of the data directory:
 * create a database, list and show its notes, put a note from a description
 * file, extract an attachment, delete a note, free orphaned attachment
 * objects. Every database path goes
 * through the platform stand-in, which keeps it inside the data directory.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/session/output_files.h"

#include "platform/standin/nls.h"
#include "platform/standin/osmem.h"
#include "qxdb.h"

namespace qxdb {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  qxdb create DB [TITLE]          create an empty database\n"
    "  qxdb list DB                    one line per note: note id, UNID, class,\n"
    "                                  last modified, Form and Subject\n"
    "  qxdb show DB NOTE               the note's header and its items in order:\n"
    "                                  name, type, flags, value length and value\n"
    "  qxdb put DB DESCRIPTION-FILE    store a new note; prints its note id\n"
    "  qxdb extract DB NOTE ATTACHMENT-NAME OUTPUT-PATH\n"
    "                                  write an attachment's file to OUTPUT-PATH\n"
    "                                  (- is standard output)\n"
    "  qxdb delete DB NOTE             delete a note (a deletion stub stays)\n"
    "  qxdb compact DB [--all]         free the attachment objects no note refers\n"
    "                                  to: those of notes never saved (left by a\n"
    "                                  process that died) once an hour old, or at\n"
    "                                  any age with --all (only when no process is\n"
    "                                  still attaching); prints each one freed\n"
    "  qxdb help | --help              this text\n"
    "\n"
    "DB is a database path inside the data directory (QX_DATA_DIRECTORY, else\n"
    "$HOME/.qxplenimar/data): relative to it, or absolute within it.\n"
    "NOTE is a note id in hex (0x optional) or a UNID of 32 hex digits.\n"
    "Exit status: 0 done; 1 the platform refused (its status text is printed),\n"
    "or a file or standard output could not be written; 2 a usage or\n"
    "description-file error.\n"
    "\n";

/* A failure on the way out: the exit code and the line to print. */
struct Failure {
  // A default Failure means success, because code starts as kExitOk and the message stays empty.
  int code = kExitOk;
  std::string message;
  // True means something failed, so a caller can write "if (Failure f = step()) return f;" and
  // pass on both the code and the line. Being explicit keeps a Failure from turning into a number
  // by accident.
  explicit operator bool() const { return code != kExitOk; }
};

Failure ok() { return {}; }
// For mistakes in the command line itself: the pointer to --help is added here, so callers pass
// only the complaint.
Failure usage(const std::string& message) { return {kExitUsage, message + " (qxdb --help says how)"}; }
Failure platform(const std::string& what, STATUS status) { return {kExitPlatform, what + ": " + statusText(status)}; }
// For files and streams the operating system refuses. It shares its exit code with platform(), but
// the message is already complete because there is no STATUS to turn into text.
Failure io(const std::string& message) { return {kExitPlatform, message}; }

/* An open database, closed when it goes. */
class Database {
 public:
  // Each object owns its handle, so pass handle() or a reference rather than a copy, which would
  // close the same database twice. Commands declare their Database before their Note: locals are
  // destroyed in reverse order, so the note closes while its database is still open.
  ~Database() {
    if (handle_) NSFDbClose(handle_);
  }
  Failure open(const std::string& path) {
    STATUS st = NSFDbOpen(path.c_str(), &handle_);
    if (st != NOERROR) {
      // Whatever the failed call left in the handle is dropped, so the destructor has nothing to
      // close.
      handle_ = NULLHANDLE;
      return platform("cannot open database " + path, st);
    }
    return ok();
  }
  DBHANDLE handle() const { return handle_; }

 private:
  DBHANDLE handle_ = NULLHANDLE;
};

/* An open note, closed (never saved) when it goes. */
class Note {
 public:
  ~Note() { close(); }
  // Gives the address for NSFNoteOpen or NSFNoteCreate to fill in. Use it on a Note holding
  // nothing, since a handle already there would be overwritten without being closed.
  NOTEHANDLE* out() { return &handle_; }
  NOTEHANDLE handle() const { return handle_; }
  void close() {
    if (handle_) NSFNoteClose(handle_);
    // Clearing the handle makes a second close harmless, such as the destructor running after an
    // explicit call.
    handle_ = NULLHANDLE;
  }

 private:
  NOTEHANDLE handle_ = NULLHANDLE;
};

/* A note that cannot be had: "not found" when the database has no such
 * note, else what was tried and the platform's status. */
Failure noteFailure(const std::string& what, NOTEID id, const std::string& path, STATUS status) {
  // A note id from the command line is parsed but not looked up, so this is often the first place
  // a wrong id shows. Both statuses get the same wording, whichever call noticed.
  if (status == ERR_NOEXIST || status == ERR_NOT_FOUND)
    return {kExitPlatform, "note " + formatNoteId(id) + " not found in " + path};
  return platform(what, status);
}

/* The note id named on the command line by note id or by UNID. */
Failure resolveNote(DBHANDLE db, const std::string& text, NOTEID* id) {
  UNID unid;
  // The UNID form is tried first and needs a lookup in the database. Anything else must parse as a
  // hex note id, which is accepted without asking the database, so callers still have to handle a
  // note that does not exist.
  if (parseUnid(text, &unid)) {
    STATUS st = NSFDbGetNoteInfoByUNID(db, &unid, id, nullptr, nullptr, nullptr);
    if (st != NOERROR) return platform("no note of UNID " + text, st);
    return ok();
  }
  if (!parseNoteId(text, id)) return usage("not a note id or UNID: " + text);
  return ok();
}

/* One item as the walk finds it. */
struct ItemView {
  // Identifies the item to later calls on the same note, such as describeValue and attachmentInfo.
  BLOCKID item;
  std::string name;  // LMBCS
  WORD flags = 0;
  WORD type = 0;
  // Points into the locked pool, so it holds only until visit returns; copy the bytes to keep
  // them. It stays null when the pool could not be locked or the value is too short to hold its
  // type word.
  const BYTE* value = nullptr;  // after the type word
  size_t length = 0;            // without the type word
  DHANDLE locked = NULLHANDLE;
};

/* Calls visit for every item in order; the value is locked during the call. */
template <typename Visit>
STATUS walkItems(NOTEHANDLE note, Visit visit) {
  // The value's BLOCKID names a memory pool and an offset in it, which is why the value is reached
  // by locking the pool and adding the block.
  BLOCKID item, value;
  WORD type = 0;
  DWORD valueLen = 0;
  // A null name with length 0 matches every item, so the walk goes through the whole note and not
  // through the items of one name.
  STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &valueLen);
  while (st == NOERROR) {
    ItemView view;
    view.item = item;
    char name[ITEM_NAME_MAX + 1] = {};
    WORD nameLen = 0;
    // The item info calls give no name or flags, so those are queried separately.
    NSFItemQuery(note, item, name, sizeof name, &nameLen, &view.flags, &view.type, nullptr, nullptr);
    view.name.assign(name, nameLen < sizeof name ? nameLen : strlen(name));
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
    // The length counts the type word at the front of the value. A text item holding "abc" has
    // valueLen 5: value then points 2 bytes in and length becomes 3. A valueLen of 2 gives a valid
    // pointer with length 0, which is an empty value and not an unreadable one.
    if (bytes != nullptr && valueLen >= 2) {
      view.value = bytes + value.block + 2;
      view.length = valueLen - 2;
    }
    // Called even when value is null, so a visitor sees each item and must check value before
    // reading it.
    visit(view);
    if (bytes != nullptr) OSUnlockObject(value.pool);
    // The current item goes in by value as the place to continue from, and the same variable
    // receives the next one. The unlock comes first because value is overwritten here too, and the
    // old pool would be lost.
    st = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &valueLen);
  }
  // Running out of items is how the walk normally ends, and a note without items ends the same way
  // on the first call. Other statuses go back to the caller as real failures.
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

Failure cmdCreate(const std::vector<std::string>& args) {
  if (args.size() < 1 || args.size() > 2) return usage("needs DB and an optional TITLE");
  // The title is converted before it is checked, so the limit below counts LMBCS bytes and not the
  // bytes typed.
  std::string title = args.size() == 2 ? toLmbcs(args[1]) : std::string();
  if (title.find('\n') != std::string::npos) return usage("a title cannot hold a line break");
  // The longest title accepted is NSF_INFO_SIZE - 1 bytes, which leaves one for the terminating
  // zero.
  if (title.size() >= NSF_INFO_SIZE) return usage("the title is longer than " + std::to_string(NSF_INFO_SIZE - 1) + " bytes");
  STATUS st = qxp::createDatabase(args[0].c_str(), title.c_str(), nullptr);
  if (st == ERR_EXISTS) return platform("cannot create database " + args[0] + " (it exists already)", st);
  if (st != NOERROR) return platform("cannot create database " + args[0], st);
  printf("created %s\n", args[0].c_str());
  return ok();
}

// Gives an item's value as text in the program's own encoding, or an empty string when the note
// has no such item. The values of a list are joined with ';', and the text is limited by the
// 4096-byte buffer.
std::string itemText(NOTEHANDLE note, const char* name) {
  if (!NSFItemIsPresent(note, name, static_cast<WORD>(strlen(name)))) return {};
  std::vector<char> text(4096);
  WORD n = NSFItemConvertToText(note, name, text.data(), static_cast<WORD>(text.size()), ';');
  return fromLmbcs(text.data(), n);
}

struct ListContext {
  DBHANDLE db;
  // Holds the last note that could not be opened, or NOERROR. listOne records it here so that
  // cmdList can fail after the whole list is printed.
  STATUS failure = NOERROR;
};

// Called by NSFSearch once per match, with cmdList's ListContext as param. It returns NOERROR even
// when a note cannot be opened, because an error status would end the search and hide the notes
// after it.
STATUS listOne(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  ListContext* ctx = static_cast<ListContext*>(param);
  // A UNID is the File and Note parts of the originator id, without its sequence number and time.
  UNID unid{match->OriginatorID.File, match->OriginatorID.Note};
  std::string line;
  char head[160];
  snprintf(head, sizeof head, "%-10s %s  %-12s %s", formatNoteId(match->ID.NoteID).c_str(), formatUnid(unid).c_str(),
           className(match->NoteClass).c_str(), formatTime(match->ID.Note).c_str());
  line = head;
  // A deletion stub has no items to read, so its line stops after the header columns.
  if (!(match->NoteClass & NOTE_CLASS_NOTIFYDELETION)) {
    Note note;
    STATUS st = NSFNoteOpen(ctx->db, match->ID.NoteID, 0, note.out());
    if (st != NOERROR) {
      // The reason is printed on the note's own line, so the reader can tell which note failed;
      // the final message does not name it.
      line += "  (cannot open: " + statusText(st) + ")";
      ctx->failure = st;
    } else {
      for (const char* name : {"Form", "Subject"}) {
        if (NSFItemIsPresent(note.handle(), name, static_cast<WORD>(strlen(name))))
          line += std::string("  ") + name + " " + quote(itemText(note.handle(), name));
      }
    }
  }
  printf("%s\n", line.c_str());
  return NOERROR;
}

Failure cmdList(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("needs DB");
  Database db;
  if (Failure f = db.open(args[0])) return f;
  ListContext ctx{db.handle()};
  // No formula and no starting time mean that nothing is filtered out, and SEARCH_NOTIFYDELETIONS
  // brings in the deletion stubs as well.
  STATUS st = NSFSearch(db.handle(), NULLHANDLE, nullptr, SEARCH_NOTIFYDELETIONS, NOTE_CLASS_ALL, nullptr, listOne,
                        &ctx, nullptr);
  if (st != NOERROR) return platform("cannot list the notes of " + args[0], st);
  // The readable notes have been printed by now. This makes the exit status say that the list has
  // gaps.
  if (ctx.failure != NOERROR) return platform("some notes of " + args[0] + " could not be read", ctx.failure);
  return ok();
}

Failure cmdShow(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("needs DB and NOTE");
  Database db;
  if (Failure f = db.open(args[0])) return f;
  NOTEID id = 0;
  if (Failure f = resolveNote(db.handle(), args[1], &id)) return f;

  ORIGINATORID oid{};
  TIMEDATE modified{};
  WORD noteClass = 0;
  // The header comes from the database without opening the note, so it can be shown for a deletion
  // stub too.
  STATUS st = NSFDbGetNoteInfo(db.handle(), id, &oid, &modified, &noteClass);
  if (st != NOERROR) return noteFailure("no note " + args[1] + " in " + args[0], id, args[0], st);
  UNID unid{oid.File, oid.Note};
  printf("note %s\n", formatNoteId(id).c_str());
  printf("  UNID      %s\n", formatUnid(unid).c_str());
  printf("  class     0x%04X (%s)\n", noteClass, className(noteClass).c_str());
  printf("  modified  %s\n", formatTime(modified).c_str());
  printf("  sequence  %u\n", oid.Sequence);
  // A stub ends here, before the note is opened, and counts as success.
  if (noteClass & NOTE_CLASS_NOTIFYDELETION) {
    printf("  (a deletion stub: no items)\n");
    return ok();
  }

  Note note;
  st = NSFNoteOpen(db.handle(), id, 0, note.out());
  if (st != NOERROR) return noteFailure("cannot open note " + args[1], id, args[0], st);
  TIMEDATE added{};
  NSFNoteGetInfo(note.handle(), _NOTE_ADDED_TO_FILE, &added);
  printf("  added     %s\n", formatTime(added).c_str());
  int number = 0;
  // The visitor runs once per item in stored order. Its number starts at 1 and also tells
  // afterwards whether there were items at all.
  st = walkItems(note.handle(), [&](const ItemView& v) {
    ++number;
    printf("item %d: %s  type %s (0x%04X = %u)  flags %s (0x%04X)  value %zu bytes\n", number,
           fromLmbcs(v.name).c_str(), typeName(v.type), v.type, v.type, flagNames(v.flags).c_str(), v.flags,
           v.length);
    if (v.value == nullptr) {
      printf("    (value cannot be read)\n");
      // Leaves only the visitor; the walk goes on to the next item.
      return;
    }
    for (const std::string& line : describeValue(note.handle(), v.item, v.type, v.value, v.length))
      printf("    %s\n", line.c_str());
  });
  if (st != NOERROR) return platform("cannot read the items of note " + args[1], st);
  if (number == 0) printf("(no items)\n");
  return ok();
}

Failure cmdPut(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("needs DB and DESCRIPTION-FILE");
  NoteDescription description;
  std::string error;
  // The whole description is read and checked before the database is opened, so a mistake in it
  // changes nothing there. The error text is returned as it is, without the --help hint that
  // usage() would add.
  if (!readDescription(args[1], &description, &error)) return {kExitUsage, error};

  Database db;
  if (Failure f = db.open(args[0])) return f;
  Note note;
  STATUS st = NSFNoteCreate(db.handle(), note.out());
  if (st != NOERROR) return platform("cannot create a note in " + args[0], st);
  // The class is set on the note in memory and reaches the database with the update below.
  NSFNoteSetInfo(note.handle(), _NOTE_CLASS, &description.noteClass);
  for (const Entry& e : description.entries) {
    // Puts file and line in front of a failure, as in "memo.txt:12: cannot add item Subject", so
    // it can be traced to the entry that caused it.
    std::string where = args[1] + ":" + std::to_string(e.line);
    if (e.kind == Entry::kItem) {
      // Entries are added in the order of the description file, which is the order show prints
      // them in. The type is passed separately, so e.value holds the data alone.
      st = NSFItemAppend(note.handle(), e.flags, e.name.data(), static_cast<WORD>(e.name.size()), e.type,
                         e.value.empty() ? nullptr : e.value.data(), static_cast<DWORD>(e.value.size()));
      if (st != NOERROR) return platform(where + ": cannot add item " + fromLmbcs(e.name), st);
    } else {
      st = NSFNoteAttachFile(note.handle(), ITEM_NAME_ATTACHMENT, static_cast<WORD>(strlen(ITEM_NAME_ATTACHMENT)),
                             e.path.c_str(), e.storedName.c_str(), ATTACH_DEFLATE);
      // Returning before the update drops the note: the Note destructor closes it without saving.
      if (st != NOERROR) return platform(where + ": cannot attach " + e.path, st);
    }
  }
  // Saves all items in one step, after the last entry has been added.
  st = NSFNoteUpdate(note.handle(), 0);
  if (st != NOERROR) return platform("cannot save the note in " + args[0], st);
  NOTEID id = 0;
  // Asked for after the update, because a new note gets its id when it is first saved.
  NSFNoteGetInfo(note.handle(), _NOTE_ID, &id);
  printf("%s\n", formatNoteId(id).c_str());
  return ok();
}

/* Writes extracted pieces to a file descriptor. */
STATUS writePiece(const BYTE* bytes, DWORD length, void* param) {
  // param points to the descriptor itself, which stays open and belongs to the caller.
  int fd = *static_cast<int*>(param);
  // One write may take only part of the piece, above all on a pipe. With 1000 bytes to write and
  // 600 taken, the loop goes round again for the other 400. An empty piece writes nothing and
  // succeeds.
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    // A signal that arrived before anything was written is no failure, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 also counts as failure, since repeating it could loop for ever. errno is left
    // as write set it, for cmdExtract to report.
    if (n <= 0) return ERR_IO;
    bytes += n;
    length -= static_cast<DWORD>(n);
  }
  return NOERROR;
}

std::string lowerLmbcs(const std::string& text) {
  // Lowercasing may change the number of bytes, so the buffer allows three for each byte and some
  // to spare: 10 bytes of text get 46.
  std::vector<char> out(text.size() * 3 + 16);
  // The output size is a WORD, so a larger buffer is announced as 0xFFFF. A plain cast would wrap,
  // turning 65552 into 16.
  WORD n = OSTranslate(OS_TRANSLATE_UPPER_TO_LOWER, text.data(), static_cast<WORD>(text.size()), out.data(),
                       static_cast<WORD>(out.size() > 0xFFFF ? 0xFFFF : out.size()));
  return std::string(out.data(), n);
}

Failure cmdExtract(const std::vector<std::string>& args) {
  if (args.size() != 4) return usage("needs DB, NOTE, ATTACHMENT-NAME and OUTPUT-PATH");
  const std::string& output = args[3];
  if (output.empty()) return usage("the output path is empty");
  Database db;
  if (Failure f = db.open(args[0])) return f;
  NOTEID id = 0;
  if (Failure f = resolveNote(db.handle(), args[1], &id)) return f;
  Note note;
  STATUS st = NSFNoteOpen(db.handle(), id, 0, note.out());
  if (st != NOERROR) return noteFailure("cannot open note " + args[1], id, args[0], st);

  // The stored name as given; failing that, one that differs only in case.
  std::string wanted = toLmbcs(args[2]);
  std::string wantedLower = lowerLmbcs(wanted);
  std::vector<BLOCKID> exact, folded;
  std::vector<std::string> names;
  st = walkItems(note.handle(), [&](const ItemView& v) {
    // Attachments are stored as object items, so other types are passed over. An object that
    // attachmentInfo cannot describe as a file is skipped below as well.
    if (v.type != TYPE_OBJECT) return;
    FILEOBJECT fo{};
    char name[MAXPATH + 1] = {};
    if (qxp::attachmentInfo(note.handle(), v.item, &fo, name, sizeof name) != NOERROR) return;
    // Each attachment's name is kept, matching or not, for the message that lists what the note
    // does have.
    names.push_back(quote(fromLmbcs(name, strlen(name))));
    // An item goes into one list only. With "A.txt" and "a.txt" stored, asking for "a.txt" finds
    // one exact match and uses it, while "A.TXT" finds none and leaves two in folded, which is
    // refused below as ambiguous.
    if (wanted == name) exact.push_back(v.item);
    else if (wantedLower == lowerLmbcs(name)) folded.push_back(v.item);
  });
  if (st != NOERROR) return platform("cannot read the items of note " + args[1], st);
  std::vector<BLOCKID>& found = exact.empty() ? folded : exact;
  if (found.empty()) {
    std::string known;
    for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
    return io("note " + args[1] + " has no attachment named " + quote(args[2]) +
              (known.empty() ? " (it has none)" : " (it has " + known + ")"));
  }
  if (found.size() > 1) return io("note " + args[1] + " has several attachments named " + quote(args[2]));

  // The output path is taken as a shell redirection takes it (a link
  // followed, a pipe or device written where it stands); a regular file is
  // replaced only once the attachment is written whole.
  // "-" is standard output, written where it stands as any pipe is.
  const bool toStandardOutput = output == "-";
  const std::string outputName = toStandardOutput ? "standard output" : output;
  OutputTarget target;
  if (toStandardOutput) {
    // Text still in the stdio buffer must go out first, as the attachment is written straight to
    // the descriptor and would overtake it.
    fflush(stdout);
    // A duplicate is used so that the close below, shared with ordinary files, leaves the real
    // standard output open for the final check in run().
    target.fd = dup(STDOUT_FILENO);
    if (target.fd < 0) return io("cannot write standard output: " + std::string(strerror(errno)));
  } else if (OpenOutputTarget(output.c_str(), &target) != 0) {
    return io("cannot write " + output + ": " + strerror(errno));
  }
  DWORD written = 0;
  struct Sink {
    int fd;
    DWORD* written;
  } sink{target.fd, &written};
  // Cleared so that a value found after the extraction was set during it. It tells a failed write
  // from an ERR_IO that came without a system error.
  errno = 0;
  // The platform hands over the attachment piece by piece, and the callback passes each piece to
  // writePiece. A status other than NOERROR from the callback stops the extraction.
  st = NSFNoteExtractWithCallback(
      note.handle(), found[0], nullptr, 0,
      [](const BYTE* bytes, DWORD length, void* param) -> STATUS {
        Sink* s = static_cast<Sink*>(param);
        *s->written += length;
        return writePiece(bytes, length, &s->fd);
      },
      &sink);
  // errno is copied after each step, because the fsync, close and finishing calls that follow may
  // change it.
  const int writeErrno = errno;
  // No temporary name means the bytes went straight to their destination, such as a pipe, a device
  // or standard output.
  const bool inPlace = target.temp.empty();
  // fsync is left out for output written in place, since pipes and terminals refuse it and a good
  // extraction would then look failed. A temporary file is synced so that its data is on disk
  // before it takes the place of the old one.
  const bool synced = st == NOERROR && (inPlace || fsync(target.fd) == 0);
  const int savedErrno = errno;
  const bool closed = close(target.fd) == 0;
  const int closeErrno = errno;
  // Close counts too, because some file systems report a failed write only then.
  const bool whole = st == NOERROR && synced && closed;
  // Called on failure as well as success, with whole telling which it was, so that the target is
  // settled before the first return below.
  const bool placed = FinishOutputTarget(&target, whole) == 0;
  // The checks run in the order of the steps, so the message names the first cause and not a later
  // result of it. ERR_IO with errno set is reported in the system's words; other statuses get the
  // platform's text.
  if (st == ERR_IO && writeErrno != 0) return io("cannot write " + outputName + ": " + strerror(writeErrno));
  if (st != NOERROR) return platform("cannot extract " + quote(args[2]) + " to " + outputName, st);
  if (!synced) return io("cannot write " + outputName + ": " + strerror(savedErrno));
  if (!closed) return io("cannot write " + outputName + ": " + strerror(closeErrno));
  if (!placed) return io("cannot write " + outputName + ": " + strerror(errno));
  // Standard output holds the file alone: the note of what was done goes
  // to standard error then.
  fprintf(toStandardOutput ? stderr : stdout, "extracted %s (%u bytes) to %s\n", quote(args[2]).c_str(), written,
          outputName.c_str());
  return ok();
}

Failure cmdDelete(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("needs DB and NOTE");
  Database db;
  if (Failure f = db.open(args[0])) return f;
  NOTEID id = 0;
  if (Failure f = resolveNote(db.handle(), args[1], &id)) return f;
  // The note is deleted by its id without being opened, so a wrong id is first noticed here.
  STATUS st = NSFNoteDelete(db.handle(), id, 0);
  if (st != NOERROR) return noteFailure("cannot delete note " + args[1], id, args[0], st);
  printf("deleted %s\n", formatNoteId(id).c_str());
  return ok();
}

// Whole minutes, rounded down: 59 seconds gives "0 min", 3599 gives "59 min" and 3900 gives "1 h
// 05 min".
std::string formatAge(DWORD seconds) {
  char text[32];
  if (seconds < 3600)
    snprintf(text, sizeof text, "%u min", seconds / 60);
  else
    snprintf(text, sizeof text, "%u h %02u min", seconds / 3600, seconds % 3600 / 60);
  return text;
}

Failure cmdCompact(const std::vector<std::string>& args) {
  std::string path;
  bool all = false;
  // The flag and the path may come in either order. A second path is refused, and an empty
  // argument counts as no path.
  for (const std::string& a : args) {
    if (a == "--all") all = true;
    else if (path.empty()) path = a;
    else return usage("needs DB and an optional --all");
  }
  if (path.empty()) return usage("needs DB and an optional --all");
  Database db;
  if (Failure f = db.open(path)) return f;
  qxp::CompactReport report;
  STATUS st = qxp::compactObjects(db.handle(), all ? TRUE : FALSE, &report);
  if (st != NOERROR) return platform("cannot compact " + path, st);
  // 64 bits wide, because the sum of many 32-bit object sizes may not fit in 32.
  uint64_t bytes = 0;
  for (const qxp::FreedObject& f : report.freed) {
    std::string why;
    // There are three cases: an object that was in use and is no longer referred to, one attached
    // to a known note that was never saved, and one written with no note named. Only the last two
    // are pending and have an age worth showing.
    if (!f.pending)
      why = "no note refers to it";
    else if (f.forNote)
      why = "attached to note " + formatUnid(f.note) + ", never saved, " + formatAge(f.ageSeconds) + " ago";
    else
      why = "written for no note, never referred to, " + formatAge(f.ageSeconds) + " ago";
    printf("freed object %u (%u bytes): %s\n", f.id, f.size, why.c_str());
    bytes += f.size;
  }
  // Objects of notes not saved yet are orphans only once their process is
  // gone: when only such were found, say so rather than "none".
  if (report.freed.empty() && report.keptPending == 0)
    printf("no orphaned objects in %s\n", path.c_str());
  else if (report.freed.empty())
    printf("freed nothing in %s\n", path.c_str());
  else
    printf("freed %zu object(s), %llu bytes, in %s\n", report.freed.size(), static_cast<unsigned long long>(bytes),
           path.c_str());
  // Printed apart from the result above, since one run can both free objects and keep others. With
  // --all the age no longer protects an object, so the reason given changes.
  if (report.keptPending)
    printf("kept %u object(s) of notes not saved yet%s\n", report.keptPending,
           all ? " (held by this process)" : ", written less than an hour ago (--all frees them too)");
  return ok();
}

void printHelp(FILE* out) {
  fputs("qxdb: create, inspect and change the databases of the data directory.\n\n", out);
  fputs(kUsage, out);
  fputs(descriptionHelp(), out);
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) {
    fputs("qxdb: no command given (qxdb --help says how)\n", stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  // Takes what follows the command name. The check on argc above must come first: with at least 2
  // arguments, argv + 2 is at most the end of the array, and "qxdb help" gives an empty list.
  std::vector<std::string> args(argv + 2, argv + argc);
  Failure failure;
  // Help goes through the check of standard output below, as any output.
  if (command == "help" || command == "--help" || command == "-h") printHelp(stdout);
  else if (command == "create") failure = cmdCreate(args);
  else if (command == "list") failure = cmdList(args);
  else if (command == "show") failure = cmdShow(args);
  else if (command == "put") failure = cmdPut(args);
  else if (command == "extract") failure = cmdExtract(args);
  else if (command == "delete") failure = cmdDelete(args);
  else if (command == "compact") failure = cmdCompact(args);
  else {
    fprintf(stderr, "qxdb: unknown command %s (qxdb --help says how)\n", command.c_str());
    return kExitUsage;
  }
  // What went to standard output is the result: a write that failed on the
  // way (a full disk, a closed pipe) fails the command.
  errno = 0;
  // Output to a file or pipe is buffered, so a full disk may show up only at this flush. Without
  // it the command would report success for output that was lost.
  const bool flushed = fflush(stdout) == 0;
  // A command that already failed keeps its own message. ferror also catches a write that failed
  // earlier, while the buffer was being emptied during the command.
  if (!failure && (!flushed || ferror(stdout))) {
    // errno belongs to this flush only. If an earlier write failed and this flush succeeded, its
    // cause is no longer known and EIO stands in for it.
    const int error = !flushed && errno != 0 ? errno : EIO;
    failure = io(std::string("cannot write standard output: ") + strerror(error));
  }
  if (failure) {
    fprintf(stderr, "qxdb: %s: %s\n", command.c_str(), failure.message.c_str());
    return failure.code;
  }
  return kExitOk;
}

}  // namespace qxdb

int main(int argc, char** argv) { return qxdb::run(argc, argv); }
