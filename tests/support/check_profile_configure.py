#!/usr/bin/env python3
"""Configures throwaway build trees (no build) with profiles that cannot be
read and checks that the configuration stops, naming the cause; that an
empty QX_PROFILE configures without one; and that a compiler other than
clang configures with the profile left out and one "profile not used" line.

usage: check_profile_configure.py SOURCE_DIR CLANG_CXX [GCC_CXX]
"""
import concurrent.futures
import io
import lzma
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile


def packed(path, members):
    """A .tar.xz at path holding members (name -> bytes)."""
    with tarfile.open(path, "w:xz") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, fileobj=io.BytesIO(data))
    return path


def is_clang(compiler):
    try:
        out = subprocess.run([compiler, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    except OSError:
        return False
    return b"clang" in out


def configure(source, tree, compiler, profile):
    c_compiler = compiler.replace("clang++", "clang").replace("g++", "gcc")
    command = ["cmake", "-S", source, "-B", tree, "-G", "Ninja", "-DQX_BUILD_TESTS=OFF", "-DQX_BUILD_BENCH=OFF",
               "-DCMAKE_CXX_COMPILER=" + compiler, "-DCMAKE_C_COMPILER=" + c_compiler, "-DQX_PROFILE=" + profile]
    env = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_")}
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=600)
    return run.returncode, run.stdout.decode("utf-8", "replace")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, clang = sys.argv[1], sys.argv[2]
    gcc = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].endswith("NOTFOUND") else ""
    if not is_clang(clang):
        # The tests were built with another compiler: the clang cases take
        # the clang that scripts/setup installs.
        clang = shutil.which("clang++-14") or shutil.which("clang++") or ""
        if not clang or not is_clang(clang):
            print("no clang found: nothing to check")
            return 0
    with tempfile.TemporaryDirectory(prefix="qxtest-profile-") as work:
        plain_text = os.path.join(work, "plain.tar.xz")
        with open(plain_text, "w") as f:
            f.write("not an archive\n")
        wrong_member = packed(os.path.join(work, "wrong-member.tar.xz"), {"other.profdata": b"x" * 64})
        unreadable = packed(os.path.join(work, "unreadable.tar.xz"),
                            {"engine.profdata": b"\xfflprofi\x81" + lzma.compress(b"newer format") * 4})
        # (name, compiler, QX_PROFILE, configures, words the output must hold)
        cases = [
            ("no profile asked for", clang, "", True, ""),
            ("missing path", clang, os.path.join(work, "absent.tar.xz"), False, "does not exist"),
            ("a directory", clang, work, False, "does not exist"),
            ("not an archive", clang, plain_text, False, "not an archive holding engine.profdata"),
            ("no engine.profdata", clang, wrong_member, False, "not an archive holding engine.profdata"),
            ("unreadable profile", clang, unreadable, False, "cannot read the recorded profile"),
        ]
        if gcc:
            cases.append(("another compiler", gcc, os.path.join(source, "profile", "engine.tar.xz"), True,
                          "profile not used"))
        else:
            print("note: no g++ given; the other-compiler case is left out")
        failures = []

        def check(case, result):
            name, compiler, profile, configures, words = case
            rc, out = result
            lines_not_used = [l for l in out.splitlines() if "profile not used" in l]
            problems = []
            if configures and rc != 0:
                problems.append("the configuration failed")
            if not configures and rc == 0:
                problems.append("the configuration went on")
            if words and words not in " ".join(out.split()):
                problems.append("the output does not say %r" % words)
            expected_not_used = 1 if words == "profile not used" else 0
            if len(lines_not_used) != expected_not_used:
                problems.append("%d \"profile not used\" lines, %d expected" %
                                (len(lines_not_used), expected_not_used))
            if problems:
                failures.append("%s (QX_PROFILE=%s, %s): %s\n%s" %
                                (name, profile, compiler, "; ".join(problems), out[-3000:]))
            else:
                print("ok: %s" % name)

        # One clang tree, configured without a profile, then again with each
        # profile that cannot be read (it need not find out the compiler
        # again), then without one once more: a stop leaves nothing behind
        # that keeps the tree from configuring. Another compiler beside it.
        clang_tree = os.path.join(work, "clang")
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            other = [(c, pool.submit(configure, source, os.path.join(work, "other"), c[1], c[2]))
                     for c in cases if c[1] != clang]
            for case in [c for c in cases if c[1] == clang] + [cases[0]]:
                check(case, configure(source, clang_tree, case[1], case[2]))
            for case, future in other:
                check(case, future.result())
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
