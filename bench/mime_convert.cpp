/*
 * Throughput of the MIME conversion of text-only bodies of 1, 2, 4, 8 and 16 MB
 * of CD records, in note output (ConvertToMIME) and file output
 * (ExportToMIME), beside the rendering of the same body alone
 * (GenerateHTMLToMime into a file) in the same run: the conversion's time
 * less the rendering's is the writer's share. Bytes are the CD input.
 * Note output also hands the rendered part to the database, which stores
 * its bytes: the stand-in's floor for that (attaching a file of the part's
 * size to a note) is measured in the same run and shown beside it, and the
 * writer's own share is the note output less the rendering and that floor.
 *
 * Every benchmark runs several repetitions, interleaved in random order
 * with the others; the summary at the end takes the fastest repetition of
 * each in processor time (a loaded machine only ever adds to it; waiting
 * for the disk is not the writer's work and is not counted), and gives the
 * writer's share and each doubling. The allocator keeps the pages freed, so
 * that every run works on pages already mapped: on a virtual machine a
 * first touch of a page costs tens of microseconds, and a body of
 * megabytes copied into fresh pages would measure the machine instead.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_database.h"
#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "fastest_runs.h"
#include "interleaved_main.h"
#include "mime_render.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* The body as items of at most 48000 bytes of records; its CD bytes. */
size_t appendBody(NOTEHANDLE note, size_t megabytes) {
  const size_t target = megabytes << 20;
  size_t total = 0;
  int n = 0;
  qxcdkit::Pab pab;
  while (total < target) {
    qxcdkit::RecordBuilder b;
    b.pabDefinition(pab);
    while (b.bytes().size() < 48000 && total + b.bytes().size() < target)
      b.pabReference(1)
          .text("Paragraph " + std::to_string(++n) +
                " of a long memo: the quick brown fox jumps over the lazy dog, twice over.")
          .paragraph();
    total += b.bytes().size();
    b.appendToNote(note, "Body");
  }
  return total;
}

qxbench::BenchDatabase& setup() {
  static qxbench::BenchDatabase s("mime");
  return s;
}

enum Mode { kRender, kFile, kNote, kStore };

/* A file holding what the rendering of a body of this size writes: the
 * size of the part that note output hands to the database. */
std::string renderedPart(qxbench::BenchDatabase& s, size_t megabytes) {
  const std::string path = s.dir + "/part-" + std::to_string(megabytes) + ".htm";
  if (std::filesystem::exists(path)) return path;
  NOTEHANDLE note = NULLHANDLE;
  NSFNoteCreate(s.db, &note);
  appendBody(note, megabytes);
  auto* item = new OmbryRTItem(s.session.get());
  item->ConnectBackend(note, "Body", 0);
  OmbryRTChunk* chunk = item->DefineChunk("Everything");
  qxbench::renderToMimeFile(chunk, path);
  delete chunk;
  delete item;
  NSFNoteClose(note);
  return path;
}

/* The database's floor: the rendered part's bytes attached to a note. */
void storeFloor(benchmark::State& state) {
  qxbench::BenchDatabase& s = setup();
  const size_t megabytes = (size_t)state.range(0);
  const std::string part = renderedPart(s, megabytes);
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(s.db, &note);
    state.ResumeTiming();
    if (NSFNoteAttachFile(note, "$FILE", 5, part.c_str(), "part.htm", 2304) != NOERROR)
      state.SkipWithError("the attachment failed");
    state.PauseTiming();
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)((megabytes << 20) * state.iterations()));
}

void convert(benchmark::State& state, Mode mode) {
  qxbench::BenchDatabase& s = setup();
  const size_t megabytes = (size_t)state.range(0);
  size_t bytes = 0;
  const std::string out = s.dir + "/out.eml";
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(s.db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    bytes = appendBody(note, megabytes);
    auto* item = new OmbryRTItem(s.session.get());
    item->ConnectBackend(note, "Body", 0);
    OmbryRTChunk* chunk = mode == kRender ? item->DefineChunk("Everything") : nullptr;
    state.ResumeTiming();
    if (mode == kRender) {
      qxbench::renderToMimeFile(chunk, out);
    } else if (mode == kFile) {
      item->ExportToMIME(out.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    } else {
      item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    }
    state.PauseTiming();
    if (mode != kRender && item->status != NOERROR) state.SkipWithError("the conversion failed");
    delete chunk;
    delete item;
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
  state.counters["cd_bytes"] = (double)bytes;
}

void BM_RenderOnly(benchmark::State& state) { convert(state, kRender); }
void BM_FileOutput(benchmark::State& state) { convert(state, kFile); }
void BM_NoteOutput(benchmark::State& state) { convert(state, kNote); }
void BM_StoreFloor(benchmark::State& state) { storeFloor(state); }

constexpr int kRepetitions = 9;

const bool registered = [] {
  keepFreedMemory();
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  for (const Entry& e : {Entry{"BM_RenderOnly", BM_RenderOnly}, Entry{"BM_FileOutput", BM_FileOutput},
                         Entry{"BM_NoteOutput", BM_NoteOutput}, Entry{"BM_StoreFloor", BM_StoreFloor}})
    benchmark::RegisterBenchmark(e.name, e.fn)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Arg(16)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", fastest);
  return true;
}();

/* The console report, and at the end the fastest repetitions per size. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    // Per size: rendering, file output, note output and the store.
    std::map<int, std::array<double, 4>> bySize;
    const char* const modes[] = {"BM_RenderOnly", "BM_FileOutput", "BM_NoteOutput"};
    for (const auto& [name, sizes] : cpuMs_) {
      const int mode = (int)(std::find(modes, modes + 3, name) - modes);
      for (const auto& [size, ms] : sizes) bySize[size][mode] = ms;
    }
    printf("%4s %10s %10s %10s %9s %11s %9s %9s %11s %11s %13s %7s %7s %7s\n", "MB", "render ms", "file ms",
           "note ms", "store ms", "MB/s render", "MB/s file", "MB/s note", "file share", "note share", "writer share",
           "render", "file", "note");
    double previous[3] = {0, 0, 0};
    for (const auto& [size, ms] : bySize) {
      std::string steps[3];
      for (int m = 0; m < 3; ++m) {
        steps[m] = stepText(previous[m], ms[m]);
        previous[m] = ms[m];
      }
      const double render = ms[0] > 0 ? ms[0] : 1;
      const double megabytes = size;
      auto rate = [megabytes](double t) { return t > 0 ? megabytes * 1048.576 / t : 0; };
      printf("%4d %10.1f %10.1f %10.1f %9.1f %11.2f %9.2f %9.2f %10.0f%% %10.0f%% %12.0f%% %7s %7s %7s\n", size, ms[0],
             ms[1], ms[2], ms[3], rate(ms[0]), rate(ms[1]), rate(ms[2]), (ms[1] - ms[0]) * 100 / render,
             (ms[2] - ms[0]) * 100 / render, (ms[2] - ms[0] - ms[3]) * 100 / render, steps[0].c_str(), steps[1].c_str(), steps[2].c_str());
    }
    printf("Note share: note output less rendering; writer share: less the database's store of the part as well "
           "(store ms, the stand-in's floor).\n"
           "Targets: the writer's share under 10%% of the rendering; at least 40 MB/s of CD input per core; each "
           "doubling within 1.80x-2.20x.\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
