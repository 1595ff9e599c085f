# SPDX-License-Identifier: Apache-2.0
"""Writes the type stub of the extension zaq._zaq from the module itself:
every class with its methods, properties and constants, every function and
module constant, with the signatures the module gives (a signature that does
not read as Python becomes (*args, **kwargs) -> Any).

    python3 stubgen.py OUT.pyi        (with zaq importable)
"""

import ast
import re
import sys

HEADER = '''"""Type stub of the extension module behind the package zaq."""

import os
from typing import Any, Callable, ClassVar, Dict, Iterable, Iterator, List, Optional, Sequence, Set, Tuple, Union, overload

'''

_OWN = re.compile(r"\bzaq\._zaq\.")
_DEFAULT = re.compile(r"<[^<>]*>")
_SIG = re.compile(r"^(\w+)\((.*)\)(?: -> (.+))?$")


def _clean(text):
    text = _OWN.sub("", text)
    text = text.replace("pybind11_builtins.pybind11_object", "object")
    # An argument taken as any object.
    text = re.sub(r"\bhandle\b", "Any", text)
    # A type bound after the function that returns it shows as its C++ name.
    text = re.sub(r"\bzaq::(?:\w+::)*(\w+)", r"\1", text)
    return text


def _signatures(name, doc):
    """The signatures a pybind11 docstring starts with: (parameters, result)."""
    lines = (doc or "").splitlines()
    found = []
    if len(lines) > 1 and lines[1].strip() == "Overloaded function.":
        for line in lines[2:]:
            head = re.match(r"^\d+\. (.*)$", line)
            if head:
                found.append(head.group(1))
    elif lines:
        found.append(lines[0])
    out = []
    for line in found:
        m = _SIG.match(_clean(line))
        if m and m.group(1) == name:
            out.append((m.group(2), m.group(3) or "None"))
    return out


def _parses(text):
    try:
        ast.parse(text)
        return True
    except SyntaxError:
        return False


def _def(name, params, result, indent, decorators=()):
    params = _DEFAULT.sub("...", params)
    # Defaults are shown as they print; the stub only says that there is one.
    params = re.sub(r"= [^,]+(?=,|$)", "= ...", params)
    lines = [indent + d for d in decorators]
    text = f"{indent}def {name}({params}) -> {result}: ..."
    if not _parses("\n".join(d.strip() for d in lines) + "\n" + text.strip()):
        self = "self, " if "staticmethod" not in "".join(decorators) and indent else ""
        text = f"{indent}def {name}({self}*args: Any, **kwargs: Any) -> Any: ..."
    return lines + [text]


def _function(name, obj, indent, static=False, method=False):
    doc = getattr(obj, "__doc__", "")
    # A member published under a second name keeps its own in the signature.
    sigs = _signatures(name, doc) or _signatures(getattr(obj, "__name__", name), doc)
    extra = ["@staticmethod"] if static else []
    if not sigs:
        params = "*args: Any, **kwargs: Any"
        if method and not static:
            params = "self, " + params
        return [f"{indent}{d}" for d in extra] + [f"{indent}def {name}({params}) -> Any: ..."]
    out = []
    for params, result in sigs:
        if method and not static:
            # pybind11 names the instance "self: Class" or "arg0: Class".
            params = re.sub(r"^(?:self|arg0): \w+", "self", params)
            if not params.startswith("self"):
                params = "self, " + params if params else "self"
        decorators = (["@overload"] if len(sigs) > 1 else []) + extra
        out += _def(name, params, result, indent, decorators)
    return out


def _value_type(value):
    kind = type(value)
    if kind.__module__ == "builtins":
        return kind.__name__
    return _clean(f"{kind.__module__}.{kind.__qualname__}").replace("zaq._zaq.", "")


def _property(name, prop, indent):
    doc = (prop.fget.__doc__ or "").splitlines() if prop.fget else []
    result = "Any"
    if doc:
        m = re.match(r"^\(.*\) -> (.+)$", _clean(doc[0]))
        if m:
            result = m.group(1)
    out = [f"{indent}@property", f"{indent}def {name}(self) -> {result}: ..."]
    if prop.fset is not None:
        out += [f"{indent}@{name}.setter", f"{indent}def {name}(self, value: {result}) -> None: ..."]
    if not _parses("class X:\n" + "\n".join(out)):
        out = [f"{indent}{name}: Any"]
    return out


def published(cls):
    """The members a class publishes: its own names, and the special
    methods it defines."""
    names = []
    for name, value in vars(cls).items():
        if name.startswith("__") and name.endswith("__"):
            if name in ("__doc__", "__module__", "__dict__", "__weakref__", "__members__", "__entries"):
                continue
            if not callable(value) and not isinstance(value, (staticmethod, property)):
                continue
        elif name.startswith("_"):
            continue
        names.append(name)
    return names


def _class(name, cls):
    bases = [b.__name__ for b in cls.__bases__ if b.__module__ == cls.__module__]
    head = f"class {name}({', '.join(bases)}):" if bases else f"class {name}:"
    body = []
    for member in published(cls):
        value = vars(cls)[member]
        if isinstance(value, staticmethod):
            body += _function(member, getattr(cls, member), "    ", static=True, method=True)
        elif isinstance(value, property):
            body += _property(member, value, "    ")
        elif callable(value):
            body += _function(member, value, "    ", method=True)
        else:
            body.append(f"    {member}: ClassVar[{_value_type(value)}]")
    if hasattr(cls, "__members__"):
        for member in cls.__members__:
            if member not in vars(cls):
                body.append(f"    {member}: ClassVar[{name}]")
    return [head] + (body or ["    ..."]) + [""]


def stub(module):
    lines = [HEADER]
    names = sorted(n for n in dir(module) if not n.startswith("_")) + ["__version__"]
    classes = [n for n in names if isinstance(getattr(module, n), type)]
    # A class published under a second name (an alias) is one class.
    for n in classes:
        cls = getattr(module, n)
        if cls.__name__ == n:
            lines += _class(n, cls)
    for n in classes:
        cls = getattr(module, n)
        if cls.__name__ != n:
            lines.append(f"{n} = {cls.__name__}")
    lines.append("")
    for n in names:
        value = getattr(module, n)
        if isinstance(value, type):
            continue
        if callable(value):
            own = getattr(value, "__name__", n)
            if own != n and own in names:
                lines.append(f"{n} = {own}")
            else:
                lines += _function(n, value, "")
        else:
            lines.append(f"{n}: {_value_type(value)}")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: stubgen.py OUT.pyi")
    # The package's sources lie beside this script, without the extension.
    del sys.path[0]
    from zaq import _zaq

    text = stub(_zaq)
    ast.parse(text)
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write(text)
