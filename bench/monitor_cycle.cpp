/*
 * The server task's monitor. One monitor cycle over a mail box of 1,000 and
 * of 10,000 unheld notes (target: 10,000 within the task's one-second
 * cycle), measured against its floor in the same run: the one search into
 * an ID table and the open and close of every note, which is the least a
 * cycle must do. And the release-and-convert rate of held memos with 20 KB
 * of CD records in their bodies, measured against the conversion of the
 * same memos alone (the pipeline on unheld copies, as the router converts
 * in place).
 *
 * Reported per run: notes/s (cycle) or messages/s and MB/s of CD input.
 * The idle pause after a cycle that released nothing is cut to 0 here.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "mail/hold.h"
#include "mail/message_context.h"
#include "mail/pipeline.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/idtable.h"
#include "platform/standin/addin.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/names.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/lsxsessi.h"
#include "scratch_dir.h"
#include "task/task.h"

namespace {

constexpr size_t kBodyBytes = 20 * 1024;
constexpr int kHeldMemos = 200;

struct Server {
  Server() {
    const std::string dir = qxbench::makeScratchDirectory();
    qxp::setLogToStderr(getenv("QX_BENCH_LOG") != nullptr);
    qxp::setLogToFile(false);
    FILE* ini = fopen((dir + "/notes.ini").c_str(), "w");
    if (ini != nullptr) {
      fputs("KitType=2\nServerName=CN=mail1/O=Acme\nQUILDebug=0\n", ini);
      fclose(ini);
    }
    DBHANDLE names;
    qxp::createDatabase(qxp::kDirectoryPath, "Directory", &names);
    NOTEHANDLE server;
    NSFNoteCreate(names, &server);
    NSFItemSetText(server, "Form", "Server", MAXWORD);
    NSFItemAppendTextList(server, "ServerName", "CN=mail1/O=Acme", MAXWORD, TRUE);
    NSFItemSetText(server, "SMTPFullHostDomain", "mail1.acme.example", MAXWORD);
    NSFNoteUpdate(server, 0);
    NSFNoteClose(server);
    NSFDbClose(names);
    qxp::setIdleDelayOverride(0);

    // The process as the task's start-up leaves it.
    strcpy(gProgramName, "Quillonex Corvale");
    strcpy(gProgramShort, "QXCorvale");
    strcpy(stored_quilclient, "AddIn");
    gSession_ = new LSXLsiSession;
    gSession_->StartSession();
    CtxPreload_ = new PreloadContext;
    InitializePreloadContext(CtxPreload_, 1);
    memset(&task, 0, sizeof task);
    task.session = gSession_;
    task.preload = CtxPreload_;
    strcpy(task.process_label, "AddIn");
    strcpy(task.handled_name, "Monitor process");

    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{});
    for (int p = 0; b.bytes().size() < kBodyBytes; ++p)
      b.pabReference(1)
          .text("Paragraph " + std::to_string(p) +
                " of the quarterly report: revenue, costs and the outlook for the next quarter, in plain words.")
          .paragraph();
    body = b;
    qxcdkit::RecordBuilder s;
    s.pabDefinition(qxcdkit::Pab{}).pabReference(1).text("A short note the router is delivering.").paragraph();
    shortBody = s;
  }

  /* A memo in the box, saved; held for the task when hold is set. */
  NOTEID addMemo(DBHANDLE db, int i, const qxcdkit::RecordBuilder& text, bool hold) {
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    const std::string subject = "Quarterly report " + std::to_string(i);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
    NSFItemSetText(note, "From", "CN=Alice Smith/O=Acme", MAXWORD);
    NSFItemAppendTextList(note, "SendTo", "alice@acme.example", MAXWORD, TRUE);
    text.appendToNote(note, "Body");
    if (hold) {
      MessageContext context;
      memset(&context, 0, sizeof context);
      context.session = gSession_;
      context.preload = CtxPreload_;
      context.db_handle = db;
      context.note_handle = note;
      stop_mail_in_mailbox(&context, note, QX_HOLD_TAG_PROGRAM_MODE);
    }
    NSFNoteUpdate(note, 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  /* A box of count unheld notes, made once per size. */
  std::string unheldBox(int count) {
    const std::string path = "unheld" + std::to_string(count) + ".box";
    DBHANDLE db;
    if (NSFDbOpen(path.c_str(), &db) == NOERROR) {
      NSFDbClose(db);
      return path;
    }
    qxp::createDatabase(path.c_str(), "Mail box", &db);
    for (int i = 0; i < count; ++i) addMemo(db, i, shortBody, false);
    NSFDbClose(db);
    return path;
  }

  MessageContext task;
  qxcdkit::RecordBuilder body, shortBody;
};

Server& server() {
  static Server* s = new Server;
  return *s;
}

void BM_MonitorCycleUnheld(benchmark::State& state) {
  Server& s = server();
  const int count = static_cast<int>(state.range(0));
  const std::string path = s.unheldBox(count);
  for (auto _ : state) {
    const STATUS st = process_documents(&s.task, path.c_str(), nullptr);
    if (st != NOERROR) state.SkipWithError("the cycle failed");
  }
  state.counters["notes/s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

STATUS collect(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  BOOL inserted;
  if (match->SERetFlags & SE_FMATCH) IDInsert(*static_cast<DHANDLE*>(param), match->ID.NoteID, &inserted);
  return NOERROR;
}

/* The floor: the search into an ID table and the open and close of every
 * note, nothing else. */
void BM_SearchAndOpenFloor(benchmark::State& state) {
  Server& s = server();
  const int count = static_cast<int>(state.range(0));
  const std::string path = s.unheldBox(count);
  for (auto _ : state) {
    DBHANDLE db;
    NSFDbOpen(path.c_str(), &db);
    DHANDLE table;
    IDCreateTable(4, &table);
    NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &table, nullptr);
    NOTEID id;
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
      NOTEHANDLE note;
      if (NSFNoteOpenExt(db, id, OPEN_RAW_MIME, &note) == NOERROR) NSFNoteClose(note);
    }
    IDDestroyTable(table);
    NSFDbClose(db);
  }
  state.counters["notes/s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

/* A fresh box of kHeldMemos memos (held or not), made outside the timing. */
std::string freshBox(benchmark::State& state, bool hold) {
  Server& s = server();
  static int round = 0;
  const std::string path = std::string(hold ? "held" : "plain") + std::to_string(++round) + ".box";
  DBHANDLE db;
  qxp::createDatabase(path.c_str(), "Mail box", &db);
  for (int i = 0; i < kHeldMemos; ++i) s.addMemo(db, i, s.body, hold);
  NSFDbClose(db);
  return path;
}

void BM_ReleaseAndConvertHeld(benchmark::State& state) {
  Server& s = server();
  const LONG before = s.task.converted_count;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = freshBox(state, true);
    state.ResumeTiming();
    process_documents(&s.task, path.c_str(), nullptr);
    state.PauseTiming();
    NSFDbDelete(path.c_str());
    state.ResumeTiming();
  }
  const double messages = static_cast<double>(kHeldMemos) * state.iterations();
  if (s.task.converted_count - before != static_cast<LONG>(messages)) state.SkipWithError("not every memo converted");
  state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(messages * s.body.bytes().size() / 1e6, benchmark::Counter::kIsRate);
}

/* The conversion alone: the pipeline over the same memos, unheld, opened
 * and saved by the pipeline as in the task. */
void BM_ConvertAloneFloor(benchmark::State& state) {
  Server& s = server();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = freshBox(state, false);
    DBHANDLE db;
    NSFDbOpen(path.c_str(), &db);
    std::vector<NOTEID> ids;
    DHANDLE table;
    IDCreateTable(4, &table);
    NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &table, nullptr);
    NOTEID id;
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) ids.push_back(id);
    IDDestroyTable(table);
    char properties[QX_PROPERTY_BUFFER_SIZE];
    state.ResumeTiming();
    for (NOTEID noteId : ids) {
      NOTEHANDLE note;
      if (NSFNoteOpenExt(db, noteId, OPEN_RAW_MIME, &note) != NOERROR) continue;
      memset(properties, 0, sizeof properties);
      s.task.db_handle = db;
      s.task.note_handle = note;
      s.task.from_addin = 1;
      s.task.program_mode = QX_MODE_MONITOR;
      s.task.properties = properties;
      s.task.document_number = 1;
      process_one_document(&s.task);
      NSFNoteClose(note);
    }
    s.task.db_handle = NULLHANDLE;
    s.task.note_handle = NULLHANDLE;
    s.task.properties = nullptr;
    state.PauseTiming();
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
    state.ResumeTiming();
  }
  const double messages = static_cast<double>(kHeldMemos) * state.iterations();
  state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(messages * s.body.bytes().size() / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SearchAndOpenFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonitorCycleUnheld)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertAloneFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReleaseAndConvertHeld)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
