/*
 * Keyword matching speed in text runs (KeywordMatching, code 2386, on the
 * whole item): 300 keywords of plain ASCII looked for in 1 MB of plain
 * ASCII text in runs of 1000 bytes, the keywords cached between calls. The
 * matching folds case and tests letters by their Unicode properties when a
 * run or a keyword holds anything beyond plain ASCII; the ASCII case must
 * cost what a plain byte scan costs. Beside it, in the same run, the floor:
 * the same keywords looked for in the same runs by a plain scan of the
 * bytes (ASCII case folding, whole-word tests, nothing written), and the
 * engine again over the same text with one Cyrillic word in every run,
 * which takes the character-by-character path.
 *
 * Times are the processor time of this thread; each benchmark runs several
 * repetitions, and the fastest one is the figure to compare (a loaded
 * machine only ever adds time).
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cdkit/cdkit.h"
#include "engine/session/lsxsessi.h"
#include "interleaved_main.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/viewformat.h"
#include "qxplenimar/rtchunk.h"

namespace {

constexpr int kRunBytes = 1000;
constexpr int kRuns = 1024;
constexpr int kKeywords = 300;
constexpr int kRepetitions = 9;

/* Keywords that begin as the words of the text do, so that the initial
 * letters rule none out, and that the text never holds whole. */
std::string keyword(int i) {
  static const char* const kStarts[] = {"lo", "ip", "do", "si", "am", "co", "ad", "el"};
  std::string k = kStarts[i % 8];
  for (int v = i; (int)k.size() < 7; v /= 7) k += (char)('a' + (v * 5 + 3) % 26);
  return k;
}

/* Run i: filler words; with cyrillic, one Cyrillic word among them. */
std::string runText(int i, bool cyrillic) {
  static const std::string kMoscow = [] {
    char out[32];
    const char* utf8 = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0";
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8, (WORD)strlen(utf8), out, sizeof out);
    return std::string(out, n);
  }();
  std::string text;
  while (text.size() < kRunBytes / 2) text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit " + std::to_string(i) + " ";
  if (cyrillic) text += kMoscow + " ";
  while (text.size() < kRunBytes) text += "sed do eiusmod tempor ";
  text.resize(kRunBytes);
  return text;
}

/* A body of kRuns runs in a note, and the keyword database. */
struct Setup {
  explicit Setup(bool cyrillic) {
    qxbench::useScratchDirectory();
    static int serial = 0;
    const std::string n = std::to_string(++serial);
    path = "matchbody" + n + ".nsf";
    NSFDbDelete(path.c_str());
    qxp::createDatabase(path.c_str(), "Body", &db);
    NSFNoteCreate(db, &note);
    qxcdkit::RecordBuilder b;
    for (int i = 0; i < kRuns; ++i) {
      b.paragraph().text(runText(i, cyrillic));
      if ((i + 1) % 32 == 0) {
        b.appendToNote(note, "Body");
        b.clear();
      }
    }
    keywords = "keywords" + n + ".nsf";
    NSFDbDelete(keywords.c_str());
    DBHANDLE k = NULLHANDLE;
    qxp::createDatabase(keywords.c_str(), "Keywords", &k);
    qxp::createView(k, "Keywords", nullptr, nullptr, nullptr);
    for (int i = 0; i < kKeywords; ++i) {
      NOTEHANDLE d = NULLHANDLE;
      NSFNoteCreate(k, &d);
      const std::string w = keyword(i);
      NSFItemAppendTextList(d, "Keyword", w.c_str(), (WORD)w.size(), TRUE);
      NSFNoteUpdate(d, 0);
      NSFNoteClose(d);
    }
    NSFDbClose(k);
    session = std::make_unique<LSXLsiSession>();
    item = qxbench::bodyItem(session.get(), db, note);
    item->CacheLinkMatching = 1;
    chunk = item->DefineChunk("Everything");
  }
  ~Setup() {
    delete item;
    session.reset();
    NSFNoteClose(note);
    NSFDbClose(db);
    NSFDbDelete(path.c_str());
    NSFDbDelete(keywords.c_str());
  }
  bool match() {
    return chunk->KeywordMatching("", keywords.c_str(), "Keywords", "Keyword", "", "MinLength=3") == NOERROR;
  }
  std::string path, keywords;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
  OmbryRTChunk* chunk = nullptr;
};

Setup& setupOf(bool cyrillic) {
  static std::unique_ptr<Setup> setups[2];
  std::unique_ptr<Setup>& s = setups[cyrillic ? 1 : 0];
  if (!s) {
    s = std::make_unique<Setup>(cyrillic);
    s->match();  // gathers the keywords into the cache and loads the records
  }
  return *s;
}

void matching(benchmark::State& state, bool cyrillic) {
  Setup& s = setupOf(cyrillic);
  bool ok = true;
  timeCpuLoop(state, [&] { ok = s.match() && ok; });
  if (!ok) state.SkipWithError("the matching failed");
  state.SetBytesProcessed((int64_t)state.iterations() * kRuns * kRunBytes);
}

void BM_MatchAsciiKeywordsInAsciiText(benchmark::State& state) { matching(state, false); }
void BM_MatchAsciiKeywordsBesideCyrillic(benchmark::State& state) { matching(state, true); }

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

/* The floor: every keyword looked for at every byte of every run, as
 * whole words without regard to ASCII case. */
void BM_FloorByteScan(benchmark::State& state) {
  std::vector<std::string> runs, words;
  for (int i = 0; i < kRuns; ++i) runs.push_back(runText(i, false));
  for (int i = 0; i < kKeywords; ++i) words.push_back(keyword(i));
  size_t found = 0;
  timeCpuLoop(state, [&] {
    for (const std::string& r : runs) {
      const char* t = r.data();
      const size_t n = r.size();
      for (const std::string& w : words) {
        const size_t m = w.size();
        for (size_t p = 0; p + m <= n; ++p) {
          if (lower(t[p]) != w[0]) continue;
          size_t j = 1;
          while (j < m && lower(t[p + j]) == w[j]) ++j;
          if (j < m) continue;
          if ((p > 0 && asciiLetter(t[p - 1])) || (p + m < n && asciiLetter(t[p + m]))) continue;
          ++found;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  });
  state.SetBytesProcessed((int64_t)state.iterations() * kRuns * kRunBytes);
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(kRepetitions)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return fastest(v); });
}
BENCHMARK(BM_MatchAsciiKeywordsInAsciiText)->Apply(settings);
BENCHMARK(BM_FloorByteScan)->Apply(settings);
BENCHMARK(BM_MatchAsciiKeywordsBesideCyrillic)->Apply(settings);

}  // namespace
