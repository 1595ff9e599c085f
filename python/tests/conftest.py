# SPDX-License-Identifier: Apache-2.0
"""What the Python suite shares: a device link written in Python that hands
every call to a simulated unit, and Machines set up on either kind of link."""

import pytest

import zaq

WRITES = ("WWrite", "Copy", "CopyTBToZAQData")


class ForwardLink(zaq.DeviceLink):
    """A host's link whose far end is a simulated unit. `hook(member, count)`
    runs before each call (count: the calls of that member so far, this one
    included) and may raise; `drop_writes_after` keeps that many writes and
    loses the later ones, as a unit whose power is cut."""

    def __init__(self, unit, hook=None):
        self.unit = unit
        self.hook = hook
        self.calls = {}
        self.writes = 0
        self.drop_writes_after = None

    def _call(self, member, *args):
        self.calls[member] = self.calls.get(member, 0) + 1
        if self.hook:
            self.hook(member, self.calls[member])
        if member in WRITES:
            self.writes += 1
            if self.drop_writes_after is not None and self.writes > self.drop_writes_after:
                return 0
        return getattr(self.unit, member)(*args)

    def Read(self, *args):
        return self._call("Read", *args)

    def WWrite(self, *args):
        return self._call("WWrite", *args)

    def Copy(self, *args):
        return self._call("Copy", *args)

    def CopyTBToZAQData(self, *args):
        return self._call("CopyTBToZAQData", *args)

    def CopyZAQDataToTB(self, *args):
        return self._call("CopyZAQDataToTB", *args)

    def GetInfo(self, *args):
        return self._call("GetInfo", *args)

    def ReadAutoError(self):
        return self._call("ReadAutoError")

    def Ae(self):
        return self.unit.Ae()


def make_machine(link, host=None):
    machine = zaq.Dummy().CreateMachine()
    machine.Upgrade = host if host is not None else zaq.DefaultUpgrade()
    machine.Protocole = link
    return machine


@pytest.fixture(params=["python-link", "sim-unit"])
def link_kind(request):
    return request.param


@pytest.fixture
def unit():
    return zaq.demo_unit("demo")


@pytest.fixture
def machine(unit, link_kind):
    """A demo unit identified with its variables loaded, through a Python
    link or through the built-in simulated unit."""
    link = ForwardLink(unit) if link_kind == "python-link" else unit
    m = make_machine(link)
    zaq.check(m.ReadInfo())
    zaq.check(m.ReadVars())
    yield m
    m.Destroy()
