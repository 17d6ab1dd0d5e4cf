#!/usr/bin/env python3
"""Checks that the commands the README and docs/ give run as typed in bash.

Commands are the lines of ```sh blocks and the inline code that starts with a
program (one of ours, a script under tools/ or bench/, or a common tool).
Each must pass `bash -n`, and must not hold a backslash that bash would drop
(an unquoted `HKCU\\Key` reaches the program as `HKCUKey`). The lumivex-reg
commands then run as written against an empty settings store in a temporary
folder (FOLDER and FILE stand for a folder and a file of it), and must end
with status 0 and no error. The sqlite3 commands run in a home whose library
folder (~/.config/Lumivex) holds the databases of the SQL fixtures given (a
fixture NAME.sql becomes NAME.db), and must end with status 0, no error and
some output. The steps of ```page blocks (what a user types into the page's
console: a parameter name, alone to fire it or with "= VALUE" to set it) must
name parameters the program's sources define.

Usage: check_doc_commands.py [--lumivex-reg PATH] [--library-fixture SQL]... [--parameter-sources DIR]... MARKDOWN...
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

PROGRAMS = {"lumivex-reg", "lumivex-regsvr", "lumivex-devsim", "lumivex-devsimd", "cmake", "ctest", "ninja",
            "git", "taskset", "systemctl", "cp", "dd", "xvfb-run", "sox", "ffmpeg", "ffprobe", "sudo", "sqlite3"}
SCRIPT = re.compile(r"^(\./)?(tools|bench)/[\w.-]+\.(sh|py)$")
FENCE = re.compile(r"^\s*```(\w*)\s*$")
PAGE_STEP = re.compile(r"^([A-Z][A-Za-z]*/[A-Za-z0-9/]+)(\s*=\s*(.*))?$")
PARAMETER_NAME = re.compile(r'"([A-Z][A-Za-z]*/[A-Za-z0-9/]+)"')


def page_steps_of(path):
    """(line number, step) for each line of the file's ```page blocks."""
    steps = []
    fence = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            m = FENCE.match(line)
            if m:
                fence = None if fence is not None else m.group(1)
            elif fence == "page" and line.strip():
                steps.append((number, line.strip()))
    return steps


def parameter_names(folders):
    """Every quoted "Group/Name" of the C++ sources below the folders."""
    names = set()
    for folder in folders:
        for base, _, files in os.walk(folder):
            for name in files:
                if name.endswith((".h", ".cpp")):
                    with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                        names.update(PARAMETER_NAME.findall(f.read()))
    return names


def check_page_steps(steps, known):
    """A step must be NAME or NAME = VALUE, and NAME one of the program's."""
    failures = []
    for where, number, step in steps:
        m = PAGE_STEP.match(step)
        if not m:
            failures.append(f"{where}:{number}: `{step}` is no page step (NAME or NAME = VALUE)")
        elif m.group(1) not in known:
            failures.append(f"{where}:{number}: `{step}`: the program has no parameter {m.group(1)}")
    return failures


def commands_of(path):
    """(line number, command) for each command the file gives."""
    found = []
    fence = None
    pending, start = "", 0
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        m = FENCE.match(line)
        if m:
            fence = None if fence is not None else m.group(1)
            continue
        if fence is not None:
            if fence not in ("sh", "bash", "shell"):
                continue
            text = line.strip()
            if not text and not pending:
                continue
            if not pending:
                start = number
            if text.endswith("\\"):
                pending += text[:-1] + " "
                continue
            found.append((start, pending + text))
            pending = ""
            continue
        for span in re.findall(r"`([^`]+)`", line):
            words = span.split()
            if len(words) > 1 and (words[0] in PROGRAMS or SCRIPT.match(words[0])):
                found.append((number, span))
    return found


def dropped_backslash(command):
    """The position of a backslash bash would remove, or -1."""
    quote = None
    i = 0
    while i < len(command):
        c = command[i]
        if quote == "'":
            if c == "'":
                quote = None
        elif quote == '"':
            if c == '"':
                quote = None
            elif c == "\\":
                if i + 1 < len(command) and command[i + 1] in '$`"\\':
                    return i
                i += 1
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or command[i - 1].isspace()):
            break  # a comment
        elif c == "\\":
            return i
        i += 1
    return -1


def is_synopsis(command):
    """A usage line (KEY, [options], a|b) rather than a command to run."""
    return bool(re.search(r"\[|\]|\.\.\.|\||\bKEY\b|\bNAME\b|\bTYPE\b|\bDATA\b", command))


def run_lumivex_reg(commands, reg):
    """Runs the lumivex-reg commands against a store of their own."""
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ)
        env.update(LUMIVEX_CONFIG_DIR=os.path.join(tmp, "user"), LUMIVEX_SYSTEM_CONFIG_DIR=os.path.join(tmp, "system"),
                   HOME=tmp, PATH=os.path.dirname(os.path.abspath(reg)) + os.pathsep + env.get("PATH", ""))
        folder = os.path.join(tmp, "folder")
        os.mkdir(folder)
        file = os.path.join(tmp, "exported.reg")
        # Adds first (the others need the key), then reads and exports, then
        # imports of the exported file, then deletes.
        order = {"add": 0, "query": 1, "export": 2, "import": 3, "delete": 4}

        def rank(item):
            words = item[2].split()
            return order.get(words[1] if len(words) > 1 else "", 5)

        for where, number, command in sorted(commands, key=rank):
            words = command.split()
            if len(words) > 1 and words[1] == "import" and not os.path.exists(file):
                subprocess.run([reg, "export", "HKCU\\LumivexSettings3", file], env=env, check=False,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            typed = re.sub(r"\bFOLDER\b", shlex.quote(folder), command)
            typed = re.sub(r"\bFILE\b", shlex.quote(file), typed)
            r = subprocess.run(["bash", "-c", typed], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, check=False)
            if r.returncode != 0 or "ERROR" in r.stdout:
                failures.append(f"{where}:{number}: `{command}` failed as typed (status {r.returncode}): "
                                f"{r.stdout.strip()}")
    return failures


def run_sqlite3(commands, fixtures):
    """Runs the sqlite3 commands against a library made from the fixtures."""
    failures = []
    for where, number, command in commands:
        with tempfile.TemporaryDirectory() as home:
            library = os.path.join(home, ".config", "Lumivex")
            os.makedirs(library)
            for fixture in fixtures:
                name = os.path.splitext(os.path.basename(fixture))[0] + ".db"
                with open(fixture, encoding="utf-8") as sql:
                    subprocess.run(["sqlite3", os.path.join(library, name)], stdin=sql, check=True)
            env = dict(os.environ, HOME=home)
            env.pop("LUMIVEX_CONFIG_DIR", None)
            r = subprocess.run(["bash", "-c", command], env=env, cwd=home, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, check=False)
            if r.returncode != 0 or "rror" in r.stdout or not r.stdout.strip():
                failures.append(f"{where}:{number}: `{command}` failed as typed (status {r.returncode}): "
                                f"{r.stdout.strip() or 'no output'}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lumivex-reg", help="the built lumivex-reg, to run its commands")
    parser.add_argument("--library-fixture", action="append", default=[],
                        help="SQL of a library database (NAME.sql gives NAME.db), to run the sqlite3 commands")
    parser.add_argument("--parameter-sources", action="append", default=[],
                        help="a source folder whose quoted parameter names the page steps must use")
    parser.add_argument("files", nargs="+")
    opts = parser.parse_args()

    failures = []
    runnable = []
    queries = []
    steps = []
    count = 0
    for path in opts.files:
        where = os.path.relpath(path)
        steps += [(where, number, step) for number, step in page_steps_of(path)]
        for number, command in commands_of(path):
            count += 1
            at = dropped_backslash(command)
            if at >= 0:
                failures.append(f"{where}:{number}: `{command}`: bash drops the backslash at column {at + 1}; "
                                "quote the word")
                continue
            r = subprocess.run(["bash", "-n", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, check=False)
            if r.returncode != 0:
                failures.append(f"{where}:{number}: `{command}` is not valid bash: {r.stdout.strip()}")
                continue
            if command.split()[0] == "lumivex-reg" and not is_synopsis(command):
                runnable.append((where, number, command))
            elif command.split()[0] == "sqlite3":
                queries.append((where, number, command))
    if opts.lumivex_reg:
        failures += run_lumivex_reg(runnable, opts.lumivex_reg)
    if opts.library_fixture:
        failures += run_sqlite3(queries, opts.library_fixture)
    if opts.parameter_sources:
        failures += check_page_steps(steps, parameter_names(opts.parameter_sources))
        count += len(steps)
    for failure in failures:
        print(failure)
    ran = (len(runnable) if opts.lumivex_reg else 0) + (len(queries) if opts.library_fixture else 0)
    print(f"check_doc_commands: {count} commands checked, {ran} run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
