# SPDX-License-Identifier: Apache-2.0
# docs/MAP.md against the tree: every source, header and test file is named
# in a row of one of its tables, and every file or folder it names exists.
# How the map names a file is given at its top: a name with a slash is a
# path from the repository's root; a bare name lies in the folder of the
# last path before it in the same table cell or paragraph (the root when
# there is none); "Name.*" stands for every file of that stem in its folder.
import os
import re
import subprocess
import sys

# The files the map must name.
ROOTS = ("src/", "tools/", "tests/", "python/", "fuzz/", "bench/")
KINDS = (".h", ".cpp", ".py")

# A backticked name is a file when it ends in one of these, a folder when it
# ends in a slash; anything else in backticks (classes, commands) is not.
FILE_NAME = re.compile(r"^[A-Za-z0-9_./-]+\.(h|cpp|py|md|cmake|txt|json|html|js|css|\*)$")
FOLDER_NAME = re.compile(r"^[A-Za-z0-9_./-]+/$")


def tracked_files(top):
    """The repository's files under ROOTS with a KINDS ending, as paths
    from `top`: git's list when `top` is a checkout, else the folders."""
    try:
        listed = subprocess.run(["git", "-C", top, "ls-files", "--", *ROOTS], capture_output=True,
                                text=True, check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for root in ROOTS:
            for folder, _, names in os.walk(os.path.join(top, root)):
                listed += [os.path.relpath(os.path.join(folder, n), top) for n in names]
    return {path for path in listed if path.endswith(KINDS)}


def pieces(text):
    """The map in the pieces a bare name is resolved within: each cell of a
    table row and each paragraph of prose, with its line number and whether
    it is a table cell. Code blocks are left out."""
    out = []
    paragraph, start = [], 0
    in_code = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            in_code = not in_code
            continue
        if in_code:
            continue
        if line.startswith("|"):
            out += [(cell, number, True) for cell in line.strip().strip("|").split("|")]
        elif line.strip():
            if not paragraph:
                start = number
            paragraph.append(line)
            continue
        if paragraph:
            out.append((" ".join(paragraph), start, False))
            paragraph = []
    if paragraph:
        out.append((" ".join(paragraph), start, False))
    return out


def resolve(top, folder, name):
    """The files `name` stands for, as paths from `top`; empty when none
    exists."""
    path = os.path.normpath(name if "/" in name else os.path.join(folder, name))
    if name.endswith(".*"):
        stem = os.path.basename(path)[:-2]
        where = os.path.dirname(path)
        try:
            entries = os.listdir(os.path.join(top, where))
        except OSError:
            return []
        return sorted(os.path.normpath(os.path.join(where, e)) for e in entries
                      if os.path.splitext(e)[0] == stem and os.path.isfile(os.path.join(top, where, e)))
    return [path] if os.path.exists(os.path.join(top, path)) else []


def check(top, map_text):
    """The faults of the map: the unknown names it gives and the files it
    leaves out."""
    faults = []
    named = set()
    for piece, line, in_row in pieces(map_text):
        folder = ""
        for name in re.findall(r"`([^`]+)`", piece):
            if FOLDER_NAME.match(name):
                if not os.path.isdir(os.path.join(top, name)):
                    faults.append(f"MAP.md:{line}: `{name}` is no folder of the tree")
                continue
            if not FILE_NAME.match(name):
                continue
            if "/" in name:
                folder = os.path.dirname(name)
            files = resolve(top, folder, name)
            if not files:
                where = f" (in `{folder}/`)" if "/" not in name and folder else ""
                faults.append(f"MAP.md:{line}: `{name}`{where} names no file of the tree")
            elif in_row:
                named.update(files)
    for path in sorted(tracked_files(top) - named):
        faults.append(f"{path} is named in no row of MAP.md")
    return faults


def main(top):
    with open(os.path.join(top, "docs", "MAP.md"), encoding="utf-8") as f:
        faults = check(top, f.read())
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"MAP.md names all {len(tracked_files(top))} source, header and test files, and nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
