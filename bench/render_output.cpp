/*
 * Throughput of the renderer's flush (encoder and output sink) in MIME-part
 * mode with RenderBegin= (no spill file), line length 76, flush size 8192
 * and output to the event, over HTML with 10% accented text, at 1, 16 and
 * 64 MB: base64 beside OpenSSL's EVP_EncodeBlock; quoted-printable beside
 * GMime's g_mime_encoding_quoted_encode_step (fed the same pieces the
 * renderer flushes) and Python's binascii.b2a_qp, on the same bytes in the
 * same run. GMime is measured when its development files were found.
 *
 * Each iteration's time is processor time (Python's is what it measured in
 * itself); repetitions of all sizes run interleaved, and the table at the
 * end gives the fastest repetition of each and the ratios of the rates.
 * Target: quoted-printable at least 1.0x GMime's rate at every size.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifdef QX_BENCH_GMIME
#include <gmime/gmime.h>
#endif

#include "bench_support.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "fastest_runs.h"
#include "interleaved_main.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRepetitions = 3;
constexpr int kSizesMB[] = {1, 16, 64};

/* HTML paragraphs in LMBCS; one character in ten is an accented letter
 * (code page 850 bytes 0x80-0x9A). */
const std::string& html(size_t n) {
  static std::string cached;
  if (cached.size() != n) {
    std::mt19937 rng(7);
    cached.clear();
    cached.reserve(n);
    const char words[] = "the quick brown fox jumps over a lazy dog ";
    size_t w = 0;
    while (cached.size() < n) {
      if (cached.size() % 400 == 0) cached += "<p class='x'>";
      if (rng() % 10 == 0) {
        cached += (char)(0x80 + rng() % 27);
      } else {
        cached += words[w++ % (sizeof words - 1)];
      }
      if (cached.size() % 400 == 399) cached += "</p>\r\n";
    }
    cached.resize(n);
  }
  return cached;
}

size_t bytesOf(const benchmark::State& state) { return (size_t)state.range(0) << 20; }

WORD discard(OmbryRTChunk*, const char* text, WORD length) {
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(length);
  return 0;
}

/* The bytes the walk hands to one flush. */
constexpr DWORD kFlushSize = 8192;
constexpr size_t kPiece = ((kFlushSize + 4) / 4) * 3 + 1;

struct run_setup {
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  OmbryRTChunk* chunk = nullptr;
  xmlproperties_info* r = nullptr;
  explicit run_setup(DWORD bits) {
    session->StartSession();
    chunk = new OmbryRTChunk(session.get(), nullptr);
    chunk->internal->ActOnText = discard;
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "bench", sizeof(xmlproperties_info), TRUE));
    r->session = session.get();
    r->chunk = chunk;
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "bench", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    r->mime_part = 1;
    r->flags_f = XMLF_RENDER_BEGIN;
    r->flags_a = XMLA_OUTPUT_TO_EVENT;
    r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
    r->line_length = 76;
    r->flush_size = kFlushSize;
    r->tab_width = 3;
    r->encoder_bits = bits;
  }
  ~run_setup() {
    OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
    delete chunk;
  }
  /* The text in pieces of the size at which the walk flushes. */
  void render(const std::string& text) {
    for (size_t at = 0; at < text.size(); at += kPiece) {
      const size_t n = text.size() - at < kPiece ? text.size() - at : kPiece;
      memcpy(r->buffer, text.data() + at, n);
      r->buffer[n] = '\0';
      FlushXMLOutput(r, at + n >= text.size());
    }
  }
};

void Base64Sink(benchmark::State& state) {
  const std::string& text = html(bytesOf(state));
  run_setup setup(XMLENC_BASE64);
  timeCpuLoop(state, [&] { setup.render(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void Base64OpenSSL(benchmark::State& state) {
  const std::string& text = html(bytesOf(state));
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  timeCpuLoop(state, [&] {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void QuotedPrintableSink(benchmark::State& state) {
  const std::string& text = html(bytesOf(state));
  run_setup setup(XMLENC_QP);
  timeCpuLoop(state, [&] { setup.render(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

#ifdef QX_BENCH_GMIME
/* GMime's streaming encoder over the same pieces, each encoded into one
 * output block as the renderer encodes into its work block. */
void QuotedPrintableGMime(benchmark::State& state) {
  const std::string& text = html(bytesOf(state));
  std::vector<unsigned char> out(GMIME_QP_ENCODE_LEN(kPiece) + 16);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  timeCpuLoop(state, [&] {
    int qpState = -1;
    guint32 save = 0;
    size_t total = 0;
    for (size_t at = 0; at < text.size(); at += kPiece) {
      const size_t n = text.size() - at < kPiece ? text.size() - at : kPiece;
      total += at + n >= text.size() ? g_mime_encoding_quoted_encode_close(in + at, n, out.data(), &qpState, &save)
                                     : g_mime_encoding_quoted_encode_step(in + at, n, out.data(), &qpState, &save);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(total);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
#endif

/* binascii.b2a_qp over the same bytes, timed inside Python in processor
 * time, as the runs above are, so that a loaded machine slows both alike. */
void QuotedPrintablePython(benchmark::State& state) {
  const std::string& text = html(bytesOf(state));
  char path[] = "/tmp/qxbenchXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  FILE* f = fdopen(fd, "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  const std::string command = std::string("python3 -c \"import binascii,time,sys;d=open('") + path +
                              "','rb').read();t=time.process_time();binascii.b2a_qp(d);"
                              "print(time.process_time()-t)\"";
  qxbench::timeCommandLoop(state, command);
  remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

const char* const kNames[] = {"Base64Sink", "Base64OpenSSL", "QuotedPrintableSink",
#ifdef QX_BENCH_GMIME
                              "QuotedPrintableGMime",
#endif
                              "QuotedPrintablePython"};

const bool registered = [] {
  using bench_function = void (*)(benchmark::State&);
  const std::pair<const char*, bench_function> benches[] = {
      {"Base64Sink", Base64Sink},
      {"Base64OpenSSL", Base64OpenSSL},
      {"QuotedPrintableSink", QuotedPrintableSink},
#ifdef QX_BENCH_GMIME
      {"QuotedPrintableGMime", QuotedPrintableGMime},
#endif
      {"QuotedPrintablePython", QuotedPrintablePython}};
  for (auto [name, function] : benches) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    for (int size : kSizesMB) b->Arg(size);
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", fastest);
    // Python's run starts a process and reads the file: one each time.
    if (strcmp(name, "QuotedPrintablePython") == 0) b->Iterations(1);
  }
  return true;
}();

/* The console report, then per encoder and size the fastest repetition's
 * rate, and the engine's rate against each reference's. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-22s %5s %10s %9s\n", "bench", "MB", "ms", "MB/s");
    for (const char* name : kNames)
      for (const auto& [mb, ms] : ms_[name])
        printf("%-22s %5d %10.2f %9.1f\n", name, mb, ms, ms > 0 ? mb * 1000.0 / ms : 0.0);
    printf("\n%-42s", "engine's rate / reference's rate");
    for (int mb : kSizesMB) printf(" %5d MB", mb);
    printf("\n");
    const std::pair<const char*, const char*> pairs[] = {{"Base64Sink", "Base64OpenSSL"},
#ifdef QX_BENCH_GMIME
                                                         {"QuotedPrintableSink", "QuotedPrintableGMime"},
#endif
                                                         {"QuotedPrintableSink", "QuotedPrintablePython"}};
    for (auto [ours, theirs] : pairs) {
      printf("%-42s", (std::string(ours) + " / " + theirs).c_str());
      for (int mb : kSizesMB) {
        const double a = ms_[ours].count(mb) ? ms_[ours][mb] : 0, b = ms_[theirs].count(mb) ? ms_[theirs][mb] : 0;
        if (a > 0 && b > 0) printf(" %7.2fx", b / a);
        else printf(" %8s", "-");
      }
      printf("\n");
    }
#ifdef QX_BENCH_GMIME
    printf("Target: QuotedPrintableSink at least 1.00x QuotedPrintableGMime at every size.\n");
#else
    printf("GMime's development files were not found: its comparison is left out.\n");
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
