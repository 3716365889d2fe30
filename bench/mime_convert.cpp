/*
 * Throughput of the MIME conversion of text-only bodies of 1, 2, 4 and 8 MB
 * of CD records, in note output (ConvertToMIME) and file output
 * (ExportToMIME), beside the rendering of the same body alone
 * (GenerateHTMLToMime into a file) in the same run: the conversion's time
 * less the rendering's is the writer's share. Bytes are the CD input.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "platform/nsf.h"
#include "platform/osenv.h"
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

struct Setup {
  std::string dir;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  Setup() {
    dir = std::filesystem::temp_directory_path() / ("qxbench-mime-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/temp");
    setenv("QX_DATA_DIRECTORY", dir.c_str(), 1);
    FILE* ini = fopen((dir + "/notes.ini").c_str(), "w");
    fprintf(ini, "$TarvoTempDirectory=%s/temp\n", dir.c_str());
    fclose(ini);
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    qxp::createDatabase("bench.nsf", "Bench", &db);
  }
  ~Setup() {
    NSFDbClose(db);
    session.reset();
    std::filesystem::remove_all(dir);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

enum Mode { kRender, kFile, kNote };

void convert(benchmark::State& state, Mode mode) {
  Setup& s = setup();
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
      FILE* f = fopen(out.c_str(), "w");
      char spill[256];
      DWORD room = 0, icons[4] = {};
      LONG section = 0;
      chunk->GenerateHTMLToMime(0, 2, "HTML", "", 0, nullptr, &room, 2, spill, f, out.c_str(), nullptr, nullptr,
                                nullptr, icons, &section, nullptr, nullptr, 0);
      fclose(f);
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

BENCHMARK(BM_RenderOnly)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileOutput)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoteOutput)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
