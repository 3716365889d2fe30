/*
 * The HTML import of many separate lists, beside one list of as many items:
 *   - SeparateLists: N lists "<ul><li>item</li></ul>" (N = 2,000 to
 *     64,000), imported in one go (GenerateCDRecordsFromHTMLInline into a
 *     blank item; the written records released again);
 *   - OneList: one list of N items, the floor beside it;
 *   - ListsParse: the HTML cleaner's parse of the separate lists.
 * Each doubling of the separate lists must take at most 2.2 times as long,
 * and the separate lists no more than a few times the one list.
 *
 * Measured as bench/html_import.cpp measures: this thread's processor time,
 * repetitions interleaved, the fastest repetition reported. Run it on one
 * core (taskset -c N).
 */
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fastest_runs.h"
#include "engine/records/chunkprocess.h"
#include "engine/records/operation_codes.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/import_entry.h"
#include "interleaved_main.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kLists[] = {2000, 4000, 8000, 16000, 32000, 64000};

/* A session and a database in a directory of their own. */
struct Setup {
  std::string dir;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  Setup() {
    dir = std::filesystem::temp_directory_path() / ("qxbench-lists-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/temp");
    setenv("QX_DATA_DIRECTORY", dir.c_str(), 1);
    FILE* ini = fopen((dir + "/notes.ini").c_str(), "w");
    fprintf(ini, "$TarvoTempDirectory=%s/temp\n", dir.c_str());
    fclose(ini);
    qxp::setLogToStderr(false);
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    qxp::createDatabase("bench.nsf", "Bench", &db);
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    item = new OmbryRTItem(session.get());
    item->CreateBackend(note, "Body", 0);
  }
  ~Setup() {
    delete item;
    NSFNoteClose(note);
    NSFDbClose(db);
    session.reset();
    std::filesystem::remove_all(dir);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::string separateListsOf(int count) {
  std::string out = "<html><body>\n";
  out.reserve((size_t)count * 24 + 64);
  for (int i = 0; i < count; ++i) out += "<ul><li>item</li></ul>\n";
  return out + "</body></html>\n";
}

std::string oneListOf(int count) {
  std::string out = "<html><body>\n<ul>\n";
  out.reserve((size_t)count * 16 + 64);
  for (int i = 0; i < count; ++i) out += "<li>item</li>\n";
  return out + "</ul>\n</body></html>\n";
}

/* One import of the text into the blank item; the written records are
 * released again. */
STATUS importOnce(const std::string& text) {
  Setup& s = setup();
  auto process = std::make_unique<chunkprocess_info>();
  STATUS st = StartChunkProcess(process.get(), s.session.get(), s.item, 0);
  if (st == NOERROR) st = GenerateCDRecordsFromHTMLInline(text.data(), (DWORD)text.size(), "", process.get(), nullptr, 0);
  CleanupBodyItems(&process->output, 0);
  bodycontext_info** written = RTItemRecordsBeingWritten(s.item);
  if (written != nullptr && *written != nullptr) {
    CleanupBodyContext(s.session.get(), *written);
    OmbryDeallocatePtr(s.session.get(), *written);
    *written = nullptr;
  }
  return st;
}

/* The cleaner's parse of the text, its tree freed. */
STATUS parseOnce(const std::string& text) {
  static const bool ready = [] {
    MarkweaveHold hold;
    InitMap();
    InitAttrs();
    InitTags();
    InitEntities();
    return true;
  }();
  (void)ready;
  MarkweaveHold hold;
  CharEncoding = ENC_UTF8;
  _instream* stream = OpenInputFromText(text.data(), (uint32_t)text.size());
  _lexer* lexer = NewLexer(stream);
  stream->lexer = lexer;
  _node* root = ParseDocument(lexer);
  const STATUS st = root != nullptr ? NOERROR : ERR_GENERAL;
  FreeNode(root);
  FreeLexer(lexer);
  MemFree(stream);
  return st;
}

std::map<std::string, std::map<int, STATUS>> gStatus;

void timeRuns(benchmark::State& state, const char* name, const std::string& text, STATUS (*once)(const std::string&)) {
  STATUS st = once(text);
  gStatus[name][(int)state.range(0)] = st;
  if (st != NOERROR && st != ERR_TOO_BIG) {
    state.SkipWithError("the work failed");
    return;
  }
  timeCpuLoop(state, [&] { benchmark::DoNotOptimize(once(text)); });
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

const std::string& cached(std::map<int, std::string>& texts, int n, std::string (*make)(int)) {
  std::string& text = texts[n];
  if (text.empty()) text = make(n);
  return text;
}

void BM_SeparateLists(benchmark::State& state) {
  static std::map<int, std::string> texts;
  timeRuns(state, "SeparateLists", cached(texts, (int)state.range(0), separateListsOf), importOnce);
}
void BM_OneList(benchmark::State& state) {
  static std::map<int, std::string> texts;
  timeRuns(state, "OneList", cached(texts, (int)state.range(0), oneListOf), importOnce);
}
void BM_ListsParse(benchmark::State& state) {
  static std::map<int, std::string> texts;
  timeRuns(state, "ListsParse", cached(texts, (int)state.range(0), separateListsOf), parseOnce);
}

const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  using bench_function = void (*)(benchmark::State&);
  const std::pair<const char*, bench_function> all[] = {
      {"SeparateLists", BM_SeparateLists}, {"OneList", BM_OneList}, {"ListsParse", BM_ListsParse}};
  for (auto [name, function] : all) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    for (int n : kLists) b->Arg(n);
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(0.1)
        ->ComputeStatistics("min", fastest);
  }
  return true;
}();

/* The console report, then per size the time, each doubling's ratio, and
 * the separate lists' time over the one list's. */
class SummaryReporter : public FastestRunsReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nFastest of %d repetitions (processor time)\n", kRepetitions);
    printf("%-14s %8s %10s %13s %12s\n", "bench", "lists", "ms", "per doubling", "over one list");
    double worst = 0;
    for (const char* name : {"SeparateLists", "OneList", "ListsParse"}) {
      double previous = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-", over[16] = "-";
        if (previous > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          if (strcmp(name, "SeparateLists") == 0 && ms / previous > worst) worst = ms / previous;
        }
        if (strcmp(name, "SeparateLists") == 0 && ms_["OneList"][size] > 0)
          snprintf(over, sizeof over, "%.1fx", ms / ms_["OneList"][size]);
        printf("%-14s %8d %10.1f %13s %12s\n", name, size, ms, step, over);
        previous = ms;
      }
    }
    printf("Largest doubling of the separate lists: %.2fx (target at most 2.20x).\n", worst);
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
