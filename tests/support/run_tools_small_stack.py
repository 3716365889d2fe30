#!/usr/bin/env python3
"""Runs every tool under a small stack.

usage: run_tools_small_stack.py SOURCE_ROOT BUILD_DIR

The platform starts the task, and a user the tools, with whatever stack
limit they have. Under `ulimit -s 1024` each tool prints its help and exits
0, and then the example commands of README.md (run_readme_examples.py: every
tool converting, storing, delivering or releasing mail) run and pass their
checks under the same limit. Exits 1 naming what failed.
"""
import os
import subprocess
import sys
import tempfile

STACK_KB = 1024
TOOLS = ("tools/qxconvert", "tools/qxdb", "tools/routersim", "tools/cdkit/cddump", "task/qxcorvale")


def limited(command, env):
    return subprocess.run(["bash", "-c", 'ulimit -s %d && exec "$@"' % STACK_KB, "limited"] + command,
                          env=env, capture_output=True, timeout=600)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_root, build_dir = (os.path.abspath(a) for a in sys.argv[1:])
    failures = []
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, QX_DATA_DIRECTORY=data, HOME=data)
        for tool in TOOLS:
            path = os.path.join(build_dir, tool)
            run = limited([path, "--help"], env)
            if run.returncode != 0 or not run.stdout.strip():
                failures.append("%s --help under a %d KB stack: exit %d\n%s" %
                                (tool, STACK_KB, run.returncode, run.stderr.decode(errors="replace")))
    examples = os.path.join(source_root, "tests", "support", "run_readme_examples.py")
    run = limited([sys.executable, examples, source_root, build_dir], dict(os.environ))
    if run.returncode != 0:
        failures.append("README examples under a %d KB stack: exit %d\n%s%s" %
                        (STACK_KB, run.returncode, run.stdout.decode(errors="replace")[-4000:],
                         run.stderr.decode(errors="replace")[-4000:]))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
