/*
 * Character-set translation speed: NLS_translate between LMBCS and UTF-8 on
 * mixed-script text, beside ICU's converters called directly (cached, with
 * their own pivot buffer) on the same input.
 */
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "platform/standin/nls.h"

namespace {

// About 4 KB of mail-like text in several scripts.
const std::string& mixedUtf8() {
  // Built once on first use and kept, so both libraries read identical bytes and the building
  // stays outside the timed loops.
  static const std::string text = [] {
    const char* const parts[] = {
        "Dear colleague, the meeting moved to Thursday.\r\n",
        "Fran\xC3\xA7ois a d\xC3\xA9j\xC3\xA0 r\xC3\xA9serv\xC3\xA9 la salle \xE2\x80\x94 co\xC3\xBBt 40 \xE2\x82\xAC.\r\n",
        "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n",
        ("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 "
         "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xE4\xB8\xAD\xE6\x96\x87\r\n"),
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xF0\x9F\x98\x80\r\n",
    };
    std::string s;
    // Whole rounds of the parts are appended until 4000 bytes are reached, so the text ends after
    // a complete line and no multi-byte character is cut.
    while (s.size() < 4000)
      for (const char* p : parts) s += p;
    return s;
  }();
  return text;
}

// The LMBCS input is the UTF-8 text translated by NLS itself, once; the ICU run from LMBCS reads
// this same string.
const std::string& mixedLmbcs() {
  static const std::string text = [] {
    NLS_PINFO utf8 = 0;
    NLS_load_charset(NLS_CS_UTF8, &utf8);
    const std::string& in = mixedUtf8();
    // Three output bytes are allowed per input byte. For roughly 4 KB that is some 12 KB, which
    // still fits the 16-bit WORD that carries the size.
    std::string out(in.size() * 3, '\0');
    WORD size = static_cast<WORD>(out.size());
    NLS_translate(reinterpret_cast<const BYTE*>(in.data()), static_cast<WORD>(in.size()),
                  reinterpret_cast<BYTE*>(out.data()), &size, NLS_TARGETISLMBCS, utf8);
    NLS_unload_charset(utf8);
    // The call has replaced the capacity in size with the length written, so the unused tail is
    // cut off here.
    out.resize(size);
    return out;
  }();
  return text;
}

void runNls(benchmark::State& state, const std::string& in, WORD flags) {
  NLS_PINFO utf8 = 0;
  if (NLS_load_charset(NLS_CS_UTF8, &utf8) != NLS_SUCCESS) {
    state.SkipWithError("no UTF-8 set");
    return;
  }
  std::vector<BYTE> out(in.size() * 3 + 16);
  for (auto _ : state) {
    // Set again on each pass, because the previous call left its output length here in place of
    // the capacity.
    WORD size = static_cast<WORD>(out.size());
    NLS_STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(in.data()), static_cast<WORD>(in.size()), out.data(), &size,
                                  flags, utf8);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(out.data());
  }
  // Input bytes are counted, as in runIcu, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  NLS_unload_charset(utf8);
}

void runIcu(benchmark::State& state, const std::string& in, const char* from, const char* to) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter* source = ucnv_open(from, &e);
  UConverter* target = ucnv_open(to, &e);
  // One check covers both opens: ICU functions return at once when handed an error code that
  // already holds a failure.
  if (U_FAILURE(e)) {
    state.SkipWithError("ICU converter missing");
    return;
  }
  std::vector<char> out(in.size() * 3 + 16);
  UChar pivot[1024];
  for (auto _ : state) {
    char* t = out.data();
    const char* s = in.data();
    // Both pivot pointers start at the buffer's beginning, meaning no UTF-16 text is pending from
    // the pass before.
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    e = U_ZERO_ERROR;
    // The two TRUE arguments reset the converters and mark the input as complete, so each pass is
    // a self-contained conversion.
    ucnv_convertEx(target, source, &t, out.data() + out.size(), &s, in.data() + in.size(), pivot, &pivotSource,
                   &pivotTarget, pivot + 1024, TRUE, TRUE, &e);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  ucnv_close(source);
  ucnv_close(target);
}

void BM_NlsLmbcsToUtf8(benchmark::State& state) {
  runNls(state, mixedLmbcs(), NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM);
}
void BM_IcuLmbcsToUtf8(benchmark::State& state) { runIcu(state, mixedLmbcs(), "LMBCS-1", "UTF-8"); }
void BM_NlsUtf8ToLmbcs(benchmark::State& state) { runNls(state, mixedUtf8(), NLS_TARGETISLMBCS); }
void BM_IcuUtf8ToLmbcs(benchmark::State& state) { runIcu(state, mixedUtf8(), "UTF-8", "LMBCS-1"); }

BENCHMARK(BM_NlsLmbcsToUtf8);
BENCHMARK(BM_IcuLmbcsToUtf8);
BENCHMARK(BM_NlsUtf8ToLmbcs);
BENCHMARK(BM_IcuUtf8ToLmbcs);

}  // namespace
