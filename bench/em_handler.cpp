/*
 * The event handler under load: 1,000 memos, each with 20 KB of CD records
 * in its body, converted in place through EMHandlerProc as the router
 * raises their mail-box updates, from 1 thread and from 8. The library
 * keeps one lock per process, so 8 threads can go no faster than 1; the
 * figure to watch is how much slower they are (the lock's hand-overs and
 * the threads' contention), against the 1-thread run of the same memos in
 * the same program.
 *
 * The same from 1 thread with the memo road's body (tools/routersim_bench.py:
 * the CD fixtures' bodies, tables and hotspots among them, to 20 KB): the
 * hook's own cost per message with nothing between the messages, against
 * which the road's figure shows what storing each message in between costs
 * the hook (its code and data no longer in the processor's caches).
 *
 * Reported per run: messages/s and MB/s of CD input.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cdkit/cdkit.h"
#include "mail/em_handler.h"
#include "mail/preload.h"
#include "mail/startup.h"
#include "mail_document.h"
#include "platform/standin/addin.h"
#include "platform/standin/em.h"
#include "platform/standin/names.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osenv.h"
#include "qxplenimar/lsxsessi.h"
#include "scratch_dir.h"

#ifndef QX_FIXTURES_DIR
#error "QX_FIXTURES_DIR must name tests/fixtures"
#endif

namespace {

constexpr int kMemos = 1000;
constexpr size_t kBodyBytes = 20 * 1024;

/* The record as the router hands it: the arguments (note handle, update
 * flags) travel in the va_list. */
STATUS raiseUpdate(DWORD eventId, ...) {  // not WORD: va_start needs an unpromoted type
  EMRECORD record{};
  record.EId = (WORD)eventId;
  record.NotificationType = EM_BEFORE;
  va_start(record.Ap, eventId);
  const STATUS answer = EMHandlerProc(&record);
  va_end(record.Ap);
  return answer;
}

struct Router {
  Router() {
    const std::string dir = qxbench::makeScratchDirectory();
    // QX_BENCH_LOG=1 shows the library's log lines (QUILDebug 3).
    const bool log = getenv("QX_BENCH_LOG") != nullptr;
    qxp::setLogToStderr(log);
    qxp::setLogToFile(false);
    FILE* ini = fopen((dir + "/notes.ini").c_str(), "w");
    if (ini != nullptr) {
      fputs(log ? "KitType=2\nServerName=CN=mail1/O=Acme\nQUILDebug=3\n" : "KitType=2\nServerName=CN=mail1/O=Acme\nQUILDebug=0\n",
            ini);
      fclose(ini);
    }
    DBHANDLE names;
    qxp::createDatabase(qxp::kDirectoryPath, "Directory", &names);
    NOTEHANDLE server;
    NSFNoteCreate(names, &server);
    NSFItemSetText(server, "Form", "Server", MAXWORD);
    NSFItemAppendTextList(server, "ServerName", "CN=mail1/O=Acme", MAXWORD, TRUE);
    NSFItemSetText(server, "SMTPFullHostDomain", "mail1.acme.example", MAXWORD);
    NSFNoteUpdate(server, 0);
    NSFNoteClose(server);
    NSFDbClose(names);
    qxp::createDatabase("mail.box", "Mail box", &box);

    // The process as start-up leaves a router.
    kittype = 2;
    force_rc = ERR_EM_CONTINUE;
    strcpy(stored_quilclient, "Router");
    hooks_accepted = 1;
    mime_rendering = 1;
    quil_enabled = 1;
    gSession_ = new LSXLsiSession;
    gSession_->StartSession();
    CtxPreload_ = new PreloadContext;
    InitializePreloadContext(CtxPreload_, 1);

    qxcdkit::RecordBuilder b;
    b.pabDefinition(qxcdkit::Pab{});
    for (int p = 0; b.bytes().size() < kBodyBytes; ++p)
      b.pabReference(1)
          .text("Paragraph " + std::to_string(p) +
                " of the quarterly report: revenue, costs and the outlook for the next quarter, in plain words.")
          .paragraph();
    body = b.bytes();

    // The memo road's body, as tools/routersim_bench.py makes it.
    const char* parts[] = {"AboutDocument.Body.cd", "Main.page.Body.cd", "Profile.form.Body.cd"};
    const int times[] = {6, 4, 2};
    for (int p = 0; p < 3; ++p) {
      const std::string path = std::string(QX_FIXTURES_DIR) + "/cd/" + parts[p];
      const std::string bytes = qxbench::readFile(path);
      if (bytes.empty()) {
        fprintf(stderr, "bench_em_handler: fixture %s is missing or empty\n", path.c_str());
        exit(2);
      }
      for (int i = 0; i < times[p]; ++i) roadBody.insert(roadBody.end(), bytes.begin(), bytes.end());
    }
  }

  /* kMemos unsaved memos with the body, ready for the router. */
  std::vector<NOTEHANDLE> memos(const std::vector<BYTE>& bodyBytes) {
    std::vector<NOTEHANDLE> out(kMemos);
    for (int i = 0; i < kMemos; ++i) {
      NSFNoteCreate(box, &out[i]);
      const std::string subject = "Quarterly report " + std::to_string(i);
      NSFItemSetText(out[i], "Form", "Memo", MAXWORD);
      NSFItemSetText(out[i], "Subject", subject.c_str(), MAXWORD);
      NSFItemSetText(out[i], "From", "CN=Alice Smith/O=Acme", MAXWORD);
      NSFItemAppend(out[i], 0, "Body", 4, TYPE_COMPOSITE, bodyBytes.data(), (DWORD)bodyBytes.size());
    }
    return out;
  }

  DBHANDLE box = NULLHANDLE;
  /* Paragraphs of plain text, and the memo road's body. */
  std::vector<BYTE> body, roadBody;
};

Router& router() {
  static Router* r = new Router;
  return *r;
}

/* Long-lived worker threads, as the platform's are: what a thread keeps for
 * itself (character-set converters, allocator arenas) is made once, not per
 * round. run(work) runs work on every thread and waits for all. */
class Workers {
 public:
  explicit Workers(int count) {
    for (int t = 0; t < count; ++t)
      threads_.emplace_back([this] {
        int seen = 0;
        for (;;) {
          std::function<void()> work;
          {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            work = work_;
          }
          work();
          std::lock_guard<std::mutex> lock(mutex_);
          if (--busy_ == 0) done_.notify_all();
        }
      });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void run(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = std::move(work);
    busy_ = static_cast<int>(threads_.size());
    ++round_;
    wake_.notify_all();
    done_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> work_;
  int round_ = 0, busy_ = 0;
  bool stop_ = false;
};

void convertMemos(benchmark::State& state, int threads, const std::vector<BYTE>& bodyBytes) {
  Router& r = router();
  Workers workers(threads);
  double seconds = 0;
  int64_t messages = 0, failures = 0;
  // One round unmeasured, so every thread has made what it keeps.
  bool warm = false;
  for (auto _ : state) {
    for (;;) {
      std::vector<NOTEHANDLE> notes = r.memos(bodyBytes);
      std::atomic<int> next{0};
      std::atomic<int64_t> failed{0};
      const auto start = std::chrono::steady_clock::now();
      workers.run([&] {
        for (int i; (i = next++) < kMemos;)
          if (raiseUpdate(EM_NSFNOTEUPDATEMAILBOX, (DWORD)notes[i], (DWORD)0) != ERR_EM_CONTINUE) ++failed;
      });
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      for (NOTEHANDLE n : notes) {
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        if (NSFItemInfo(n, "Body", 4, &item, &type, &value, &length) != NOERROR || type != TYPE_MIME_PART) ++failed;
        NSFNoteClose(n);
      }
      if (!warm) {
        warm = true;
        continue;
      }
      state.SetIterationTime(took);
      seconds += took;
      messages += kMemos;
      failures += failed;
      break;
    }
  }
  state.counters["messages_per_s"] = static_cast<double>(messages) / seconds;
  state.counters["CD_MB_per_s"] = static_cast<double>(messages) * bodyBytes.size() / seconds / 1e6;
  state.counters["not_converted"] = static_cast<double>(failures);
}

void BM_HandlerConvertsMemos(benchmark::State& state) {
  convertMemos(state, static_cast<int>(state.range(0)), router().body);
}

void BM_HandlerConvertsRoadMemos(benchmark::State& state) {
  convertMemos(state, static_cast<int>(state.range(0)), router().roadBody);
}

BENCHMARK(BM_HandlerConvertsMemos)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerConvertsRoadMemos)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
