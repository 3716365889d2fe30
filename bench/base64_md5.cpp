/*
 * Throughput of the engine's base64 encoder and decoder (line mode 0) and
 * MD5, against OpenSSL's EVP_EncodeBlock, EVP_DecodeBlock (which takes no
 * line breaks, so it decodes the unbroken text) and EVP_Digest with MD5, on
 * the same data in the same run.
 *
 * Each iteration's time is processor time; repetitions of all sizes run
 * interleaved, and the table at the end gives the fastest repetition of
 * each and the engine's rate against OpenSSL's. Target: MD5 at least 0.95x
 * OpenSSL's rate at 1, 16 and 64 MB.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fastest_runs.h"
#include "interleaved_main.h"

#include "qxplenimar/base64.h"
#include "qxplenimar/md5.h"

namespace {

// Six functions each time one routine on input prepared before the timed loop. kBenches names
// them, a static initializer registers them before main starts, and the reporter walks the same
// table for its summary. The two sides of a pair share a name up to the suffix Engine or OpenSSL,
// which is how the summary finds the rate to compare with. Rates count the n raw bytes on both
// sides, also for the decoders, whose input text is longer.
constexpr int kRepetitions = 3;

// Holds one buffer at a time. A call with another size refills the same string, so a reference
// from an earlier call then sees the new contents; each benchmark asks for one size only. The
// fixed seed gives the same bytes again whenever a size comes back.
const std::string& data(size_t n) {
  static std::string cached;
  if (cached.size() != n) {
    std::mt19937_64 rng(12345);
    cached.resize(n);
    for (char& c : cached) c = static_cast<char>(rng());
  }
  return cached;
}

// Base64 text of data(n), with CR LF line breaks when breaks is 1 and unbroken when it is 0. The
// string is allocated one byte over the computed length, then cut to the length the encoder
// returns.
std::string encoded(size_t n, int breaks) {
  const std::string& d = data(n);
  std::string text(Base64StreamLengthFromBuffer(d.data(), n, QX_B64_CRLF, breaks) + 1, '\0');
  text.resize(GenerateBase64StreamFromBuffer(nullptr, text.data(), d.data(), static_cast<int>(n), nullptr, QX_B64_CRLF,
                                             breaks));
  return text;
}

void EncodeEngine(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  std::vector<char> out(Base64StreamLengthFromBuffer(d.data(), n, QX_B64_CRLF, 1) + 1);
  timeCpuLoop(state, [&] {
    int len = GenerateBase64StreamFromBuffer(nullptr, out.data(), d.data(), static_cast<int>(n), nullptr,
                                             QX_B64_CRLF, 1);
    benchmark::DoNotOptimize(len);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void EncodeOpenSSL(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  // Four characters for each started group of three bytes, and one for the NUL that
  // EVP_EncodeBlock appends. For 1 MB that is 4 * 349526 + 1 = 1398105.
  std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
  timeCpuLoop(state, [&] {
    int len = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(n));
    benchmark::DoNotOptimize(len);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void DecodeEngine(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string text = encoded(n, 1);  // CR LF after every 76 characters
  // Four characters yield at most three bytes. The line breaks are counted as if they were data,
  // so the buffer is larger than the output needs.
  std::vector<char> out(text.size() * 3 / 4 + 3);
  timeCpuLoop(state, [&] {
    int len = B64ToBinaryL(text.data(), out.data(), static_cast<unsigned>(text.size()));
    benchmark::DoNotOptimize(len);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void DecodeOpenSSL(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string text = encoded(n, 0);
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes.
  // For 1 MB, 1398104 characters give 1048578 bytes, two more than n, so the buffer is sized from
  // the text.
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  timeCpuLoop(state, [&] {
    int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()));
    benchmark::DoNotOptimize(len);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void MD5Engine(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  char digest[QX_MD5_TEXT_SIZE];
  timeCpuLoop(state, [&] {
    MD5HashFromBuffer(d.data(), static_cast<unsigned>(n), digest);
    benchmark::DoNotOptimize(digest);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void MD5OpenSSL(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  timeCpuLoop(state, [&] {
    // The one-shot call sets up and releases its digest context within the timed work.
    EVP_Digest(d.data(), n, digest, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The order here is the order of registration and of the summary's rows. An Engine entry needs a
// partner with the same stem and the suffix OpenSSL to get a ratio.
const std::pair<const char*, void (*)(benchmark::State&)> kBenches[] = {
    {"EncodeEngine", EncodeEngine}, {"EncodeOpenSSL", EncodeOpenSSL}, {"DecodeEngine", DecodeEngine},
    {"DecodeOpenSSL", DecodeOpenSSL}, {"MD5Engine", MD5Engine},       {"MD5OpenSSL", MD5OpenSSL}};

// The variable exists only so that its initializer runs. It stands after kBenches because it reads
// the table.
const bool registered = [] {
  for (auto [name, function] : kBenches) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    b->Arg(1 << 20);
    // Only the two MD5 benchmarks get the middle size of 16 MB; the base64 ones run at 1 and 64
    // MB.
    if (strncmp(name, "MD5", 3) == 0) b->Arg(16 << 20);
    // With UseManualTime the reported time is the one set for each iteration, not the library's
    // own clock.
    b->Arg(64 << 20)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", fastest);
  }
  return true;
}();

/* The console report, then per benchmark and size the fastest repetition's
 * rate and the engine's rate against OpenSSL's. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-14s %5s %10s %9s %12s\n", "bench", "MB", "ms", "MB/s", "of OpenSSL");
    for (auto [name, function] : kBenches) {
      const std::string own(name);
      // The length test keeps size() - 6 from wrapping below zero for a short name.
      const bool engine = own.size() > 6 && own.compare(own.size() - 6, 6, "Engine") == 0;
      // "MD5Engine" becomes "MD5OpenSSL"; an OpenSSL row has no reference and keeps "-" as its
      // share.
      const std::string reference = engine ? own.substr(0, own.size() - 6) + "OpenSSL" : std::string();
      for (const auto& [bytes, ms] : ms_[name]) {
        const int mb = bytes >> 20;
        char share[16] = "-";
        // At equal bytes the ratio of rates is the inverse ratio of times: 100 ms for OpenSSL
        // against 125 ms for the engine gives 0.80x. The share stays "-" when the reference has no
        // result at this size.
        if (engine && ms > 0 && ms_[reference].count(bytes) != 0)
          snprintf(share, sizeof share, "%.2fx", ms_[reference][bytes] / ms);
        // 64 MB in 80 ms prints as 800.0 MB/s; a time of zero prints 0.0 instead of dividing by
        // it.
        printf("%-14s %5d %10.2f %9.1f %12s\n", name, mb, ms, ms > 0 ? mb * 1000.0 / ms : 0.0, share);
      }
    }
    printf("Target: MD5Engine at least 0.95x of OpenSSL's rate at 1, 16 and 64 MB.\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
