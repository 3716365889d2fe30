#!/usr/bin/env python3
"""The memo road's cost: what the hook library adds to the router's store.

Builds a mail box of memos whose Body is a 20 KB rich-text item made from the
CD fixtures, then stores every memo with `routersim update`, run as "router"
(the hook library converts each memo to MIME: conversion) and under another
name (the library registers nothing and the router stores the note as it is:
the floor). A third kind, the store floor, runs the router with the bench
library qxstorefloor, which renders nothing and leaves each memo with the
items and attached part one conversion run stored (model.box), through the
same calls: what storing the converted memo costs without the hook's work.
The kinds and the thread counts are interleaved, each run on a fresh copy
of the mail box, and the medians are printed: memos per second (wall
clock), CPU milliseconds per memo (user + system of the router's process),
conversion/floor ratios, and the store floor's against the floor.

Pin it for figures, e.g. `taskset -c 2,3 tools/routersim_bench.py`.
Options: --build DIR (default build), --memos N (800), --runs N (3),
--threads LIST (1,2).
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "cd")
# About 20 KB of ordinary mail-body records: paragraphs, runs, hotspots.
BODY_PARTS = ["AboutDocument.Body.cd"] * 6 + ["Main.page.Body.cd"] * 4 + ["Profile.form.Body.cd"] * 2

MEMO = """Form text Memo
From text "Anna Berg/Sales/Quillonex"
SendTo textlist "Joerg Mueller/Dev/Quillonex";"Zoe Ng/Dev/Quillonex"
Subject text "Quarterly figures"
PostedDate time "2024-01-01 09:05:03 +01:00"
Body richtext-file body.cd
"""


def run(cmd, env, **kw):
    return subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, **kw)


def prepare(work, build, memos):
    data = os.path.join(work, "data")
    os.makedirs(data)
    env = dict(os.environ, QX_DATA_DIRECTORY=data)
    with open(os.path.join(data, "notes.ini"), "w") as f:
        f.write("[Notes]\nKitType=2\nServerName=CN=mail1/O=Quillonex\n")
    with open(os.path.join(work, "body.cd"), "wb") as out:
        for part in BODY_PARTS:
            with open(os.path.join(FIXTURES, part), "rb") as f:
                out.write(f.read())
    memo = os.path.join(work, "memo.txt")
    with open(memo, "w") as f:
        f.write(MEMO)
    qxdb = os.path.join(build, "tools", "qxdb")
    run([qxdb, "create", "names.nsf", "Directory"], env)
    for entry in sorted(os.listdir(os.path.join(ROOT, "samples", "directory"))):
        run([qxdb, "put", "names.nsf", os.path.join(ROOT, "samples", "directory", entry)], env)
    # The mail box is filled in memory (a put is a few synchronous commits)
    # and then copied beside the directory: the runs store on disk.
    shm = tempfile.mkdtemp(prefix="routersim-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        shm_env = dict(env, QX_DATA_DIRECTORY=shm)
        run([qxdb, "create", "pristine.box", "Mail router mail box"], shm_env)
        for _ in range(memos):
            run([qxdb, "put", "pristine.box", memo], shm_env)
        # Leaves the file without its -wal, so that a copy of it is whole.
        run([qxdb, "list", "pristine.box"], shm_env)
        shutil.copyfile(os.path.join(shm, "pristine.box"), os.path.join(data, "pristine.box"))
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for name in ("router", "floorsim"):
        shutil.copy2(os.path.join(build, "tools", "routersim"), os.path.join(bin_dir, name))
    return data, env, bin_dir


KINDS = (("floor", "floorsim"), ("store floor", "router"), ("conversion", "router"))


def library(build, kind):
    if kind == "store floor":
        return os.path.join(build, "bench", "libqxstorefloor.so")
    return os.path.join(build, "mail", "libqxplenimar.so")


def make_model(data, env, bin_dir, build):
    """One conversion run, kept as model.box for the store floor."""
    one_run(data, env, bin_dir, build, "router", 1, library(build, "conversion"))
    for suffix in ("", "-wal"):
        if os.path.exists(os.path.join(data, "mail.box" + suffix)):
            os.replace(os.path.join(data, "mail.box" + suffix), os.path.join(data, "model.box" + suffix))
    # Leaves the model without its -wal.
    run([os.path.join(build, "tools", "qxdb"), "list", "model.box"], env)
    with open(os.path.join(data, "notes.ini"), "a") as f:
        f.write("StoreFloorModel=model.box\n")


def one_run(data, env, bin_dir, build, name, threads, lib):
    for suffix in ("", "-wal", "-shm"):
        path = os.path.join(data, "mail.box" + suffix)
        if os.path.exists(path):
            os.remove(path)
    refused = os.path.join(data, "routersim.refused")
    if os.path.exists(refused):
        os.remove(refused)
    shutil.copyfile(os.path.join(data, "pristine.box"), os.path.join(data, "mail.box"))
    cmd = [os.path.join(bin_dir, name), "--lib", lib,
           "--threads", str(threads), "--mailbox", "mail.box", "update"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit(f"{name} failed ({proc.returncode}): {proc.stderr[-2000:]}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    stored = proc.stdout.count(": stored")
    shown = subprocess.run([os.path.join(build, "tools", "qxdb"), "show", "mail.box", "0x4"], env=env,
                           stdout=subprocess.PIPE, check=True).stdout
    return wall, cpu, stored, b"$NoteHasNativeMIME" in shown


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--memos", type=int, default=800)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--threads", default="1,2")
    o = p.parse_args()
    build = os.path.abspath(o.build)
    if not os.path.exists(library(build, "store floor")):
        sys.exit(f"{library(build, 'store floor')} is missing: build the benchmarks (target qxstorefloor)")
    threads = [int(t) for t in o.threads.split(",")]
    work = tempfile.mkdtemp(prefix="routersim-bench-")
    try:
        data, env, bin_dir = prepare(work, build, o.memos)
        make_model(data, env, bin_dir, build)
        results = {}
        for _ in range(o.runs):
            for t in threads:
                for kind, name in KINDS:
                    wall, cpu, stored, mime = one_run(data, env, bin_dir, build, name, t, library(build, kind))
                    if stored != o.memos or mime != (kind != "floor"):
                        sys.exit(f"{kind}: {stored} of {o.memos} stored, converted: {mime}")
                    results.setdefault((kind, t), []).append((wall, cpu))
        load = os.getloadavg()
        print(f"{o.memos} memos, {os.path.getsize(os.path.join(work, 'body.cd'))} bytes of rich text each; "
              f"median of {o.runs} runs; cores {sorted(os.sched_getaffinity(0))}; "
              f"load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        print(f"{'kind':<13}{'threads':>8}{'memos/s':>10}{'CPU ms/memo':>13}")
        med = {}
        for t in threads:
            for kind, _ in KINDS:
                runs = results[(kind, t)]
                rate = statistics.median(o.memos / w for w, _ in runs)
                cpu = statistics.median(c * 1000 / o.memos for _, c in runs)
                med[(kind, t)] = (rate, cpu)
                print(f"{kind:<13}{t:>8}{rate:>10.1f}{cpu:>13.3f}")
        for t in threads:
            (fr, fc), (sr, sc), (cr, cc) = med[("floor", t)], med[("store floor", t)], med[("conversion", t)]
            per = f"{t} thread{'s' if t > 1 else ''}"
            print(f"conversion/floor at {per}: throughput {cr / fr:.2f}, "
                  f"CPU {fc / cc:.2f} (a converted memo costs {cc / fc:.2f} times storing it)")
            print(f"store floor/floor at {per}: throughput {sr / fr:.2f}, CPU {fc / sc:.2f} "
                  f"(the best a hook that stores the same bytes can reach); the hook's own share: "
                  f"{(1 / cr - 1 / sr) * 1000:.3f} ms and {cc - sc:.3f} CPU ms per memo")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
