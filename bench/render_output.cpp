/*
 * Throughput of the renderer's flush (encoder and output sink) in MIME-part
 * mode with RenderBegin= (no spill file), line length 76, flush size 8192
 * and output to the event, over HTML with 10% accented text: base64 beside
 * OpenSSL's EVP_EncodeBlock, quoted-printable beside Python's
 * binascii.b2a_qp, on the same bytes in the same run.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "bench_support.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "qxplenimar/rtchunk.h"

namespace {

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

WORD discard(OmbryRTChunk*, const char* text, WORD length) {
  benchmark::DoNotOptimize(text);
  benchmark::DoNotOptimize(length);
  return 0;
}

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
    r->flush_size = 8192;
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
    const size_t piece = ((r->flush_size + 4) / 4) * 3 + 1;
    for (size_t at = 0; at < text.size(); at += piece) {
      const size_t n = text.size() - at < piece ? text.size() - at : piece;
      memcpy(r->buffer, text.data() + at, n);
      r->buffer[n] = '\0';
      FlushXMLOutput(r, at + n >= text.size());
    }
  }
};

void Base64Sink(benchmark::State& state) {
  const std::string& text = html(state.range(0));
  run_setup setup(XMLENC_BASE64);
  for (auto _ : state) setup.render(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void Base64OpenSSL(benchmark::State& state) {
  const std::string& text = html(state.range(0));
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  for (auto _ : state) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void QuotedPrintableSink(benchmark::State& state) {
  const std::string& text = html(state.range(0));
  run_setup setup(XMLENC_QP);
  for (auto _ : state) setup.render(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

/* binascii.b2a_qp over the same bytes, timed inside Python in processor
 * time, as the runs above are, so that a loaded machine slows both alike. */
void QuotedPrintablePython(benchmark::State& state) {
  const std::string& text = html(state.range(0));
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

}  // namespace

BENCHMARK(Base64Sink)->RangeMultiplier(2)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Base64OpenSSL)->RangeMultiplier(2)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(QuotedPrintableSink)->RangeMultiplier(2)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(QuotedPrintablePython)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 64 << 20)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
