/*
 * The HTML cleaner as a user runs it: the whole process `qxconvert clean
 * FILE` (its output to /dev/null) against the whole process of a small C
 * program that reads the same file and parses it with libxml2's
 * htmlReadMemory (bench/libxml2_read.c), on the mail documents of
 * bench/cleaner_load.cpp (the messy fixtures' bodies repeated) of 1, 8 and
 * 32 MB, written to files first.
 *
 * Per process: processor time (user + system, from wait4) and peak resident
 * set. The runs of the two processes and the sizes are interleaved, so a
 * change in the machine's load falls on both; the median of the runs is
 * reported (the fastest beside it). Targets: libxml2's time divided by ours
 * at least 1.5 at every size, our peak below libxml2's.
 *
 * Run it pinned to one core, e.g. `taskset -c 6 build/bench/bench_clean_process`;
 * options: --runs N (default 5), --sizes LIST (default 1,8,32), --qxconvert
 * PATH (another build's program, to compare builds).
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "child_launcher.h"
#include "mail_document.h"
#include "process_options.h"
#include "scratch_dir.h"

namespace {

constexpr size_t kMB = 1 << 20;

using qxbench::runChild;
using Outcome = qxbench::ChildOutcome;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

struct Figures {
  std::vector<double> cpuMs;
  std::vector<double> peakMB;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qxbench::startLauncher()) {
    fprintf(stderr, "clean_process: cannot start the launcher\n");
    return 1;
  }
  qxbench::ProcessOptions options{5, {1, 8, 32}, QXCONVERT_PROGRAM};
  if (const int status =
          qxbench::readProcessOptions(argc, argv, "clean_process", 1024, "megabytes",
                                      "usage: bench_clean_process [--runs N] [--sizes 1,8,32] [--qxconvert PATH]",
                                      options))
    return status;
  const int runs = options.runs;
  const std::vector<int>& sizes = options.sizes;
  // Read by the command lambda below, which captures nothing.
  static std::string qxconvert;
  qxconvert = options.qxconvert;

  const std::string dir = qxbench::makeScratchDirectory(false);
  if (dir.empty()) {
    fprintf(stderr, "clean_process: no scratch directory\n");
    return 1;
  }
  std::map<int, std::string> inputs;
  for (int mb : sizes) {
    const std::string path = dir + "/mail-" + std::to_string(mb) + ".html";
    const std::string text = qxbench::mailOf(QX_HTML_FIXTURES_DIR, (size_t)mb * kMB);
    FILE* f = fopen(path.c_str(), "wb");
    const bool written = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr && fclose(f) != 0) f = nullptr;
    if (!written || f == nullptr) {
      fprintf(stderr, "clean_process: cannot write %s\n", path.c_str());
      return 1;
    }
    inputs[mb] = path;
  }

  const std::pair<const char*, std::vector<std::string> (*)(const std::string&)> processes[] = {
      {"qxconvert", [](const std::string& in) { return std::vector<std::string>{qxconvert, "clean", in}; }},
      {"libxml2", [](const std::string& in) { return std::vector<std::string>{LIBXML2_READ_PROGRAM, in}; }},
  };
  std::map<std::string, std::map<int, Figures>> figures;
  // One untimed run of each, so that neither pays for the first look at the
  // files and libraries.
  for (const auto& [name, command] : processes) runChild(command(inputs[sizes.front()]));
  for (int run = 0; run < runs; ++run) {
    for (int mb : sizes) {
      for (const auto& [name, command] : processes) {
        const Outcome out = runChild(command(inputs[mb]));
        if (out.status != 0) {
          fprintf(stderr, "clean_process: %s on %d MB failed (status %d)\n", name, mb, out.status);
          return 1;
        }
        figures[name][mb].cpuMs.push_back(out.cpuSeconds * 1000);
        figures[name][mb].peakMB.push_back((double)out.maxrssKB / 1024.0);
      }
    }
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("Whole processes on the same files, %d runs interleaved; load %.2f %.2f %.2f\n", runs, load[0], load[1],
         load[2]);
  printf("%4s %-10s %12s %12s %10s | %-10s %12s %12s %10s | %9s %s\n", "MB", "ours", "CPU ms med", "CPU ms min",
         "peak MB", "libxml2", "CPU ms med", "CPU ms min", "peak MB", "libxml2/us", "peak below");
  bool met = true;
  for (int mb : sizes) {
    const Figures& ours = figures["qxconvert"][mb];
    const Figures& theirs = figures["libxml2"][mb];
    const double ratio = median(ours.cpuMs) > 0 ? median(theirs.cpuMs) / median(ours.cpuMs) : 0;
    const bool below = median(ours.peakMB) < median(theirs.peakMB);
    met = met && ratio >= 1.5 && below;
    printf("%4d %-10s %12.1f %12.1f %10.1f | %-10s %12.1f %12.1f %10.1f | %9.2f %s\n", mb, "", median(ours.cpuMs),
           fastest(ours.cpuMs), median(ours.peakMB), "", median(theirs.cpuMs), fastest(theirs.cpuMs),
           median(theirs.peakMB), ratio, below ? "yes" : "no");
  }
  printf("Target: libxml2's CPU time / ours at least 1.50 at every size, our peak below libxml2's: %s\n",
         met ? "met" : "not met");
  return 0;
}
