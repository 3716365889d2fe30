/*
 * The server task's batch jobs. A convert job over 10,000 rich-text memos
 * of 20 KB, in the search scope (all documents) and in the view scope
 * (($All), read in buffers); and a load job over four databases of 2,500
 * such memos run by the task program, once as a load manager with four
 * children and once as one process that takes the databases in turn. The
 * single process is what the manager is measured against (target: at least
 * 2.5 times its rate on four or more cores).
 *
 * Reported per run: documents/s.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "mail/message_context.h"
#include "mail/preload.h"
#include "mail/qx_support.h"
#include "mail/startup.h"
#include "platform/standin/addin.h"
#include "platform/standin/addin_task.h"
#include "platform/standin/names.h"
#include "platform/standin/nsf.h"
#include "platform/standin/timedate.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/lsxsessi.h"
#include "scratch_dir.h"
#include "task/task.h"

extern char** environ;

namespace {

constexpr size_t kBodyBytes = 20 * 1024;
constexpr int kConvertMemos = 10000;
constexpr int kLoadMemos = 2500;
constexpr int kLoadDatabases = 4;

struct Server {
  Server() {
    directory = qxbench::makeScratchDirectory();
    qxp::setLogToStderr(getenv("QX_BENCH_LOG") != nullptr);
    qxp::setLogToFile(false);
    writeIni("QUILMultiProcess=0");
    DBHANDLE names;
    qxp::createDatabase(qxp::kDirectoryPath, "Directory", &names);
    NSFDbClose(names);
    qxp::setIdleDelayOverride(0);
    strcpy(gProgramName, "Quillonex Corvale");
    strcpy(gProgramShort, "QXCorvale");
    strcpy(stored_quilclient, "AddIn");
    gSession_ = new LSXLsiSession;
    gSession_->StartSession();
    CtxPreload_ = new PreloadContext;
    InitializePreloadContext(CtxPreload_, 1);
    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{});
    for (int p = 0; b.bytes().size() < kBodyBytes; ++p)
      b.pabReference(1)
          .text("Paragraph " + std::to_string(p) +
                " of the quarterly report: revenue, costs and the outlook for the next quarter, in plain words.")
          .paragraph();
    body = b;
  }
  void writeIni(const char* extra) {
    FILE* ini = fopen((directory + "/notes.ini").c_str(), "w");
    if (ini == nullptr) return;
    fprintf(ini, "KitType=2\nServerName=CN=mail1/O=Acme\nQUILDebug=0\n%s\n", extra);
    fclose(ini);
  }
  /* A database of count sent rich-text memos with an ($All) view. */
  void makeDatabase(const std::string& path, int count) {
    NSFDbDelete(path.c_str());
    DBHANDLE db;
    qxp::createDatabase(path.c_str(), "Mail", &db);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    for (int i = 0; i < count; ++i) {
      NOTEHANDLE note;
      NSFNoteCreate(db, &note);
      const std::string subject = "Quarterly report " + std::to_string(i);
      NSFItemSetText(note, "Form", "Memo", MAXWORD);
      NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
      NSFItemSetText(note, "From", "CN=Alice Smith/O=Acme", MAXWORD);
      NSFItemAppendTextList(note, "SendTo", "alice@acme.example", MAXWORD, TRUE);
      NSFItemSetTime(note, "PostedDate", &now);
      body.appendToNote(note, "Body");
      NSFNoteUpdate(note, 0);
      NSFNoteClose(note);
    }
    qxp::createView(db, "($All)", nullptr, nullptr, nullptr);
    NSFDbClose(db);
  }
  /* A task context for a convert job in the scope. */
  void convertJob(const std::string& path, SWORD scope) {
    MessageContext task;
    memset(&task, 0, sizeof task);
    task.session = gSession_;
    task.preload = CtxPreload_;
    strcpy(task.process_label, "AddIn");
    strcpy(task.handled_name, "Convert process");
    task.program_mode = QX_MODE_CONVERT;
    task.scope = scope;
    process_documents(&task, path.c_str(), nullptr);
    OmbryQXDeallocateAndFreeAll(&task);
  }

  std::string directory;
  qxcdkit::RecordBuilder body;
};

Server& server() {
  static Server* s = new Server;
  return *s;
}

void BM_ConvertJob(benchmark::State& state) {
  Server& s = server();
  const SWORD scope = static_cast<SWORD>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    s.makeDatabase("convert.nsf", kConvertMemos);
    state.ResumeTiming();
    s.convertJob("convert.nsf", scope);
  }
  state.SetLabel(scope == 1 ? "search scope" : "view scope");
  state.counters["documents/s"] =
      benchmark::Counter(static_cast<double>(kConvertMemos) * state.iterations(), benchmark::Counter::kIsRate);
}

/* Runs the task program with the words and waits for it; false when it
 * failed. */
bool runProgram(const std::vector<std::string>& words) {
  std::vector<std::string> args{QXCORVALE_PROGRAM};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program's log lines stay out of the benchmark's report.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (getenv("QX_BENCH_LOG") == nullptr)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, QXCORVALE_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LoadJob(benchmark::State& state) {
  Server& s = server();
  const bool manager = state.range(0) != 0;
  std::vector<std::string> words{"-load"};
  for (int n = 1; n <= kLoadDatabases; ++n) {
    const std::string path = "load" + std::to_string(n) + ".nsf";
    s.makeDatabase(path, kLoadMemos);
    words.push_back(path);
  }
  s.writeIni(manager ? "QUILMultiProcess=1" : "QUILMultiProcess=0");
  setenv("QX_IDLE_DELAY_MS", "1", 1);
  for (auto _ : state)
    if (!runProgram(words)) state.SkipWithError("the task program failed");
  s.writeIni("QUILMultiProcess=0");
  state.SetLabel(manager ? "load manager, four children" : "one process, in turn");
  state.counters["documents/s"] = benchmark::Counter(static_cast<double>(kLoadMemos) * kLoadDatabases *
                                                         state.iterations(),
                                                     benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ConvertJob)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LoadJob)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
