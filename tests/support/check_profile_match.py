#!/usr/bin/env python3
"""scripts/profile-match on build logs written here: it counts each file's
functions once, sums both kinds of unmatched functions, names files the
profile has never seen, and fails only above its limit.

usage: check_profile_match.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

OUT_OF_DATE = ("warning: profile data may be out of date: of {n} functions, {m} {have} mismatched data that will "
               "be ignored [-Wprofile-instr-out-of-date]")
MISSING = "warning: profile data may be incomplete: of {n} functions, {m} {have} no data [-Wprofile-instr-missing]"


def step(i, name):
    return "[%d/40] Building CXX object engine/CMakeFiles/qxengine.dir/%s.o" % (i, name)


def warning(form, n, m):
    return form.format(n=n, m=m, have="has" if m == 1 else "have")


# (name, log lines, exit status, functions, changed, new)
CASES = [
    ("nothing compiled with the profile", [step(1, "a.cpp"), step(2, "b.cpp")], 0, 0, 0, 0),
    ("both warnings of one file count its functions once",
     [step(1, "a.cpp"), warning(OUT_OF_DATE, 200, 4), warning(MISSING, 200, 6), "2 warnings generated.",
      step(2, "b.cpp"), warning(MISSING, 100, 1), "1 warning generated.", step(3, "c.cpp")], 0, 300, 4, 7),
    ("over the limit", [step(1, "a.cpp"), warning(OUT_OF_DATE, 50, 20), "1 warning generated."], 1, 50, 20, 0),
    ("a new file is named, not counted",
     [step(1, "new.cpp"), 'warning: no profile data available for file "../engine/new.cpp" '
      "[-Wprofile-instr-unprofiled]", "1 warning generated."], 0, 0, 0, 0),
]


def main():
    script = os.path.join(sys.argv[1], "scripts", "profile-match")
    failures = []
    with tempfile.TemporaryDirectory(prefix="qxtest-profile-match-") as work:
        for i, (name, lines, status, functions, changed, new) in enumerate(CASES):
            log = os.path.join(work, "build%d.log" % i)
            with open(log, "w") as f:
                f.write("\n".join(lines) + "\n")
            run = subprocess.run([sys.executable, script, log], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = run.stdout.decode()
            m = re.search(r"of (\d+) functions, (\d+) changed .* and (\d+) are new", out)
            got = (run.returncode,) + (tuple(int(g) for g in m.groups()) if m else ())
            want = (status, functions, changed, new)
            problems = []
            if got != want:
                problems.append("got (status, functions, changed, new) %s, want %s" % (got, want))
            if "new.cpp" in name and "never seen ../engine/new.cpp" not in out:
                problems.append("the new file is not named")
            if problems:
                failures.append("%s: %s\n%s" % (name, "; ".join(problems), out))
            else:
                print("ok: " + name)
        run = subprocess.run([sys.executable, script, os.path.join(work, "absent.log")], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        if run.returncode != 2:
            failures.append("a missing log: status %d, want 2" % run.returncode)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
