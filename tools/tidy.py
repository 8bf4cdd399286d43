#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) over every file of src/ that a
build compiles, and fails on any finding.

    tools/tidy.py BUILD_DIR

clang-tidy 16 is the first Debian 12 clang-tidy that parses libstdc++ 12's
C++23 library, but it spells the standard c++2b and, like the fuzz build,
needs libstdc++'s concepts and Asio's coroutines announced; the build's own
compile commands are rewritten for it into a scratch folder.

The coroutine checks run in a second pass with clang-tidy 19: clang-tidy 16
takes every reference parameter written anywhere inside a coroutine's body
for one of the coroutine's own (a lambda's, even a closure's implicit copy
constructor), and has no check for lambda coroutines with captures."""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIDY = "clang-tidy-16"
EXTRA = ["-U__cpp_concepts", "-D__cpp_concepts=202002L", "-DASIO_HAS_CO_AWAIT=1"]
COROUTINE_TIDY = "clang-tidy-19"
COROUTINE_EXTRA = ["-DASIO_HAS_CO_AWAIT=1"]
COROUTINE_CHECKS = [
    "cppcoreguidelines-avoid-reference-coroutine-parameters",
    "cppcoreguidelines-avoid-capturing-lambda-coroutines",
]


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    entries = json.loads((build / "compile_commands.json").read_text())
    src = str(ROOT / "src") + os.sep
    files = []
    for entry in entries:
        path = str(Path(entry["directory"], entry["file"]).resolve())
        if path.startswith(src):
            files.append(path)
        for key in ("command",):
            if key in entry:
                entry[key] = entry[key].replace("-std=gnu++23", "-std=gnu++2b").replace("-std=c++23", "-std=c++2b")
        if "arguments" in entry:
            entry["arguments"] = [a.replace("c++23", "c++2b") for a in entry["arguments"]]
    if not files:
        print(f"no file of {src} in {build}/compile_commands.json", file=sys.stderr)
        return 1
    passes = [
        (TIDY, EXTRA, ",".join(f"-{check}" for check in COROUTINE_CHECKS)),
        (COROUTINE_TIDY, COROUTINE_EXTRA, ",".join(["-*"] + COROUTINE_CHECKS)),
    ]
    failed = False
    with tempfile.TemporaryDirectory(prefix="korvel-tidy-") as scratch:
        Path(scratch, "compile_commands.json").write_text(json.dumps(entries))
        for tidy, extra, checks in passes:
            version = tidy.rsplit("-", 1)[1]
            command = [f"run-clang-tidy-{version}", f"-clang-tidy-binary=/usr/bin/{tidy}", "-p", scratch, "-quiet",
                       f"-config-file={ROOT / '.clang-tidy'}", f"-checks={checks}", f"-j{os.cpu_count() or 2}"]
            command += [f"-extra-arg={arg}" for arg in extra]
            command += sorted(set(files))
            run = subprocess.run(command, capture_output=True, text=True)
            findings = [line for line in run.stdout.splitlines() if "error:" in line or "warning:" in line]
            for line in findings:
                print(line)
            if run.returncode != 0 and not findings:
                print(run.stdout[-4000:], run.stderr[-4000:], sep="\n", file=sys.stderr)
            print(f"{tidy}: {len(set(files))} files, {len(findings)} findings")
            failed = failed or run.returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
