# SPDX-License-Identifier: Apache-2.0
"""help(zaq.X) is a reference: every published member of the module's
classes, and every module function, says in its docstring what it does and
what it gives, beyond the signature pybind11 writes."""

import inspect
import re

import zaq

SIGNATURE = re.compile(r"^(\d+\. )?[\w.]*\(.*\)( -> .*)?$")
# What pybind11 itself gives every enumeration.
ENUM_OWN = {"name", "value", "__init__"}


def text_of(obj):
    """The lines of a docstring that are not signatures."""
    doc = inspect.getdoc(obj) or ""
    return [line for line in doc.splitlines()
            if line.strip() and not SIGNATURE.match(line.strip()) and line.strip() != "Overloaded function."]


def members(cls):
    for name, value in vars(cls).items():
        if name.startswith("_") and name not in ("__init__", "__enter__", "__exit__"):
            continue
        if hasattr(cls, "__members__") and (name in ENUM_OWN or name in cls.__members__):
            continue
        if isinstance(value, property):
            yield name, value
        elif isinstance(value, (staticmethod, classmethod)):
            yield name, getattr(cls, name)
        elif callable(value):
            yield name, value


def published_classes():
    return {n: getattr(zaq, n) for n in dir(zaq)
            if not n.startswith("_") and isinstance(getattr(zaq, n), type) and getattr(zaq, n).__name__ == n}


def test_every_class_member_and_module_function_has_a_docstring():
    bare = []
    for name, cls in published_classes().items():
        if not text_of(cls):
            bare.append(name)
        for member, obj in members(cls):
            if not text_of(obj):
                bare.append(f"{name}.{member}")
    for name in dir(zaq):
        obj = getattr(zaq, name)
        if not name.startswith("_") and callable(obj) and not isinstance(obj, type) and not text_of(obj):
            bare.append(name)
    assert not bare, f"{len(bare)} members without a docstring: {bare}"


def test_the_check_sees_a_member_without_one():
    class Bare:
        """A class."""

        def Undocumented(self):
            return 1

        @property
        def Field(self):
            return 2

    assert [n for n, obj in members(Bare) if not text_of(obj)] == ["Undocumented", "Field"]
    # A pybind11 signature alone is no docstring.
    assert not text_of(type("X", (), {"__doc__": "ReadInfo(self: zaq._zaq.Machine) -> int"}))
