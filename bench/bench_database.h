/*
 * The database the rendering and import benchmarks work in: a started
 * session and "bench.nsf" in a data directory of the run's own, removed
 * with everything in it when the set-up goes; and, for the imports, a note
 * whose blank Body each import writes and releases again.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "html/import/import_entry.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"

namespace qxbench {

/* A session and a database in /tmp/qxbench-<tag>-<pid>. With quietLog the
 * log stays off stderr (it would be timed with the work). */
struct BenchDatabase {
  std::string dir;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = NULLHANDLE;
  explicit BenchDatabase(const std::string& tag, bool quietLog = false) {
    dir = std::filesystem::temp_directory_path() / ("qxbench-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/temp");
    setenv("QX_DATA_DIRECTORY", dir.c_str(), 1);
    FILE* ini = fopen((dir + "/notes.ini").c_str(), "w");
    fprintf(ini, "$TarvoTempDirectory=%s/temp\n", dir.c_str());
    fclose(ini);
    if (quietLog) qxp::setLogToStderr(false);
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    qxp::createDatabase("bench.nsf", "Bench", &db);
  }
  ~BenchDatabase() {
    NSFDbClose(db);
    session.reset();
    std::filesystem::remove_all(dir);
  }
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;
};

/* The database and a memo whose blank Body the imports write. */
struct BlankBodyDatabase : BenchDatabase {
  NOTEHANDLE note = NULLHANDLE;
  OmbryRTItem* item = nullptr;
  explicit BlankBodyDatabase(const std::string& tag, bool quietLog = false) : BenchDatabase(tag, quietLog) {
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    item = new OmbryRTItem(session.get());
    item->CreateBackend(note, "Body", 0);
  }
  ~BlankBodyDatabase() {
    delete item;
    NSFNoteClose(note);
  }
};

/* One import of the text into the blank item; the written records are
 * released again. 0 when it succeeded. */
inline STATUS importIntoBlankBody(BlankBodyDatabase& s, const std::string& text) {
  auto process = std::make_unique<chunkprocess_info>();
  STATUS st = StartChunkProcess(process.get(), s.session.get(), s.item, 0);
  if (st == NOERROR) st = GenerateCDRecordsFromHTMLInline(text.data(), (DWORD)text.size(), "", process.get(), nullptr, 0);
  CleanupBodyItems(&process->output, 0);
  bodycontext_info** written = RTItemRecordsBeingWritten(s.item);
  if (written != nullptr && *written != nullptr) {
    CleanupBodyContext(s.session.get(), *written);
    OmbryDeallocatePtr(s.session.get(), *written);
    *written = nullptr;
  }
  return st;
}

}  // namespace qxbench
