#!/usr/bin/env python3
"""Prints each library's dependencies as CMake sees them and fails when a lower
layer depends on a higher one.

    tools/check_layers.py [build-folder]     (default: build/test)

The build folder must be configured: CMake writes suite-dependencies.tsv there
(cmake/DependencyReport.cmake), one line per target: name, type, folder,
direct dependencies. Layers, by the first part of a target's folder:
platform (0) < shared (1) < the programs and the device side (2). A target may
depend, directly or through others, only on targets of its own layer or lower;
targets outside the layers (JUCE, the test mains, the warning flags) are free.
"""
import os
import sys

LAYERS = {"platform": 0, "shared": 1}
HIGHER = ("studio", "player", "mastrix", "asio", "service", "control-panel", "coinstaller", "setup")
LAYERS.update({top: 2 for top in HIGHER})
LAYER_NAMES = {0: "platform", 1: "shared", 2: "programs and device side"}


def layer_of(folder):
    return LAYERS.get(folder.split("/", 1)[0]) if folder else None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "test")
    report = os.path.join(build, "suite-dependencies.tsv")
    if not os.path.exists(report):
        sys.exit(f"check_layers: {report} is missing; configure the build first")
    targets = {}
    with open(report, encoding="utf-8") as f:
        for line in f:
            name, kind, folder, deps = (line.rstrip("\n").split("\t") + [""] * 4)[:4]
            targets[name] = (kind, folder, [d for d in deps.split(",") if d])

    def closure(name):
        seen, stack = set(), list(targets[name][2])
        while stack:
            dep = stack.pop()
            if dep in seen or dep not in targets:
                continue
            seen.add(dep)
            stack.extend(targets[dep][2])
        return seen

    failures = []
    for name in sorted(targets, key=lambda n: (targets[n][1], n)):
        kind, folder, deps = targets[name]
        own = layer_of(folder)
        if own is None:
            continue
        if kind.endswith("LIBRARY"):
            shown = [d for d in deps if layer_of(targets.get(d, ("", "", []))[1]) is not None]
            print(f"{name} ({folder}): {' '.join(shown) if shown else '-'}")
        for dep in sorted(closure(name)):
            dep_layer = layer_of(targets[dep][1])
            if dep_layer is not None and dep_layer > own:
                failures.append(f"{name} ({folder}, {LAYER_NAMES[own]}) depends on {dep} ({targets[dep][1]}, {LAYER_NAMES[dep_layer]})")
    if failures:
        print("\ncheck_layers: a lower layer depends on a higher one:", file=sys.stderr)
        for line in failures:
            print("  " + line, file=sys.stderr)
        sys.exit(1)
    print(f"check_layers: {len(targets)} targets, no lower layer depends on a higher one")


if __name__ == "__main__":
    main()
