#!/usr/bin/env python3
"""Includes name a header from the one include root: another module's header by its module
("proxy/local_proxy_server.h"), a header of the file's own module by the module's folders
("connection/vpn_service.h"). Prints every include written otherwise and fails on any.

usage: module_includes.py <source root>"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_FOLDERS = ["app", "bench", "bridge", "contract", "engine", "fuzz", "proxy", "runner", "tests", "tools"]


def module_of(relative: pathlib.PurePath) -> pathlib.PurePath:
    # tests/<kind> and tools/<tool> are modules of their own
    depth = 2 if relative.parts[0] in ("tests", "tools") and len(relative.parts) > 2 else 1
    return pathlib.PurePath(*relative.parts[:depth])


def headers_by_name(root: pathlib.Path) -> dict:
    found = {}
    for folder in SOURCE_FOLDERS:
        for header in (root / folder).rglob("*.h"):
            found.setdefault(header.name, []).append(header.relative_to(root))
    return found


def expected_spelling(source: pathlib.PurePath, header: pathlib.PurePath) -> str:
    own, theirs = module_of(source), module_of(header)
    return str(header.relative_to(own)) if own == theirs else str(header)


def misnamed_includes(root: pathlib.Path):
    headers = headers_by_name(root)
    for folder in SOURCE_FOLDERS:
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            relative = source.relative_to(root)
            for included in INCLUDE.findall(source.read_text(encoding="utf-8")):
                candidates = headers.get(pathlib.PurePath(included).name, [])
                matching = [c for c in candidates if str(c).endswith(included)]
                if len(matching) != 1:
                    continue  # a generated header, or one from outside the tree
                expected = expected_spelling(relative, matching[0])
                if included != expected:
                    yield f'{relative}: "{included}" should read "{expected}"'


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])
    problems = list(misnamed_includes(root))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
