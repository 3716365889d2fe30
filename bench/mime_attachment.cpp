/*
 * A memo with a 20 MB attachment (stored as it is, and deflated) converted
 * to MIME in note, file and buffer output. Each conversion runs in a child
 * process of its own, so that its peak resident memory beyond what the
 * child held before the call (the memo set up, the attachment attached) is
 * its own; the time is the child's wall time of the call.
 *
 * The yardstick, in the same run on the same bytes: python3's email package
 * (EmailMessage.add_attachment and BytesGenerator into a file). File output
 * must reach at least its MB/s; every mode must stay under 64 MB of peak
 * memory beyond the baseline. The summary prints both.
 */
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench_database.h"
#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfobject.h"
#include "platform/standin/osenv.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr size_t kAttachmentBytes = 20u << 20;

/* The database, and the attachment's bytes in a file beside it. */
struct Setup : qxbench::BenchDatabase {
  std::string data_path;
  Setup() : BenchDatabase("attach") {
    // Half text-like, half random: deflate has something to do.
    std::string data(kAttachmentBytes, '\0');
    std::mt19937 random(7);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = i % 2 == 0 ? (char)random() : "the quick brown fox "[i % 20];
    data_path = dir + "/report.bin";
    std::ofstream(data_path, std::ios::binary) << data;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

enum Mode { kNote, kFile, kBuffer };

WORD discard(OmbryRTChunk*, const char*, WORD) { return 0; }

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Result {
  double seconds = 0;
  double peak_mb = 0;
  int status = 0;
};

/* One conversion in a child process. */
Result convertInChild(Mode mode, bool deflated) {
  Setup& s = setup();
  int fds[2];
  if (pipe(fds) != 0) return {0, 0, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(s.db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", "Figures", MAXWORD);
    qxcdkit::RecordBuilder b;
    qxcdkit::Pab pab;
    b.pabDefinition(pab).pabReference(1).text("The figures are attached.").paragraph();
    b.appendToNote(note, "Body");
    NSFNoteAttachFile(note, "$FILE", 5, s.data_path.c_str(), "report.bin", deflated ? 1 : 0);
    auto* item = new OmbryRTItem(s.session.get());
    item->ConnectBackend(note, "Body", 0);
    const std::string out = s.dir + "/out" + std::to_string(getpid()) + ".eml";
    std::vector<char> buffer(65000);
    const long before = maxRssKb();
    const auto start = std::chrono::steady_clock::now();
    if (mode == kNote) {
      item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    } else if (mode == kFile) {
      item->ExportToMIME(out.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    } else {
      DWORD length = (DWORD)buffer.size();
      item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "AttachmentHandling=DISK", 0, buffer.data(),
                                  &length, discard, nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Result r{seconds, (maxRssKb() - before) / 1024.0, item->status};
    if (write(fds[1], &r, sizeof r) != (ssize_t)sizeof r) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Result r{0, 0, -1};
  if (read(fds[0], &r, sizeof r) != (ssize_t)sizeof r) r.status = -1;
  close(fds[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  return r;
}

std::map<std::string, double> gMBs;
std::map<std::string, double> gPeak;

void run(benchmark::State& state, Mode mode, bool deflated, const char* name) {
  double best = 1e9, peak = 0;
  for (auto _ : state) {
    const Result r = convertInChild(mode, deflated);
    if (r.status != 0) {
      state.SkipWithError("the conversion failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    best = std::min(best, r.seconds);
    peak = std::max(peak, r.peak_mb);
  }
  state.SetBytesProcessed((int64_t)(kAttachmentBytes * state.iterations()));
  state.counters["peak_rss_mb"] = peak;
  gMBs[name] = kAttachmentBytes / 1048576.0 / best;
  gPeak[name] = peak;
}

void BM_NoteStored(benchmark::State& s) { run(s, kNote, false, "note stored"); }
void BM_NoteDeflated(benchmark::State& s) { run(s, kNote, true, "note deflated"); }
void BM_FileStored(benchmark::State& s) { run(s, kFile, false, "file stored"); }
void BM_FileDeflated(benchmark::State& s) { run(s, kFile, true, "file deflated"); }
void BM_BufferStored(benchmark::State& s) { run(s, kBuffer, false, "buffer stored"); }
void BM_BufferDeflated(benchmark::State& s) { run(s, kBuffer, true, "buffer deflated"); }

/* python3's email package on the same bytes: a message with the text and
 * the attachment, generated into a file. */
void BM_PythonEmail(benchmark::State& state) {
  Setup& s = setup();
  const std::string script = s.dir + "/email_bench.py";
  std::ofstream(script) << "import sys, time\n"
                           "from email.message import EmailMessage\n"
                           "from email.generator import BytesGenerator\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "start = time.perf_counter()\n"
                           "m = EmailMessage()\n"
                           "m['Subject'] = 'Figures'\n"
                           "m.set_content('The figures are attached.')\n"
                           "m.add_attachment(data, maintype='application', subtype='octet-stream', "
                           "filename='report.bin')\n"
                           "with open(sys.argv[2], 'wb') as f:\n"
                           "    BytesGenerator(f).flatten(m)\n"
                           "print(time.perf_counter() - start)\n";
  double best = 1e9;
  for (auto _ : state) {
    const std::string command = "python3 '" + script + "' '" + s.data_path + "' '" + s.dir + "/py.eml'";
    FILE* p = popen(command.c_str(), "r");
    double seconds = 0;
    if (p == nullptr || fscanf(p, "%lf", &seconds) != 1) {
      if (p != nullptr) pclose(p);
      state.SkipWithError("python3 email failed");
      return;
    }
    pclose(p);
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  state.SetBytesProcessed((int64_t)(kAttachmentBytes * state.iterations()));
  gMBs["python email"] = kAttachmentBytes / 1048576.0 / best;
}

}  // namespace

BENCHMARK(BM_NoteStored)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteDeflated)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStored)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDeflated)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferStored)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferDeflated)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonEmail)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("\nSummary (best of each, 20 MB attachment):\n");
  for (const auto& [name, mbs] : gMBs) {
    if (gPeak.count(name))
      printf("  %-16s %8.1f MB/s  peak RSS beyond baseline %6.1f MB (limit 64)%s\n", name.c_str(), mbs, gPeak[name],
             gPeak[name] < 64 ? "" : "  OVER");
    else
      printf("  %-16s %8.1f MB/s\n", name.c_str(), mbs);
  }
  if (gMBs.count("python email") && gMBs["python email"] > 0) {
    for (const char* file : {"file stored", "file deflated"})
      if (gMBs.count(file))
        printf("  %s against python3 email: %.2fx (target >= 1x)\n", file, gMBs[file] / gMBs["python email"]);
  }
  return 0;
}
