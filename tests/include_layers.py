#!/usr/bin/env python3
"""A module's folders depend downwards only: a file may include from its own folder and from the
folders below it, never from one above. Prints every include that climbs and fails on any.

usage: include_layers.py <module folder> <layer> <layer>...
Layers are given lowest first; folders joined by a comma share a level and do not include each other;
"." is the module's own top folder."""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path: pathlib.PurePath) -> str:
    return path.parts[0] if len(path.parts) > 1 else "."


def climbing_includes(module: pathlib.Path, level: dict):
    for source in sorted(module.rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        relative = source.relative_to(module)
        here = folder_of(relative)
        for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
            target = module / included
            if not target.exists():
                continue  # another module's header, or a generated one
            there = folder_of(pathlib.PurePath(included))
            if here not in level or there not in level:
                yield f"{relative}: folder missing from the layers: {here if here not in level else there}"
            elif there != here and level[there] >= level[here]:
                yield f"{relative} includes {included}: {there} is not below {here}"


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    module = pathlib.Path(sys.argv[1])
    level = {folder: rank for rank, folders in enumerate(sys.argv[2:]) for folder in folders.split(",")}
    problems = list(climbing_includes(module, level))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
