#!/usr/bin/env python3
"""Checks that every source of a unity build compiles on its own.

In a unity batch a source sees whatever the sources before it in the batch
included or declared, so a missing #include, using-declaration or helper goes
unnoticed there and breaks the build that compiles one object per source (the
Release tree, a build folder made by hand). This runs the compiler's front end
(-fsyntax-only) on each such source alone, with its batch's own command: the
same flags, macros and precompiled header, in the build folder after a build.
The first source of a batch is left out, as the batch already compiled it with
nothing before it.

Usage: check_includes.py BUILD_DIR [-j JOBS] [--filter TEXT]
"""
import argparse
import concurrent.futures
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import time

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# Flags only the unity build adds: GCC warns of a class with internal linkage
# defined outside the main file, which in a batch every fixture is.
UNITY_ONLY_FLAGS = {"-Wno-subobject-linkage"}

# The build's collector setting trades memory for speed in whole batches; for
# one source's front end the collector costs less than the pages it saves.
def for_one_source(arg):
    return not arg.startswith("--param=ggc-min-heapsize")


def batch_sources(unity_file):
    """The sources a unity batch includes, in order."""
    sources = []
    with open(unity_file, encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m:
                sources.append(m.group(1))
    return sources


def alone_command(args, unity_file, source):
    """The batch's compile command, for `source` alone and without output."""
    out = []
    skip = 0
    for i, a in enumerate(args):
        if skip:
            skip -= 1
            continue
        if a in ("-o", "-MT", "-MF", "-MQ"):
            skip = 1
            continue
        if a in ("-c", "-MD", "-MMD") or a in UNITY_ONLY_FLAGS or not for_one_source(a):
            continue
        if a == unity_file:
            out.append(source)
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--filter", default="", help="only the sources whose path holds this text")
    opts = parser.parse_args()

    build = os.path.realpath(opts.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    checks = []
    for e in entries:
        unity = e["file"]
        if "/Unity/unity_" not in unity:
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if unity not in args:
            unity = next((a for a in args if a.endswith(os.path.basename(unity)) and "/Unity/" in a), None)
            if unity is None:
                print(f"check_includes: cannot find the batch in the command of {e['file']}", file=sys.stderr)
                return 2
        for source in batch_sources(e["file"])[1:]:
            # Generated sources (resources, the test paths) are made whole.
            if opts.filter not in source or source.startswith(build + os.sep):
                continue
            checks.append((source, e["directory"], alone_command(args, unity, source)))

    def run(check):
        source, directory, command = check
        r = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, check=False)
        return source, r.returncode, r.stdout

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(opts.jobs, 1)) as pool:
        for source, rc, output in pool.map(run, checks):
            # A warning fails it as it would fail the build (-Werror or test.sh).
            if rc != 0 or "warning:" in output:
                failed.append(source)
                sys.stdout.write(output)
                sys.stdout.flush()
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"check_includes: {len(checks)} sources compiled on their own in {time.monotonic() - start:.0f} s "
          f"({usage.ru_utime + usage.ru_stime:.0f} s of CPU), {len(failed)} failed")
    for source in failed:
        print(f"  does not compile on its own: {os.path.relpath(source)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
