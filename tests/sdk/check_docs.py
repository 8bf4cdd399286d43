"""The guide for ERP web developers and the TypeScript declarations follow the
page contract (src/foundation/page_contract.hpp), as korvel_contract_tool
describes it: every command, global, assist action, status, limit,
user-facing message and the pane's load event.

    check_docs.py guide CONTRACT_TOOL SOURCE_ROOT
        docs/erp-bridge.md names every command and global, and the load
        event where it describes it (and no other in its listeners); its table of
        assist actions lists each action with exactly the statuses the
        contract gives it (a status every action may answer can be left to the
        table's note); its limits are the contract's; its table of rejections
        quotes every message of the contract and no other Chinese text.
    check_docs.py declarations CONTRACT_TOOL SOURCE_ROOT TSC WORK_DIR
        sdk/korvel-erp.d.ts, compiled by tsc against type assertions written
        from the contract: the action names, each action's answer statuses,
        the voice operation's statuses and phases, the members of the data of
        each action, the globals, each command's rejection texts and the load
        event's name and detail are exactly the contract's; its comments state
        the request's limits.
"""

import json
import re
import subprocess
import sys
from pathlib import Path

QUOTED = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def describe(tool: str) -> dict:
    done = subprocess.run([tool, "describe"], capture_output=True, text=True, check=True, timeout=60)
    return json.loads(done.stdout)


def every_message(contract: dict) -> dict[str, list[str]]:
    """Each user-facing message with the commands that can answer it."""
    names = [c["name"] for c in contract["commands"]]
    by_message: dict[str, list[str]] = {m: list(names) for m in contract["anyCommandMessages"]}
    for command in contract["commands"]:
        for message in command["messages"]:
            by_message.setdefault(message, []).append(command["name"])
    return by_message


def limit_phrases(contract: dict) -> list[str]:
    """How the documents state each limit of the assist command's arguments:
    "`key` at most 850 bytes", "`items` at most 48"."""
    assist = next(c for c in contract["commands"] if c["name"] == "whatsapp_assist")
    phrases = []
    for argument in assist["arguments"]:
        limit = argument.get("limit")
        if limit is None:
            continue
        unit = "" if limit["unit"] == "elements" else " " + limit["unit"]
        phrases.append(f'`{argument["member"]}` at most {int(limit["most"]):,}{unit}')
    return phrases


def section(text: str, heading: str) -> str:
    start = text.index(heading)
    level = heading.split(" ")[0]
    rest = text[start + len(heading):]
    end = re.search(r"^#{1,%d} " % len(level), rest, re.M)
    return rest if end is None else rest[: end.start()]


def check_guide(contract: dict, root: Path) -> list[str]:
    guide = (root / "docs/erp-bridge.md").read_text(encoding="utf-8")
    failures = []
    for command in contract["commands"]:
        if f'`{command["name"]}`' not in guide:
            failures.append(f'command `{command["name"]}` is not in the guide')
    for name in contract["globals"]:
        if name not in guide:
            failures.append(f"global {name} is not in the guide")
    # The load event's name, where the guide describes it and in every
    # listener its examples register.
    event = contract["whatsappLoadEvent"]
    if f'Name `"{event}"`' not in section(guide, "## The load event"):
        failures.append(f'the guide\'s section on the load event does not name "{event}"')
    for listened in re.findall(r'addEventListener\("(korvel-[a-z-]+)"', guide):
        if listened != event:
            failures.append(f'the guide listens for "{listened}", which the client never dispatches')
    flowing = re.sub(r"\s+", " ", guide)
    for phrase in limit_phrases(contract):
        if phrase not in flowing:
            failures.append(f"the guide does not state the limit {phrase!r}")

    assist = contract["assist"]
    table = section(guide, "## Assist actions").split("| Action | Data | Answers (`status`) |", 1)[1]
    rows = {}
    for line in table.strip().split("\n\n", 1)[0].splitlines():
        found = re.match(r'^\| `"([a-z-]+)"` \|', line)
        if found:
            rows[found[1]] = line
    common = set(assist["anyActionStatuses"])
    for action in assist["actions"]:
        row = rows.pop(action["name"], None)
        if row is None:
            failures.append(f'assist action "{action["name"]}" has no row in the guide\'s table of actions')
            continue
        answers = row.split("|")[3]
        documented = set(QUOTED.findall(answers))
        # A row that sends the reader to a section documents the statuses of
        # that section's tables too.
        for anchor in re.findall(r"\]\(#([a-z0-9-]+)\)", answers):
            heading = next(h for h in re.findall(r"^#+ .*$", guide, re.M)
                           if re.sub(r"[^a-z0-9 -]", "", h.lstrip("# ").lower()).replace(" ", "-") == anchor)
            documented |= {m for m in re.findall(r'^\| `"([a-z-]+)"` \|', section(guide, heading), re.M)}
        own = set(action["statuses"])
        for status in sorted(own - documented):
            failures.append(f'the guide does not list status "{status}" for "{action["name"]}"')
        for status in sorted(documented - own - common):
            failures.append(f'the guide lists status "{status}" for "{action["name"]}", which never answers it')
    for name in rows:
        failures.append(f'the guide\'s table of actions has a row for "{name}", which is no action')

    rejections = section(guide, "## Every rejection")
    messages = every_message(contract)
    for message in sorted(messages):
        if f'| "{message}" |' not in rejections:
            failures.append(f'"{message}" ({", ".join(messages[message])}) has no row in the guide\'s rejections')
    for line in rejections.splitlines():
        first = QUOTED.match(line.removeprefix("| "))
        if first and CJK.search(first[1]) and first[1] not in messages:
            failures.append(f'the guide\'s rejections list "{first[1]}", which no command answers')
    refusals = contract["refusals"]
    for suffix in (refusals["notAllowed"], refusals["failed"]):
        if f'"{refusals["prefix"]}NAME{suffix}"' not in rejections:
            failures.append(f'the guide\'s rejections lack "{refusals["prefix"]}NAME{suffix}"')
    # The compile command the guide gives is the one the kit's tests run
    # (sdk.example_page_compiles: tsc with sdk/tsconfig.json).
    if "    tsc -p sdk/tsconfig.json\n" not in guide:
        failures.append("docs/erp-bridge.md does not give the compile command tsc -p sdk/tsconfig.json")
    return failures


def union(values) -> str:
    values = sorted(set(values))
    return " | ".join(json.dumps(v, ensure_ascii=False) for v in values) if values else "never"


def assertions(contract: dict, declarations: Path) -> str:
    assist = contract["assist"]
    common = assist["anyActionStatuses"]
    lines = [
        "// Written by tests/sdk/check_docs.py from the page contract; each line",
        "// compiles only when the declarations say exactly what the contract says.",
        f'import type * as K from {json.dumps(str(declarations.with_suffix("")))};',
        "type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;",
        "type DataMembers<A extends K.AssistAction> = K.AssistData<A> extends K.NoData ? never : keyof K.AssistData<A>;",
        "type Statuses<A extends K.AssistAction> = K.AssistAnswer<A>['status'];",
        f"export const actions: Same<K.AssistAction, {union(a['name'] for a in assist['actions'])}> = true;",
        f"export const phases: Same<K.VoicePhase, {union(assist['voicePhases'])}> = true;",
        "export const voiceStatuses: Same<K.VoiceOperation['status'] | Statuses<'voice-attachment-status'>, "
        f"{union(assist['voiceOperationStatuses'] + common)}> = true;",
        "export const dataMembers: [{ [A in K.AssistAction]: DataMembers<A> }[K.AssistAction]] extends "
        f"[{union(assist['requestMembers'])}] ? true : false = true;",
        f"export const commands: Same<keyof K.KorvelCommandRejections, {union(c['name'] for c in contract['commands'])}> = true;",
    ]
    for i, action in enumerate(assist["actions"]):
        lines.append(f"export const status{i}: Same<Statuses<{json.dumps(action['name'])}>, "
                     f"{union(action['statuses'] + common)}> = true;")
    for i, command in enumerate(contract["commands"]):
        lines.append(f"export const rejection{i}: Same<K.KorvelCommandRejections[{json.dumps(command['name'])}], "
                     f"{union(command['messages'] + contract['anyCommandMessages'])}> = true;")
    for i, name in enumerate(contract["globals"]):
        lines.append(f"export const global{i}: keyof Window = {json.dumps(name)};")
    lines.append(f"export const loadEvent: Same<WindowEventMap[{json.dumps(contract['whatsappLoadEvent'])}], "
                 "CustomEvent<boolean>> = true;")
    return "\n".join(lines) + "\n"


def check_declarations(contract: dict, root: Path, tsc: str, work: Path) -> list[str]:
    if not tsc or tsc.endswith("-NOTFOUND") or not Path(tsc).exists():
        return [f"tsc not found ({tsc!r}): tools/install-deps.sh installs it (Debian's node-typescript)"]
    declarations = (root / "sdk/korvel-erp.d.ts").resolve()
    failures = []
    text = re.sub(r"\s+(\* )?", " ", declarations.read_text(encoding="utf-8"))
    for phrase in limit_phrases(contract):
        if phrase not in text:
            failures.append(f"sdk/korvel-erp.d.ts does not state the limit {phrase!r}")
    work.mkdir(parents=True, exist_ok=True)
    (work / "contract.ts").write_text(assertions(contract, declarations), encoding="utf-8")
    (work / "tsconfig.json").write_text(json.dumps({
        "extends": str((root / "sdk/tsconfig.json").resolve()),
        "compilerOptions": {"noUnusedLocals": False},
        "files": [str(declarations), "contract.ts"],
    }), encoding="utf-8")
    done = subprocess.run([tsc, "-p", str(work / "tsconfig.json"), "--pretty", "false"], capture_output=True,
                          text=True, cwd=work, timeout=240)
    if done.returncode != 0:
        source = (work / "contract.ts").read_text(encoding="utf-8").splitlines()
        for line in (done.stdout + done.stderr).splitlines():
            found = re.match(r"^.*contract\.ts\((\d+),\d+\): (.*)$", line)
            failures.append(f"{source[int(found[1]) - 1]}\n    {found[2]}" if found else line)
    return failures


def main() -> int:
    mode, tool, root = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    contract = describe(tool)
    if mode == "guide":
        failures = check_guide(contract, root)
    else:
        failures = check_declarations(contract, root, sys.argv[4], Path(sys.argv[5]))
    print("\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
