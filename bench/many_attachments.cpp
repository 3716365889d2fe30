/*
 * A message of many attachments made rich text as a user does it: the
 * whole process `qxconvert richtext DB NOTE` on a note that `qxconvert
 * mbox` read from a mailbox, for messages of 2,500, 5,000 and 10,000 small
 * attachments (each its own file name, base64) beside a text and an HTML
 * alternative. The conversion keeps every attachment as a file of the
 * note, so its cost must grow with their number and no faster: 10,000
 * attachments may take at most 4.5 times the processor time of 2,500.
 *
 * Per size and run: a database of its own, the message read in untimed,
 * then the conversion timed (user + system time of the process, from
 * wait4). The yardstick, in the same run on the same files: python3's email
 * package reading the message and writing every attachment's decoded bytes
 * to a file of its own. Runs and sizes are interleaved, so a change in the
 * machine's load falls on all of them; the median of the runs is reported
 * (the fastest beside it).
 *
 * The process pins itself, and so its children, to one core of those it
 * may use (or run it as `taskset -c 6 build/bench/bench_many_attachments`);
 * options: --runs N (default 3), --sizes LIST (default 2500,5000,10000),
 * --qxconvert PATH (another build's program, to compare builds).
 */
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "child_launcher.h"
#include "process_options.h"
#include "scratch_dir.h"

namespace {

using qxbench::runChild;
using Outcome = qxbench::ChildOutcome;

constexpr double kTargetStep = 4.5;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

/* The mailbox of one message with count attachments. */
std::string mailbox(int count) {
  std::string m =
      "From a@example.org Mon Dec 14 00:00:00 2026\n"
      "From: Anna <a@example.org>\n"
      "To: b@example.org\n"
      "Subject: The scans\n"
      "Date: Mon, 14 Dec 2026 10:00:00 +0100\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"outer-boundary\"\n"
      "\n"
      "--outer-boundary\n"
      "Content-Type: multipart/alternative; boundary=\"inner-boundary\"\n"
      "\n"
      "--inner-boundary\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "\n"
      "The scans are attached.\n"
      "--inner-boundary\n"
      "Content-Type: text/html; charset=us-ascii\n"
      "\n"
      "<p>The scans are <b>attached</b>.</p>\n"
      "--inner-boundary--\n";
  char part[512];
  for (int i = 0; i < count; ++i) {
    snprintf(part, sizeof part,
             "--outer-boundary\n"
             "Content-Type: application/octet-stream; name=\"scan%05d.bin\"\n"
             "Content-Disposition: attachment; filename=\"scan%05d.bin\"\n"
             "Content-Transfer-Encoding: base64\n"
             "\n"
             "U2NhbiBudW1iZXIg%c%c%c%cCg==\n",
             i, i, "MDEyMzQ1Njc4OQ"[i % 10], 'A' + i % 26, 'a' + i / 26 % 26, '0' + i / 676 % 10);
    m += part;
  }
  m += "--outer-boundary--\n";
  return m;
}

bool writeFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  const bool written = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
  return f != nullptr && fclose(f) == 0 && written;
}

/* A database of its own in data with the message read in; the note's id,
 * "" when that failed. */
std::string importMessage(const std::string& qxconvert, const std::string& data, const std::string& mbox) {
  const std::string command = "QX_DATA_DIRECTORY='" + data + "' '" + QXDB_PROGRAM + "' create many.nsf >/dev/null && " +
                              "QX_DATA_DIRECTORY='" + data + "' '" + qxconvert + "' mbox many.nsf '" + mbox + "'";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return std::string();
  char line[64] = {};
  const bool read = fgets(line, sizeof line, p) != nullptr;
  if (pclose(p) != 0 || !read) return std::string();
  std::string id = line;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

const char* kPythonReader =
    "import email, os, sys\n"
    "from email import policy\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
    "n = 0\n"
    "for part in m.iter_attachments():\n"
    "    n += 1\n"
    "    with open(os.path.join(sys.argv[2], '%d-%s' % (n, part.get_filename())), 'wb') as f:\n"
    "        f.write(part.get_content())\n"
    "sys.exit(0 if n == int(sys.argv[3]) else 1)\n";

/* Pins this process to the first core it may run on. */
int pinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
  }
  return -1;
}

struct Figures {
  std::vector<double> ours;
  std::vector<double> python;
};

}  // namespace

int main(int argc, char** argv) {
  qxbench::ProcessOptions options{3, {2500, 5000, 10000}, QXCONVERT_PROGRAM};
  if (const int status = qxbench::readProcessOptions(
          argc, argv, "many_attachments", 100000, "attachment counts",
          "usage: bench_many_attachments [--runs N] [--sizes 2500,5000,10000] [--qxconvert PATH]", options))
    return status;
  const int runs = options.runs;
  const std::vector<int>& sizes = options.sizes;
  const std::string& qxconvert = options.qxconvert;
  const int cpu = pinToOneCore();
  if (!qxbench::startLauncher()) {
    fprintf(stderr, "many_attachments: cannot start the launcher\n");
    return 1;
  }
  const std::string dir = qxbench::makeScratchDirectory(false);
  if (dir.empty()) {
    fprintf(stderr, "many_attachments: no scratch directory\n");
    return 1;
  }
  const std::string script = dir + "/read.py";
  std::map<int, std::string> inputs;
  bool written = writeFile(script, kPythonReader);
  for (int n : sizes) {
    inputs[n] = dir + "/many-" + std::to_string(n) + ".mbox";
    written = written && writeFile(inputs[n], mailbox(n));
  }
  if (!written) {
    fprintf(stderr, "many_attachments: cannot write the messages under %s\n", dir.c_str());
    return 1;
  }

  std::map<int, Figures> figures;
  for (int run = 0; run < runs; ++run) {
    for (int n : sizes) {
      const std::string data = dir + "/data-" + std::to_string(run) + "-" + std::to_string(n);
      const std::string files = dir + "/files-" + std::to_string(run) + "-" + std::to_string(n);
      if (mkdir(data.c_str(), 0700) != 0 || mkdir(files.c_str(), 0700) != 0) {
        fprintf(stderr, "many_attachments: cannot make %s\n", data.c_str());
        return 1;
      }
      const std::string id = importMessage(qxconvert, data, inputs[n]);
      if (id.empty()) {
        fprintf(stderr, "many_attachments: reading the message of %d attachments failed\n", n);
        return 1;
      }
      const Outcome ours =
          runChild({"/usr/bin/env", "QX_DATA_DIRECTORY=" + data, qxconvert, "richtext", "many.nsf", id});
      const Outcome python = runChild({"/usr/bin/env", "python3", script, inputs[n], files, std::to_string(n)});
      if (ours.status != 0 || python.status != 0) {
        fprintf(stderr, "many_attachments: %d attachments: qxconvert status %d, python3 status %d\n", n, ours.status,
                python.status);
        return 1;
      }
      figures[n].ours.push_back(ours.cpuSeconds);
      figures[n].python.push_back(python.cpuSeconds);
      const std::string clean = "rm -rf '" + data + "' '" + files + "'";
      if (system(clean.c_str()) != 0) fprintf(stderr, "many_attachments: cannot remove %s\n", data.c_str());
    }
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("qxconvert richtext of a message of N attachments, %d runs interleaved, on core %d; load %.2f %.2f %.2f\n",
         runs, cpu, load[0], load[1], load[2]);
  printf("%8s %12s %12s %10s | %12s %12s %10s\n", "N", "CPU s med", "CPU s min", "ms/file", "python3 med",
         "python3 min", "ms/file");
  for (int n : sizes) {
    const Figures& f = figures[n];
    printf("%8d %12.2f %12.2f %10.3f | %12.2f %12.2f %10.3f\n", n, median(f.ours), fastest(f.ours),
           median(f.ours) * 1000 / n, median(f.python), fastest(f.python), median(f.python) * 1000 / n);
  }
  const int low = *std::min_element(sizes.begin(), sizes.end());
  const int high = *std::max_element(sizes.begin(), sizes.end());
  const double ratio = median(figures[low].ours) > 0 ? median(figures[high].ours) / median(figures[low].ours) : 0;
  const double pythonRatio =
      median(figures[low].python) > 0 ? median(figures[high].python) / median(figures[low].python) : 0;
  const double allowed = kTargetStep * high / low / 4;
  printf("%d attachments take %.2f times the CPU time of %d (python3 %.2f); target at most %.2f: %s\n", high, ratio,
         low, pythonRatio, allowed, ratio > 0 && ratio <= allowed ? "met" : "MISSED");
  return 0;
}
