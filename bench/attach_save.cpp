/*
 * The store of a converted memo: a note with a 35 KB MIME part spilled to a
 * file, attached (NSFNoteAttachFile, as the renderer attaches its spill
 * file) and saved. Beside it, the floor measured in the same run: the same
 * note with the same bytes carried by a text item, stored by its save alone.
 * Both run on disk, every save synced; the attachment should cost what the
 * bytes cost, and no commit or sync of its own.
 */
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfobject.h"
#include "scratch_dir.h"

namespace {

constexpr size_t kPartBytes = 35 * 1024;

struct Setup {
  DBHANDLE db = NULLHANDLE;
  std::string part;
  std::string partPath;
  Setup() {
    const std::string dir = qxbench::makeScratchDirectory();
    qxp::setLogToStderr(false);
    qxp::createDatabase("mail.box", "Mail", &db);
    // A base64 body of 76-character lines, as a spilled part holds it.
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; part.size() < kPartBytes; ++i) part += (i + 1) % 77 == 0 ? '\n' : alphabet[(i * 37) % 64];
    partPath = dir + "/part.txt";
    std::ofstream(partPath, std::ios::binary) << part;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

NOTEHANDLE memo(Setup& s) {
  NOTEHANDLE note = NULLHANDLE;
  NSFNoteCreate(s.db, &note);
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NSFItemSetText(note, "Subject", "Quarterly figures", MAXWORD);
  NSFItemSetText(note, "From", "Anna Berg/Sales/Quillonex", MAXWORD);
  return note;
}

void BM_AttachAndSave(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    NOTEHANDLE note = memo(s);
    if (NSFNoteAttachFile(note, "$FILE", 5, s.partPath.c_str(), "$MIME_PART_1", ATTACH_STREAM_SPILL) != NOERROR ||
        NSFNoteUpdate(note, 0) != NOERROR)
      state.SkipWithError("attach or save failed");
    NSFNoteClose(note);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPartBytes));
}

void BM_SaveSameBytesInTheNote(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    NOTEHANDLE note = memo(s);
    if (NSFItemAppend(note, 0, "Part", 4, TYPE_TEXT, s.part.data(), static_cast<DWORD>(s.part.size())) != NOERROR ||
        NSFNoteUpdate(note, 0) != NOERROR)
      state.SkipWithError("save failed");
    NSFNoteClose(note);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPartBytes));
}

}  // namespace

BENCHMARK(BM_SaveSameBytesInTheNote)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_AttachAndSave)->UseRealTime()->MinTime(2.0);
