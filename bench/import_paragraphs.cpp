/*
 * The HTML import of documents of many paragraphs and many small tables:
 *   - ImportRender: 10,000 to 160,000 paragraphs in three alignments
 *     (<p align=...>), imported into a new Body (AlterRichText, as
 *     `qxconvert import --inline` does) and that Body rendered to HTML
 *     through the chunk's GenerateHTML to a discarding event;
 *   - TablePreImport: the piece
 *     "<table><tr><td>a</td></tr></table>\n<pre>y</pre>\n" repeated to 64 KB
 *     ... 4 MB, imported in one go (GenerateCDRecordsFromHTMLInline into a
 *     blank item; the written records released again);
 *   - TablePreParse: the HTML cleaner's parse of the same text
 *     (ParseDocument), the floor beside it.
 * Each doubling must take within 10 % of twice the time. A document that
 * needs more paragraph ids than a body holds (about 1.4 MB of the table
 * and pre pieces: each table cell has a definition of its own) is refused
 * whole (1033) where its ids run out; such sizes are marked in the summary
 * and their time is the parse and the walk up to there.
 *
 * Measured as bench/html_import.cpp measures: this thread's processor time,
 * repetitions interleaved, the fastest repetition reported.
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
constexpr int kParagraphs[] = {10000, 20000, 40000, 80000, 160000};
constexpr int kKilobytes[] = {64, 128, 256, 512, 1024, 2048, 4096};

/* A session and a database in a directory of their own. */
struct Setup {
  std::string dir;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  Setup() {
    dir = std::filesystem::temp_directory_path() / ("qxbench-paragraphs-" + std::to_string(getpid()));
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

std::string paragraphsOf(int count) {
  static const char* const kAlign[] = {"left", "center", "right"};
  std::string out = "<html><body>\n";
  out.reserve((size_t)count * 40 + 64);
  char p[96];
  for (int i = 0; i < count; ++i) {
    snprintf(p, sizeof p, "<p align=\"%s\">Paragraph %d</p>\n", kAlign[i % 3], i);
    out += p;
  }
  return out + "</body></html>\n";
}

std::string tablePreOf(int kilobytes) {
  static const std::string kPiece = "<table><tr><td>a</td></tr></table>\n<pre>y</pre>\n";
  std::string out;
  out.reserve((size_t)kilobytes * 1024 + kPiece.size());
  while (out.size() + kPiece.size() <= (size_t)kilobytes * 1024) out += kPiece;
  return out;
}

WORD discard(OmbryRTChunk*, const char* text, WORD length) {
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(length);
  return 0;
}

/* The text imported into a new note's Body, then rendered; 0 when both ran. */
STATUS importAndRender(const std::string& text) {
  Setup& s = setup();
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteCreate(s.db, &note) != NOERROR) return ERR_GENERAL;
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  auto* item = new OmbryRTItem(s.session.get());
  STATUS st = item->CreateBackend(note, "Body", 0);
  OmbryRTChunk* chunk = st == NOERROR ? item->DefineChunk("Everything") : nullptr;
  if (chunk == nullptr) st = ERR_GENERAL;
  if (st == NOERROR) {
    std::string source = text;
    st = chunk->AlterRichText(QX_OP_APPEND_HTML, 3, 0, 0, 0, source.data(), const_cast<char*>(""), nullptr, nullptr);
    if (st == NOERROR && chunk->error != 0) st = chunk->error;
  }
  delete chunk;
  if (st == NOERROR) {
    static const char kProperties[] = "OutputToEvent=Yes";
    OmbryRTChunk render(s.session.get(), item);
    char* out = render.GenerateHTML("", "HTML", kProperties, (WORD)strlen(kProperties), nullptr, discard, nullptr);
    if (out != nullptr) OmbryDeallocatePtr(s.session.get(), out);
    st = s.session->status;
  }
  delete item;
  NSFNoteClose(note);
  return st;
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

void BM_ImportRender(benchmark::State& state) {
  static std::map<int, std::string> texts;
  timeRuns(state, "ImportRender", cached(texts, (int)state.range(0), paragraphsOf), importAndRender);
}
void BM_TablePreImport(benchmark::State& state) {
  static std::map<int, std::string> texts;
  timeRuns(state, "TablePreImport", cached(texts, (int)state.range(0), tablePreOf), importOnce);
}
void BM_TablePreParse(benchmark::State& state) {
  static std::map<int, std::string> texts;
  timeRuns(state, "TablePreParse", cached(texts, (int)state.range(0), tablePreOf), parseOnce);
}

const bool registered = [] {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(0.1)
        ->ComputeStatistics("min", fastest);
  };
  auto* render = benchmark::RegisterBenchmark("ImportRender", BM_ImportRender);
  for (int n : kParagraphs) render->Arg(n);
  configure(render);
  using bench_function = void (*)(benchmark::State&);
  const std::pair<const char*, bench_function> tables[] = {{"TablePreImport", BM_TablePreImport},
                                                           {"TablePreParse", BM_TablePreParse}};
  for (auto [name, function] : tables) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    for (int kb : kKilobytes) b->Arg(kb);
    configure(b);
  }
  return true;
}();

/* The console report, then per size the time, each doubling's ratio, and
 * for the table and pre pieces the import's time over the cleaner's. */
class SummaryReporter : public FastestRunsReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nFastest of %d repetitions (processor time)\n", kRepetitions);
    printf("%-15s %8s %10s %13s %12s %s\n", "bench", "size", "ms", "per doubling", "over parse", "");
    double worst = 0;
    for (const char* name : {"ImportRender", "TablePreImport", "TablePreParse"}) {
      double previous = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-", over[16] = "-";
        if (previous > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          if (strcmp(name, "TablePreParse") != 0 && ms / previous > worst) worst = ms / previous;
        }
        if (strcmp(name, "TablePreImport") == 0 && ms_["TablePreParse"][size] > 0)
          snprintf(over, sizeof over, "%.1fx", ms / ms_["TablePreParse"][size]);
        const char* unit = strcmp(name, "ImportRender") == 0 ? "p" : "KB";
        const char* note = gStatus[name][size] == ERR_TOO_BIG ? "refused (1033: more paragraph ids than a body holds)" : "";
        printf("%-15s %6d%-2s %10.1f %13s %12s %s\n", name, size, unit, ms, step, over, note);
        previous = ms;
      }
    }
    printf("Largest import doubling: %.2fx (target at most 2.20x).\n", worst);
  }

};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
