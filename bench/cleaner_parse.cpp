/*
 * The HTML cleaner's parser on hostile mail HTML and on a plain messy mail
 * page, at 1, 2, 4 and 8 MB each: Tokenize reads every token (the content of
 * script-like elements through GetCDATA) and frees it; Parse builds the
 * whole tree (ParseDocument) and frees it. The work must grow linearly:
 * each doubling of the input may cost at most 2.2 times the time (the
 * fitted complexity is printed per input). Beside each run, the floor: one
 * pass over the same bytes that only looks for "<" and "&".
 *
 * Counters: bytes_per_second (MB/s of input) and peak_over_input: for
 * Tokenize the largest text buffer the parse held, for Parse the heap the
 * finished tree and its lexer hold, each divided by the input size.
 *
 * How it measures, so that the doublings compare the parser's work and not
 * the state of a shared machine:
 *   - an iteration's time is this thread's processor time (waiting for a
 *     core while other processes run is not counted); wall time is printed
 *     beside it as a counter;
 *   - every benchmark runs ten repetitions, and the repetitions of all
 *     benchmarks run interleaved in random order, so that a busy spell of
 *     the machine falls on every size alike; the table at the end gives
 *     the fastest repetition of each (a loaded machine only ever adds time:
 *     other processes evict the caches and share the memory bus, which the
 *     processor time still counts, so single medians swing), MB/s, the
 *     ratio of each doubling and the peak. With five, a busy spell of some
 *     seconds could cover every repetition of one size and miss the next,
 *     and a doubling of even the tokenizer swung from 1.3x to 2.5x;
 *   - an iteration takes at least 0.1 s of processor time, so a run of all
 *     inputs stays within about five minutes;
 *   - the allocator keeps the pages freed (its thresholds fixed high) and
 *     one untimed parse comes first, so every size is timed on pages
 *     already mapped. Left to glibc's defaults, the pages kept from one
 *     iteration to the next depend on the largest block freed so far and
 *     on blocks still in use high in the heap: a tree under what is kept is
 *     timed warm, a larger one cold (on a virtual machine a first touch of
 *     a page can cost tens of microseconds), and the doublings of an input
 *     compare the two regimes rather than the parser's work. The pages a
 *     parse touches show in peak_over_input.
 */
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fastest_runs.h"
#include "html/cleaner/markweave.h"
#include "interleaved_main.h"

namespace {

constexpr size_t kMB = 1 << 20;
constexpr int kRepetitions = 10;
constexpr double kMinSeconds = 0.1;

/* Runs the timed loop of a benchmark on work(): processor time as the
 * iteration time, wall time as a counter. */
template <typename Work>
void timeLoop(benchmark::State& state, Work work) {
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = threadSeconds();
    work();
    state.SetIterationTime(threadSeconds() - cpu);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["wall_ms"] = benchmark::Counter(wall * 1e3 / (double)state.iterations());
}

void ensureDictionaries() {
  static const bool built = [] {
    InitMap();
    InitAttrs();
    InitTags();
    InitEntities();
    return true;
  }();
  (void)built;
}

/* piece repeated up to size bytes, then tail. */
std::string fill(const std::string& piece, size_t size, const std::string& tail = "") {
  std::string out;
  out.reserve(size + tail.size());
  while (out.size() + piece.size() <= size) out += piece;
  return out + tail;
}

const char kMessyPage[] =
    "<HTML><HEAD><META http-equiv=Content-Type content=\"text/html; charset=utf-8\">"
    "<STYLE>p {margin:0} td {font: 10pt Arial}</STYLE></HEAD>\r\n"
    "<BODY bgColor=#ffffff><DIV><FONT face=Arial size=2>Hi Bob,</FONT></DIV>\r\n"
    "<DIV><FONT face=Arial size=2></FONT>&nbsp;</DIV><P class=MsoNormal>Caf&eacute; at 10 &amp; "
    "lunch at 12<o:p></o:p></P>\r\n<!-- [if gte mso 9]><xml><o:shapedefaults /></xml><![endif] -->"
    "<BLOCKQUOTE style=\"PADDING-LEFT: 5px; BORDER-LEFT: #000000 2px solid\">\r\n"
    "<DIV style=\"FONT: 10pt arial\">----- Original Message ----- <B>From:</B> "
    "<A title=a@b.example href=\"mailto:a@b.example\">Alice</A></DIV>"
    "<TABLE border=0 cellPadding=2><TR><TD width=10>1<TD>two<TR><TD colspan=2><IMG src=\"cid:x\"></TABLE>"
    "<UL><LI>one<LI>two</UL><SCRIPT>if (a<b) {}</SCRIPT></BLOCKQUOTE></BODY></HTML>\r\n";

/* The inputs by name, made at a size. */
std::string input(int kind, size_t size) {
  switch (kind) {
    case 0: return fill("<div>", size, "x");
    case 1: return fill("<ul>", size, "x");
    case 2: return fill("<table><tr><td>", size, "x");
    case 3: return fill("<font>", size / 2) + fill("<p>x", size / 2);
    case 4: return "<font style=\"" + std::string(size, 'x') + "\">" + fill("<p>x", 10000 * 4);
    case 5: return "<p" + fill(" a=v", size) + ">x";
    case 6: return fill("&", size, "x");
    case 7: return fill("<", size, "x");
    case 8: return fill("<!-- a -- b ", size, "-->");
    case 10: return "<font style=\"" + std::string(size / 2, 'x') + "\">" + fill("<p>x", size / 2);
    default: return fill(kMessyPage, size);
  }
}

const char* const kNames[] = {"nested_div", "nested_ul", "nested_table", "fonts_then_paragraphs",
                              "font_with_1MB_style", "one_tag_many_attributes", "ampersands",
                              "angle_brackets", "bad_comment", "messy_mail_page",
                              "styled_font_then_paragraphs"};
constexpr int kInputs = sizeof kNames / sizeof kNames[0];

void BM_Tokenize(benchmark::State& state, int kind) {
  ensureDictionaries();
  CharEncoding = ENC_UTF8;
  const std::string text = input(kind, (size_t)state.range(0) * kMB);
  uint32_t peak = 0;
  auto tokenize = [&] {
    _instream* stream = OpenInputFromText(text.data(), (uint32_t)text.size());
    _lexer* lexer = NewLexer(stream);
    stream->lexer = lexer;
    int mode = mode_ignore_white;
    while (_node* token = GetToken(lexer, mode)) {
      if (token->type == type_text) mode = mode_mixed;
      if (token->type == type_start && token->tag != nullptr &&
          (token->tag == tag_script || token->tag == tag_style))
        FreeNode(GetCDATA(lexer, token));
      FreeNode(token);
      lexer->token = nullptr;
    }
    if (lexer->text_capacity > peak) peak = lexer->text_capacity;
    FreeLexer(lexer);
    MemFree(stream);
  };
  tokenize();
  timeLoop(state, tokenize);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["peak_over_input"] = (double)peak / (double)text.size();
  state.SetComplexityN(state.range(0));
}

/* Heap bytes in use, the blocks mapped on their own included. */
size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_Parse(benchmark::State& state, int kind) {
  ensureDictionaries();
  CharEncoding = ENC_UTF8;
  const std::string text = input(kind, (size_t)state.range(0) * kMB);
  size_t peak = 0;
  auto parse = [&] {
    const size_t before = heapInUse();
    _instream* stream = OpenInputFromText(text.data(), (uint32_t)text.size());
    _lexer* lexer = NewLexer(stream);
    stream->lexer = lexer;
    _node* root = ParseDocument(lexer);
    const size_t held = heapInUse() - before;
    if (held > peak) peak = held;
    FreeNode(root);
    FreeLexer(lexer);
    MemFree(stream);
  };
  parse();
  timeLoop(state, parse);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  state.counters["peak_over_input"] = (double)peak / (double)text.size();
  state.SetComplexityN(state.range(0));
}

/* The floor: one look at every byte for the two characters markup starts with. */
void BM_Floor(benchmark::State& state, int kind) {
  const std::string text = input(kind, (size_t)state.range(0) * kMB);
  timeLoop(state, [&] {
    size_t marks = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(memchr(p, '<', text.data() + text.size() - p)));
         ++p)
      ++marks;
    for (unsigned char c : text) marks += c == '&';
    benchmark::DoNotOptimize(marks);
  });
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

const bool registered = [] {
  // Blocks up to glibc's largest threshold come from the heap, and the heap
  // is never trimmed.
  keepFreedMemory();
  for (int kind = 0; kind < kInputs; ++kind) {
    benchmark::RegisterBenchmark((std::string("Tokenize/") + kNames[kind]).c_str(), BM_Tokenize, kind)
        ->RangeMultiplier(2)
        ->Range(1, 8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(kMinSeconds)
        ->ComputeStatistics("min", fastest)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark((std::string("Parse/") + kNames[kind]).c_str(), BM_Parse, kind)
        ->RangeMultiplier(2)
        ->Range(1, 8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(kMinSeconds)
        ->ComputeStatistics("min", fastest)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark((std::string("Floor/") + kNames[kind]).c_str(), BM_Floor, kind)
        ->RangeMultiplier(2)
        ->Range(1, 8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->MinTime(kMinSeconds)
        ->ComputeStatistics("min", fastest);
  }
  return true;
}();

/* The console report, and at the end a table of the fastest repetitions per input. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    // "Parse/nested_div/8/manual_time": the benchmark, then the size.
    std::map<std::string, std::map<int, Row>> rows;
    for (const auto& [name, sizes] : ms_) {
      for (const auto& [size, ms] : sizes) {
        Row& row = rows[name][size];
        row.ms = ms;
        const std::map<std::string, double>& counters = counters_[name][size];
        if (counters.count("peak_over_input") != 0) row.peak = counters.at("peak_over_input");
      }
    }
    FILE* out = stdout;
    fprintf(out, "%-42s %4s %9s %9s %7s %9s %9s\n", "benchmark", "MB", "ms", "MB/s", "step", "floor/ours", "peak/in");
    double worst = 0;
    std::string worstName;
    for (const auto& [name, sizes] : rows) {
      if (name.rfind("Floor/", 0) == 0) continue;
      const std::string floorName = "Floor/" + name.substr(name.find('/') + 1);
      double previous = 0;
      for (const auto& [size, row] : sizes) {
        const double mbs = row.ms > 0 ? size * 1000.0 / row.ms : 0;
        const std::string step = stepText(previous, row.ms);
        if (previous > 0 && row.ms / previous > worst)
          worst = row.ms / previous, worstName = name + " at " + std::to_string(size) + " MB";
        double floorShare = 0;
        auto f = rows.find(floorName);
        if (f != rows.end() && f->second.count(size) && row.ms > 0) floorShare = f->second.at(size).ms / row.ms;
        fprintf(out, "%-42s %4d %9.2f %9.1f %7s %9.3f %9.2f\n", name.c_str(), size, row.ms, mbs, step.c_str(), floorShare,
                row.peak);
        previous = row.ms;
      }
    }
    fprintf(out, "Largest doubling: %.2fx (%s); target at most 2.20x.\n", worst, worstName.c_str());
  }

 private:
  struct Row {
    double ms = 0;
    double peak = 0;
  };
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
