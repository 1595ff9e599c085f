# SPDX-License-Identifier: Apache-2.0
"""The Python package as an integrator gets it, from a build tree that has
already built the extension (nothing is compiled again):

- the wheel, built offline with python3 -m build --no-isolation, holds the
  project's metadata, the stubs and py.typed, and installed into a fresh
  virtual environment it works from outside the tree, loading the libraries
  it carries, and its stubs name everything the module publishes;
- cmake --install --prefix P (into a DESTDIR) puts the module where
  /usr/bin/python3 looks for P, and the libraries in the multiarch folder,
  where the installed module finds them.

    python_package.py BUILD SOURCE WORK VERSION
"""

import ast
import json
import os
import subprocess
import sys
import sysconfig
import zipfile

PYTHON = "/usr/bin/python3"

# Runs in the installed interpreter, from a folder outside the tree: which
# files it loaded, the demo unit it identified, and what the module and its
# stubs publish.
PROBE = r'''
import json, os, sys
import zaq
from zaq import _zaq

def members(cls):
    return sorted(n for n, v in vars(cls).items()
                  if not n.startswith("_") or n in ("__init__", "__enter__", "__exit__"))

with zaq.Dummy().CreateMachine() as machine:
    machine.Upgrade = zaq.DefaultUpgrade()
    machine.Protocole = zaq.demo_unit("demo")
    result = machine.ReadInfo()
    name = list(machine.LookupProjectName(machine.Info.Value("ProjectType").AsText()))[1:]
maps = open("/proc/self/maps").read().split()
print(json.dumps({
    "file": zaq.__file__,
    "version": zaq.__version__,
    "loaded": sorted({p for p in maps if "/libzaq" in p}),
    "identified": [result] + name,
    "names": sorted(n for n in dir(zaq) if not n.startswith("_")) + ["__version__"],
    "classes": {n: members(getattr(_zaq, n)) for n in dir(_zaq)
                if isinstance(getattr(_zaq, n), type) and getattr(_zaq, n).__name__ == n},
}))
'''

failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def run(args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done.stdout


def outside_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra)
    return env


def stub_names(text):
    """Top-level names and each class's members that a stub declares."""
    top, classes = set(), {}
    for node in ast.parse(text).body:
        if isinstance(node, ast.ClassDef):
            top.add(node.name)
            body = classes.setdefault(node.name, set())
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    body.add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    body.add(item.target.id)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            top.add(node.target.id)
        elif isinstance(node, ast.Assign):
            top.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.ImportFrom):
            top.update(a.asname or a.name for a in node.names if a.name != "*")
    return top, classes


def check_wheel(build, source, work, version):
    dist = os.path.join(work, "dist")
    run([PYTHON, "-m", "build", "--no-isolation", "--wheel", "--outdir", dist, os.path.join(source, "python")],
        cwd=work, env=outside_env(ZAQ_BUILD_DIR=build))
    wheels = [f for f in os.listdir(dist) if f.endswith(".whl")]
    if len(wheels) != 1:
        sys.exit(f"expected one wheel in {dist}, found {wheels}")
    wheel = os.path.join(dist, wheels[0])
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        info = f"zaq-{version}.dist-info"
        metadata = z.read(f"{info}/METADATA").decode() if f"{info}/METADATA" in names else ""
        fields = dict(line.split(": ", 1) for line in metadata.splitlines() if ": " in line and line[0] != " ")
        for key, want in (("Name", "zaq"), ("Version", version), ("License", "Apache-2.0")):
            if fields.get(key) != want:
                fail(f"wheel metadata {key} is {fields.get(key)!r}, not {want!r}")
        for member in ("zaq/__init__.py", "zaq/__init__.pyi", "zaq/_zaq.pyi", "zaq/py.typed"):
            if member not in names:
                fail(f"the wheel lacks {member}")
        if not any(n.startswith("zaq/libzaq.so") for n in names):
            fail("the wheel does not carry libzaq")
        stubs = {n: z.read(n).decode() for n in ("zaq/__init__.pyi", "zaq/_zaq.pyi") if n in names}

    venv = os.path.join(work, "venv")
    run([PYTHON, "-m", "venv", "--system-site-packages", venv], cwd=work)
    venv_python = os.path.join(venv, "bin", "python")
    run([venv_python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet", wheel], cwd=work,
        env=outside_env())
    outside = os.path.join(work, "elsewhere")
    os.makedirs(outside, exist_ok=True)
    seen = json.loads(run([venv_python, "-c", PROBE], cwd=outside, env=outside_env()))

    real_venv = os.path.realpath(venv)
    if not os.path.realpath(seen["file"]).startswith(real_venv + os.sep):
        fail(f"zaq was imported from {seen['file']}, not from the virtual environment")
    if not seen["loaded"] or any(not os.path.realpath(p).startswith(real_venv + os.sep) for p in seen["loaded"]):
        fail(f"the installed module loaded {seen['loaded']}, not the libraries of its wheel")
    if seen["identified"] != [0, "Tone Shaper", "@ FM"]:
        fail(f"the demo unit was not identified: {seen['identified']}")
    if seen["version"] != version:
        fail(f"zaq.__version__ is {seen['version']}, the project's is {version}")

    # The stubs declare every name the package publishes, and every member
    # of every class of the extension.
    top = set()
    classes = {}
    for text in stubs.values():
        t, c = stub_names(text)
        top |= t
        classes.update(c)
    missing = [n for n in seen["names"] if n not in top]
    if missing:
        fail(f"the stubs lack the module's names {missing}")
    for cls, members in seen["classes"].items():
        lacking = [m for m in members if m not in classes.get(cls, set())]
        if lacking:
            fail(f"the stub of {cls} lacks {lacking}")


def check_install(build, work):
    multiarch = sysconfig.get_config_var("MULTIARCH")
    searched = [os.path.realpath(p) for p in json.loads(run(
        [PYTHON, "-c", "import json, sys; print(json.dumps(sys.path[1:]))"], env=outside_env()))]
    for prefix in ("/usr", "/usr/local"):
        destdir = os.path.join(work, "destdir" + prefix.replace("/", "-"))
        run(["cmake", "--install", build, "--strip", "--prefix", prefix], env=dict(os.environ, DESTDIR=destdir))
        modules = []
        for top, _, files in os.walk(destdir):
            modules += [os.path.join(top, f) for f in files if f.startswith("_zaq") and f.endswith(".so")]
        if len(modules) != 1:
            fail(f"--prefix {prefix}: expected one installed module, found {modules}")
            continue
        package = os.path.dirname(modules[0])
        site = "/" + os.path.relpath(os.path.dirname(package), destdir)
        if site not in searched:
            fail(f"--prefix {prefix}: the module went to {site}, where {PYTHON} does not look ({searched})")
        libdir = os.path.join(destdir + prefix, "lib", multiarch) if multiarch else os.path.join(destdir + prefix, "lib")
        if not os.path.isdir(libdir) or not any(f.startswith("libzaq.so") for f in os.listdir(libdir)):
            fail(f"--prefix {prefix}: no libzaq in {libdir}")
            continue
        # The installed module finds the installed libraries, not the build's.
        seen = json.loads(run([PYTHON, "-c", "import json, zaq; print(json.dumps([zaq.__file__, "
                               "sorted({p for p in open('/proc/self/maps').read().split() if '/libzaq' in p})]))"],
                              cwd=work, env=outside_env(PYTHONPATH=os.path.dirname(package))))
        if not seen[1] or any(not os.path.realpath(p).startswith(os.path.realpath(libdir) + os.sep) for p in seen[1]):
            fail(f"--prefix {prefix}: the installed module loaded {seen[1]}, not the libraries in {libdir}")


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: python_package.py BUILD SOURCE WORK VERSION")
    build, source, work = (os.path.abspath(a) for a in sys.argv[1:4])
    version = sys.argv[4]
    subprocess.run(["rm", "-rf", work], check=True)
    os.makedirs(work)
    check_wheel(build, source, work, version)
    check_install(build, work)
    if failures:
        sys.exit(f"{len(failures)} failure(s)")
    print("the wheel and the install are as an integrator needs them")


if __name__ == "__main__":
    main()
