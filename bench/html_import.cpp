/*
 * The inline HTML import against libxml2's HTML parser, on generated
 * documents of 1, 2, 4, 8 and 16 MB (styled paragraphs, spans, font
 * elements and headings under a style sheet of 50 rules):
 *   - Import: GenerateCDRecordsFromHTMLInline in one go (parse, head and
 *     body walks, flush into the records of a blank item; nothing saved),
 *     then the written records released;
 *   - Libxml2: htmlReadMemory (RECOVER, NOERROR, NOWARNING, NONET) of the
 *     same bytes, then xmlFreeDoc.
 * Target: linear (each doubling at most 2.2 times the time) and at least an
 * eighth of libxml2's MB/s at 16 MB.
 *
 * Beside them a table-heavy document of the same sizes (tables of 50 rows
 * by 8 columns with column and row spans, nested lists in cells):
 *   - ImportTables: the same import of it;
 *   - TableSkeletons: its parse, then for every table (nested ones too) the
 *     measuring, the skeleton and the cell lookup of every td, as the walk
 *     asks for them.
 * Target: linear, each doubling within 10 % of twice the time. Peak memory of one run of each size is
 * printed after the timings (the process's peak resident set, reset before
 * each run).
 *
 * And a document of links and small images of the same sizes (absolute
 * links, some with a target, named anchors and "#" links to them, and
 * small GIF and PNG images as data: URLs):
 *   - ImportLinks: the same import of it.
 * Target: linear, each doubling within 10 % of twice the time.
 *
 * Measured as bench/cleaner_load.cpp measures: this thread's processor
 * time, repetitions interleaved, the fastest repetition reported.
 */
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_database.h"
#include "engine/records/chunkprocess.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "fastest_runs.h"
#include "html/cleaner/loaders.h"
#include "html/cleaner/markweave.h"
#include "html/import/import_entry.h"
#include "html/import/table_analysis.h"
#include "html/import/table_skeleton.h"
#include "interleaved_main.h"
#include "platform/standin/nsf.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr size_t kMB = 1 << 20;
constexpr int kRepetitions = 3;
constexpr double kMinSeconds = 0.2;
constexpr int kSizes[] = {1, 2, 4, 8, 16};

/* A style sheet of 50 rules: elements, classes, ids and descendants. */
std::string styleSheet() {
  static const char* const families[] = {"Arial", "Georgia", "Verdana", "'Times New Roman'", "Courier"};
  std::string css;
  for (int i = 0; i < 50; ++i) {
    char rule[160];
    switch (i % 5) {
      case 0: snprintf(rule, sizeof rule, ".c%d { color: #%02x%02x%02x; font-size: %dpt }\n", i, i * 5, 80, 160 - i, 9 + i % 6); break;
      case 1: snprintf(rule, sizeof rule, "#id%d { font-weight: bold; font-family: %s }\n", i, families[i % 5]); break;
      case 2: snprintf(rule, sizeof rule, "p span.c%d { text-decoration: underline; background-color: #ffffc2 }\n", i); break;
      case 3: snprintf(rule, sizeof rule, "div .c%d { font-style: italic; font-size: %dpx }\n", i, 12 + i % 5); break;
      default: snprintf(rule, sizeof rule, "h%d { font-family: %s; color: #003366 }\n", 1 + i % 6, families[i % 5]); break;
    }
    css += rule;
  }
  return css;
}

/* A document of about size bytes. */
std::string documentOf(size_t size) {
  std::string out = "<html><head><title>Import</title><style type=\"text/css\">\n" + styleSheet() +
                    "</style></head><body>\n";
  out.reserve(size + 4096);
  for (int n = 0; out.size() < size; ++n) {
    char block[1400];
    const int k = n % 50;
    snprintf(block, sizeof block,
             "<h%d class=\"c%d\">Section %d</h%d>\n"
             "<p class=\"c%d\" style=\"margin-left:0.25in\">Lorem ipsum dolor sit amet, <span style=\"color:#336699\">"
             "consectetur</span> adipiscing <b>elit</b>, <span class=\"c%d\">sed do</span> <font face=\"Verdana\" "
             "size=\"4\">eiusmod tempor</font> incididunt <i>ut labore</i> et dolore magna aliqua.<br>Ut enim ad "
             "minim veniam, quis nostrud exercitation ullamco laboris.</p>\n"
             "<div id=\"id%d\">Duis aute <span class=\"c%d\">irure dolor</span> in <span "
             "style=\"background-color:#FFFFC2\">reprehenderit</span> in voluptate <font color=\"red\">velit</font> "
             "esse.</div>\n"
             "<p>Excepteur sint <em>occaecat</em> cupidatat non proident, <strong>sunt in culpa</strong> qui "
             "officia deserunt mollit anim id est laborum.</p>\n",
             1 + n % 3, k, n, 1 + n % 3, (k + 3) % 50, (k + 7) % 50, (k + 11) % 50, (k + 13) % 50);
    out += block;
  }
  return out + "</body></html>\n";
}

/* A table-heavy document of about size bytes: tables of 50 rows by 8
 * columns with column and row spans and nested lists in some cells, a
 * paragraph between them. */
std::string tableDocumentOf(size_t size) {
  std::string out = "<html><head><title>Tables</title></head><body>\n";
  out.reserve(size + 16384);
  char cell[256];
  for (int t = 0; out.size() < size; ++t) {
    out += "<p>Table " + std::to_string(t) + "</p>\n<table border=\"1\" width=\"600\">\n";
    for (int r = 0; r < 50; ++r) {
      out += "<tr>";
      const int kind = r % 10;
      const int cells = kind == 0 ? 7 : kind == 3 ? 7 : 8;
      for (int c = 0; c < cells; ++c) {
        const char* attributes = "";
        if (kind == 0 && c == 0) attributes = " colspan=\"2\"";
        if (kind == 2 && c == 3) attributes = " rowspan=\"2\" bgcolor=\"#ffffc2\"";
        if (kind % 5 == 4 && c == 1)
          snprintf(cell, sizeof cell, "<td%s>Row %d<ul><li>item %d<ul><li>sub %d</li></ul></li><li>two</li></ul></td>",
                   attributes, r, c, t);
        else
          snprintf(cell, sizeof cell, "<td%s>cell %d.%d of %d</td>", attributes, r, c, t);
        out += cell;
      }
      out += "</tr>\n";
    }
    out += "</table>\n";
  }
  return out + "</body></html>\n";
}

/* A document of links and small images of about size bytes: per block a
 * named anchor, absolute links (one with a target), a "#" link back to an
 * earlier anchor and two data: URL images. */
std::string linksDocumentOf(size_t size) {
  static const char* const kGif = "R0lGODdhBAADAPAAAP8AAAAA/ywAAAAABAADAAACBER8Z1YAOw==";
  static const char* const kPng =
      "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAD0lEQVR4nGNgaPgPRXAWAFPeCPtx0iu3AAAAAElFTkSuQmCC";
  std::string out = "<html><head><title>Links</title></head><body>\n";
  out.reserve(size + 4096);
  for (int n = 0; out.size() < size; ++n) {
    char block[1400];
    snprintf(block, sizeof block,
             "<h2><a name=\"part%d\"></a>Part %d</h2>\n"
             "<p>See <a href=\"http://www.example.com/guide/%d.html\">the guide, chapter %d</a> and "
             "<a href=\"https://example.org/faq?topic=%d#answers\" target=\"_blank\">the questions</a>; "
             "back to <a href=\"#part%d\">part %d</a>.</p>\n"
             "<p>Icons <img src=\"data:image/gif;base64,%s\" alt=\"gif %d\"> and "
             "<img src=\"data:image/png;base64,%s\" alt=\"png %d\" width=\"3\" height=\"2\"> in the text, "
             "<a href=\"mailto:help%d@example.com\">mail</a>.</p>\n",
             n, n, n, n, n, n / 2, n / 2, kGif, n, kPng, n, n % 100);
    out += block;
  }
  return out + "</body></html>\n";
}

qxbench::BlankBodyDatabase& setup() {
  static qxbench::BlankBodyDatabase s("import");
  return s;
}

STATUS importOnce(const std::string& text) { return qxbench::importIntoBlankBody(setup(), text); }

const std::string& textOf(int megabytes) {
  static std::map<int, std::string> texts;
  std::string& text = texts[megabytes];
  if (text.empty()) text = documentOf((size_t)megabytes * kMB);
  return text;
}

const std::string& linksOf(int megabytes) {
  static std::map<int, std::string> texts;
  std::string& text = texts[megabytes];
  if (text.empty()) text = linksDocumentOf((size_t)megabytes * kMB);
  return text;
}

const std::string& tablesOf(int megabytes) {
  static std::map<int, std::string> texts;
  std::string& text = texts[megabytes];
  if (text.empty()) text = tableDocumentOf((size_t)megabytes * kMB);
  return text;
}

/* Each table below `first` measured and written, each td looked up, with
 * the insertion point moved as the walk moves it. */
void skeletonsOf(chunkprocess_info* process, htmlimport_info* import, _node* first) {
  for (_node* n = first; n != nullptr; n = n->next) {
    if (n->tag == tag_table && n->first_child != nullptr && import->table_level < 8) {
      BYTE rows = 0, columns = 0;
      if (!TableFitsImportGrid(import, n->first_child)) continue;
      CountParsedRowsAndColumns(import, n->first_child, &rows, &columns);
      import->table_level += 1;
      ClearTableLevel(import, import->table_level);
      CheckParsedRowsAndColumnsForSpans(import, n->first_child);
      GenerateSparseTable(columns, rows, import, process, n, 1);
      import->insert_after = import->latest_record;
      skeletonsOf(process, import, n->first_child);
      record_storage*& end = import->table_end_record[import->table_level - 1];
      if (end != nullptr) import->insert_after = end;
      end = nullptr;
      import->table_level -= 1;
      if (import->table_level == 0) import->insert_after = nullptr;
      continue;
    }
    if (n->tag == tag_td || n->tag == tag_th) {
      record_storage* at = FindRelevantTableCell(n, import, nullptr, nullptr, 0, 0);
      if (at != nullptr) import->insert_after = at;
    }
    if (n->first_child != nullptr) skeletonsOf(process, import, n->first_child);
  }
}

/* The parse of the text and the skeletons of its tables; 0 when both ran. */
STATUS skeletonsOnce(const std::string& text) {
  qxbench::BlankBodyDatabase& s = setup();
  auto process = std::make_unique<chunkprocess_info>();
  auto import = std::make_unique<htmlimport_info>();
  import->session = s.session.get();
  STATUS st = StartChunkProcess(process.get(), s.session.get(), s.item, 0);
  if (st == NOERROR)
    st = GenerateCDRecordsFromHTMLInline(text.data(), (DWORD)text.size(), "", process.get(), import.get(),
                                         HTMLIMPORT_PHASE_PARSE);
  if (st == NOERROR) st = SetUpHTMLImport(process.get(), import.get(), "", HTMLIMPORT_SOURCE_INLINE);
  if (st == NOERROR) {
    MarkweaveHold hold;
    skeletonsOf(process.get(), import.get(), import->document);
    if (import->first_record == nullptr) st = ERR_GENERAL;
  }
  EndHTMLImport(process.get(), import.get());
  CleanupBodyItems(&process->output, 0);
  return st;
}

/* Times one whole run of the work on the text, which reports 0 when it ran. */
void timeRuns(benchmark::State& state, const std::string& text, STATUS (*once)(const std::string&),
              const char* failure) {
  auto run = [&] {
    if (once(text) != NOERROR) state.SkipWithError(failure);
  };
  run();
  timeCpuLoop(state, run);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_Import(benchmark::State& state) {
  timeRuns(state, textOf((int)state.range(0)), importOnce, "the import failed");
}
void BM_ImportTables(benchmark::State& state) {
  timeRuns(state, tablesOf((int)state.range(0)), importOnce, "the import failed");
}
void BM_ImportLinks(benchmark::State& state) {
  timeRuns(state, linksOf((int)state.range(0)), importOnce, "the import failed");
}

void BM_TableSkeletons(benchmark::State& state) {
  timeRuns(state, tablesOf((int)state.range(0)), skeletonsOnce, "the skeletons failed");
}

void BM_Libxml2(benchmark::State& state) {
  const std::string& text = textOf((int)state.range(0));
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  auto parse = [&] {
    htmlDocPtr doc = htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8", options);
    if (doc == nullptr) state.SkipWithError("libxml2 gave no document");
    xmlFreeDoc(doc);
  };
  parse();
  timeCpuLoop(state, parse);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

/* A field of /proc/self/status in kB (VmRSS, VmHWM). */
long statusKB(const char* field) {
  long value = -1;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f) != nullptr)
      if (strncmp(line, field, n) == 0 && line[n] == ':') value = strtol(line + n + 1, nullptr, 10);
    fclose(f);
  }
  return value;
}

/* The rise of the peak resident set over one run of the work, in MB
 * (negative when the peak cannot be reset). */
template <typename Work>
double peakMB(Work work) {
  malloc_trim(0);
  FILE* reset = fopen("/proc/self/clear_refs", "w");
  if (reset == nullptr) return -1;
  fputs("5", reset);
  fclose(reset);
  const long before = statusKB("VmRSS");
  work();
  const long peak = statusKB("VmHWM");
  return before < 0 || peak < 0 ? -1 : (double)(peak - before) / 1024.0;
}

const bool registered = [] {
  keepFreedMemory();
  xmlInitParser();
  registerFastestAtSizes({{"Import", BM_Import},
                          {"Libxml2", BM_Libxml2},
                          {"ImportTables", BM_ImportTables},
                          {"TableSkeletons", BM_TableSkeletons},
                          {"ImportLinks", BM_ImportLinks}},
                         kSizes, kRepetitions, kMinSeconds);
  return true;
}();

/* The console report, then MB/s per size, the step per doubling, the
 * import's share of libxml2's MB/s, and the peak memory of each size. */
class SummaryReporter : public FastestRunsReporter {
 public:
  SummaryReporter() : FastestRunsReporter(kRepetitions) {}
  void summary() override {
    printf("%-8s %4s %10s %9s %14s %12s %12s\n", "bench", "MB", "ms", "MB/s", "per doubling", "of libxml2", "peak MB");
    double worst = 0;
    for (const char* name : {"Import", "Libxml2"}) {
      double previous = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-";
        if (previous > 0 && ms > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          if (std::string(name) == "Import") worst = std::max(worst, ms / previous);
        }
        const double theirs = ms_["Libxml2"][size];
        const std::string& text = textOf(size);
        const double peak = std::string(name) == "Import" ? peakMB([&] { importOnce(text); }) : peakMB([&] {
          xmlFreeDoc(htmlReadMemory(text.data(), (int)text.size(), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
        });
        printf("%-8s %4d %10.2f %9.1f %14s %12.3f %12.1f\n", name, size, ms,
               ms > 0 ? (double)text.size() / kMB * 1000.0 / ms : 0, step, ms > 0 ? theirs / ms : 0, peak);
        previous = ms;
      }
    }
    const double import16 = ms_["Import"][16], theirs16 = ms_["Libxml2"][16];
    printf("Import at 16 MB: %.3f of libxml2's MB/s (target at least 0.125); largest step per doubling %.2fx (target "
           "at most 2.20x).\n",
           import16 > 0 ? theirs16 / import16 : 0, worst);
    printf("\nTable-heavy document\n%-14s %4s %10s %9s %14s\n", "bench", "MB", "ms", "MB/s", "per doubling");
    for (const char* name : {"ImportTables", "TableSkeletons"}) {
      double previous = 0, largest = 0;
      for (const auto& [size, ms] : ms_[name]) {
        char step[16] = "-";
        if (previous > 0 && ms > 0) {
          snprintf(step, sizeof step, "%.2fx", ms / previous);
          largest = std::max(largest, ms / previous);
        }
        printf("%-14s %4d %10.2f %9.1f %14s\n", name, size, ms,
               ms > 0 ? (double)tablesOf(size).size() / kMB * 1000.0 / ms : 0, step);
        previous = ms;
      }
      if (!ms_[name].empty())
        printf("%s: largest step per doubling %.2fx (target at most 2.20x).\n", name, largest);
    }
    printf("\nLinks and images document\n%-14s %4s %10s %9s %14s\n", "bench", "MB", "ms", "MB/s", "per doubling");
    double previous = 0, largest = 0;
    for (const auto& [size, ms] : ms_["ImportLinks"]) {
      char step[16] = "-";
      if (previous > 0 && ms > 0) {
        snprintf(step, sizeof step, "%.2fx", ms / previous);
        largest = std::max(largest, ms / previous);
      }
      printf("%-14s %4d %10.2f %9.1f %14s\n", "ImportLinks", size, ms,
             ms > 0 ? (double)linksOf(size).size() / kMB * 1000.0 / ms : 0, step);
      previous = ms;
    }
    if (!ms_["ImportLinks"].empty())
      printf("ImportLinks: largest step per doubling %.2fx (target at most 2.20x).\n", largest);
  }

};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunInterleavedBenchmarks(argc, argv, &reporter);
}
