# SPDX-License-Identifier: Apache-2.0
"""Prints where the package zaq goes under an install prefix, relative to
it: the folder of the interpreter's own schemes that it searches for that
prefix (Debian's python3: lib/python3/dist-packages under /usr,
lib/python3.X/dist-packages under /usr/local), else the prefix's
site-packages, which a host then puts on PYTHONPATH.

    python3 install_dir.py PREFIX
"""

import os
import sys
import sysconfig


def install_dir(prefix):
    prefix = os.path.normpath(prefix)
    searched = {os.path.realpath(p) for p in sys.path if p}
    names = sysconfig.get_scheme_names()
    schemes = [s for s in ("deb_system", sysconfig.get_default_scheme(), "posix_prefix") if s in names]
    for scheme in schemes:
        for config in (None, {"base": prefix, "platbase": prefix}):
            path = os.path.normpath(sysconfig.get_path("platlib", scheme, vars=config))
            if path.startswith(prefix + os.sep) and os.path.realpath(path) in searched:
                return os.path.relpath(path, prefix)
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(path, prefix)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: install_dir.py PREFIX")
    print(install_dir(sys.argv[1]))
