/*
 * Property walks over large bodies: reading a table's properties and a
 * button's text where the target is the body's last record (every record
 * before it is walked), and setting the title of every section of a body
 * of many sections. Bodies of 2, 4, 8 and 16 MB of CD records; beside
 * them, OpenSSL's MD5 over the same bytes in the same run. The walks must
 * grow linearly (each doubling within 10% of twice the time), reach at
 * least 100 MB/s of records and at least an eighth of MD5's rate.
 *
 * How it is measured. Each size's body is built once; the item keeps its
 * records, so the walk alone is measured, not the platform's save. The time
 * is the processor time of this thread (page faults included).
 * - A slice is a few walks of one size, about the same bytes of records at
 *   every size (so about the same time). A repetition is a round: one slice
 *   of each size back to back, ascending and descending in turn; the rounds
 *   of the three walks run interleaved.
 * - On this shared machine the walks, which wait on memory, run about twice
 *   as slow for seconds to minutes at a time while neighbours load the
 *   shared cache and memory bus (MD5, which computes, hardly changes). A
 *   fastest slice per size then compares a quiet moment of one size with a
 *   busy one of the next. Slices of one round are a fraction of a second
 *   apart and meet the same load: the step of a size is the median over the
 *   rounds of its time to the half size's time in the same round.
 * - Where a chain's memory landed may matter as well: each body is loaded
 *   afresh every few slices (the new chain first, then the old one released,
 *   untimed, with its warm-up walks), so no one placement owns a size.
 * - Setting titles rewrites the chain. The new chain shares the unchanged
 *   records with the old one until what it keeps outweighs it, then one
 *   walk copies everything and releases what was kept. A write slice is
 *   therefore whole such cycles, each ending with its full copy (the warm-up
 *   walks run to the end of the second one): every slice holds the copies
 *   and releases in the proportion a long run holds them.
 * - The figure of a slice is its mean walk. The table at the end gives per
 *   size the fastest slice (a loaded machine only ever adds time), with its
 *   rate and ratio to MD5's fastest, the median slice, and the step.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_arena.h"
#include "engine/session/record_chain.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRunBytes = 1000;
constexpr int kRecordsPerItem = 32;
/* Rounds of each walk; a body is loaded afresh after this many of its
 * slices. */
constexpr int kRounds = 32;
constexpr int kSlicesPerLoad = 3;
/* Megabytes of records a slice walks at least: the write walk's slice then
 * holds whole cycles (one at 16 MB); every slice takes about 50-150 ms. */
constexpr int kWriteSliceMB = 256;
constexpr int kReadSliceMB = 512;
constexpr int kDigestSliceMB = 32;
/* A write walk that meets no full copy in this many walks has none: its
 * slices are then plain counts of walks. */
constexpr int kCycleSearch = 400;

std::string filler(int i) {
  std::string text;
  while (text.size() < kRunBytes) text += "lorem ipsum " + std::to_string(i) + " ";
  text.resize(kRunBytes);
  return text;
}

/* One load of a body's item: its session, item and chunks. */
struct Loaded {
  Loaded(DBHANDLE db, NOTEHANDLE note) {
    session = std::make_unique<LSXLsiSession>();
    item = qxbench::bodyItem(session.get(), db, note);
    everything = item->DefineChunk("Everything");
    table = item->DefineChunk("Table 1");
    everything->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads
  }
  ~Loaded() { delete item; }
  /* Bytes the loaded chain holds: it drops at the walk that copies
   * everything and lets go of what the chain kept. */
  size_t footprint() const {
    bodycontext_info** records = RTItemLoadedRecords(item);
    return records != nullptr && *records != nullptr ? ArenaFootprint((*records)->arena) : 0;
  }

  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* everything = nullptr;
  OmbryRTChunk* table = nullptr;
};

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
    loaded.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  /* A new load; the old one goes after it, so the new chain takes fresh
   * memory rather than the old one's. */
  void reload() {
    auto fresh = std::make_unique<Loaded>(db, note);
    loaded = std::move(fresh);
    slices = 0;
  }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::vector<BYTE> bytes;  /* the records, canonical */
  std::unique_ptr<Loaded> loaded;
  int slices = 0;           /* served by the current load */
  int flip = 0;
  int cycle = 0;            /* walks between full copies (0: none seen) */
};

Body& bodyOf(int megabytes, int kind) {
  static std::map<std::pair<int, int>, std::unique_ptr<Body>> bodies;
  std::unique_ptr<Body>& body = bodies[{megabytes, kind}];
  if (!body) body = std::make_unique<Body>(megabytes, kind);
  return *body;
}

/* What a slice measured. */
struct Slice {
  double seconds = 0;  // processor time of the slice
  int walks = 0;
  int copies = 0;  // full copies among them
  long faults = 0;
  double perWalkMs() const { return walks > 0 ? seconds * 1e3 / walks : 0; }
};

constexpr int kSizes[] = {2, 4, 8, 16};
enum Walk { kRead, kWrite, kDigest };
constexpr const char* kWalkNames[] = {"BM_ReadProperties", "BM_WriteSectionTitles", "BM_MD5"};

/* The slices of every round, by walk and size, in the order taken. */
std::vector<std::map<int, Slice>>& roundsOf(Walk walk) {
  static std::vector<std::map<int, Slice>> rounds[3];
  return rounds[walk];
}

long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

bool readWalk(Body& body) {
  const std::string table = body.loaded->table->GetTargetProperties("Table", "");
  char button[64] = {};
  body.loaded->everything->GetPropertyText("ButtonText", button, sizeof button - 1);
  return !table.empty() && strcmp(button, "Press") == 0;
}

/* One write walk; *copied tells whether it was a full copy. */
bool writeWalk(Body& body, bool* copied) {
  const char* title = (body.flip++ & 1) ? "Renamed section" : "Another title";
  const size_t before = body.loaded->footprint();
  const bool ok = body.loaded->everything->SetPropertyText("SectionTitle", title, 0) == 1;
  *copied = body.loaded->footprint() < before;
  return ok;
}

/* Untimed: a fresh load when the current one has served its slices, then
 * warm-up walks. A write body walks to the end of its second full copy, so
 * that the next slice starts a cycle in the steady state. */
bool prepare(Body& body, Walk walk) {
  if (walk == kDigest || (body.loaded != nullptr && body.slices < kSlicesPerLoad)) return true;
  body.reload();
  if (walk == kRead) return readWalk(body) && readWalk(body);
  bool ok = true;
  int copies = 0, sinceCopy = 0;
  body.cycle = 0;
  for (int i = 0; i < kCycleSearch && copies < 2; ++i) {
    bool copied = false;
    ok = writeWalk(body, &copied) && ok;
    ++sinceCopy;
    if (!copied) continue;
    if (++copies == 2) body.cycle = sinceCopy;
    sinceCopy = 0;
  }
  if (copies == 0) {  // no full copies: two walks warm the heap as for reading
    bool copied = false;
    ok = writeWalk(body, &copied) && ok;
  }
  return ok;
}

/* The timed walks of one slice. */
bool takeSlice(Body& body, Walk walk, int megabytes, Slice* slice) {
  bool ok = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const long faults = threadFaults();
  const double start = threadSeconds();
  if (walk == kRead) {
    for (; slice->walks * megabytes < kReadSliceMB; ++slice->walks) ok = readWalk(body) && ok;
  } else if (walk == kDigest) {
    for (; slice->walks * megabytes < kDigestSliceMB; ++slice->walks) {
      EVP_Digest(body.bytes.data(), body.bytes.size(), digest, &length, EVP_md5(), nullptr);
      benchmark::DoNotOptimize(digest);
    }
  } else {
    // Whole cycles (each ends with its full copy) up to the slice's bytes;
    // a bound in case a cycle grows longer than the first two were.
    const int bound = body.cycle > 0 ? 4 * kCycleSearch : kWriteSliceMB / megabytes;
    while (slice->walks < bound) {
      bool copied = false;
      ok = writeWalk(body, &copied) && ok;
      ++slice->walks;
      slice->copies += copied ? 1 : 0;
      if ((body.cycle == 0 || copied) && slice->walks * megabytes >= kWriteSliceMB) break;
    }
  }
  slice->seconds = threadSeconds() - start;
  slice->faults = threadFaults() - faults;
  ++body.slices;
  return ok;
}

/* A repetition is a round: one slice of each size, back to back (the loads
 * and warm-ups first), ascending and descending in turn. */
void runRound(benchmark::State& state, Walk walk) {
  qxbench::useScratchDirectory();
  static int turns[3];
  const bool descending = (turns[walk]++ & 1) != 0;
  bool ok = true;
  std::map<int, Slice> round;
  for (auto _ : state) {
    for (int megabytes : kSizes) ok = prepare(bodyOf(megabytes, walk == kWrite ? 1 : 0), walk) && ok;
    double seconds = 0;
    for (int i = 0; i < 4; ++i) {
      const int megabytes = kSizes[descending ? 3 - i : i];
      Slice& slice = round[megabytes];
      ok = takeSlice(bodyOf(megabytes, walk == kWrite ? 1 : 0), walk, megabytes, &slice) && ok;
      seconds += slice.seconds;
    }
    state.SetIterationTime(seconds);
  }
  if (!ok) state.SkipWithError("the property walk failed");
  for (const auto& [megabytes, slice] : round) {
    state.counters["ms@" + std::to_string(megabytes)] = slice.perWalkMs();
    if (megabytes > kSizes[0])
      state.counters["step@" + std::to_string(megabytes)] = slice.perWalkMs() / round[megabytes / 2].perWalkMs();
  }
  roundsOf(walk).push_back(round);
}

void BM_ReadProperties(benchmark::State& state) { runRound(state, kRead); }
void BM_WriteSectionTitles(benchmark::State& state) { runRound(state, kWrite); }
void BM_MD5(benchmark::State& state) { runRound(state, kDigest); }

void rounds(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(kRounds);
  b->ComputeStatistics("min", fastest)->DisplayAggregatesOnly(true);
}
BENCHMARK(BM_ReadProperties)->Apply(rounds);
BENCHMARK(BM_WriteSectionTitles)->Apply(rounds);
BENCHMARK(BM_MD5)->Apply(rounds);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/* A size's figures over the rounds: its fastest slice and the median, and
 * the median of its ratio to the half size in the same round. */
struct Figures {
  double fastest = 0, median = 0, step = 0;
  double faults = 0;  // per walk, over all slices
  const Slice* best = nullptr;
};
Figures figuresOf(Walk walk, int megabytes) {
  Figures f;
  std::vector<double> all, steps;
  long faults = 0, walks = 0;
  for (const std::map<int, Slice>& round : roundsOf(walk)) {
    auto s = round.find(megabytes);
    if (s == round.end() || s->second.walks == 0) continue;
    all.push_back(s->second.perWalkMs());
    faults += s->second.faults;
    walks += s->second.walks;
    if (f.best == nullptr || s->second.perWalkMs() < f.best->perWalkMs()) f.best = &s->second;
    auto half = round.find(megabytes / 2);
    if (half != round.end() && half->second.walks > 0)
      steps.push_back(s->second.perWalkMs() / half->second.perWalkMs());
  }
  f.fastest = f.best != nullptr ? f.best->perWalkMs() : 0;
  f.median = median(all);
  f.step = median(steps);
  f.faults = walks > 0 ? (double)faults / (double)walks : 0;
  return f;
}

/* The console report, and at the end a table of the figures per size. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* out = stdout;
    auto rate = [](int size, double ms) { return ms > 0 ? size * 1048.576 / ms : 0; };
    fprintf(out,
            "\n%d rounds; per walk, processor time: the fastest slice of each size, the median, and the step "
            "as the median over rounds of the size's time to the half size's in the same round; walks and full "
            "copies of the fastest slice, page faults per walk over all slices\n",
            kRounds);
    for (Walk walk : {kRead, kWrite}) {
      if (roundsOf(walk).empty()) continue;
      fprintf(out, "%-22s %4s %9s %9s %9s %7s %9s %9s %6s %7s %7s\n", kWalkNames[walk], "MB", "ms", "median", "MB/s",
              "step", "MD5 MB/s", "ours/MD5", "walks", "copies", "faults");
      for (int size : kSizes) {
        const Figures f = figuresOf(walk, size);
        if (f.best == nullptr) continue;
        const double md5Rate = rate(size, figuresOf(kDigest, size).fastest);
        char step[16] = "-";
        if (size > kSizes[0]) snprintf(step, sizeof step, "%.2fx", f.step);
        fprintf(out, "%-22s %4d %9.3f %9.3f %9.1f %7s %9.1f %9.3f %6d %7d %7.3f\n", "", size, f.fastest, f.median,
                rate(size, f.fastest), step, md5Rate, md5Rate > 0 ? rate(size, f.fastest) / md5Rate : 0,
                f.best->walks, f.best->copies, f.faults);
      }
    }
    fprintf(out, "Target: each doubling at most 2.20x; at least 100 MB/s; at least 0.125 of MD5.\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
