/* A body stored in a database of its own and bound as a rich-text item,
 * rendered to HTML streamed to an event that discards it: the set-up the
 * rendering benchmarks share, so that what they time is the walk alone. */
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace qxbench {

inline WORD discardRendered(OmbryRTChunk*, const char* text, WORD length) {
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(length);
  return 0;
}

struct RenderedBody {
  /* The body in a new database named prefix<n>.nsf, removed again with
   * the object. */
  RenderedBody(const char* prefix, const char* title, const qxcdkit::RecordBuilder& body) {
    static int serial = 0;
    path = prefix + std::to_string(++serial) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), title, &db);
    NSFNoteCreate(db, &note);
    body.appendToNote(note, "Body");
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    item = new OmbryRTItem(session.get());
    item->CreateBackend(note, "Body", 0);
  }
  ~RenderedBody() {
    delete item;
    session->CleanupXMLProperties(nullptr);
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  RenderedBody(const RenderedBody&) = delete;
  RenderedBody& operator=(const RenderedBody&) = delete;
  /* The body stored afresh and bound as the item, for a measure that
   * rewrites it. */
  void restore(const qxcdkit::RecordBuilder& body) {
    delete item;
    NSFItemDelete(note, "Body", 4);
    body.appendToNote(note, "Body");
    item = new OmbryRTItem(session.get());
    item->CreateBackend(note, "Body", 0);
  }
  /* One rendering; false when it failed. */
  bool render() {
    static const char kProperties[] = "OutputToEvent=Yes";
    OmbryRTChunk chunk(session.get(), item);
    char* out =
        chunk.GenerateHTML("", "HTML", kProperties, (WORD)strlen(kProperties), nullptr, discardRendered, nullptr);
    if (out != nullptr) OmbryDeallocatePtr(session.get(), out);
    return session->status == NOERROR;
  }
  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

}  // namespace qxbench
