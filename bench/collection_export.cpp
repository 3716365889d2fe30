/*
 * Collection exports: 1,000 to 10,000 documents (one paragraph each, a real
 * rich-text body from the test fixtures every tenth) exported as one EPUB
 * publication and as web archives (Capsule=2: one archive per document and
 * a table of contents); each doubling should cost at most 2.2 times, and
 * peak memory should grow by at most 1 KB per added document. Beside them,
 * python3's zipfile deflating the EPUB's pages into a new archive in the
 * same run: the EPUB export should take at most 3 times as long.
 *
 * Measures: processor time of the calling thread (python3 times itself in
 * processor time too), the fastest of the repetitions (a loaded machine
 * only ever adds time), and the process's peak resident size in KB
 * (getrusage) right after the documents were made ("setup_kb") and after
 * the export ("peak_kb"). Run one size per process for the memory figures:
 *   for n in 1000 2000 5000 10000; do
 *     bench_collection_export --benchmark_filter="/$n/"; done
 *   BM_EpubExport        gather, sort and ExportToEPub with default options
 *                        ("export_ms": the export alone)
 *   BM_WebArchiveExport  gather, sort and ExportToWebArchive with Capsule=2
 *   BM_PythonZipPages    zipfile: every page of the EPUB deflated anew
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/collection.h"

namespace {

namespace fs = std::filesystem;

std::string scratch;

void useScratchDirectory() {
  scratch = qxbench::useScratchDirectory();
  qxp::setLogToFile(false);
}

std::vector<std::vector<BYTE>> fixtureBodies() {
  std::vector<std::vector<BYTE>> bodies;
  for (const char* name : {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"}) {
    std::ifstream in(std::string(QX_FIXTURES_DIR) + "/cd/" + name, std::ios::binary);
    bodies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bodies;
}

/* One paragraph of text. */
std::vector<BYTE> paragraph(const std::string& text) {
  qxcdkit::RecordBuilder b;
  b.paragraph().text(text);
  return b.bytes();
}

long peakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/* A database of count memos. */
struct Documents {
  explicit Documents(int count) {
    useScratchDirectory();
    path = "export" + std::to_string(count) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Exports", &db);
    const std::vector<std::vector<BYTE>> fixtures = fixtureBodies();
    for (int i = 0; i < count; ++i) {
      NOTEHANDLE note = NULLHANDLE;
      NSFNoteCreate(db, &note);
      const std::string subject = "Memo number " + std::to_string(i);
      NSFItemSetText(note, "Form", "Memo", MAXWORD);
      NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
      const std::vector<BYTE> body = i % 10 == 9 ? fixtures[(i / 10) % fixtures.size()]
                                                 : paragraph("The text of " + subject + ", one paragraph long.");
      NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body.data(), (DWORD)body.size());
      NSFNoteUpdate(note, 0);
      NSFNoteClose(note);
    }
    setupKb = peakKb();
  }
  ~Documents() {
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  std::string path;
  DBHANDLE db = NULLHANDLE;
  long setupKb = 0;
};

Documents& documentsOf(int count) {
  static std::map<int, std::unique_ptr<Documents>> all;
  std::unique_ptr<Documents>& d = all[count];
  if (!d) d = std::make_unique<Documents>(count);
  return *d;
}

LSXLsiSession& session() { return qxbench::startedSession(); }

std::string epubOf(int count) { return scratch + "/book" + std::to_string(count) + ".epub"; }

/* One export of every document of the database; false when it failed.
 * *exportSeconds: the processor time of the export alone. */
template <typename Export>
bool exportAll(int count, Export run, double* exportSeconds = nullptr) {
  auto* collection = new OmbryCollection(&session());
  collection->AddByFormula(nullptr, documentsOf(count).path.c_str(), nullptr, nullptr);
  collection->SortCollection(nullptr, nullptr, nullptr, "");
  const double cpu = threadSeconds();
  run(collection);
  if (exportSeconds != nullptr) *exportSeconds = threadSeconds() - cpu;
  const bool ok = collection->Status == 0;
  delete collection;
  return ok;
}

template <typename Export>
void timeExport(benchmark::State& state, Export run) {
  const int count = static_cast<int>(state.range(0));
  const long setup = documentsOf(count).setupKb;
  bool ok = true;
  double exportOnly = 0;
  for (auto _ : state) {
    const double cpu = threadSeconds();
    ok = exportAll(count, run, &exportOnly) && ok;
    state.SetIterationTime(threadSeconds() - cpu);
  }
  state.counters["export_ms"] = exportOnly * 1000;
  if (!ok) state.SkipWithError("the export failed");
  state.counters["docs"] = count;
  state.counters["setup_kb"] = (double)setup;
  state.counters["peak_kb"] = (double)peakKb();
}

void BM_EpubExport(benchmark::State& state) {
  const std::string path = epubOf(static_cast<int>(state.range(0)));
  timeExport(state, [&](OmbryCollection* c) { c->ExportToEPub(path.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr); });
}

void BM_WebArchiveExport(benchmark::State& state) {
  const std::string folder = scratch + "/mht" + std::to_string(state.range(0));
  fs::create_directories(folder);
  const std::string path = folder + "/archive.mht";
  timeExport(state, [&](OmbryCollection* c) {
    c->ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=2", 0, nullptr, nullptr, nullptr);
  });
}

/* python3 deflates the pages of the EPUB just written into a new archive,
 * timing itself in processor time; one run of the program per iteration. */
void BM_PythonZipPages(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = epubOf(count);
  if (!fs::exists(path) && !exportAll(count, [&](OmbryCollection* c) {
        c->ExportToEPub(path.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr);
      })) {
    state.SkipWithError("no EPUB to read");
    return;
  }
  const std::string command =
      "python3 -c \"import time,zipfile,io\n"
      "z=zipfile.ZipFile('" + path + "')\n"
      "pages=[(n,z.read(n)) for n in z.namelist() if n.endswith('.xhtml')]\n"
      "c=time.process_time()\n"
      "o=zipfile.ZipFile('" + path + ".py.zip','w',zipfile.ZIP_DEFLATED)\n"
      "[o.writestr(n,d) for n,d in pages]\n"
      "o.close()\n"
      "print(time.process_time()-c)\"";
  qxbench::timeCommandLoop(state, command);
  state.counters["docs"] = count;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 2000, 5000, 10000}) b->Arg(n);
  b->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EpubExport)->Apply(sizes);
BENCHMARK(BM_WebArchiveExport)->Apply(sizes);
BENCHMARK(BM_PythonZipPages)->Apply(sizes);

}  // namespace
