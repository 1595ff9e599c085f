# SPDX-License-Identifier: Apache-2.0
"""The wheel's build: the extension of the package zaq comes from a CMake
build of this tree, either an existing one (ZAQ_BUILD_DIR, which is not
compiled again) or one made here in the build's temporary folder. The
wheel carries the extension with the project's libraries it loads, its type
stubs and py.typed; the metadata is in pyproject.toml, the version is the
project's (the top-level CMakeLists.txt)."""

import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(zaq VERSION ([0-9.]+)", f.read())
    if not found:
        sys.exit("no project version in CMakeLists.txt")
    return found.group(1)


def cmake_build(temp):
    """The build tree the extension comes from."""
    given = os.environ.get("ZAQ_BUILD_DIR")
    if given:
        return os.path.abspath(given)
    tree = os.path.join(os.path.abspath(temp), "cmake")
    configure = ["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DZAQ_BUILD_TESTS=OFF",
                 "-DZAQ_BUILD_TOOLS=OFF", "-DZAQ_BUILD_BENCH=OFF", "-DZAQ_BUILD_PYTHON=ON",
                 "-DPython_EXECUTABLE=" + sys.executable]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    subprocess.check_call(configure)
    # CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs; else the
    # build tool's own choice.
    subprocess.check_call(["cmake", "--build", tree, "--target", "zaq_python"])
    return tree


class BuildWithExtension(build_py):
    """build_py, then the extension, its libraries and its stub beside the
    package's sources."""

    def run(self):
        super().run()
        tree = cmake_build(self.get_finalized_command("build").build_temp)
        built = glob.glob(os.path.join(tree, "python", "zaq", "_zaq*.so"))
        if len(built) != 1:
            sys.exit(f"no extension _zaq in {tree}/python/zaq: build the target zaq_python first")
        package = os.path.join(self.build_lib, "zaq")
        extension = os.path.join(package, os.path.basename(built[0]))
        shutil.copyfile(built[0], extension)
        subprocess.check_call(["cmake", "-DEXTENSION=" + extension, "-DBUILD=" + tree, "-P",
                               os.path.join(HERE, "wheel_libs.cmake")])
        env = dict(os.environ, PYTHONPATH=self.build_lib, PYTHONDONTWRITEBYTECODE="1")
        subprocess.check_call([sys.executable, os.path.join(HERE, "stubgen.py"), os.path.join(package, "_zaq.pyi")],
                              env=env)


class PlatformDistribution(Distribution):
    """A wheel for this platform and interpreter: it holds an extension."""

    def has_ext_modules(self):
        return True


# With a given build tree the wheel's own build goes there too, and the
# source tree stays as it is.
options = {}
if os.environ.get("ZAQ_BUILD_DIR"):
    work = os.path.join(os.path.abspath(os.environ["ZAQ_BUILD_DIR"]), "python-wheel")
    os.makedirs(work, exist_ok=True)
    options = {"build": {"build_base": work}, "egg_info": {"egg_base": work}}

setup(version=project_version(), distclass=PlatformDistribution, cmdclass={"build_py": BuildWithExtension},
      options=options)
