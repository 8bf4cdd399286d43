"""Every message the page-facing commands can answer is explained to ERP web
developers and typed for them.

The commands' user-facing messages are the Chinese string literals of the
saved-login and WhatsApp sources. Each must appear, in double quotes, in
docs/erp-bridge.md and as a string literal type in sdk/korvel-erp.d.ts; and
each Chinese literal type of the declarations must be in the guide too, so the
two do not drift apart. The guide's compile command is the one the kit's own
test runs.

    check_docs.py SOURCE_ROOT
"""

import re
import sys
from pathlib import Path

COMMAND_SOURCES = ("src/saved_logins", "src/whatsapp_browser")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def chinese_literals(text: str) -> set[str]:
    return {m for m in LITERAL.findall(text) if CJK.search(m)}


def main() -> int:
    root = Path(sys.argv[1])
    guide = (root / "docs/erp-bridge.md").read_text(encoding="utf-8")
    declarations = (root / "sdk/korvel-erp.d.ts").read_text(encoding="utf-8")

    messages: dict[str, str] = {}
    for folder in COMMAND_SOURCES:
        for source in sorted((root / folder).rglob("*.[ch]pp")):
            for message in chinese_literals(source.read_text(encoding="utf-8")):
                messages.setdefault(message, str(source.relative_to(root)))
    if not messages:
        print(f"no command message found under {', '.join(COMMAND_SOURCES)}")
        return 1

    typed = chinese_literals(declarations)
    failures = [f'"{m}" ({where}) is not in docs/erp-bridge.md' for m, where in sorted(messages.items())
                if f'"{m}"' not in guide]
    failures += [f'"{m}" ({where}) is not typed in sdk/korvel-erp.d.ts' for m, where in sorted(messages.items())
                 if m not in typed]
    failures += [f'"{m}" of sdk/korvel-erp.d.ts is not in docs/erp-bridge.md' for m in sorted(typed)
                 if f'"{m}"' not in guide]
    # The compile command the guide gives is the one the kit's tests run
    # (sdk.example_page_compiles: tsc with sdk/tsconfig.json).
    if "    tsc -p sdk/tsconfig.json\n" not in guide:
        failures.append("docs/erp-bridge.md does not give the compile command tsc -p sdk/tsconfig.json")
    print("\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
