/*
 * Throughput of the engine's base64 encoder and decoder (line mode 0) and
 * MD5, against OpenSSL's EVP_EncodeBlock, EVP_DecodeBlock (which takes no
 * line breaks, so it decodes the unbroken text) and EVP_Digest with MD5, on
 * the same data in the same run.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "qxplenimar/base64.h"
#include "qxplenimar/md5.h"

namespace {

const std::string& data(size_t n) {
  static std::string cached;
  if (cached.size() != n) {
    std::mt19937_64 rng(12345);
    cached.resize(n);
    for (char& c : cached) c = static_cast<char>(rng());
  }
  return cached;
}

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
  for (auto _ : state) {
    int len = GenerateBase64StreamFromBuffer(nullptr, out.data(), d.data(), static_cast<int>(n), nullptr,
                                             QX_B64_CRLF, 1);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void EncodeOpenSSL(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  std::vector<unsigned char> out(4 * ((n + 2) / 3) + 1);
  for (auto _ : state) {
    int len = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(n));
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void DecodeEngine(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string text = encoded(n, 1);  // CR LF after every 76 characters
  std::vector<char> out(text.size() * 3 / 4 + 3);
  for (auto _ : state) {
    int len = B64ToBinaryL(text.data(), out.data(), static_cast<unsigned>(text.size()));
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void DecodeOpenSSL(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string text = encoded(n, 0);
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  for (auto _ : state) {
    int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()));
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void MD5Engine(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  char digest[QX_MD5_TEXT_SIZE];
  for (auto _ : state) {
    MD5HashFromBuffer(d.data(), static_cast<unsigned>(n), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void MD5OpenSSL(benchmark::State& state) {
  const size_t n = state.range(0);
  const std::string& d = data(n);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(d.data(), n, digest, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

const int64_t kOneMiB = 1 << 20;
const int64_t kSixtyFourMiB = 64 << 20;

}  // namespace

BENCHMARK(EncodeEngine)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOpenSSL)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeEngine)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOpenSSL)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(MD5Engine)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(MD5OpenSSL)->Arg(kOneMiB)->Arg(kSixtyFourMiB)->Unit(benchmark::kMillisecond);
