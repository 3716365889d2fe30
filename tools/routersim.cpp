/*
 * routersim: a platform process that loads the hook library and drives it.
 *
 * It runs under the name it is given (a copy or a hard link named router,
 * http, serverstat, lnotes ...), loads the hook library with OSLoadLibrary,
 * calls its MainEntryPoint and lists the Extension Manager rows registered.
 * Then a command raises events as the platform would:
 *   update / send   164 / 83 before storing each note of the mail box (or the
 *                   notes named); the hooks' answer decides: 725 stores the
 *                   note as the hook left it, 0 deletes it, anything else
 *                   keeps it unchanged (a line says so) and marks it refused,
 *                   so route passes it over until an update or send of it is
 *                   answered 725 or 0. A save refused because another process
 *                   changed the note (1105, 1104) is reported and left.
 *   open            5, 10 or 64 through an ordinary open of a note; the line
 *                   names the type of the opened note's Body.
 *   route           delivers each note of the mail box whose RoutingState is
 *                   absent or empty: a MIME body to OUT/<UNID>.eml, any other
 *                   body to OUT/<UNID>.rt as its record dump, then removes the
 *                   note; a recipient the directory does not know leaves the
 *                   note in the mail box with RoutingState DEAD.
 * --threads N raises the events of update, send and open from N threads.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/osmodule.h"
#include "platform/standin/addin.h"
#include "platform/standin/em.h"
#include "platform/standin/note_events.h"
#include "platform/standin/osenv.h"
#include "platform/status.h"
#include "routersim.h"

namespace {

const char kUsage[] =
    "Usage: routersim [--lib PATH] [--threads N] [--mailbox DB] [--out DIR] COMMAND [ARGS]\n"
    "  list                        load the hook library and list its rows\n"
    "  update [NOTE...]            raise 164 before storing each note of the mail box\n"
    "  send [NOTE...]              raise 83 before sending each note of the mail box\n"
    "  open DB NOTE [5|10|64] [FLAGS]  open a note (by id for 5 and 64, by UNID for 10)\n"
    "  route                       deliver the routable notes of the mail box to OUT\n"
    "--lib: the hook library (default $QX_HOOK_LIBRARY, else the project's qxplenimar);\n"
    "--mailbox: default mail.box; --out: default out; NOTE is a note id in hex.\n"
    "What happens is reported on standard output, failures on standard error.\n"
    "Exit status: 0 done, 1 a platform or file failure, 2 a usage error.\n";

#ifndef QX_DEFAULT_HOOK_LIBRARY
#define QX_DEFAULT_HOOK_LIBRARY "libqxplenimar.so"
#endif

std::mutex gOutput;

/* One line to the stream, whole, among the threads' lines. */
void sayTo(FILE* stream, const char* format, va_list args) {
  char line[2048];
  vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> lock(gOutput);
  fprintf(stream, "routersim: %s\n", line);
  fflush(stream);
}

/* What happened, on standard output. */
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sayTo(stdout, format, args);
  va_end(args);
}

/* A failure, on standard error. */
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sayTo(stderr, format, args);
  va_end(args);
}

std::string statusText(STATUS st) {
  char text[256];
  OSLoadString(NULLHANDLE, st, text, sizeof text);
  return std::to_string(st) + " " + text;
}

std::string unidText(const UNID& u) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.8X%.8X%.8X%.8X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
           u.Note.Innards[0]);
  return buf;
}

bool parseNoteId(const char* text, NOTEID* out) {
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 16);
  if (end == text || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
  *out = (NOTEID)v;
  return true;
}

/* Notes whose last update or send was refused, per mail box: kept in the
 * data directory, so that a later route (another process) sees them. */
class RefusedMarks {
 public:
  explicit RefusedMarks(const std::string& mailbox) : mailbox_(mailbox) {}
  void set(const std::string& unid, bool refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    int fd = open(path().c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    flock(fd, LOCK_EX);
    auto lines = readAll(fd);
    std::string key = mailbox_ + "\t" + unid;
    lines.erase(key);
    if (refused) lines.insert(key);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
      ssize_t w = write(fd, text.data(), text.size());
      (void)w;
    }
    flock(fd, LOCK_UN);
    close(fd);
  }
  bool refused(const std::string& unid) {
    std::lock_guard<std::mutex> lock(mutex_);
    int fd = open(path().c_str(), O_RDONLY);
    if (fd < 0) return false;
    flock(fd, LOCK_SH);
    auto lines = readAll(fd);
    flock(fd, LOCK_UN);
    close(fd);
    return lines.count(mailbox_ + "\t" + unid) > 0;
  }

 private:
  static std::string path() { return qxp::dataDirectory() + "/routersim.refused"; }
  static std::set<std::string> readAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    std::set<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      if (nl > start) lines.insert(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }
  std::string mailbox_;
  std::mutex mutex_;
};

struct Options {
  std::string lib, mailbox = "mail.box", out = "out";
  int threads = 1;
  std::vector<std::string> args;
};

/* Document note ids of a database, in order. */
STATUS collectId(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FDELETED)) static_cast<std::vector<NOTEID>*>(param)->push_back(match->ID.NoteID);
  return NOERROR;
}

STATUS documentsOf(DBHANDLE db, std::vector<NOTEID>* ids) {
  qxp::QuietNoteOpens quiet;
  return NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collectId, ids, nullptr);
}

/* Runs work(i) for i in [0, count) on n threads. */
template <typename F>
void onThreads(int n, size_t count, F work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    for (size_t i; (i = next++) < count;) work(i);
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < n; ++t) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
}

/* update or send of one note; false on a platform failure. */
bool raiseMailEvent(bool send, const std::string& mailbox, NOTEID id, RefusedMarks* marks) {
  DBHANDLE db;
  STATUS st = NSFDbOpen(mailbox.c_str(), &db);
  if (st != NOERROR) {
    complain("cannot open %s: %s", mailbox.c_str(), statusText(st).c_str());
    return false;
  }
  NOTEHANDLE note;
  {
    qxp::QuietNoteOpens quiet;  // the router's own read
    st = NSFNoteOpen(db, id, 0, &note);
  }
  if (st != NOERROR) {
    complain("note %X: cannot open: %s", id, statusText(st).c_str());
    NSFDbClose(db);
    return false;
  }
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  std::string unid = unidText(UNID{oid.File, oid.Note});
  const char* what = send ? "send" : "update";
  BOOL changed = FALSE;
  STATUS answer = send ? qxp::raiseMailSend(note, 0, &changed) : qxp::raiseMailBoxUpdate(note, 0);
  bool ok = true;
  if (answer == ERR_EM_CONTINUE) {
    marks->set(unid, false);
    st = NSFNoteUpdate(note, 0);
    if (st == ERR_CONFLICT || st == ERR_NOTE_DELETED)
      say("%s %X: the note was changed by another process, left as it is: %s", what, id, statusText(st).c_str());
    else if (st != NOERROR)
      complain("%s %X: cannot store the note: %s", what, id, statusText(st).c_str()), ok = false;
    else
      say("%s %X: stored%s", what, id, changed ? " (changed by the hook)" : "");
  } else if (answer == NOERROR) {
    marks->set(unid, false);
    st = NSFNoteDelete(db, id, 0);
    if (st == NOERROR)
      say("%s %X: taken by the hook, deleted", what, id);
    else if (st == ERR_NOTE_DELETED)
      say("%s %X: cannot delete the note: %s", what, id, statusText(st).c_str());
    else
      complain("%s %X: cannot delete the note: %s", what, id, statusText(st).c_str()), ok = false;
  } else {
    marks->set(unid, true);
    say("%s %X: refused by the hook with status %u, kept unchanged", what, id, answer);
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  return ok;
}

int mailCommand(bool send, const Options& o) {
  std::vector<NOTEID> ids;
  for (size_t i = 1; i < o.args.size(); ++i) {
    NOTEID id;
    if (!parseNoteId(o.args[i].c_str(), &id)) {
      fprintf(stderr, "routersim: not a note id: %s\n", o.args[i].c_str());
      return 2;
    }
    ids.push_back(id);
  }
  if (ids.empty()) {
    DBHANDLE db;
    STATUS st = NSFDbOpen(o.mailbox.c_str(), &db);
    if (st == NOERROR) st = documentsOf(db, &ids), NSFDbClose(db);
    if (st != NOERROR) {
      complain("cannot read %s: %s", o.mailbox.c_str(), statusText(st).c_str());
      return 1;
    }
  }
  RefusedMarks marks(o.mailbox);
  std::atomic<bool> ok{true};
  onThreads(o.threads, ids.size(), [&](size_t i) {
    if (!raiseMailEvent(send, o.mailbox, ids[i], &marks)) ok = false;
  });
  return ok ? 0 : 1;
}

int openCommand(const Options& o) {
  if (o.args.size() < 3) {
    fputs(kUsage, stderr);
    return 2;
  }
  NOTEID id;
  if (!parseNoteId(o.args[2].c_str(), &id)) {
    fprintf(stderr, "routersim: not a note id: %s\n", o.args[2].c_str());
    return 2;
  }
  int event = o.args.size() > 3 ? atoi(o.args[3].c_str()) : EM_NSFNOTEOPEN;
  DWORD flags = o.args.size() > 4 ? (DWORD)strtoul(o.args[4].c_str(), nullptr, 16) : 0;
  if (event != EM_NSFNOTEOPEN && event != EM_NSFNOTEOPENBYUNID && event != EM_NSFNOTEOPENEXTENDED) {
    fprintf(stderr, "routersim: open raises 5, 10 or 64\n");
    return 2;
  }
  DBHANDLE db;
  STATUS st = NSFDbOpen(o.args[1].c_str(), &db);
  if (st != NOERROR) {
    complain("cannot open %s: %s", o.args[1].c_str(), statusText(st).c_str());
    return 1;
  }
  UNID unid{};
  if (event == EM_NSFNOTEOPENBYUNID) {
    ORIGINATORID oid;
    st = NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr);
    unid = UNID{oid.File, oid.Note};
  }
  std::atomic<bool> ok{st == NOERROR};
  if (st == NOERROR) onThreads(o.threads, (size_t)o.threads, [&](size_t) {
      NOTEHANDLE note = NULLHANDLE;
      STATUS s = event == EM_NSFNOTEOPEN         ? NSFNoteOpen(db, id, (WORD)flags, &note)
                 : event == EM_NSFNOTEOPENBYUNID ? NSFNoteOpenByUNID(db, &unid, (WORD)flags, &note)
                                                 : NSFNoteOpenExt(db, id, flags, &note);
      // What the hook left in the opened note: the type of its Body.
      WORD bodyType = 0;
      if (s == NOERROR) {
        BLOCKID item{}, value{};
        DWORD length = 0;
        if (NSFItemInfo(note, "Body", 4, &item, &bodyType, &value, &length) != NOERROR) bodyType = 0;
        NSFNoteClose(note);
      }
      if (s == NOERROR) {
        say("open %X (event %d, flags %X): opened, Body type %u", id, event, flags, (unsigned)bodyType);
      } else {
        complain("open %X (event %d, flags %X): %s", id, event, flags, statusText(s).c_str());
        ok = false;
      }
    });
  NSFDbClose(db);
  return ok ? 0 : 1;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::string partial = path + ".part";
  FILE* f = fopen(partial.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (fflush(f) == 0) && ok;
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  if (ok) ok = rename(partial.c_str(), path.c_str()) == 0;
  if (!ok) unlink(partial.c_str());
  return ok;
}

int routeCommand(const Options& o) {
  DBHANDLE db;
  STATUS st = NSFDbOpen(o.mailbox.c_str(), &db);
  std::vector<NOTEID> ids;
  if (st == NOERROR) st = documentsOf(db, &ids);
  if (st != NOERROR) {
    complain("cannot read %s: %s", o.mailbox.c_str(), statusText(st).c_str());
    if (db) NSFDbClose(db);
    return 1;
  }
  mkdir(o.out.c_str(), 0700);
  RefusedMarks marks(o.mailbox);
  int failures = 0;
  for (NOTEID id : ids) {
    qxp::QuietNoteOpens quiet;  // the router's own reads
    NOTEHANDLE note;
    st = NSFNoteOpen(db, id, 0, &note);
    if (st != NOERROR) {
      complain("route %X: cannot open: %s", id, statusText(st).c_str());
      ++failures;
      continue;
    }
    char state[64];
    NSFItemGetText(note, "RoutingState", state, sizeof state);
    ORIGINATORID oid;
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    std::string unid = unidText(UNID{oid.File, oid.Note});
    if (state[0] != '\0') {
      say("route %X: %s, stays", id, state);
    } else if (marks.refused(unid)) {
      say("route %X: its last update or send was refused, stays", id);
    } else {
      routersim::Itemized m = routersim::itemize(note);
      if (m.kind == routersim::Itemized::kUnresolved) {
        NSFItemSetText(note, "RoutingState", "DEAD", 4);
        st = NSFNoteUpdate(note, 0);
        say("route %X: %s; the note stays as DEAD%s", id, m.reason.c_str(),
            st == NOERROR ? "" : (" (cannot save: " + statusText(st) + ")").c_str());
      } else if (m.kind == routersim::Itemized::kFailed) {
        complain("route %X: cannot itemize: %s; the note stays", id, m.reason.c_str());
        ++failures;
      } else {
        std::string path = o.out + "/" + unid + (m.kind == routersim::Itemized::kMime ? ".eml" : ".rt");
        if (!writeFile(path, m.text)) {
          complain("route %X: cannot write %s; the note stays", id, path.c_str());
          ++failures;
        } else {
          st = NSFNoteDelete(db, id, UPDATE_NOSTUB);
          say("route %X: delivered to %s%s", id, path.c_str(),
              st == NOERROR ? "" : (" (cannot remove the note: " + statusText(st) + ")").c_str());
        }
      }
    }
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return failures ? 1 : 0;
}

const char* eventName(WORD id) {
  switch (id) {
    case EM_NSFNOTEOPEN: return "EM_NSFNOTEOPEN";
    case EM_NSFNOTEOPENBYUNID: return "EM_NSFNOTEOPENBYUNID";
    case EM_NSFNOTEOPENEXTENDED: return "EM_NSFNOTEOPENEXTENDED";
    case EM_NSFNOTEUPDATEMAILBOX: return "EM_NSFNOTEUPDATEMAILBOX";
    case EM_MAILSENDNOTE: return "EM_MAILSENDNOTE";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const char* envLib = getenv("QX_HOOK_LIBRARY");
  o.lib = envLib && *envLib ? envLib : QX_DEFAULT_HOOK_LIBRARY;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--lib" && value(&v)) {
      o.lib = v;
    } else if (a == "--mailbox" && value(&v)) {
      o.mailbox = v;
    } else if (a == "--out" && value(&v)) {
      o.out = v;
    } else if (a == "--threads" && value(&v)) {
      o.threads = atoi(v.c_str());
      if (o.threads < 1 || o.threads > 256) {
        fprintf(stderr, "routersim: --threads takes 1 to 256\n");
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      // Help that could not be written is a failure like any other output.
      errno = 0;
      fputs(kUsage, stdout);
      if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "routersim: cannot write standard output: %s\n", strerror(errno != 0 ? errno : EIO));
        return 1;
      }
      return 0;
    } else if (!a.empty() && a[0] == '-' && o.args.empty()) {
      fprintf(stderr, "routersim: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      o.args.push_back(a);
    }
  }
  if (o.args.empty()) {
    fprintf(stderr, "routersim: no command given\n%s", kUsage);
    return 2;
  }
  const std::string& command = o.args[0];
  if (command != "list" && command != "update" && command != "send" && command != "open" && command != "route") {
    fprintf(stderr, "routersim: unknown command %s\n%s", command.c_str(), kUsage);
    return 2;
  }

  DHANDLE module;
  void* entry = nullptr;
  STATUS st = OSLoadLibrary(o.lib.c_str(), 0, &module, &entry);
  if (st != NOERROR || entry == nullptr) {
    complain("cannot load the hook library %s: %s", o.lib.c_str(),
        st != NOERROR ? statusText(st).c_str() : "it has no MainEntryPoint");
    return 1;
  }
  STATUS started = reinterpret_cast<STATUS (*)()>(entry)();
  say("MainEntryPoint returned %u", started);
  for (const auto& row : qxp::emRegistrations())
    say("registered %u %s flags %u", row.eventId, eventName(row.eventId), (unsigned)row.flags);

  int rc = 0;
  if (command == "update" || command == "send")
    rc = mailCommand(command == "send", o);
  else if (command == "open")
    rc = openCommand(o);
  else if (command == "route")
    rc = routeCommand(o);
  // The report is the result too: a write that failed on the way fails the
  // run. The library stays loaded: the platform never unloads it.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    complain("cannot write standard output");
    if (rc == 0) rc = 1;
  }
  return rc;
}
