/*
 * Speed of the content digests and statistics: the rich-text digest
 * (GetRichTextMD5, code 81) and the word count (GetRichTextStat(3), code
 * 77) over bodies of 2, 4, 8 and 16 MB of CD records (1000-byte text runs
 * with their paragraph records, stored in items of about 32 KB), beside
 * OpenSSL's MD5 over a buffer of the same number of bytes, in the same run.
 * Targets: linear time (each doubling within 10% of twice the time), and
 * the rich-text digest at least a quarter of OpenSSL's rate.
 *
 * Each iteration's time is the processor time of this thread; the item's
 * records are loaded once (the item keeps them), so a walk is what is
 * timed. Repetitions of all sizes run interleaved; the table at the end
 * gives the fastest repetition of each.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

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
#include "engine/session/record_chain.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRunBytes = 1000;
constexpr int kRunsPerItem = 32;
constexpr int kRepetitions = 7;

std::string runText(int i) {
  std::string text;
  while (text.size() < kRunBytes) text += "lorem ipsum dolor " + std::to_string(i) + " sit-amet, ";
  text.resize(kRunBytes);
  return text;
}

/* A body of about megabytes MB of records, loaded into an item that keeps
 * them. */
struct Body {
  explicit Body(int megabytes) {
    static int serial = 0;
    path = "digest" + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Digest", &db);
    NSFNoteCreate(db, &note);
    const int runs = megabytes * 1024 * 1024 / kRunBytes;
    qxcdkit::RecordBuilder b;
    for (int i = 0; i < runs; ++i) {
      b.paragraph().pabReference(1).text(runText(i));
      if ((i + 1) % kRunsPerItem == 0 || i + 1 == runs) {
        b.appendToNote(note, "Body");
        b.clear();
      }
    }
    session = std::make_unique<LSXLsiSession>();
    item = qxbench::bodyItem(session.get(), db, note);
    chunk = item->DefineChunk("Everything");
    chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads the records
    for (record_storage* n = (*RTItemLoadedRecords(item))->first_record; n != nullptr; n = n->next) bytes += n->length;
    plain.assign(bytes, 'x');
  }
  ~Body() {
    delete item;
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = nullptr;
  int64_t bytes = 0;  /* of every record, header included */
  std::string plain;  /* as many bytes, for OpenSSL */
};

Body& bodyOf(int megabytes) {
  static std::map<int, std::unique_ptr<Body>> bodies;
  std::unique_ptr<Body>& body = bodies[megabytes];
  if (!body) {
    qxbench::useScratchDirectory();
    body = std::make_unique<Body>(megabytes);
  }
  return *body;
}

void BM_RichTextMD5(benchmark::State& state) {
  Body& body = bodyOf((int)state.range(0));
  timeCpuLoop(state, [&] {
    if (body.chunk->GetRichTextMD5(nullptr) != NOERROR) state.SkipWithError("the digest failed");
  });
  state.SetBytesProcessed((int64_t)state.iterations() * body.bytes);
}

void BM_Words(benchmark::State& state) {
  Body& body = bodyOf((int)state.range(0));
  timeCpuLoop(state, [&] {
    if (body.chunk->GetRichTextStat(3) == 0) state.SkipWithError("no words counted");
  });
  state.SetBytesProcessed((int64_t)state.iterations() * body.bytes);
}

void BM_OpenSSLMD5(benchmark::State& state) {
  Body& body = bodyOf((int)state.range(0));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  timeCpuLoop(state, [&] {
    EVP_Digest(body.plain.data(), body.plain.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  });
  state.SetBytesProcessed((int64_t)state.iterations() * body.bytes);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(kRepetitions);
}
BENCHMARK(BM_RichTextMD5)->Apply(sizes);
BENCHMARK(BM_Words)->Apply(sizes);
BENCHMARK(BM_OpenSSLMD5)->Apply(sizes);

/* The console report, and at the end a table of the fastest repetitions. */
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const int size = std::atoi(run.run_name.args.c_str());
      times_[run.run_name.function_name][size].push_back(run.GetAdjustedRealTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    FILE* out = stdout;
    std::map<int, double> openssl;
    for (const auto& [size, v] : times_["BM_OpenSSLMD5"]) openssl[size] = fastest(v);
    fprintf(out, "\nFastest of %d repetitions (processor time)\n", kRepetitions);
    for (const char* name : {"BM_RichTextMD5", "BM_Words", "BM_OpenSSLMD5"}) {
      fprintf(out, "%-16s %5s %10s %8s %8s %12s\n", name, "MB", "ms", "MB/s", "step", "of OpenSSL");
      double previous = 0;
      for (const auto& [size, v] : times_[name]) {
        const double ms = fastest(v);
        char step[16] = "-";
        if (previous > 0) snprintf(step, sizeof step, "%.2fx", ms / previous);
        const double share = ms > 0 ? openssl[size] / ms : 0;
        fprintf(out, "%-16s %5d %10.2f %8.1f %8s %11.2fx\n", "", size, ms, ms > 0 ? size * 1000.0 / ms : 0, step,
                share);
        previous = ms;
      }
    }
    fprintf(out, "Targets: each doubling 1.80x to 2.20x; the rich-text digest at least 0.25x of OpenSSL's rate.\n");
  }

 private:
  std::map<std::string, std::map<int, std::vector<double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
