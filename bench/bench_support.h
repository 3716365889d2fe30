/*
 * Set-ups the engine's benchmarks share: a scratch data directory of their
 * own, and a rich-text item on a note the benchmark made itself.
 */
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"
#include "scratch_dir.h"

namespace qxbench {

/* Once per process: the databases go into a new directory under /tmp, and
 * the log stays off stderr (it would be timed with the work). The
 * directory's path ("" when it could not be made). */
inline const std::string& useScratchDirectory() {
  static std::string made;
  static bool done = false;
  if (done) return made;
  done = true;
  made = makeScratchDirectory();
  qxp::setLogToStderr(false);
  return made;
}

/* The process's started session, made on first use. */
inline LSXLsiSession& startedSession() {
  static std::unique_ptr<LSXLsiSession> s;
  if (!s) {
    s = std::make_unique<LSXLsiSession>();
    s->StartSession();
  }
  return *s;
}

/* An item named "Body" on note of db, which the benchmark keeps open and
 * closes itself. With connected, it is connected and caches its records
 * (the walk alone is timed, not the platform's save). */
inline OmbryRTItem* bodyItem(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note, bool connected = true) {
  auto* item = new OmbryRTItem(session);
  item->note = note;
  item->database = db;
  item->item_name = new char[5];
  strcpy(item->item_name, "Body");
  item->internal->borrowed_handles = 1;
  if (connected) {
    item->IsConnected = 1;
    item->CacheRecords = 1;
  }
  return item;
}

/* The timed loop of a benchmark whose work is a command that prints the
 * processor seconds it took (python3 timing itself): each iteration runs
 * it once and takes what it printed as the iteration's time. */
inline void timeCommandLoop(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double seconds = 0;
    if (p == nullptr || fscanf(p, "%lf", &seconds) != 1) {
      if (p != nullptr) pclose(p);
      state.SkipWithError("python3 did not answer");
      break;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
}

}  // namespace qxbench
