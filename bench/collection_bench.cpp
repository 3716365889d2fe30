/*
 * Collections: gathering 1,000 to 10,000 documents by formula with the
 * duplicate test on (each doubling should cost at most 2.2 times), and
 * sorting them by title within categories, beside python3's sorted() with
 * str.casefold over the same titles in the same run (the sort should be at
 * least as fast).
 *
 * Measures: processor time of the calling thread (python3 times itself in
 * processor time too), and the fastest of the repetitions, as a loaded
 * machine only ever adds time.
 *   BM_GatherByFormula   AddByFormula into a new collection
 *   BM_SortCollection    SortCollection whole: every document opened for its
 *                        title and category, then the sort
 *   BM_SortStep          the sort alone, from a shuffled order each time
 *   BM_PythonSorted      sorted(titles, key=str.casefold)
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/collections/collections.h"
#include "engine/collections/sorting.h"
#include "engine/session/lsxsessi.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/collection.h"

namespace {

constexpr const char* kFormula = "SELECT Form = \"Memo\"";
constexpr int kCategories = 20;

const char* const kWords[] = {"report", "Minutes", "budget", "Plan", "review", "Travel", "offer", "Memo",
                              "draft",  "Summary", "notes",  "Q3",   "final",  "Update", "agenda", "Invoice"};

/* A database of count memos with a Subject and a Category each. */
struct Documents {
  explicit Documents(int count) {
    qxbench::useScratchDirectory();
    path = "collections" + std::to_string(count) + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Collections", &db);
    std::mt19937 random(static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
      NOTEHANDLE note = NULLHANDLE;
      NSFNoteCreate(db, &note);
      std::string subject = std::string(kWords[random() % 16]) + " " + kWords[random() % 16] + " " +
                            std::to_string(random() % 100000) + " " + kWords[random() % 16];
      std::string category = "Department " + std::to_string(random() % kCategories);
      NSFItemSetText(note, "Form", "Memo", MAXWORD);
      NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
      NSFItemSetText(note, "Category", category.c_str(), MAXWORD);
      NSFNoteUpdate(note, 0);
      NSFNoteClose(note);
    }
  }
  ~Documents() {
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
  }
  std::string path;
  DBHANDLE db = NULLHANDLE;
};

Documents& documentsOf(int count) {
  static std::map<int, std::unique_ptr<Documents>> all;
  std::unique_ptr<Documents>& d = all[count];
  if (!d) d = std::make_unique<Documents>(count);
  return *d;
}

LSXLsiSession& session() { return qxbench::startedSession(); }

/* A gathered and titled collection of the documents, kept for the sorts. */
struct Sorted {
  explicit Sorted(int count) : collection(new OmbryCollection(&session())) {
    collection->AddByFormula(nullptr, documentsOf(count).path.c_str(), kFormula, nullptr);
    collection->SortCollection("Subject", "Category", nullptr, nullptr);
    for (ombry_collection* e = collection->FirstEntry; e != nullptr; e = e->Next) entries.push_back(e);
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  }
  ~Sorted() { delete collection; }

  /* Puts the list and every category's chain in the shuffled order. */
  void shuffle() {
    for (collcategory_info* c = collection->FirstCategory; c != nullptr; c = c->Next)
      c->FirstEntry = c->LastEntry = nullptr;
    ombry_collection* last = nullptr;
    for (ombry_collection* e : entries) {
      if (last != nullptr)
        last->Next = e;
      else
        collection->FirstEntry = e;
      last = e;
      collannotation_info* a = CollectionAnnotation(e);
      collcategory_info* c = a->Category;
      if (c == nullptr) continue;
      a->NextInCategory = nullptr;
      if (c->LastEntry != nullptr)
        CollectionAnnotation(c->LastEntry)->NextInCategory = e;
      else
        c->FirstEntry = e;
      c->LastEntry = e;
    }
    last->Next = nullptr;
    collection->LastEntry = last;
  }

  OmbryCollection* collection;
  std::vector<ombry_collection*> entries;
};

Sorted& sortedOf(int count) {
  static std::map<int, std::unique_ptr<Sorted>> all;
  std::unique_ptr<Sorted>& s = all[count];
  if (!s) s = std::make_unique<Sorted>(count);
  return *s;
}

void BM_GatherByFormula(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string& path = documentsOf(count).path;
  DWORD added = 0;
  for (auto _ : state) {
    const double cpu = threadSeconds();
    auto* collection = new OmbryCollection(&session());
    added = collection->AddByFormula(nullptr, path.c_str(), kFormula, nullptr);
    delete collection;
    state.SetIterationTime(threadSeconds() - cpu);
  }
  if (added != static_cast<DWORD>(count)) state.SkipWithError("not every document was gathered");
  state.counters["docs"] = count;
}

void BM_SortCollection(benchmark::State& state) {
  Sorted& sorted = sortedOf(static_cast<int>(state.range(0)));
  timeCpuLoop(state, [&] {
    sorted.shuffle();
    sorted.collection->SortCollection("Subject", "Category", nullptr, nullptr);
  });
}

void BM_SortStep(benchmark::State& state) {
  Sorted& sorted = sortedOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sorted.shuffle();
    const double cpu = threadSeconds();
    SortCollectionEntries(sorted.collection, nullptr, nullptr, nullptr);
    state.SetIterationTime(threadSeconds() - cpu);
  }
}

/* python3 sorts the same titles (in the same shuffled order), timing
 * itself in processor time; one run of the program per iteration. */
void BM_PythonSorted(benchmark::State& state) {
  Sorted& sorted = sortedOf(static_cast<int>(state.range(0)));
  char path[] = "/tmp/qxbench-titles-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  FILE* f = fdopen(fd, "wb");
  for (ombry_collection* e : sorted.entries) fprintf(f, "%s\n", CollectionAnnotation(e)->Title);
  fclose(f);
  // One python3 process per repetition sorts the titles again and again for
  // a fifth of a second and reports the time of one sort: starting python3
  // costs more than a sort, so one start per sort would never reach the
  // benchmark's minimum time at the small sizes.
  const std::string command = std::string("python3 -c \"import time;t=open('") + path +
                              "',encoding='latin-1').read().split('\\n')[:-1];n=0;c=time.process_time();e=c\n"
                              "while e-c<0.2:\n s=sorted(t,key=str.casefold);n+=1;e=time.process_time()\n"
                              "print((e-c)/n)\"";
  qxbench::timeCommandLoop(state, command);
  remove(path);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 2000, 5000, 10000}) b->Arg(n);
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return fastest(v); });
}

}  // namespace

BENCHMARK(BM_GatherByFormula)->Apply(sizes);
BENCHMARK(BM_SortCollection)->Apply(sizes);
BENCHMARK(BM_SortStep)->Apply(sizes);
BENCHMARK(BM_PythonSorted)->Apply(sizes)->Iterations(1);
