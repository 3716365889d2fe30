/*
 * Speed and memory of the record path on real rich text: the items of
 * tests/fixtures/cd concatenated to 1, 2, 4, 8 and 16 MB, measured against
 * the physical floor of any conversion over the same bytes, a memcpy and a
 * byte swap of every 16-bit word, timed in the same run.
 *
 *   Floor            memcpy, then swap the bytes of every word in place
 *   Convert          every record canonical -> host -> canonical through the
 *                    item's conversion, into one output stream
 *   ChainLoadSave    the item loaded from its note into a record chain, saved
 *                    back as items of another name, the chain released
 *   Dump             the record dump, one line per record, to a stream
 *
 * After the runs a summary gives each conversion's ratio to the floor, the
 * chain's MB/s and its growth per doubling of the input, the memory the
 * loaded chain holds per byte of input, and the dump's growth per doubling.
 */
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_arena.h"
#include "engine/session/record_chain.h"
#include "platform/standin/addin.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"

#ifndef QX_FIXTURES_DIR
#error "QX_FIXTURES_DIR must name tests/fixtures"
#endif

namespace {

constexpr size_t kMB = 1 << 20;
constexpr int kSizes[] = {1, 2, 4, 8, 16};
/* Bytes of records in one stored item, as the chain saves them. */
constexpr size_t kSegmentRoom = QX_SAVE_ITEM_LIMIT - 2;

/* The real items, each a whole stream of records. */
const std::vector<std::vector<BYTE>>& realItems() {
  static const std::vector<std::vector<BYTE>> items = [] {
    std::vector<std::vector<BYTE>> out;
    const char* names[] = {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd",
                           "Profile.form.V5ACTIONS.cd"};
    for (const char* name : names) {
      std::string path = std::string(QX_FIXTURES_DIR) + "/cd/" + name;
      std::ifstream in(path, std::ios::binary);
      std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.empty()) {
        fprintf(stderr, "bench_record_path: fixture %s is missing or empty\n", path.c_str());
        exit(2);
      }
      out.push_back(std::move(bytes));
    }
    return out;
  }();
  return items;
}

/* The real items one after another, whole, up to megabytes MB. */
const std::vector<BYTE>& input(int megabytes) {
  static std::map<int, std::vector<BYTE>> made;
  auto found = made.find(megabytes);
  if (found != made.end()) return found->second;
  std::vector<BYTE> bytes;
  const size_t want = (size_t)megabytes * kMB;
  for (size_t i = 0;; ++i) {
    const std::vector<BYTE>& item = realItems()[i % realItems().size()];
    if (bytes.size() + item.size() > want) break;
    bytes.insert(bytes.end(), item.begin(), item.end());
  }
  return made[megabytes] = std::move(bytes);
}

/* Whole records of the stream: offset, signature as the engine keeps it,
 * canonical length. */
struct RecordAt {
  size_t at;
  WORD signature;
  DWORD length;
};

std::vector<RecordAt> recordsOf(const std::vector<BYTE>& bytes) {
  std::vector<RecordAt> out;
  size_t at = 0;
  while (at < bytes.size()) {
    WORD signature = 0;
    DWORD length = 0;
    if (!qxp::cdReadCanonicalHeader(bytes.data() + at, (DWORD)(bytes.size() - at), &signature, &length, nullptr))
      break;
    out.push_back(RecordAt{at, signature, length});
    at += length + (length & 1);
  }
  return out;
}

/* A started session, a database with one note and an item object bound to
 * its "Body", in a scratch data directory removed at exit. */
struct Workbench {
  Workbench() {
    char dir[] = "/tmp/qxbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    directory = dir;
    setenv("QX_DATA_DIRECTORY", dir, 1);
    qxp::setLogToStderr(false);
    std::ofstream ini(directory + "/notes.ini");
    ini << "[Notes]\n$TarvoTempDirectory=" << directory << "\n";
    ini.close();
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    if (qxp::createDatabase("bench.nsf", "Bench", &db) != NOERROR || NSFNoteCreate(db, &note) != NOERROR) abort();
    item = qxbench::bodyItem(session.get(), db, note, false);
  }
  ~Workbench() {
    delete item;
    NSFNoteClose(note);
    NSFDbClose(db);
    session.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }

  /* Replaces the item name's values with the stream, cut at record
   * boundaries into items as the chain saves them. */
  void store(const char* name, const std::vector<BYTE>& bytes) {
    while (NSFItemDelete(note, name, (WORD)strlen(name)) == NOERROR) {
    }
    size_t from = 0;
    while (from < bytes.size()) {
      size_t to = from;
      for (;;) {
        WORD signature;
        DWORD length;
        if (!qxp::cdReadCanonicalHeader(bytes.data() + to, (DWORD)(bytes.size() - to), &signature, &length, nullptr))
          abort();
        const size_t next = to + length + (length & 1);
        if (next - from > kSegmentRoom && to > from) break;
        to = next;
        if (to >= bytes.size()) break;
      }
      if (NSFItemAppend(note, 0, name, (WORD)strlen(name), TYPE_COMPOSITE, bytes.data() + from, (DWORD)(to - from)) !=
          NOERROR)
        abort();
      from = to;
    }
  }

  std::string directory;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
};

Workbench& bench() {
  static Workbench* w = new Workbench;  // lives for the whole run
  return *w;
}

void setBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
  state.counters["input_MB"] = (double)bytes / kMB;
}

void BM_Floor(benchmark::State& state) {
  const std::vector<BYTE>& in = input((int)state.range(0));
  std::vector<BYTE> out(in.size());
  for (auto _ : state) {
    memcpy(out.data(), in.data(), in.size());
    BYTE* p = out.data();
    for (size_t i = 0; i + 1 < in.size(); i += 2) std::swap(p[i], p[i + 1]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, in.size());
}

void BM_Convert(benchmark::State& state) {
  const std::vector<BYTE>& in = input((int)state.range(0));
  const std::vector<RecordAt> records = recordsOf(in);
  OmbryRTItem* item = bench().item;
  std::vector<BYTE> out(in.size());
  bool sound = true;
  for (auto _ : state) {
    BYTE* to = out.data();
    for (const RecordAt& r : records) {
      DWORD length = r.length;
      const char* host = item->ConvertFromCanonicalData(reinterpret_cast<const char*>(in.data() + r.at), r.signature,
                                                        &length);
      const char* canonical = host ? item->ConvertToCanonicalData(host, r.signature, &length) : nullptr;
      if (canonical == nullptr) {
        sound = false;
        break;
      }
      memcpy(to, canonical, length);
      to += length;
      if (length & 1) *to++ = 0;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (!sound || out != in) state.SkipWithError("the conversion did not give the input back");
  setBytes(state, in.size());
}

size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

/* One load of "Body", saved as "Copy", released. False when it fails. */
bool loadAndSave(Workbench& w, size_t* held, size_t* chain) {
  const size_t before = heapInUse();
  bodycontext_info* context = StoreItemsAndRecords(w.item, 0, 0, nullptr, 0, 0, NULLHANDLE, "Body");
  if (context == nullptr) return false;
  *held = heapInUse() - before;
  *chain = ArenaFootprint(context->arena);
  snprintf(context->name_copy, sizeof context->name_copy, "Copy");
  context->item_name = context->name_copy;
  const bool saved = SaveBodyItems(context, w.item) == NOERROR;
  CleanupBodyContext(w.session.get(), context);
  OmbryDeallocatePtr(w.session.get(), context);
  return saved;
}

void BM_ChainLoadSave(benchmark::State& state) {
  const std::vector<BYTE>& in = input((int)state.range(0));
  Workbench& w = bench();
  w.store("Body", in);
  size_t held = 0;
  size_t chain = 0;
  bool sound = true;
  for (auto _ : state) {
    if (!loadAndSave(w, &held, &chain)) sound = false;
    state.PauseTiming();
    while (NSFItemDelete(w.note, "Copy", 4) == NOERROR) {
    }
    state.ResumeTiming();
    if (!sound) break;
  }
  if (!sound) state.SkipWithError("the chain did not load and save");
  setBytes(state, in.size());
  state.counters["memory_x"] = (double)held / (double)in.size();
  state.counters["chain_x"] = (double)chain / (double)in.size();
}

/* Counts what is written, as a stream to a file or a pipe would take it. */
class CountingBuffer : public std::streambuf {
 public:
  size_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += (size_t)n;
    return n;
  }
  int overflow(int c) override {
    ++count;
    return c;
  }
};

void BM_Dump(benchmark::State& state) {
  const std::vector<BYTE>& in = input((int)state.range(0));
  size_t lines = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    qxcdkit::dumpRecords(in.data(), in.size(), out);
    lines = sink.count;
  }
  benchmark::DoNotOptimize(lines);
  setBytes(state, in.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int mb : kSizes) b->Arg(mb);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Floor)->Apply(sizes);
BENCHMARK(BM_Convert)->Apply(sizes);
// Long enough that the reported batch is not the process's first load.
BENCHMARK(BM_ChainLoadSave)->Apply(sizes)->MinTime(2.0);
BENCHMARK(BM_Dump)->Apply(sizes);

/* Prints as the console does and keeps each run's figures for the summary. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double bytesPerSecond = 0;
    double secondsPerIteration = 0;
    double memory = 0;
    double chain = 0;
  };
  std::map<std::string, std::map<int, Figures>> runs;

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& r : reports) {
      // With repetitions, the median of each benchmark's runs stands for it.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.error_occurred || (r.run_type != Run::RT_Iteration && !median)) continue;
      if (r.run_name.args.empty()) continue;
      Figures f;
      auto counter = [&](const char* key) {
        auto it = r.counters.find(key);
        return it == r.counters.end() ? 0.0 : (double)it->second;
      };
      f.bytesPerSecond = counter("bytes_per_second");
      f.secondsPerIteration = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      f.memory = counter("memory_x");
      f.chain = counter("chain_x");
      runs[r.run_name.function_name][std::atoi(r.run_name.args.c_str())] = f;
    }
  }

  /* A speed as a fraction of the floor's: "1/n". */
  static std::string ratio(const Figures& floor, const Figures& run) {
    if (floor.bytesPerSecond <= 0 || run.bytesPerSecond <= 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "1/%.1f", floor.bytesPerSecond / run.bytesPerSecond);
    return text;
  }

  /* Time per MB at each size over the time per MB at the size before. */
  void growth(const char* name) {
    const auto& byMb = runs[name];
    printf("  %-16s time per MB against the size before:", name);
    const Figures* previous = nullptr;
    int previousMb = 0;
    for (const auto& [mb, f] : byMb) {
      if (previous != nullptr)
        printf("  %d->%d MB %.2f", previousMb, mb,
               (f.secondsPerIteration / mb) / (previous->secondsPerIteration / previousMb));
      previous = &f;
      previousMb = mb;
    }
    printf("\n");
  }

  void summary() {
    printf("\nRecord path against the memcpy-and-swap floor (same run):\n");
    printf("  %5s %11s %13s %8s %11s %8s %8s %8s %10s %8s\n", "MB", "floor MB/s", "convert MB/s", "ratio",
           "chain MB/s", "ratio", "chain x", "held x", "dump MB/s", "ratio");
    for (int mb : kSizes) {
      const Figures floor = runs["BM_Floor"][mb];
      const Figures convert = runs["BM_Convert"][mb];
      const Figures chain = runs["BM_ChainLoadSave"][mb];
      const Figures dump = runs["BM_Dump"][mb];
      printf("  %5d %11.0f %13.0f %8s %11.0f %8s %8.2f %8.2f %10.0f %8s\n", mb, floor.bytesPerSecond / kMB,
             convert.bytesPerSecond / kMB, ratio(floor, convert).c_str(), chain.bytesPerSecond / kMB,
             ratio(floor, chain).c_str(), chain.chain, chain.memory, dump.bytesPerSecond / kMB,
             ratio(floor, dump).c_str());
    }
    growth("BM_ChainLoadSave");
    growth("BM_Dump");
    printf("  chain x: the chain's nodes, data and extra blocks (its arena) per byte of input;\n"
           "  held x: all the heap a loaded item holds (chain, segment copies, context) per byte of input.\n");
    printf("  (targets: conversion at least 1/8 of the floor; chain at least 300 MB/s, within 1.10 per doubling,\n"
           "   chain memory at most 3x; dump about 1.00 per doubling)\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int mb : kSizes) input(mb);

  // The process's first load and save, before any run has warmed the heap.
  Workbench& w = bench();
  w.store("Body", input(4));
  size_t held = 0, chain = 0;
  auto start = std::chrono::steady_clock::now();
  const bool firstSound = loadAndSave(w, &held, &chain);
  const double firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  while (NSFItemDelete(w.note, "Copy", 4) == NOERROR) {
  }

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  printf("  first load and save of the process (4 MB): %.0f MB/s%s\n", (double)input(4).size() / kMB / firstSeconds,
         firstSound ? "" : " (failed)");
  benchmark::Shutdown();
  return 0;
}
