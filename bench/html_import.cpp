/*
 * The inline HTML import against libxml2's HTML parser, on generated
 * documents of 1, 2, 4, 8 and 16 MB (styled paragraphs, spans, font
 * elements and headings under a style sheet of 50 rules):
 *   - Import: GenerateCDRecordsFromHTMLInline in one go (parse, head and
 *     body walks, flush into the records of a blank item; nothing saved),
 *     then the written records released;
 *   - Libxml2: htmlReadMemory (RECOVER, NOERROR, NOWARNING, NONET) of the
 *     same bytes, then xmlFreeDoc.
 * Target: linear (each doubling at most 2.2 times the time) and at least an
 * eighth of libxml2's MB/s at 16 MB. Peak memory of one run of each size is
 * printed after the timings (the process's peak resident set, reset before
 * each run).
 *
 * Measured as bench/cleaner_load.cpp measures: this thread's processor
 * time, repetitions interleaved, the fastest repetition reported.
 */
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/records/chunkprocess.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "html/import/import_entry.h"
#include "interleaved_main.h"
#include "platform/nsf.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr size_t kMB = 1 << 20;
constexpr int kRepetitions = 3;
constexpr double kMinSeconds = 0.2;
constexpr int kSizes[] = {1, 2, 4, 8, 16};

/* A style sheet of 50 rules: elements, classes, ids and descendants. */
std::string styleSheet() {
  static const char* const families[] = {"Arial", "Georgia", "Verdana", "'Times New Roman'", "Courier"};
  std::string css;
  for (int i = 0; i < 50; ++i) {
    char rule[160];
    switch (i % 5) {
      case 0: snprintf(rule, sizeof rule, ".c%d { color: #%02x%02x%02x; font-size: %dpt }\n", i, i * 5, 80, 160 - i, 9 + i % 6); break;
      case 1: snprintf(rule, sizeof rule, "#id%d { font-weight: bold; font-family: %s }\n", i, families[i % 5]); break;
      case 2: snprintf(rule, sizeof rule, "p span.c%d { text-decoration: underline; background-color: #ffffc2 }\n", i); break;
      case 3: snprintf(rule, sizeof rule, "div .c%d { font-style: italic; font-size: %dpx }\n", i, 12 + i % 5); break;
      default: snprintf(rule, sizeof rule, "h%d { font-family: %s; color: #003366 }\n", 1 + i % 6, families[i % 5]); break;
    }
    css += rule;
  }
  return css;
}

/* A document of about size bytes. */
std::string documentOf(size_t size) {
  std::string out = "<html><head><title>Import</title><style type=\"text/css\">\n" + styleSheet() +
                    "</style></head><body>\n";
  out.reserve(size + 4096);
  for (int n = 0; out.size() < size; ++n) {
    char block[1400];
    const int k = n % 50;
    snprintf(block, sizeof block,
             "<h%d class=\"c%d\">Section %d</h%d>\n"
             "<p class=\"c%d\" style=\"margin-left:0.25in\">Lorem ipsum dolor sit amet, <span style=\"color:#336699\">"
             "consectetur</span> adipiscing <b>elit</b>, <span class=\"c%d\">sed do</span> <font face=\"Verdana\" "
             "size=\"4\">eiusmod tempor</font> incididunt <i>ut labore</i> et dolore magna aliqua.<br>Ut enim ad "
             "minim veniam, quis nostrud exercitation ullamco laboris.</p>\n"
             "<div id=\"id%d\">Duis aute <span class=\"c%d\">irure dolor</span> in <span "
             "style=\"background-color:#FFFFC2\">reprehenderit</span> in voluptate <font color=\"red\">velit</font> "
             "esse.</div>\n"
             "<p>Excepteur sint <em>occaecat</em> cupidatat non proident, <strong>sunt in culpa</strong> qui "
             "officia deserunt mollit anim id est laborum.</p>\n",
             1 + n % 3, k, n, 1 + n % 3, (k + 3) % 50, (k + 7) % 50, (k + 11) % 50, (k + 13) % 50);
    out += block;
  }
  return out + "</body></html>\n";
}

/* A session, a database and a note whose blank Body the imports write. */
struct Setup {
  std::string dir;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  Setup() {
    dir = std::filesystem::temp_directory_path() / ("qxbench-import-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/temp");
    setenv("QX_DATA_DIRECTORY", dir.c_str(), 1);
    FILE* ini = fopen((dir + "/notes.ini").c_str(), "w");
    fprintf(ini, "$TarvoTempDirectory=%s/temp\n", dir.c_str());
    fclose(ini);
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

/* One import of the text into the blank item; the written records are
 * released again. 0 when it succeeded. */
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

const std::string& textOf(int megabytes) {
  static std::map<int, std::string> texts;
  std::string& text = texts[megabytes];
  if (text.empty()) text = documentOf((size_t)megabytes * kMB);
  return text;
}

void BM_Import(benchmark::State& state) {
  const std::string& text = textOf((int)state.range(0));
  auto run = [&] {
    if (importOnce(text) != NOERROR) state.SkipWithError("the import failed");
  };
  run();
  timeCpuLoop(state, run);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_Libxml2(benchmark::State& state) {
  const std::string& text = textOf((int)state.range(0));
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  auto parse = [&] {
    htmlDocPtr doc = htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8", options);
    if (doc == nullptr) state.SkipWithError("libxml2 gave no document");
    xmlFreeDoc(doc);
  };
  parse();
  timeCpuLoop(state, parse);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

/* A field of /proc/self/status in kB (VmRSS, VmHWM). */
long statusKB(const char* field) {
  long value = -1;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f) != nullptr)
      if (strncmp(line, field, n) == 0 && line[n] == ':') value = strtol(line + n + 1, nullptr, 10);
    fclose(f);
  }
  return value;
}

/* The rise of the peak resident set over one run of the work, in MB
 * (negative when the peak cannot be reset). */
template <typename Work>
double peakMB(Work work) {
  malloc_trim(0);
  FILE* reset = fopen("/proc/self/clear_refs", "w");
  if (reset == nullptr) return -1;
  fputs("5", reset);
  fclose(reset);
  const long before = statusKB("VmRSS");
  work();
  const long peak = statusKB("VmHWM");
  return before < 0 || peak < 0 ? -1 : (double)(peak - before) / 1024.0;
}

const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  xmlInitParser();
  using bench_function = void (*)(benchmark::State&);
  const std::pair<const char*, bench_function> benches[] = {{"Import", BM_Import}, {"Libxml2", BM_Libxml2}};
  for (auto [name, function] : benches) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    for (int size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(kMinSeconds)
        ->ComputeStatistics("min", fastest);
  }
  return true;
}();

/* The console report, then MB/s per size, the step per doubling, the
 * import's share of libxml2's MB/s, and the peak memory of each size. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
      ms_[run.run_name.function_name][std::atoi(run.run_name.args.c_str())] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nFastest of %d repetitions (processor time)\n", kRepetitions);
    printf("%-8s %4s %10s %9s %14s %12s %12s\n", "bench", "MB", "ms", "MB/s", "per doubling", "of libxml2", "peak MB");
    double worst = 0;
    for (const char* name : {"Import", "Libxml2"}) {
      double previous = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-";
        if (previous > 0 && ms > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          if (std::string(name) == "Import") worst = std::max(worst, ms / previous);
        }
        const double theirs = ms_["Libxml2"][size];
        const std::string& text = textOf(size);
        const double peak = std::string(name) == "Import" ? peakMB([&] { importOnce(text); }) : peakMB([&] {
          xmlFreeDoc(htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
        });
        printf("%-8s %4d %10.2f %9.1f %14s %12.3f %12.1f\n", name, size, ms,
               ms > 0 ? (double)text.size() / kMB * 1000.0 / ms : 0, step, ms > 0 ? theirs / ms : 0, peak);
        previous = ms;
      }
    }
    const double import16 = ms_["Import"][16], theirs16 = ms_["Libxml2"][16];
    printf("Import at 16 MB: %.3f of libxml2's MB/s (target at least 0.125); largest step per doubling %.2fx (target "
           "at most 2.20x).\n",
           import16 > 0 ? theirs16 / import16 : 0, worst);
  }

 private:
  std::map<std::string, std::map<int, double>> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
