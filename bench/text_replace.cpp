/*
 * Find-and-replace speed in text runs: a 5-byte word replaced on the whole
 * item (code 2392 on Everything, the text-run scope) over bodies of 2, 4, 8
 * and 16 MB of 1000-byte runs holding one match each, stored in items of
 * about 32 KB. The time must grow linearly with the body. Beside it, sed
 * replacing the same word in the same text (one run per line) in the same
 * run: both report bytes per second.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/records/operation_codes.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "platform/addin.h"
#include "platform/nsf.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRunBytes = 1000;
constexpr int kRunsPerItem = 32;
char kWordA[] = "qzxwv";
char kWordB[] = "vwxzq";

/* The text of run i: filler words with the word once in its middle. */
std::string runText(int i) {
  std::string text;
  while (text.size() < kRunBytes / 2) text += "lorem ipsum " + std::to_string(i) + " ";
  text += kWordA;
  while (text.size() < kRunBytes) text += " dolor";
  text.resize(kRunBytes);
  return text;
}

void useScratchDirectory() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/qxbench-XXXXXX";
  if (mkdtemp(dir) != nullptr) setenv("QX_DATA_DIRECTORY", dir, 1);
  qxp::setLogToStderr(false);
}

/* A body of megabytes MB in a note of a scratch database. */
struct Body {
  explicit Body(int megabytes) {
    static int serial = 0;
    path = "replace" + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Replace", &db);
    NSFNoteCreate(db, &note);
    runs = megabytes * 1024 * 1024 / kRunBytes;
    qxcdkit::RecordBuilder b;
    for (int i = 0; i < runs; ++i) {
      b.paragraph().text(runText(i));
      if ((i + 1) % kRunsPerItem == 0 || i + 1 == runs) {
        b.appendToNote(note, "Body");
        b.clear();
      }
    }
    session = std::make_unique<LSXLsiSession>();
    item = new OmbryRTItem(session.get());
    item->note = note;
    item->database = db;
    item->item_name = new char[5];
    strcpy(item->item_name, "Body");
    item->internal->borrowed_handles = 1;
    item->IsConnected = 1;
    item->CacheRecords = 1;  // the walk alone, not the platform's save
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
  int runs = 0;
};

void BM_ReplaceTextInRuns(benchmark::State& state) {
  useScratchDirectory();
  Body body((int)state.range(0));
  OmbryRTChunk* chunk = body.item->DefineChunk("Everything");
  chunk->AlterRichText(QX_OP_GET_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads the records
  bool forth = true;
  for (auto _ : state) {
    // Back and forth, so that every walk finds one match in each run.
    char* from = forth ? kWordA : kWordB;
    char* to = forth ? kWordB : kWordA;
    forth = !forth;
    const int status = chunk->AlterRichText(QX_OP_REPLACE_TEXT_QUICK, 5, 5, 0x01, 0, to, from, nullptr, nullptr);
    if (status != NOERROR) state.SkipWithError("the replacement failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * body.runs * kRunBytes);
  state.SetComplexityN(state.range(0));
}

/* sed over the same text, one run per line. */
void BM_SedReference(benchmark::State& state) {
  const int runs = (int)state.range(0) * 1024 * 1024 / kRunBytes;
  char path[] = "/tmp/qxbench-sed-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  FILE* f = fdopen(fd, "w");
  for (int i = 0; i < runs; ++i) fprintf(f, "%s\n", runText(i).c_str());
  fclose(f);
  const std::string command = std::string("sed 's/") + kWordA + "/" + kWordB + "/g' " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("sed failed");
  }
  remove(path);
  state.SetBytesProcessed((int64_t)state.iterations() * runs * kRunBytes);
  state.SetComplexityN(state.range(0));
}

// Real time for both: sed's work is done in a child process.
BENCHMARK(BM_ReplaceTextInRuns)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SedReference)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
