/*
 * Peak memory of the HTML import and of the cleaner, each a process of its
 * own, against libxml2's HTML parser, on mail-like HTML (the messy fixtures
 * of tests/fixtures/html/, their bodies repeated in one document) of 1, 4,
 * 16 and 32 MB, written to a file first:
 *   - Import: this program run again as a child that reads the file and
 *     imports it (GenerateCDRecordsFromHTMLInline) into the blank Body of a
 *     new note, then releases the written records (from 16 MB on the
 *     import is refused for want of paragraph ids, and its walk stops
 *     where they ran out: the summary marks those sizes, whose peaks are
 *     below a whole import's);
 *   - Clean: `qxconvert clean FILE`, its output thrown away;
 *   - Libxml2: this program run again as a child that reads the file and
 *     parses it with htmlReadMemory (RECOVER, NOERROR, NOWARNING, NONET),
 *     then frees the document.
 * Each child's peak resident set is its own (wait4's ru_maxrss, the child
 * started by a small launcher process: see startLauncher); the input
 * size is the floor. The same children on the document of one copy (size
 * 0) give each process's fixed part: its libraries, tables and contexts.
 * Targets: what the import holds (its rise over the fixed part) at most 10
 * times its input at every size, and linear (the rise per input byte of one
 * size within 10 % of the next); the cleaner below libxml2 at every size.
 * The whole peak is printed too: at small sizes it is mostly the fixed part
 * (this program's 14 MB of code, libraries and tables), which no import
 * can bring under ten times a megabyte.
 *
 * Median of 3 runs of each child, repetitions interleaved; the reported
 * time is the child's wall time, for information only.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_launcher.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "html/import/import_entry.h"
#include "interleaved_main.h"
#include "mail_document.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"
#include "scratch_dir.h"

namespace {

constexpr size_t kMB = 1 << 20;
constexpr int kRepetitions = 3;
constexpr int kSizes[] = {0, 1, 4, 16, 32};
/* The import child's exit status when the document needs more paragraph
 * definitions than a body holds (the mail's lists and tables each take
 * their own, past 65,535 from about 12 MB on): the walk stopped there and
 * nothing was written. */
constexpr int kRefused = 3;

using qxbench::readFile;

std::string mailOf(size_t size) { return qxbench::mailOf(QX_HTML_FIXTURES_DIR, size); }

/* ---- The children ---- */

/* Imports the file into the blank Body of a new note in a scratch data
 * directory; 0 when the import succeeded. */
int importChild(const std::string& path) {
  const std::string text = readFile(path);
  const std::string dir = qxbench::makeScratchDirectory();
  if (dir.empty()) return 2;
  std::filesystem::create_directories(dir + "/temp");
  if (FILE* ini = fopen((dir + "/notes.ini").c_str(), "w")) {
    fprintf(ini, "$TarvoTempDirectory=%s/temp\n", dir.c_str());
    fclose(ini);
  }
  LSXLsiSession session;
  session.StartSession();
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  if (qxp::createDatabase("memory.nsf", "Memory", &db) != NOERROR || NSFNoteCreate(db, &note) != NOERROR) return 2;
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  auto* item = new OmbryRTItem(&session);
  item->CreateBackend(note, "Body", 0);
  auto process = std::make_unique<chunkprocess_info>();
  STATUS st = StartChunkProcess(process.get(), &session, item, 0);
  if (st == NOERROR) st = GenerateCDRecordsFromHTMLInline(text.data(), (DWORD)text.size(), "", process.get(), nullptr, 0);
  CleanupBodyItems(&process->output, 0);
  bodycontext_info** written = RTItemRecordsBeingWritten(item);
  if (written != nullptr && *written != nullptr) {
    CleanupBodyContext(&session, *written);
    OmbryDeallocatePtr(&session, *written);
    *written = nullptr;
  }
  delete item;
  NSFNoteClose(note);
  NSFDbClose(db);
  if (st == ERR_TOO_BIG) return kRefused;
  if (st != NOERROR) fprintf(stderr, "import of %s: status %u\n", path.c_str(), (unsigned)st);
  return st == NOERROR ? 0 : 1;
}

/* Parses the file with libxml2; 0 when it gave a document. */
int libxml2Child(const std::string& path) {
  const std::string text = readFile(path);
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  htmlDocPtr doc = htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8", options);
  if (doc == nullptr) return 1;
  xmlFreeDoc(doc);
  return 0;
}

/* ---- The measure ---- */

std::string& selfPath() {
  static std::string path;
  return path;
}

/* The file of the document of size MB, written once. */
const std::string& inputOf(int megabytes) {
  static const std::string dir = qxbench::makeScratchDirectory(false);
  static std::map<int, std::string> paths;
  std::string& path = paths[megabytes];
  if (path.empty()) {
    path = dir + "/mail-" + std::to_string(megabytes) + ".html";
    const std::string text = mailOf((size_t)megabytes * kMB);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size()) path.clear();
    if (f != nullptr) fclose(f);
  }
  return path;
}

size_t sizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : (size_t)size;
}

struct ChildRun {
  bool ok = false;
  bool refused = false;
  double peakMB = 0;
  double seconds = 0;
};

/* Runs the program with the arguments through the launcher and returns its
 * peak resident set. */
ChildRun runChild(const std::vector<std::string>& args) {
  ChildRun run;
  const qxbench::ChildOutcome out = qxbench::runChild(args);
  if (out.status == -1) return run;
  const int status = out.status;
  run.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kRefused);
  run.refused = WIFEXITED(status) && WEXITSTATUS(status) == kRefused;
  run.peakMB = (double)out.maxrssKB / 1024.0;
  run.seconds = out.seconds;
  return run;
}

/* Per benchmark and size: the peak of each run. */
std::map<std::string, std::map<int, std::vector<double>>>& peaks() {
  static std::map<std::string, std::map<int, std::vector<double>>> p;
  return p;
}

/* The sizes whose import was refused whole. */
std::map<int, bool>& refused() {
  static std::map<int, bool> r;
  return r;
}

void measure(benchmark::State& state, const char* name, std::vector<std::string> (*command)(const std::string&)) {
  const int megabytes = (int)state.range(0);
  const std::string& input = inputOf(megabytes);
  if (input.empty()) {
    state.SkipWithError("the input could not be written");
    return;
  }
  for (auto _ : state) {
    const ChildRun run = runChild(command(input));
    if (!run.ok) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    state.counters["peak_MB"] = run.peakMB;
    state.counters["x_input"] = run.peakMB * (double)kMB / (double)sizeOf(input);
    peaks()[name][megabytes].push_back(run.peakMB);
    if (run.refused) refused()[megabytes] = true;
  }
}

std::vector<std::string> importCommand(const std::string& input) { return {selfPath(), "--child", "import", input}; }
std::vector<std::string> cleanCommand(const std::string& input) { return {QXCONVERT_PROGRAM, "clean", input}; }
std::vector<std::string> libxml2Command(const std::string& input) { return {selfPath(), "--child", "libxml2", input}; }

void BM_Import(benchmark::State& state) { measure(state, "Import", importCommand); }
void BM_Clean(benchmark::State& state) { measure(state, "Clean", cleanCommand); }
void BM_Libxml2(benchmark::State& state) { measure(state, "Libxml2", libxml2Command); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/* The console report, then per process and size the median peak, its
 * ratio to the input, and the rise over the one-copy document per input
 * byte. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nMedian of %d runs: peak resident set of the process (MB)\n", kRepetitions);
    printf("%-8s %6s %9s %9s %10s %12s\n", "process", "MB in", "peak MB", "x input", "rise MB", "rise/input");
    for (const char* name : {"Import", "Clean", "Libxml2"}) {
      const double fixed = median(peaks()[name][0]);
      for (int size : kSizes) {
        if (size == 0 || peaks()[name][size].empty()) continue;
        const double in = (double)sizeOf(inputOf(size)) / kMB;
        const double peak = median(peaks()[name][size]);
        printf("%-8s %6.1f %9.1f %9.2f %10.1f %12.2f%s\n", name, in, peak, peak / in, peak - fixed,
               (peak - fixed) / in, std::string(name) == "Import" && refused()[size] ? "  (refused: walk cut short)" : "");
      }
      printf("%-8s fixed part (one copy): %.1f MB\n", name, fixed);
    }
    bool below = true;
    double worst = 0, worstRise = 0, previous = 0, worstStep = 0;
    const double fixed = median(peaks()["Import"][0]);
    for (int size : kSizes) {
      if (size == 0) continue;
      const double in = (double)sizeOf(inputOf(size)) / kMB;
      below = below && median(peaks()["Clean"][size]) < median(peaks()["Libxml2"][size]);
      const double peak = median(peaks()["Import"][size]);
      const double rise = (peak - fixed) / in;
      worst = std::max(worst, peak / in);
      worstRise = std::max(worstRise, rise);
      if (previous > 0) worstStep = std::max(worstStep, std::abs(rise / previous - 1) * 100);
      previous = rise;
    }
    printf("Import: largest rise %.2f times its input (target at most 10), rise per byte within %.1f %% from one size "
           "to the next (target 10 %%); largest whole peak %.2f times. Clean below libxml2 at every size: %s.\n",
           worstRise, worstStep, worst, below ? "yes" : "no");
  }
};

const bool registered = [] {
  using bench_function = void (*)(benchmark::State&);
  const std::pair<const char*, bench_function> benches[] = {
      {"Import", BM_Import}, {"Clean", BM_Clean}, {"Libxml2", BM_Libxml2}};
  for (auto [name, function] : benches) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    for (int size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--child") == 0) {
    if (strcmp(argv[2], "import") == 0) return importChild(argv[3]);
    if (strcmp(argv[2], "libxml2") == 0) return libxml2Child(argv[3]);
    return 2;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  selfPath() = self;
  if (!qxbench::startLauncher()) return 1;
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
