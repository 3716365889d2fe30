/*
 * The iterator export: 1,000 to 10,000 documents of eight items (texts,
 * numbers, a date, a text list) exported to a JSON file and to a CSV file,
 * and again with each document's rendered Body, beside python3's json.dump
 * and csv.writer writing the same rows, prepared in memory, in the same run.
 * Targets: each doubling within 2.2 times; peak memory at most 1 KB more
 * per added document; without Body within 3 times python3.
 *
 * Measures: processor time of the calling thread (python3 times itself in
 * processor time too), the fastest of the repetitions, and the peak
 * resident size (getrusage) of a child process that runs one export alone.
 *   BM_ExportJSON/n/body, BM_ExportCSV/n/body   the export to a file
 *   BM_OpenNotes/n                              the walk opening every note, nothing written
 *   BM_PeakKB/n/json                            peak RSS one gather and export adds (KB)
 *   BM_PythonJSON/n, BM_PythonCSV/n             json.dump / csv.writer
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/session/lsxsessi.h"
#include "interleaved_main.h"
#include "platform/standin/addin.h"
#include "platform/standin/nsf.h"
#include "platform/standin/timedate.h"
#include "qxplenimar/collection.h"

namespace {

constexpr const char* kFormula = "SELECT Form = \"Memo\"";
constexpr const char* kFields = "Subject, Form, From, Amount, Quantity, Posted, Tags, Category";
constexpr const char* kFieldsWithBody = "Subject, Form, From, Amount, Quantity, Posted, Tags, Category, Body";

std::string scratch;

void useScratchDirectory() {
  scratch = qxbench::useScratchDirectory();
}

const char* const kWords[] = {"report", "Minutes", "budget", "Plan", "review", "Travel", "offer", "Memo",
                              "draft",  "Summary", "notes",  "Q3",   "final",  "Update", "agenda", "Invoice"};

std::vector<BYTE> bodyBytes() {
  std::vector<BYTE> bytes;
  FILE* f = fopen(QX_FIXTURES_DIR "/cd/AboutDocument.Body.cd", "rb");
  if (f == nullptr) return bytes;
  BYTE buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

/* A database of count memos of eight items (and a Body), and the same rows
 * as JSON lines for python3. */
struct Documents {
  Documents(int count, bool body) {
    useScratchDirectory();
    path = "iter" + std::to_string(count) + (body ? "b" : "") + ".nsf";
    rows = scratch + "/rows" + std::to_string(count) + ".jsonl";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Iter", &db);
    const std::vector<BYTE> rich = body ? bodyBytes() : std::vector<BYTE>();
    FILE* out = body ? nullptr : fopen(rows.c_str(), "w");
    std::mt19937 random(static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
      NOTEHANDLE note = NULLHANDLE;
      NSFNoteCreate(db, &note);
      const std::string subject = std::string(kWords[random() % 16]) + " " + kWords[random() % 16] + " " +
                                  std::to_string(random() % 100000);
      const std::string from = std::string("user") + std::to_string(random() % 500) + "@example.com";
      const std::string category = "Department " + std::to_string(random() % 20);
      const double amount = (double)(random() % 1000000) / 100.0;
      const double quantity = (double)(random() % 1000);
      const std::string tag1 = kWords[random() % 16], tag2 = kWords[random() % 16];
      NSFItemSetText(note, "Form", "Memo", MAXWORD);
      NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
      NSFItemSetText(note, "From", from.c_str(), MAXWORD);
      NSFItemSetText(note, "Category", category.c_str(), MAXWORD);
      NSFItemSetNumber(note, "Amount", &amount);
      NSFItemSetNumber(note, "Quantity", &quantity);
      TIMEDATE posted{};
      OSCurrentTIMEDATE(&posted);
      NSFItemSetTime(note, "Posted", &posted);
      NSFItemAppendTextList(note, "Tags", tag1.c_str(), (WORD)tag1.size(), TRUE);
      NSFItemAppendTextList(note, "Tags", tag2.c_str(), (WORD)tag2.size(), TRUE);
      if (!rich.empty()) NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, rich.data(), (DWORD)rich.size());
      NSFNoteUpdate(note, 0);
      NSFNoteClose(note);
      if (out != nullptr)
        fprintf(out,
                "{\"Subject\":\"%s\",\"Form\":\"Memo\",\"From\":\"%s\",\"Amount\":%g,\"Quantity\":%g,"
                "\"Posted\":\"2026-12-14T10:00:00.00+00:00\",\"Tags\":[\"%s\",\"%s\"],\"Category\":\"%s\"}\n",
                subject.c_str(), from.c_str(), amount, quantity, tag1.c_str(), tag2.c_str(), category.c_str());
    }
    if (out != nullptr) fclose(out);
  }
  ~Documents() {
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
    remove(rows.c_str());
  }
  std::string path, rows;
  DBHANDLE db = NULLHANDLE;
};

Documents& documentsOf(int count, bool body) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Documents>> all;
  std::unique_ptr<Documents>& d = all[{count, body}];
  if (!d) d = std::make_unique<Documents>(count, body);
  return *d;
}

LSXLsiSession& session() { return qxbench::startedSession(); }

/* One export of the documents into the scratch directory; the status. */
WORD exportOnce(LSXLsiSession* s, const Documents& d, bool json, bool body) {
  OmbryCollection collection(s);
  collection.AddByFormula(nullptr, d.path.c_str(), kFormula, nullptr);
  const std::string out = scratch + "/out" + (json ? ".json" : ".csv");
  const char* fields = body ? kFieldsWithBody : kFields;
  if (json) collection.ExportToJSON(out.c_str(), "HTML", fields, nullptr, "", 0, nullptr);
  else collection.ExportToCSV(out.c_str(), "HTML", fields, nullptr, "", 0, nullptr);
  return collection.Status != 0 ? collection.Status : collection.Error;
}

void exportBench(benchmark::State& state, bool json) {
  const int count = static_cast<int>(state.range(0));
  const bool body = state.range(1) != 0;
  const Documents& d = documentsOf(count, body);
  // Gathering is measured elsewhere: only the export is timed.
  OmbryCollection collection(&session());
  collection.AddByFormula(nullptr, d.path.c_str(), kFormula, nullptr);
  const std::string out = scratch + "/out" + (json ? ".json" : ".csv");
  const char* fields = body ? kFieldsWithBody : kFields;
  for (auto _ : state) {
    collection.Status = collection.Error = 0;
    const double cpu = threadSeconds();
    if (json) collection.ExportToJSON(out.c_str(), "HTML", fields, nullptr, "", 0, nullptr);
    else collection.ExportToCSV(out.c_str(), "HTML", fields, nullptr, "", 0, nullptr);
    state.SetIterationTime(threadSeconds() - cpu);
    if (collection.Status != 0 || collection.Error != 0) {
      state.SkipWithError("the export failed");
      break;
    }
  }
  state.counters["docs"] = count;
}

/* The floor under both exports: the same walk opening and closing every
 * note, writing nothing. */
void BM_OpenNotes(benchmark::State& state) {
  const Documents& d = documentsOf(static_cast<int>(state.range(0)), false);
  OmbryCollection collection(&session());
  collection.AddByFormula(nullptr, d.path.c_str(), kFormula, nullptr);
  for (auto _ : state) {
    const double cpu = threadSeconds();
    for (ombry_collection* e = collection.FirstEntry->GetNext(1, 1); e != nullptr; e = e->GetNext(0, 1)) {
      if (!collection.GetAvailableDatabase(&e->Link.File, 1)) continue;
      const DBHANDLE db = collection.DatabaseHandle[collection.CurrentDatabase];
      NOTEID id = 0;
      UNID unid = e->Link.Note;
      NOTEHANDLE note = NULLHANDLE;
      if (NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr) == NOERROR &&
          NSFNoteOpenExt(db, id, OPEN_RAW_MIME_PART, &note) == NOERROR) {
        NSFNoteClose(note);
      }
    }
    state.SetIterationTime(threadSeconds() - cpu);
  }
}

void BM_ExportJSON(benchmark::State& state) { exportBench(state, true); }
void BM_ExportCSV(benchmark::State& state) { exportBench(state, false); }

/* Resident size now, in KB. */
long residentKB() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* Peak resident size that one gather and export adds: a child process
 * starts from the benchmark's own size, exports once, and reports its peak
 * (getrusage) less the size it started with. */
void BM_PeakKB(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool json = state.range(1) != 0;
  const Documents& d = documentsOf(count, false);
  for (auto _ : state) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      const long start = residentKB();
      long added = -1;
      {
        LSXLsiSession s;
        s.StartSession();
        if (exportOnce(&s, d, json, false) == 0) {
          rusage usage{};
          getrusage(RUSAGE_SELF, &usage);
          added = usage.ru_maxrss - start;
        }
      }
      if (write(pipeEnds[1], &added, sizeof added) != (ssize_t)sizeof added) _exit(1);
      _exit(0);
    }
    close(pipeEnds[1]);
    long added = -1;
    if (read(pipeEnds[0], &added, sizeof added) != (ssize_t)sizeof added) added = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (added < 0) {
      state.SkipWithError("the export failed");
      break;
    }
    state.SetIterationTime((double)added / 1000.0);  // the KB figure, in the "ms" column
    state.counters["addedKB"] = (double)added;
  }
}

void pythonBench(benchmark::State& state, bool json) {
  const int count = static_cast<int>(state.range(0));
  const Documents& d = documentsOf(count, false);
  const std::string out = scratch + "/py" + (json ? ".json" : ".csv");
  const std::string prepare = "import json,csv,time;rows=[json.loads(l) for l in open('" + d.rows + "')];";
  const std::string work =
      json ? "f=open('" + out + "','w');c=time.process_time();"
                 "json.dump({'tarvo-results':{'documents':rows,'Count':len(rows)}},f);f.close()"
           : "table=[[r['Subject'],r['Form'],r['From'],r['Amount'],r['Quantity'],r['Posted'],';'.join(r['Tags']),"
             "r['Category']] for r in rows];f=open('" + out + "','w',newline='');c=time.process_time();"
             "csv.writer(f).writerows(table);f.close()";
  const std::string command = "python3 -c \"" + prepare + work + ";print(time.process_time()-c)\"";
  qxbench::timeCommandLoop(state, command);
}

void BM_PythonJSON(benchmark::State& state) { pythonBench(state, true); }
void BM_PythonCSV(benchmark::State& state) { pythonBench(state, false); }

/* Each iteration runs a whole export (or python3 program): a fixed count of
 * iterations keeps the run within minutes. */
void sizes(benchmark::internal::Benchmark* b, bool second) {
  for (int n : {1000, 2000, 5000, 10000}) {
    if (second) {
      b->Args({n, 0});
      b->Args({n, 1});
    } else {
      b->Arg(n);
    }
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return fastest(v); });
}

}  // namespace

BENCHMARK(BM_ExportJSON)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(BM_ExportCSV)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(BM_OpenNotes)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
BENCHMARK(BM_PeakKB)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(BM_PythonJSON)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
BENCHMARK(BM_PythonCSV)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
