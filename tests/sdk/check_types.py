"""Compiles a TypeScript project with tsc and judges the outcome.

    check_types.py TSC PROJECT            the project must compile without error
    check_types.py TSC PROJECT MISUSE     the project must fail to compile, with
                                          errors on exactly the lines of MISUSE
                                          marked "// wrong:" and on no other line

A missing compiler fails the check: it is never skipped.
"""

import re
import subprocess
import sys
from pathlib import Path

MARK = "// wrong:"
ERROR = re.compile(r"^(?P<file>[^(\s][^(]*)\((?P<line>\d+),\d+\): error TS\d+: (?P<text>.*)$")


def compile_project(tsc: str, project: Path) -> tuple[int, list[str]]:
    if not tsc or tsc.endswith("-NOTFOUND") or not Path(tsc).exists():
        sys.exit(f"tsc not found ({tsc!r}): tools/install-deps.sh installs it (Debian's node-typescript)")
    done = subprocess.run([tsc, "-p", str(project), "--pretty", "false"], capture_output=True, text=True,
                          cwd=project.parent, timeout=240)
    return done.returncode, (done.stdout + done.stderr).splitlines()


def main() -> int:
    tsc, project = sys.argv[1], Path(sys.argv[2]).resolve()
    code, output = compile_project(tsc, project)
    if len(sys.argv) == 3:
        if code != 0:
            print("\n".join(output))
            print(f"{project} does not compile (tsc exit {code})")
            return 1
        return 0

    misuse = Path(sys.argv[3]).resolve()
    if code == 0:
        print(f"{misuse} compiled, but every line marked {MARK!r} should have been refused")
        return 1
    marked = {n for n, line in enumerate(misuse.read_text().splitlines(), 1) if MARK in line}
    if not marked:
        print(f"{misuse} marks no line {MARK!r}")
        return 1

    refused: dict[int, str] = {}
    elsewhere: list[str] = []
    for line in output:
        found = ERROR.match(line)
        if found is None:
            continue
        if (project.parent / found["file"]).resolve() == misuse:
            refused.setdefault(int(found["line"]), found["text"])
        else:
            elsewhere.append(line)

    failures = [f"line {n} compiled: {misuse.read_text().splitlines()[n - 1].strip()}" for n in sorted(marked - set(refused))]
    failures += [f"line {n} is not marked but was refused: {refused[n]}" for n in sorted(set(refused) - marked)]
    failures += [f"an error outside {misuse.name}: {line}" for line in elsewhere]
    if code != 0 and not refused:
        failures.append("tsc failed without an error on any line:\n" + "\n".join(output))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
