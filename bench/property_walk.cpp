/*
 * Property walks over large bodies: reading a table's properties and a
 * button's text where the target is the body's last record (every record
 * before it is walked), and setting the title of every section of a body
 * of many sections. Bodies of 2, 4, 8 and 16 MB of CD records; beside
 * them, OpenSSL's MD5 over the same bytes in the same run. The walks must
 * grow linearly (each doubling within 10% of twice the time), reach at
 * least 100 MB/s of records and at least an eighth of MD5's rate.
 *
 * As the other walk benchmarks: the time of an iteration is the processor
 * time of this thread, each size's body is built once and loaded once
 * (the item keeps its records: the walk alone is measured, not the
 * platform's save), two untimed walks warm the heap, and the repetitions
 * of all sizes run interleaved. The table at the end gives the fastest
 * repetition of each (a loaded machine only ever adds time).
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "bench_support.h"
#include "interleaved_main.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRunBytes = 1000;
constexpr int kRecordsPerItem = 32;
constexpr int kRepetitions = 7;

std::string filler(int i) {
  std::string text;
  while (text.size() < kRunBytes) text += "lorem ipsum " + std::to_string(i) + " ";
  text.resize(kRunBytes);
  return text;
}

/* A body of about megabytes MB: paragraphs of text ending in a table and a
 * button (kind 0), or sections of one paragraph each (kind 1). */
struct Body {
  Body(int megabytes, int kind) {
    static int serial = 0;
    path = "properties" + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Properties", &db);
    NSFNoteCreate(db, &note);
    const int pieces = megabytes * 1024 * 1024 / kRunBytes;
    qxcdkit::RecordBuilder b;
    for (int i = 0; i < pieces; ++i) {
      if (kind == 1) {
        b.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 12, 0).bar(0, "Section " + std::to_string(i));
        b.paragraph().text(filler(i)).hotspotEnd();
      } else {
        b.paragraph().text(filler(i));
      }
      if ((i + 1) % kRecordsPerItem == 0) flush(b);
    }
    if (kind == 0) {
      b.paragraph().preTableBegin(1, 1).tableBegin().tableCell(0, 0).text("cell").tableEnd().button("Press");
    }
    flush(b);
  }
  void flush(qxcdkit::RecordBuilder& b) {
    if (b.count() == 0) return;
    bytes.insert(bytes.end(), b.bytes().begin(), b.bytes().end());
    b.appendToNote(note, "Body");
    b.clear();
  }
  ~Body() {
    unload();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  void load() {
    session = std::make_unique<LSXLsiSession>();
    item = qxbench::bodyItem(session.get(), db, note);
    everything = item->DefineChunk("Everything");
    table = item->DefineChunk("Table 1");
    everything->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads
  }
  void unload() {
    delete item;
    item = nullptr;
    session.reset();
  }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::vector<BYTE> bytes;  /* the records, canonical */
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* everything = nullptr;
  OmbryRTChunk* table = nullptr;
  int flip = 0;
};

Body& bodyOf(int megabytes, int kind) {
  static std::map<std::pair<int, int>, std::unique_ptr<Body>> bodies;
  std::unique_ptr<Body>& body = bodies[{megabytes, kind}];
  if (!body) {
    body = std::make_unique<Body>(megabytes, kind);
    body->load();
  }
  return *body;
}

bool readWalk(Body& body) {
  const std::string table = body.table->GetTargetProperties("Table", "");
  char button[64] = {};
  body.everything->GetPropertyText("ButtonText", button, sizeof button - 1);
  return !table.empty() && strcmp(button, "Press") == 0;
}

bool writeWalk(Body& body) {
  const char* title = (body.flip++ & 1) ? "Renamed section" : "Another title";
  return body.everything->SetPropertyText("SectionTitle", title, 0) == 1;
}

template <typename Walk>
void measure(benchmark::State& state, int kind, Walk walk) {
  qxbench::useScratchDirectory();
  Body& body = bodyOf((int)state.range(0), kind);
  for (int i = 0; i < 2; ++i) walk(body);
  bool ok = true;
  timeCpuLoop(state, [&] { ok = walk(body) && ok; });
  if (!ok) state.SkipWithError("the property walk failed");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)body.bytes.size());
}

void BM_ReadProperties(benchmark::State& state) { measure(state, 0, readWalk); }
void BM_WriteSectionTitles(benchmark::State& state) { measure(state, 1, writeWalk); }

void BM_MD5(benchmark::State& state) {
  qxbench::useScratchDirectory();
  const Body& body = bodyOf((int)state.range(0), 0);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  timeCpuLoop(state, [&] {
    EVP_Digest(body.bytes.data(), body.bytes.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  });
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)body.bytes.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(kRepetitions)->ComputeStatistics(
      "min", fastest);
}
BENCHMARK(BM_ReadProperties)->Apply(sizes);
BENCHMARK(BM_WriteSectionTitles)->Apply(sizes);
BENCHMARK(BM_MD5)->Apply(sizes);

/* The console report, and at the end a table of the fastest repetitions. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
      const int size = std::atoi(run.run_name.args.c_str());
      const double ms = run.GetAdjustedRealTime();
      fastest_[run.run_name.function_name][size] = ms;
      if (ms > 0) rates_[run.run_name.function_name][size] = size * 1048.576 / ms;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* out = stdout;
    fprintf(out, "\nFastest of %d repetitions (processor time of the walk)\n", kRepetitions);
    const std::map<int, double>& md5 = rates_["BM_MD5"];
    for (const char* name : {"BM_ReadProperties", "BM_WriteSectionTitles"}) {
      const std::map<int, double>& ms = fastest_[name];
      if (ms.empty()) continue;
      fprintf(out, "%-22s %4s %10s %9s %7s %9s %9s\n", name, "MB", "ms", "MB/s", "step", "MD5 MB/s", "ours/MD5");
      double previous = 0;
      for (const auto& [size, time] : ms) {
        const double rate = rates_[name][size];
        auto m = md5.find(size);
        const double md5Rate = m != md5.end() ? m->second : 0;
        char step[16] = "-";
        if (previous > 0) snprintf(step, sizeof step, "%.2fx", time / previous);
        fprintf(out, "%-22s %4d %10.1f %9.1f %7s %9.1f %9.3f\n", "", size, time, rate, step, md5Rate,
                md5Rate > 0 ? rate / md5Rate : 0);
        previous = time;
      }
    }
    fprintf(out, "Target: each doubling at most 2.20x; at least 100 MB/s; at least 0.125 of MD5.\n");
  }

 private:
  std::map<std::string, std::map<int, double>> fastest_;
  std::map<std::string, std::map<int, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
