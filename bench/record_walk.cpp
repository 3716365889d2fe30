/*
 * Record walk speed: one reading walk over a whole item, and one modifying
 * walk whose definition matches nothing (every record goes through the
 * tail copy into a rebuilt body), over bodies of 10k to 80k records. Both
 * must grow linearly with the body. Beside them, the floor of any walk that
 * copies: a plain pass over the same loaded chain that copies each record's
 * bytes, measured in the same run. And a modifying walk with a target every
 * 100 records (code 2397 on "Doclink *"): each target's start writes the
 * records before it, which must not reread the chain from its start.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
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
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

/* One item of n records (paragraphs and short text runs) in a note of a
 * scratch database, bound to an item object. */
struct Body {
  explicit Body(int records, int linkEvery = 0) {
    static int serial = 0;
    path = "walk" + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Walk", &db);
    NSFNoteCreate(db, &note);
    qxcdkit::RecordBuilder b;
    for (int i = 0; i < records / 2; ++i) {
      b.paragraph();
      if (linkEvery != 0 && (2 * i + 1) % linkEvery == 0) {
        b.link2(1);  // a doclink in place of the run
      } else {
        b.text("Some text of a run " + std::to_string(i));
      }
    }
    b.appendToNote(note, "Body");
    session = std::make_unique<LSXLsiSession>();
    item = qxbench::bodyItem(session.get(), db, note);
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
};

void BM_ReadingWalk(benchmark::State& state) {
  qxbench::useScratchDirectory();
  Body body((int)state.range(0));
  OmbryRTChunk* chunk = body.item->DefineChunk("Everything");
  chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads the records
  for (auto _ : state) {
    int status = chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(status);
  }
  state.SetComplexityN(state.range(0));
}

void BM_TailCopyWalk(benchmark::State& state) {
  qxbench::useScratchDirectory();
  Body body((int)state.range(0));
  OmbryRTChunk* chunk = body.item->DefineChunk("Table 1");
  chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int status = chunk->AlterRichText(QX_OP_FONT_ONLY, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(status);
  }
  state.SetComplexityN(state.range(0));
}

void BM_DropEveryDoclink(benchmark::State& state) {
  qxbench::useScratchDirectory();
  for (auto _ : state) {
    state.PauseTiming();
    auto body = std::make_unique<Body>((int)state.range(0), 100);
    OmbryRTChunk* chunk = body->item->DefineChunk("Doclink *");
    chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    state.ResumeTiming();
    int status = chunk->AlterRichText(QX_OP_DROP_TARGET, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    state.PauseTiming();
    if (status != NOERROR) state.SkipWithError("the walk failed");
    body.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

/* The floor: one pass over the same chain copying every record. */
void BM_ChainCopyFloor(benchmark::State& state) {
  qxbench::useScratchDirectory();
  Body body((int)state.range(0));
  OmbryRTChunk* chunk = body.item->DefineChunk("Everything");
  chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  bodycontext_info* records = *RTItemLoadedRecords(body.item);
  std::vector<char> out(64 * 1024 * 1024);
  for (auto _ : state) {
    size_t at = 0;
    for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = n->next) {
      memcpy(out.data() + at, n->data, n->length);
      at += n->length;
    }
    benchmark::DoNotOptimize(at);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ReadingWalk)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);
BENCHMARK(BM_TailCopyWalk)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);
BENCHMARK(BM_DropEveryDoclink)
    ->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ChainCopyFloor)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Complexity(benchmark::oN);

}  // namespace
