#!/usr/bin/env python3
"""Runs the example commands of README.md against a build.

usage: run_readme_examples.py SOURCE_ROOT BUILD_DIR

The examples are the fenced blocks tagged `sh` in README.md. They run in
order, as one bash script with `set -euo pipefail`, in a scratch directory
that is also HOME (so `$HOME/qxdata` is a data directory of the run's own),
with `build/` and `samples/` at the start of a word standing for BUILD_DIR
and SOURCE_ROOT/samples. Exits 1 when a command fails (or the README has no
example), after printing the script and its output; the scratch directory
is removed whatever happens.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```sh\n(.*?)^```", re.S | re.M)


def script(readme, source_root, build_dir):
    blocks = BLOCK.findall(readme)
    body = "\n".join(blocks)
    body = re.sub(r"(?<![\w/.$-])build/", lambda m: build_dir.rstrip("/") + "/", body)
    body = re.sub(r"(?<![\w/.$-])samples/", lambda m: os.path.join(source_root, "samples") + "/", body)
    return len(blocks), "set -euo pipefail\nset -x\n" + body


def main():
    if len(sys.argv) != 3:
        print("usage: run_readme_examples.py SOURCE_ROOT BUILD_DIR", file=sys.stderr)
        return 2
    source_root, build_dir = (os.path.abspath(a) for a in sys.argv[1:])
    with open(os.path.join(source_root, "README.md"), encoding="utf-8") as f:
        count, text = script(f.read(), source_root, build_dir)
    if count == 0:
        print("README.md has no ```sh example", file=sys.stderr)
        return 1
    # Named as the test programs name their scratch directories, with the
    # session of the run that started it, so that a run's final check
    # (.ci/run) sees it when it is left behind.
    scratch = tempfile.mkdtemp(prefix="qxtest-%d-readme-" % os.getsid(0))
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("QX_")}
        env["HOME"] = scratch
        # mu keeps its cache under XDG_CACHE_HOME: inside the scratch too.
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        # A session of its own: a stuck example is ended with every process
        # it started, before ctest's own limit would end this script and
        # leave the scratch directory behind.
        run = subprocess.Popen(["bash", "-c", text], cwd=scratch, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output, _ = run.communicate(timeout=480)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            output, _ = run.communicate()
            sys.stdout.write(output.decode("utf-8", "replace"))
            print("README example did not finish within 480 seconds", file=sys.stderr)
            return 1
        if run.returncode != 0:
            sys.stdout.write(output.decode("utf-8", "replace"))
            print("README example failed (exit %d)" % run.returncode, file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("README.md: %d example blocks ran" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
