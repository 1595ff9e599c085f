# SPDX-License-Identifier: Apache-2.0
# libzaq.so as installed exports the published interface and nothing else:
# installs the build into a fresh prefix, lists the library's exported
# dynamic symbols (nm -D --defined-only, demangled) and fails on any that
# the installed headers do not declare.
#
# A symbol is declared when it lies in the zaq namespace (or a namespace the
# headers open inside it) and its first name there is one the headers
# declare: a class, struct or enumeration for a member, its type
# information, virtual table or thunks; a function or variable for a free
# name. The standard library's instantiations, anything of an anonymous
# namespace and the library's own helpers fail the check.
#
#   exported_names.py <build folder> <work folder>
import os
import re
import shutil
import subprocess
import sys

# The prefixes the demangler writes before a name: "typeinfo for zaq::X".
SPECIAL = re.compile(r"^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|"
                     r"non-virtual thunk to|virtual thunk to|covariant return thunk to|guard variable for) ")
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def header_text(include):
    parts = []
    for folder, _, files in os.walk(include):
        for name in sorted(files):
            if name.endswith(".h"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    parts.append(strip_comments(f.read()))
    return "\n".join(parts)


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], capture_output=True, text=True,
                         check=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split(" ", 2)
        if len(fields) == 3:
            symbols.append(fields[2])
    return symbols


def undeclared(symbol, headers):
    """Why the installed headers do not declare `symbol`; None when they do."""
    name = SPECIAL.sub("", symbol)
    if not name.startswith("zaq::"):
        return "outside the zaq namespace"
    rest = name[len("zaq::"):]
    while True:
        ident = IDENT.match(rest)
        if not ident:
            return "not a name of a header (anonymous namespace or local entity)"
        word = ident.group(0)
        after = rest[ident.end():]
        if after.startswith("::") and re.search(r"\bnamespace\s+" + word + r"\b", headers):
            rest = after[2:]
            continue
        break
    if after.startswith("::") or SPECIAL.match(symbol):
        kind = r"\b(class|struct|union|enum)\s+(ZAQ_API\s+)?" + word + r"\b\s*(final\s*)?[:{]"
        if re.search(kind, headers) or re.search(r"\busing\s+" + word + r"\s*=", headers):
            return None
        return "member of %s, which no installed header defines" % word
    if re.search(r"\b" + word + r"\s*(\(|\[|=|;|\{)", headers):
        return None
    return "%s, which no installed header declares" % word


def main():
    build, work = sys.argv[1], sys.argv[2]
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(work, ignore_errors=True)
    subprocess.run(["cmake", "--install", build, "--strip", "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    libraries = [os.path.join(folder, name) for folder, _, files in os.walk(prefix) for name in files
                 if re.fullmatch(r"libzaq\.so\.[0-9.]+", name) and not os.path.islink(os.path.join(folder, name))]
    if len(libraries) != 1:
        sys.exit("expected one installed libzaq.so.<version>, found %s" % libraries)
    headers = header_text(os.path.join(prefix, "include"))
    symbols = exported(libraries[0])
    # The published classes are there: the list is the library's, not empty.
    for needed in ("zaq::Dummy::CreateMachine(", "zaq::RuntimeVersion()", "typeinfo for zaq::Machine", "zaq::SetTableFileKey("):
        if not any(s.startswith(needed) for s in symbols):
            sys.exit("%s exports no %s: %d symbols" % (libraries[0], needed, len(symbols)))
    faults = [(s, why) for s in symbols for why in [undeclared(s, headers)] if why]
    for symbol, why in faults:
        print("exported but not published: %s (%s)" % (symbol, why))
    print("%d exported symbols, %d not declared by an installed header" % (len(symbols), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
