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

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench_database.h"
#include "engine/records/operation_codes.h"
#include "fastest_runs.h"
#include "import_runs.h"
#include "interleaved_main.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kParagraphs[] = {10000, 20000, 40000, 80000, 160000};
constexpr int kKilobytes[] = {64, 128, 256, 512, 1024, 2048, 4096};

qxbench::BlankBodyDatabase& setup() {
  static qxbench::BlankBodyDatabase s("paragraphs", true);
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
  qxbench::BlankBodyDatabase& s = setup();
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

STATUS importOnce(const std::string& text) { return qxbench::importIntoBlankBody(setup(), text); }

void BM_ImportRender(benchmark::State& state) {
  static std::map<int, std::string> texts;
  qxbench::timeStatusRuns(state, "ImportRender", qxbench::cachedText(texts, (int)state.range(0), paragraphsOf),
                          importAndRender);
}
void BM_TablePreImport(benchmark::State& state) {
  static std::map<int, std::string> texts;
  qxbench::timeStatusRuns(state, "TablePreImport", qxbench::cachedText(texts, (int)state.range(0), tablePreOf),
                          importOnce);
}
void BM_TablePreParse(benchmark::State& state) {
  static std::map<int, std::string> texts;
  qxbench::timeStatusRuns(state, "TablePreParse", qxbench::cachedText(texts, (int)state.range(0), tablePreOf),
                          qxbench::parseOnce);
}

const bool registered = [] {
  keepFreedMemory();
  registerFastestAtSizes({{"ImportRender", BM_ImportRender}}, kParagraphs, kRepetitions);
  registerFastestAtSizes({{"TablePreImport", BM_TablePreImport}, {"TablePreParse", BM_TablePreParse}}, kKilobytes,
                         kRepetitions);
  return true;
}();

/* The console report, then per size the time, each doubling's ratio, and
 * for the table and pre pieces the import's time over the cleaner's. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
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
        const char* note = qxbench::runStatus()[name][size] == ERR_TOO_BIG ? "refused (1033: more paragraph ids than a body holds)" : "";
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
