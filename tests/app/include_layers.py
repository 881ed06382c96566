#!/usr/bin/env python3
"""The application module's folders depend downwards only: a file may include from its own folder and
from the folders below it, never from one above. Prints every include that climbs and fails on any."""
import pathlib
import re
import sys

# Lowest first; folders on one line share a level and do not include each other.
LAYERS = [
    ["common"],
    ["settings"],
    ["account"],
    ["traffic"],
    ["connection"],
    ["usage", "update"],
    ["desktop"],
    ["ui"],
    ["."],  # the module's entry: main, the app object, the test control
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path: pathlib.PurePath) -> str:
    return path.parts[0] if len(path.parts) > 1 else "."


def climbing_includes(app: pathlib.Path):
    for source in sorted(app.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        relative = source.relative_to(app)
        here = folder_of(relative)
        for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
            target = app / included
            if not target.exists():
                continue  # another module's header, or a generated one
            there = folder_of(pathlib.PurePath(included))
            if here not in LEVEL or there not in LEVEL:
                yield f"{relative}: folder missing from the layers: {here if here not in LEVEL else there}"
            elif there != here and LEVEL[there] >= LEVEL[here]:
                yield f"{relative} includes {included}: {there} is not below {here}"


def main() -> int:
    app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "app")
    problems = list(climbing_includes(app))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
