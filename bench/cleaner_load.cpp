/*
 * The HTML cleaner's mail road against libxml2's HTML parser, on mail-like
 * HTML (the messy fixtures of tests/fixtures/html/, their bodies repeated in
 * one document) of 1, 4, 16 and 64 MB:
 *   - Load: LoadAndParseHTMLInline (parse, checks, clean-up passes), then the
 *     tree and lexer freed;
 *   - Print: PPrintXMLTree of a tree loaded beforehand (untimed) into a
 *     buffer large enough for the whole output;
 *   - Libxml2: htmlReadMemory (RECOVER, NOERROR, NOWARNING, NONET) of the
 *     same bytes, then xmlFreeDoc; checked once to reach the document's end.
 * Target: the load at least twice libxml2's MB/s at 16 MB, and linear: each
 * doubling of the input at most 2.2 times the time (from one size to the
 * next, four times larger, at most 2.2^2).
 *
 * Measured as bench/cleaner_parse.cpp measures: this thread's processor
 * time, repetitions of every benchmark interleaved, the fastest repetition
 * reported, the allocator keeping freed pages, one untimed run first.
 */
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fastest_runs.h"
#include "engine/session/import_output.h"
#include "engine/session/output_stream.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "interleaved_main.h"
#include "mail_document.h"

namespace {

constexpr size_t kMB = 1 << 20;
constexpr int kRepetitions = 3;
constexpr double kMinSeconds = 0.2;

using qxbench::readFile;

std::string mailOf(size_t size) { return qxbench::mailOf(QX_HTML_FIXTURES_DIR, size); }

void BM_Load(benchmark::State& state) {
  const std::string text = mailOf((size_t)state.range(0) * kMB);
  auto load = [&] {
    htmlimport_info import{};
    const STATUS st = LoadAndParseHTMLInline(text.data(), (DWORD)text.size(), "", &import, nullptr);
    if (st != NOERROR) state.SkipWithError("the load failed");
    FreeNode(import.document);
    FreeLexer(import.lexer);
  };
  load();
  timeCpuLoop(state, load);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_Print(benchmark::State& state) {
  const std::string text = mailOf((size_t)state.range(0) * kMB);
  htmlimport_info import{};
  if (LoadAndParseHTMLInline(text.data(), (DWORD)text.size(), "", &import, nullptr) != NOERROR) {
    state.SkipWithError("the load failed");
  }
  std::vector<char> buffer(text.size() * 3 + kMB);
  auto print = [&] {
    MarkweavePrintRun run(import.lexer);
    _outstream stream{};
    OpenOutputForText(&stream, buffer.data(), (DWORD)buffer.size());
    for (_node* n = import.document; n != nullptr; n = n->next) PPrintXMLTree(&stream, 0, 0, import.lexer, n);
    if (stream.file != nullptr || stream.error != NOERROR) state.SkipWithError("the output did not fit");
    benchmark::DoNotOptimize(stream.length);
  };
  print();
  timeCpuLoop(state, print);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  FreeNode(import.document);
  FreeLexer(import.lexer);
}

void BM_Libxml2(benchmark::State& state) {
  const std::string text = mailOf((size_t)state.range(0) * kMB);
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  auto parse = [&] {
    htmlDocPtr doc = htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8", options);
    if (doc == nullptr) state.SkipWithError("libxml2 gave no document");
    xmlFreeDoc(doc);
  };
  // The comparison holds only when libxml2 reads the whole document: every
  // copy must arrive as one division of the body.
  size_t copies = 0;
  for (size_t at = 0; (at = text.find("<div class=\"mail\">", at)) != std::string::npos; ++at) ++copies;
  if (htmlDocPtr doc = htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8", options)) {
    size_t divisions = 0;
    for (xmlNodePtr html = xmlDocGetRootElement(doc), n = html != nullptr ? html->children : nullptr; n != nullptr;
         n = n->next) {
      if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "body") != 0) continue;
      for (xmlNodePtr d = n->children; d != nullptr; d = d->next)
        if (d->type == XML_ELEMENT_NODE && xmlStrcmp(d->name, BAD_CAST "div") == 0) ++divisions;
    }
    xmlFreeDoc(doc);
    if (divisions != copies) state.SkipWithError("libxml2 stopped before the end of the document");
  }
  parse();
  timeCpuLoop(state, parse);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

const bool registered = [] {
  keepFreedMemory();
  xmlInitParser();
  using bench_function = void (*)(benchmark::State&);
  const std::pair<const char*, bench_function> benches[] = {
      {"Load", BM_Load}, {"Print", BM_Print}, {"Libxml2", BM_Libxml2}};
  for (auto [name, function] : benches) {
    fastestOf(benchmark::RegisterBenchmark(name, function)->RangeMultiplier(4)->Range(1, 64), kRepetitions,
              kMinSeconds);
  }
  return true;
}();

/* The console report, then MB/s per size, the step per doubling, and the
 * load's and print's ratio to libxml2. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-10s %4s %10s %9s %14s %12s\n", "benchmark", "MB", "ms", "MB/s", "per doubling", "x libxml2");
    double worst = 0;
    for (const char* name : {"Load", "Print", "Libxml2"}) {
      double previous = 0;
      int previousSize = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-";
        if (previous > 0 && ms > 0) {
          const double perDoubling = std::pow(ms / previous, 1.0 / std::log2((double)size / previousSize));
          snprintf(step, sizeof step, "%.2fx", perDoubling);
          if (std::string(name) != "Libxml2") worst = std::max(worst, perDoubling);
        }
        const double theirs = ms_["Libxml2"][size];
        printf("%-10s %4d %10.2f %9.1f %14s %12.2f\n", name, size, ms, ms > 0 ? size * 1000.0 / ms : 0, step,
               ms > 0 ? theirs / ms : 0);
        previous = ms;
        previousSize = size;
      }
    }
    const double load16 = ms_["Load"][16], theirs16 = ms_["Libxml2"][16];
    printf("Load at 16 MB: %.2fx libxml2's MB/s (target at least 2x); largest step per doubling %.2fx (target at "
           "most 2.20x).\n",
           load16 > 0 ? theirs16 / load16 : 0, worst);
  }

};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
