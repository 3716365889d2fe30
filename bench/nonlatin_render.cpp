/*
 * Rendering of bodies beyond Latin beside an ASCII body of the same size, in
 * the same run: one paragraph of N copies of a text record, CJK (the first
 * text record of tests/fixtures/cd/wrap-nonlatin.cd, 134 bytes), Cyrillic
 * (its second, 479 bytes) or ASCII (a text record of plain letters and
 * blanks), at 1 and 8 MB of CD input, rendered as HTML into a file
 * (GenerateHTMLToMime). The ASCII body is the well-known floor: the renderer
 * copies its bytes through.
 *
 * Each body runs 9 repetitions, interleaved with the others; the summary at
 * the end takes the fastest repetition of each in processor time and checks
 * the targets: a CJK or Cyrillic body renders at no less than a third of the
 * ASCII body's rate at each size, and 8 times the size takes at most 10
 * times the time.
 */
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_database.h"
#include "fastest_runs.h"
#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "interleaved_main.h"
#include "mime_render.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr int kRepetitions = 9;
enum Kind { kAscii, kCjk, kCyrillic };
const char* const kKindNames[] = {"ascii", "cjk", "cyrillic"};
const char* const kBenchNames[] = {"BM_Ascii", "BM_Cjk", "BM_Cyrillic"};

/* The stored records of the fixture: the paragraph and each text record,
 * padded to even length as they are stored. */
struct Fixture {
  std::vector<BYTE> paragraph;
  std::vector<BYTE> texts[3];
  Fixture() {
    std::ifstream in(std::string(QX_FIXTURES_DIR) + "/cd/wrap-nonlatin.cd", std::ios::binary);
    const std::vector<BYTE> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<BYTE>> records;
    for (size_t p = 0; p + 2 <= d.size();) {
      const BYTE high = d[p + 1];
      size_t length = high;
      if (high == 0xFF) length = d[p + 2] | (d[p + 3] << 8);
      else if (high == 0) length = d[p + 2] | (d[p + 3] << 8) | (d[p + 4] << 16) | ((size_t)d[p + 5] << 24);
      if (length < 2 || p + length > d.size()) break;
      records.emplace_back(d.begin() + (long)p, d.begin() + (long)(p + length));
      if (length & 1) records.back().push_back(0);
      p += length + (length & 1);
    }
    if (records.size() < 4) {
      fprintf(stderr, "wrap-nonlatin.cd: four records expected\n");
      exit(1);
    }
    paragraph = records[0];
    texts[kCjk] = records[1];
    texts[kCyrillic] = records[3];
    // The ASCII record: the CJK record's header and font, plain text behind.
    const size_t fixed = 8;  // the signature word, the length word and the font id
    texts[kAscii].assign(records[1].begin(), records[1].begin() + (long)fixed);
    const std::string letters = "The quick brown fox jumps over the lazy dog. ";
    while (texts[kAscii].size() < records[1].size())
      texts[kAscii].push_back((BYTE)letters[texts[kAscii].size() % letters.size()]);
    texts[kAscii][2] = (BYTE)(texts[kAscii].size() & 0xFF);
    texts[kAscii][3] = (BYTE)(texts[kAscii].size() >> 8);
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

qxbench::BenchDatabase& setup() {
  static qxbench::BenchDatabase s("nonlatin");
  return s;
}

/* One paragraph of copies of the kind's text record, in items of at most
 * 48000 bytes; its CD bytes. */
size_t appendBody(NOTEHANDLE note, Kind kind, size_t megabytes) {
  const Fixture& f = fixture();
  const std::vector<BYTE>& text = f.texts[kind];
  const size_t target = megabytes << 20;
  size_t total = 0;
  bool first = true;
  while (total < target) {
    qxcdkit::RecordBuilder b;
    if (first) b.bytesAsIs(f.paragraph);
    first = false;
    while (b.bytes().size() + text.size() <= 48000 && total + b.bytes().size() < target) b.bytesAsIs(text);
    total += b.bytes().size();
    b.appendToNote(note, "Body");
  }
  return total;
}

void render(benchmark::State& state, Kind kind) {
  qxbench::BenchDatabase& s = setup();
  const size_t megabytes = (size_t)state.range(0);
  const std::string out = s.dir + "/out.htm";
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(s.db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    bytes = appendBody(note, kind, megabytes);
    auto* item = new OmbryRTItem(s.session.get());
    item->ConnectBackend(note, "Body", 0);
    OmbryRTChunk* chunk = item->DefineChunk("Everything");
    state.ResumeTiming();
    const double cpu = threadSeconds();
    qxbench::renderToMimeFile(chunk, out);
    state.SetIterationTime(threadSeconds() - cpu);
    state.PauseTiming();
    if (std::filesystem::file_size(out) < bytes / 4) state.SkipWithError("the rendering is short");
    delete chunk;
    delete item;
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
  state.counters["cd_bytes"] = (double)bytes;
}

void BM_Ascii(benchmark::State& state) { render(state, kAscii); }
void BM_Cjk(benchmark::State& state) { render(state, kCjk); }
void BM_Cyrillic(benchmark::State& state) { render(state, kCyrillic); }

const bool registered = [] {
  keepFreedMemory();
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  for (const Entry& e : {Entry{"BM_Ascii", BM_Ascii}, Entry{"BM_Cjk", BM_Cjk}, Entry{"BM_Cyrillic", BM_Cyrillic}})
    benchmark::RegisterBenchmark(e.name, e.fn)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", fastest);
  return true;
}();

class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    // Per size, per kind of body: the fastest repetition's time.
    std::map<int, std::map<int, double>> bySize;
    for (int k = kAscii; k <= kCyrillic; ++k)
      for (const auto& [size, ms] : ms_[kBenchNames[k]]) bySize[size][k] = ms;
    printf("%4s %9s %10s %9s %11s %11s %12s\n", "MB", "body", "ms", "MB/s", "of ASCII", "8x time", "target");
    bool met = true;
    for (const auto& [size, ms] : bySize) {
      for (int k = kAscii; k <= kCyrillic; ++k) {
        const double t = ms.count(k) ? ms.at(k) : 0;
        const double ascii = ms.count(kAscii) ? ms.at(kAscii) : 0;
        const double share = t > 0 ? ascii / t : 0;  // rate relative to ASCII's
        double growth = 0;
        const double before = size == 8 && bySize.count(1) && bySize.at(1).count(k) ? bySize.at(1).at(k) : 0;
        if (before > 0) growth = t / before;
        const bool ok = (k == kAscii || share >= 1.0 / 3) && (growth == 0 || growth <= 10);
        met = met && ok;
        printf("%4d %9s %10.1f %9.2f %10.2fx %11s %12s\n", size, kKindNames[k], t,
               t > 0 ? size * 1000.0 / t : 0, share, stepText(before, t).c_str(), ok ? "met" : "MISSED");
      }
    }
    printf("Targets: a CJK or Cyrillic body at no less than 1/3 of the ASCII rate; 8x the size within 10x the time: %s\n",
           met ? "met" : "MISSED");
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
