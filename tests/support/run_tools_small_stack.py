#!/usr/bin/env python3
"""Runs every tool under a small stack.

usage: run_tools_small_stack.py SOURCE_ROOT BUILD_DIR

The platform starts the task, and a user the tools, with whatever stack
limit they have. Under `ulimit -s 1024` each tool prints its help and exits
0, and then the example commands of README.md (run_readme_examples.py: every
tool converting, storing, delivering or releasing mail) run and pass their
checks under the same limit. The router's threads may be smaller still:
under `ulimit -s 64` (the stack of every thread of the router stand-in) the
road memo and a memo of each fixture body are converted from two threads
and delivered, each as a message. Exits 1 naming what failed.
"""
import glob
import os
import subprocess
import sys
import tempfile

STACK_KB = 1024
ROUTER_STACK_KB = 64
TOOLS = ("tools/qxconvert", "tools/qxdb", "tools/routersim", "tools/cdkit/cddump", "task/qxcorvale")


def limited(command, env, stack_kb=STACK_KB):
    return subprocess.run(["bash", "-c", 'ulimit -s %d && exec "$@"' % stack_kb, "limited"] + command,
                          env=env, capture_output=True, timeout=600)


def sanitized(build_dir):
    """Whether the tree was built with the sanitizers, whose frames are
    several times larger: there the router's threads get the tools' stack."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            return any(line.strip() in ("QX_SANITIZE:BOOL=ON", "QX_SANITIZE:BOOL=TRUE") for line in cache)
    except OSError:
        return False


def router_road(source_root, build_dir):
    """The memos of the road through the router under its small stack; a
    text naming what failed, or None."""
    stack_kb = STACK_KB if sanitized(build_dir) else ROUTER_STACK_KB
    qxdb = os.path.join(build_dir, "tools", "qxdb")
    samples = os.path.join(source_root, "samples")
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, QX_DATA_DIRECTORY=data, HOME=data)
        with open(os.path.join(data, "notes.ini"), "w") as ini:
            ini.write("[Notes]\nKitType=2\nServerName=CN=mail1/O=Quillonex\n")

        def qxdb_run(*args):
            return subprocess.run([qxdb] + list(args), env=env, capture_output=True, cwd=samples, timeout=120)

        steps = [qxdb_run("create", "names.nsf", "Directory"), qxdb_run("create", "mail.box", "Mail box")]
        for entry in sorted(glob.glob(os.path.join(samples, "directory", "*.txt"))):
            steps.append(qxdb_run("put", "names.nsf", entry))
        with open(os.path.join(samples, "road-memo.txt"), encoding="utf-8") as f:
            memo = f.read()
        bodies = [os.path.join(samples, "about.body.cd")]
        bodies += sorted(glob.glob(os.path.join(source_root, "tests", "fixtures", "cd", "*.cd")))
        for i, body in enumerate(bodies):
            description = os.path.join(data, "memo%d.txt" % i)
            lines = ["Body richtext-file " + body if line.startswith("Body ") else line for line in memo.splitlines()]
            with open(description, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
            steps.append(qxdb_run("put", "mail.box", description))
        for step in steps:
            if step.returncode != 0:
                return "setting up the router road: %s" % step.stderr.decode(errors="replace")
        router = [os.path.join(build_dir, "tools", "routersim"), "--lib",
                  os.path.join(build_dir, "mail", "libqxplenimar.so"), "--mailbox", "mail.box", "--out",
                  os.path.join(data, "out")]
        for command in (["--threads", "2", "update"], ["route"]):
            run = limited(router[:1] + command[:-1] + router[1:] + command[-1:], env, stack_kb)
            if run.returncode != 0:
                return "routersim %s under a %d KB stack: exit %d\n%s" % (
                    " ".join(command), stack_kb, run.returncode, run.stderr.decode(errors="replace")[-4000:])
        delivered = glob.glob(os.path.join(data, "out", "*.eml"))
        if len(delivered) != len(bodies):
            return "routersim under a %d KB stack delivered %d messages of %d memos" % (
                stack_kb, len(delivered), len(bodies))
    return None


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
    road = router_road(source_root, build_dir)
    if road is not None:
        failures.append(road)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
