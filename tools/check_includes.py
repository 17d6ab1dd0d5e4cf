#!/usr/bin/env python3
"""Checks that every source of a unity build compiles on its own.

In a unity batch a source sees whatever the sources before it in the batch
included or declared, so a missing #include, using-declaration or helper goes
unnoticed there and breaks the build that compiles one object per source (the
Release tree, a build folder made by hand). This runs the compiler's front end
(-fsyntax-only) on each such source alone, with its batch's own command: the
same flags and macros, in the build folder after a build. The first source of a
batch is left out, as the batch already compiled it with nothing before it.

The front end is clang's when clang++ is installed, given the batch's include
folders, macros and language level: GCC spent 1-3 s on every source loading
the precompiled JUCE header and instantiating the templates it leaves
pending, where clang reads only the parts of its own precompiled header that
a source uses (the whole check takes about 40 % of the CPU it took with GCC).
Both read the same library and JUCE headers, so a declaration a source does
not include is missing for either. `--compiler gcc` runs the build's own
compiler instead.

A source gets the smallest precompiled header that holds what it reaches
itself: none of JUCE (the test header keeps GoogleTest), JUCE below the GUI
modules, or the build's own. What it reaches is read from the #include lines
of the source and of the project's headers it includes, so a source that uses
JUCE without including it fails here as it would in a tree built without the
header.

Usage: check_includes.py BUILD_DIR [-j JOBS] [--filter TEXT] [--compiler clang|gcc]
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import time

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
JUCE_MODULE = re.compile(r'^(juce_[a-z0-9_]+)/')

# JUCE's modules below the GUI ones: a source that reaches only these parses a
# header a third the size of the whole one.
CORE_MODULES = ("juce_core", "juce_events", "juce_data_structures", "juce_audio_basics",
                "juce_audio_formats", "juce_cryptography")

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


# The options that name the dependency file a compile writes.
DEPFILE_PAIRS = ("-MT", "-MF", "-MQ")
DEPFILE_FLAGS = ("-MD", "-MMD")


def without_options(args, pairs=(), flags=()):
    """`args` without the `flags`, and without the `pairs` and the value after each."""
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a in pairs:
            skip = True
        elif a not in flags:
            out.append(a)
    return out


def alone_command(args, unity_file, source):
    """The batch's compile command, for `source` alone and without output."""
    out = []
    for a in without_options(args, ("-o",) + DEPFILE_PAIRS, ("-c",) + DEPFILE_FLAGS):
        if a in UNITY_ONLY_FLAGS or not for_one_source(a):
            continue
        out.append(source if a == unity_file else a)
    return out + ["-fsyntax-only"]


def option_value(args, flag):
    """The argument after `flag` (the first one), or None."""
    for i, a in enumerate(args[:-1]):
        if a == flag:
            return args[i + 1]
    return None


def include_dirs(args):
    dirs = []
    for i, a in enumerate(args):
        if a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
            dirs.append(args[i + 1])
        elif a.startswith("-I") and len(a) > 2:
            dirs.append(a[2:])
    return tuple(dirs)


class Reach:
    """The JUCE modules a file includes, itself or through the project's headers."""

    def __init__(self, roots):
        self.roots = tuple(os.path.realpath(r) + os.sep for r in roots)
        self.memo = {}

    def modules(self, path, dirs):
        key = (path, dirs)
        if key not in self.memo:
            self.memo[key] = frozenset()  # cycles end here
            found = set()
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                text = ""
            for quote, name in ANY_INCLUDE.findall(text):
                m = JUCE_MODULE.match(name)
                if m:
                    found.add(m.group(1))
                    continue
                places = ([os.path.dirname(path)] if quote == '"' else []) + list(dirs)
                for place in places:
                    candidate = os.path.realpath(os.path.join(place, name))
                    if os.path.isfile(candidate):
                        if candidate.startswith(self.roots):
                            found |= self.modules(candidate, dirs)
                        break
            self.memo[key] = frozenset(found)
        return self.memo[key]


def tier(modules):
    if not modules:
        return "none"
    return "core" if all(m in CORE_MODULES for m in modules) else "full"


# What clang needs of a GCC command for the front end alone: where headers are,
# the macros and the language level. Code generation options are left out, so
# that one precompiled header serves every kind of target; the macros GCC
# defines for its sanitizers are given by hand.
CLANG_PAIRS = ("-I", "-isystem", "-iquote", "-include")
CLANG_PREFIXES = ("-I", "-D", "-U", "-std=", "-m")
SANITIZER_MACROS = {"address": "-D__SANITIZE_ADDRESS__=1", "thread": "-D__SANITIZE_THREAD__=1"}


def clang_command(clang, args):
    """`args` (a GCC command without its compiler) as a clang front-end command."""
    out = [clang]
    i = 0
    while i < len(args):
        a = args[i]
        if a in CLANG_PAIRS and i + 1 < len(args):
            out += [a, args[i + 1]]
            i += 2
            continue
        if a == "-x":
            i += 2
            continue
        if a.startswith("-fsanitize="):
            out += [SANITIZER_MACROS[k] for k in a.split("=", 1)[1].split(",") if k in SANITIZER_MACROS]
        elif a.startswith(CLANG_PREFIXES) or not a.startswith("-"):
            out.append(a)
        i += 1
    # Errors only: clang's warnings are not the ones the build keeps at zero.
    return out + ["-fsyntax-only", "-w"]


class Headers:
    """Smaller precompiled headers made from the build's own, with its command
    (for clang, every precompiled header, the whole ones too)."""

    def __init__(self, build, entries, clang=None):
        self.build = build
        self.clang = clang
        self.commands = {}
        for e in entries:
            if e["file"].endswith("cmake_pch.hxx.cxx"):
                args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
                self.commands[e["file"][:-len(".cxx")]] = (e["directory"], args)
        self.wanted = {}

    def header_for(self, header, level):
        """The header to force-include for `level`; "" for none; None to keep the build's."""
        if header not in self.commands:
            return None
        with open(header, encoding="utf-8") as f:
            text = f.read()
        lines = text.splitlines()
        includes = [l for l in lines if l.startswith("#include") and "<juce_" not in l]
        if level == "full" or len(includes) == sum(l.startswith("#include") for l in lines):
            # The whole header, or one without JUCE, which is small already.
            if not self.clang:
                return None
            body = text
        else:
            if level == "core":
                includes += [f"#include <{m}/{m}.h>" for m in CORE_MODULES]
            if not includes:
                return ""
            body = "#pragma GCC system_header\n#ifdef __cplusplus\n" + "\n".join(includes) + "\n#endif\n"
        kind = "clang" if self.clang else "gcc"
        name = hashlib.sha1((kind + "\0" + header + "\0" + body).encode()).hexdigest()[:16]
        variant = os.path.join(self.build, "check_includes", name, "cmake_pch.hxx")
        self.wanted[variant] = (header, body)
        return variant

    def make(self, variant):
        """Writes and compiles one variant; returns (variant, ok, output)."""
        header, body = self.wanted[variant]
        directory, args = self.commands[header]
        os.makedirs(os.path.dirname(variant), exist_ok=True)
        with open(variant, "w", encoding="utf-8") as f:
            f.write(body)
        if self.clang:
            # The header's own compile force-includes it into an empty source.
            args = without_options(args[1:], ("-o", "-include") + DEPFILE_PAIRS, ("-c",) + DEPFILE_FLAGS)
            command = [a for a in clang_command(self.clang, args) if a not in (header + ".cxx", "-fsyntax-only")]
            # Templates its declarations use are instantiated once here, not in every source.
            command += ["-fpch-instantiate-templates", "-x", "c++-header", variant, "-o", variant + ".pch"]
        else:
            with open(variant + ".cxx", "w", encoding="utf-8") as f:
                f.write("/* the precompiled header's own source */\n")
            args = without_options(args, DEPFILE_PAIRS, DEPFILE_FLAGS)
            command = []
            for i, a in enumerate(args):
                if a == header:
                    a = variant
                elif a == header + ".cxx":
                    a = variant + ".cxx"
                elif i > 0 and args[i - 1] == "-o":
                    a = variant + ".gch"
                command.append(a)
        r = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, check=False)
        return variant, r.returncode == 0 and "warning:" not in r.stdout, r.stdout

    def with_header(self, command, header, variant):
        """`command` with its force-included `header` replaced by `variant` ("" drops it)."""
        if variant is None:
            return command
        out = []
        skip = False
        for i, a in enumerate(command):
            if skip:
                skip = False
                continue
            if a == "-include" and i + 1 < len(command) and command[i + 1] == header:
                skip = True
                if variant:
                    out += ["-include-pch", variant + ".pch"] if self.clang else ["-include", variant]
                continue
            out.append(a)
        return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--filter", default="", help="only the sources whose path holds this text")
    parser.add_argument("--compiler", choices=("clang", "gcc"), default="clang",
                        help="whose front end compiles the sources (clang when installed)")
    opts = parser.parse_args()

    build = os.path.realpath(opts.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    clang = shutil.which("clang++") if opts.compiler == "clang" else None
    if opts.compiler == "clang" and clang is None:
        print("check_includes: clang++ is not installed; the build's compiler checks the sources")
    reach = Reach([os.path.dirname(os.path.dirname(os.path.realpath(__file__))), build])
    headers = Headers(build, entries, clang)
    levels = {"none": 0, "core": 0, "full": 0}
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
            command = alone_command(args, unity, source)
            if clang:
                command = clang_command(clang, command[1:])
            header = option_value(command, "-include")
            if header is not None and header.endswith("cmake_pch.hxx"):
                level = tier(reach.modules(os.path.realpath(source), include_dirs(command)))
                levels[level] += 1
                command = headers.with_header(command, header, headers.header_for(header, level))
            checks.append((source, e["directory"], command))

    def run(check):
        source, directory, command = check
        r = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, check=False)
        return source, r.returncode, r.stdout

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(opts.jobs, 1)) as pool:
        for variant, ok, output in pool.map(headers.make, sorted(headers.wanted)):
            if not ok:
                sys.stdout.write(output)
                print(f"check_includes: the precompiled header {variant} could not be made")
                return 2
        for source, rc, output in pool.map(run, checks):
            # A warning fails it as it would fail the build (-Werror or test.sh).
            if rc != 0 or "warning:" in output:
                failed.append(source)
                sys.stdout.write(output)
                sys.stdout.flush()
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"check_includes: {len(checks)} sources compiled on their own by {'clang' if clang else 'gcc'} "
          f"in {time.monotonic() - start:.0f} s ({usage.ru_utime + usage.ru_stime:.0f} s of CPU), "
          f"{len(failed)} failed; of those on a precompiled header, {levels['none']} reach no JUCE, "
          f"{levels['core']} JUCE below the GUI, {levels['full']} the GUI ({len(headers.wanted)} headers made)")
    for source in failed:
        print(f"  does not compile on its own: {os.path.relpath(source)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
