# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree names its licence in an SPDX line at its top
# (after a #! line or a <!DOCTYPE>), and the licence it names is the one the
# LICENSE file holds.
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: Apache-2.0"
KINDS = (".h", ".cpp", ".py", ".pyi", ".cmake", ".sh", ".yml", ".yaml", ".js", ".css", ".html", ".cfg", ".in")
NAMES = ("CMakeLists.txt", "Makefile")


def main(top):
    listed = subprocess.run(["git", "-C", top, "ls-files"], capture_output=True, text=True, check=True).stdout.split("\n")
    missing = []
    checked = 0
    for path in listed:
        if not path or path.startswith(("docs/", "fuzz/corpus/")):
            continue
        if not (path.endswith(KINDS) or os.path.basename(path) in NAMES):
            continue
        full = os.path.join(top, path)
        if os.path.islink(full) or not os.path.isfile(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            head = [f.readline() for _ in range(3)]
        checked += 1
        if not any(TAG in line for line in head):
            missing.append(path)
    with open(os.path.join(top, "LICENSE"), encoding="utf-8") as f:
        licence = f.read(400)
    ok = True
    if "Apache License" not in licence or "Version 2.0" not in licence:
        print("LICENSE does not hold the Apache License, Version 2.0")
        ok = False
    for path in missing:
        print(f"{path}: no '{TAG}' line at its top")
    print(f"{checked} source files checked, {len(missing)} without the licence line")
    return 0 if ok and not missing and checked > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
