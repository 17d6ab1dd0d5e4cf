#!/usr/bin/env python3
"""Runs every CTest test of a build tree as CTest would (its command, its
environment, its folder), but with its cases repeated and shuffled in the one
process: a test that keeps state from its first run, or needs its cases in
file order, fails here. Then runs the whole of CTest twice in random order, in
parallel. Run it before landing; it is not part of CI's time budget.

  tools/repeat-shuffle.py [--build build/release] [--jobs N] [--one-core]
                          [--repeat 5] [--seeds 1,2,3] [--ctest-jobs 16]
                          [--ctest-runs 2] [-R REGEX]

Each test gets --gtest_repeat=N once, then --gtest_shuffle with each seed
(GoogleTest flags after CTest's own). --one-core pins every run to one core
(the first this script may use; --jobs runs share it). The window tests start their own X display
each, from the DISPLAY this script is given (run it under xvfb-run -a).
Prints one line per failing run with its log, and "N passed, N failed".
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ctest_tests(build, regex):
    command = ["ctest", "--show-only=json-v1"]
    if regex:
        command += ["-R", regex]
    listing = json.loads(subprocess.run(command, cwd=build, check=True, capture_output=True, text=True).stdout)
    tests = []
    for test in listing.get("tests", []):
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        words = test.get("command") or []
        # Only the GoogleTest executables (the suite names them *_tests) take
        # the flags; the fuzzers and script checks do not.
        if not words or not os.path.basename(words[0]).endswith("_tests") or not os.access(words[0], os.X_OK):
            continue
        environment = {}
        for entry in properties.get("ENVIRONMENT", []):
            name, _, value = entry.partition("=")
            environment[name] = value
        tests.append({
            "name": test["name"],
            "command": words,
            "environment": environment,
            "folder": properties.get("WORKING_DIRECTORY", build),
            "timeout": float(properties.get("TIMEOUT", 600)),
            "serial": bool(properties.get("RUN_SERIAL", False)),
        })
    return tests


def run_one(test, extra, label, logs, core):
    environment = dict(os.environ)
    environment.update(test["environment"])
    command = test["command"] + extra
    if core is not None:
        command = ["taskset", "-c", str(core)] + command
    log = os.path.join(logs, re.sub(r"[^A-Za-z0-9_.-]", "_", test["name"] + "." + label) + ".log")
    with open(log, "w") as out:
        try:
            # The repeats and seeds multiply what one run may take.
            rc = subprocess.run(command, cwd=test["folder"], env=environment, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=test["timeout"] * 5).returncode
        except subprocess.TimeoutExpired:
            rc = "timeout"
    if rc == 0:
        os.remove(log)
        return None
    return f"{test['name']} {label}: {rc} (log {log})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--one-core", action="store_true")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--seeds", default="1,2,3")
    parser.add_argument("--ctest-jobs", type=int, default=16)
    parser.add_argument("--ctest-runs", type=int, default=2)
    parser.add_argument("-R", dest="regex")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        print("repeat-shuffle: no DISPLAY: run it under xvfb-run -a", file=sys.stderr)
        return 2
    build = os.path.abspath(args.build)
    logs = tempfile.mkdtemp(prefix="repeat-shuffle.", dir=os.environ.get("TMPDIR", "/tmp"))
    core = sorted(os.sched_getaffinity(0))[0] if args.one_core else None
    variants = [([f"--gtest_repeat={args.repeat}"], f"repeat{args.repeat}")]
    for seed in [s for s in args.seeds.split(",") if s]:
        variants.append((["--gtest_shuffle", f"--gtest_random_seed={seed}"], f"shuffle{seed}"))
    tests = ctest_tests(build, args.regex)

    # One test's runs follow one another, as CTest never runs a test twice at
    # once (some write a picture of a fixed name into the build tree).
    def run_variants(test):
        return [f for f in (run_one(test, extra, label, logs, core) for extra, label in variants) if f]

    failed = []
    # The real-time tests that CTest runs alone run alone here too, after the rest.
    for jobs, batch in ((args.jobs, [t for t in tests if not t["serial"]]), (1, [t for t in tests if t["serial"]])):
        with ThreadPoolExecutor(max_workers=jobs) as pool:
            for faults in pool.map(run_variants, batch):
                for fault in faults:
                    failed.append(fault)
                    print(fault, flush=True)
    runs = len(tests) * len(variants)
    print(f"repeat-shuffle: {runs - len(failed)} passed, {len(failed)} failed", flush=True)
    ctest_failed = 0
    for _ in range(args.ctest_runs):
        command = ["ctest", "-j", str(args.ctest_jobs), "--schedule-random", "--output-on-failure"]
        if args.regex:
            command += ["-R", args.regex]
        ctest_failed += subprocess.run(command, cwd=build).returncode != 0
    if ctest_failed:
        print(f"repeat-shuffle: {ctest_failed} of {args.ctest_runs} random-order CTest runs failed")
    if not failed:
        os.rmdir(logs)
    return 1 if failed or ctest_failed else 0


if __name__ == "__main__":
    sys.exit(main())
