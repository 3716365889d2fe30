/*
 * The work and the timed loop of the import benchmarks that set the import
 * beside the HTML cleaner's parse of the same text, per size: the parse
 * alone, the generated texts kept per size, and each run's status kept for
 * the summary.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "interleaved_main.h"
#include "platform/standin/nsf.h"

namespace qxbench {

/* The cleaner's parse of the text, its tree freed. */
inline STATUS parseOnce(const std::string& text) {
  static const bool ready = [] {
    MarkweaveHold hold;
    InitMap();
    InitAttrs();
    InitTags();
    InitEntities();
    return true;
  }();
  (void)ready;
  MarkweaveHold hold;
  CharEncoding = ENC_UTF8;
  _instream* stream = OpenInputFromText(text.data(), (uint32_t)text.size());
  _lexer* lexer = NewLexer(stream);
  stream->lexer = lexer;
  _node* root = ParseDocument(lexer);
  const STATUS st = root != nullptr ? NOERROR : ERR_GENERAL;
  FreeNode(root);
  FreeLexer(lexer);
  MemFree(stream);
  return st;
}

/* Per benchmark name and argument: the status of its first run. */
inline std::map<std::string, std::map<int, STATUS>>& runStatus() {
  static std::map<std::string, std::map<int, STATUS>> status;
  return status;
}

/* Times once(text) in processor time after one run whose status is kept;
 * a document refused as too big is still timed (up to where it stopped). */
template <typename Once>
void timeStatusRuns(benchmark::State& state, const char* name, const std::string& text, Once once) {
  STATUS st = once(text);
  runStatus()[name][(int)state.range(0)] = st;
  if (st != NOERROR && st != ERR_TOO_BIG) {
    state.SkipWithError("the work failed");
    return;
  }
  timeCpuLoop(state, [&] { benchmark::DoNotOptimize(once(text)); });
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

/* The text make(n) made once per texts and n. */
inline const std::string& cachedText(std::map<int, std::string>& texts, int n, std::string (*make)(int)) {
  std::string& text = texts[n];
  if (text.empty()) text = make(n);
  return text;
}

}  // namespace qxbench
