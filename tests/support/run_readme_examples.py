#!/usr/bin/env python3
"""Runs the example commands of README.md against a build.

usage: run_readme_examples.py SOURCE_ROOT BUILD_DIR

The examples are the fenced blocks tagged `sh` in README.md. They run in
order, as one bash script with `set -euo pipefail`, with a scratch directory
as HOME (so `$HOME/qxdata` is a data directory of the run's own), from an
empty directory that stands for the project's top folder, with `build/` and
`samples/` at the start of a word standing for BUILD_DIR and
SOURCE_ROOT/samples. Then what they wrote is checked: nothing in the top
folder, every output in the scratch folder `$HOME/qxout`, and each showing
what the README says it shows. Exits 1 when a command fails or a check does
not hold (or the README has no example), after printing the script's output
and what failed; the scratch directory is removed whatever happens.
"""
import csv
import email
import email.policy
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


# The memo of samples/memo.txt: its body's first words and its plain text.
BODY_WORDS = "This Domino app helps"
PLAIN_WORDS = ["Hello J\u00f6rg, Zo\u00eb and \u0418\u0432\u0430\u043d",
               "\u4f1a\u8b70\u306f10\u6642\u304b\u3089\u3067\u3059\u3002"]
SUBJECT = "Quarterly figures \u2013 caf\u00e9 meeting at 10:00 \u20ac"
OUTPUTS = ["memo.html", "memo.eml", "memo-page.html", "memo.epub", "meeting.ics", "memo.xhtml", "reply.html",
           "book/mail.epub", "pages/index.html", "table/mail.csv", "ids.txt", "received.eml", "received.htm"]


def check_outputs(top, out, env):
    """What the examples wrote, against what the README says they show: a
    list of what does not hold."""
    problems = []
    left = sorted(os.listdir(top))
    if left:
        problems.append("the examples wrote into the project's folder: %s" % ", ".join(left))
    for name in OUTPUTS:
        path = os.path.join(out, name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            problems.append("%s was not written" % name)
    if problems:
        return problems
    if not any(n.endswith(".eml") for n in os.listdir(os.path.join(out, "archive"))):
        problems.append("the eml collection wrote no message")

    # The message: addresses, and the plain text as its text part.
    with open(os.path.join(out, "memo.eml"), "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    wanted = {"From": ["anna.berg@quillonex.example"],
              "To": ["joerg.mueller@quillonex.example", "zoe.ng@quillonex.example"],
              "Cc": ["ivan.petrov@quillonex.example"]}
    for header, addresses in wanted.items():
        field = message[header]
        got = [a.addr_spec for a in field.addresses] if field is not None else []
        if got != addresses:
            problems.append("memo.eml %s holds %s, not %s" % (header, got, addresses))
    texts = [p for p in message.walk() if p.get_content_type() == "text/plain" and not p.get_filename()]
    if len(texts) != 1:
        problems.append("memo.eml has %d text parts, not 1" % len(texts))
    else:
        text = texts[0].get_content()
        for words in PLAIN_WORDS:
            if words not in text:
                problems.append("memo.eml's text part lacks %r: %r" % (words, text))
    mu = shutil.which("mu")
    if mu is not None:
        shown = subprocess.run([mu, "view", os.path.join(out, "memo.eml")], env=env, capture_output=True)
        view = shown.stdout.decode("utf-8", "replace")
        for line in ["From: Anna Berg <anna.berg@quillonex.example>",
                     "To: J\u00f6rg M\u00fcller <joerg.mueller@quillonex.example>, "
                     "Zo\u00eb Ng <zoe.ng@quillonex.example>",
                     "Subject: " + SUBJECT] + PLAIN_WORDS:
            if line not in view:
                problems.append("mu view of memo.eml does not show %r:\n%s" % (line, view))

    # The import: the reply holds the memo's body once, and the memo's own
    # rendering was taken before it.
    for name in ("memo.html", "reply.html"):
        with open(os.path.join(out, name), encoding="utf-8", errors="replace") as f:
            count = f.read().count(BODY_WORDS)
        if count != 1:
            problems.append("%s holds the memo's body %d times, not once" % (name, count))

    # The table: a header row, and text as text.
    with open(os.path.join(out, "table", "mail.csv"), encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    if not rows or "Subject" not in rows[0] or "From" not in rows[0]:
        problems.append("mail.csv has no header row: %r" % (rows[0][:12] if rows else None))
    else:
        subject = rows[0].index("Subject")
        subjects = [r[subject] for r in rows[1:] if len(r) > subject]
        if SUBJECT not in subjects:
            problems.append("mail.csv does not hold the subject as text: %r" % subjects)
    return problems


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
        # The examples run from the project's top folder: here an empty
        # stand-in, which they must leave as it is.
        top = os.path.join(scratch, "top")
        os.mkdir(top)
        env = {k: v for k, v in os.environ.items() if not k.startswith("QX_")}
        env["HOME"] = scratch
        # mu keeps its cache under XDG_CACHE_HOME: inside the scratch too.
        for name in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        # A session of its own: a stuck example is ended with every process
        # it started, before ctest's own limit would end this script and
        # leave the scratch directory behind.
        run = subprocess.Popen(["bash", "-c", text], cwd=top, env=env, stdout=subprocess.PIPE,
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
        problems = check_outputs(top, os.path.join(scratch, "qxout"), env)
        if problems:
            sys.stdout.write(output.decode("utf-8", "replace"))
            for problem in problems:
                print("README example: " + problem, file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("README.md: %d example blocks ran" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
