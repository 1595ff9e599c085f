# SPDX-License-Identifier: Apache-2.0
"""A device link written in Python that fails: an exception, a wrong answer,
a missing member, a power cut, Ctrl-C. Each is a failed link call with a
clear code and its text reported, never a crash, and the component keeps
its guarantees."""

import os
import signal
import threading
import time

import pytest

import zaq
from conftest import WRITES, ForwardLink, make_machine

DATA = bytes(range(256)) * 12  # spans more than one transfer of the data area


def identified(link, host=None):
    m = make_machine(link, host)
    zaq.check(m.ReadInfo())
    return m


def table_state(unit):
    """The PC file table as a fresh Machine loads it straight from the unit:
    None when it is refused, else every file with its contents."""
    m = identified(unit)
    try:
        fat = m.PCFiles
        if fat.ReadFat() != 0:
            return None
        r, names, _ = fat.GetFileList()
        return {n: zaq.check(fat.ReadFileToTB(n)) for n in names.split("\r") if n}
    finally:
        m.Destroy()


def writes_of_add_file():
    unit = zaq.demo_unit()
    link = ForwardLink(unit)
    m = identified(link)
    before = link.writes
    zaq.check(m.PCFiles.AddFile("\\Logs\\new.bin", 0, b"\0" * 4, DATA))
    m.Destroy()
    return link.writes - before


@pytest.mark.parametrize("fault", ["raise", "power cut"])
def test_add_file_cut_at_every_write_leaves_old_new_or_refused(fault):
    old = table_state(zaq.demo_unit())
    new = dict(old, **{"\\Logs\\new.bin": DATA})
    total = writes_of_add_file()
    assert total >= 3
    outcomes = set()
    for n in range(1, total + 1):
        unit = zaq.demo_unit()
        sink = []
        link = ForwardLink(unit)
        m = identified(link, host=lambda source, code, text: sink.append((source, code, text)))
        writes, cut_member = 0, None

        def cut(member, _count):
            nonlocal writes, cut_member
            if member in WRITES:
                writes += 1
                if writes == n:
                    cut_member = member
                    raise OSError(f"line dropped at write {n}")

        if fault == "raise":
            link.hook = cut
        else:
            link.drop_writes_after = link.writes + n - 1
        r, _ = m.PCFiles.AddFile("\\Logs\\new.bin", 0, b"\0" * 4, DATA)
        if fault == "raise":
            assert r == zaq.ZAQ_E_LINK_FAULT
            assert ("ForwardLink", zaq.ZAQ_E_LINK_FAULT, f"{cut_member}: OSError: line dropped at write {n}") in sink
        m.Destroy()
        state = table_state(unit)
        assert state in (old, new, None), f"write {n}: the table holds neither the old nor the new files"
        outcomes.add("refused" if state is None else "new" if state == new else "old")
    assert "old" in outcomes  # the cut reached the table before its last write


@pytest.fixture
def ready():
    unit = zaq.demo_unit()
    link = ForwardLink(unit)
    sink = []
    m = identified(link, host=lambda source, code, text: sink.append((source, code, text)))
    zaq.check(m.ReadVars())
    sink.clear()
    yield m, link, sink
    m.Destroy()


def broken(answer):
    def member(*args):
        if isinstance(answer, BaseException):
            raise answer
        return answer
    return member


@pytest.mark.parametrize(
    "member, replacement, text",
    [
        ("Read", broken(ValueError("boom")), "Read: ValueError: boom"),
        ("Read", None, "Read: ForwardLink has no member Read"),
        ("Read", broken(b"\0\0"), "Read: the answer must be a tuple (result, data), not b'\\x00\\x00'"),
        ("Read", broken((0, b"")), "Read: 0 bytes where 2 were asked for"),
        ("Read", broken((0, "ab")), "Read: the data must be bytes, not str"),
        ("Read", broken(("0", b"ab")), "Read: a result code must be an int, not str"),
        ("CopyZAQDataToTB", broken(RuntimeError("gateway gone")), "CopyZAQDataToTB: RuntimeError: gateway gone"),
        ("Extend", broken(RuntimeError("no extension")), "Extend: RuntimeError: no extension"),
    ],
)
def test_a_failing_member_is_a_failed_call_with_its_text_reported(ready, member, replacement, text):
    m, link, sink = ready
    setattr(link, member, replacement)
    if member == "Read":
        r = m.ReadVar("Output_Level")[0]
    else:
        r = m.PCFiles.ReadFileToTB("\\Firmware\\Release.txt")[0]
    assert r == zaq.ZAQ_E_LINK_FAULT
    assert sink == [("ForwardLink", zaq.ZAQ_E_LINK_FAULT, text)]
    with pytest.raises(zaq.Error) as failure:
        zaq.check(r)
    assert (failure.value.source, failure.value.name, failure.value.text) == ("ForwardLink", "ZAQ_E_LINK_FAULT", text)
    # The link mended, the Machine carries on.
    delattr(link, member)
    assert m.ReadVar("Output_Level")[0] == 0


def test_a_code_the_link_returns_is_passed_on_and_reported_once_naming_the_call(ready):
    m, link, sink = ready
    link.Read = broken((zaq.ZAQ_E_LINK_TIMEOUT, b""))
    assert m.ReadVar("Output_Level")[0] == zaq.ZAQ_E_LINK_TIMEOUT
    assert len(sink) == 1
    source, code, text = sink[0]
    assert (source, code) == ("Machine", zaq.ZAQ_E_LINK_TIMEOUT)
    assert text.startswith("Machine:ReadVar the device link's Read of ")


class CountingLink(ForwardLink):
    depth = 0

    def ProgressEnter(self, control, caption):
        self.depth += 1

    def ProgressLeave(self):
        self.depth -= 1


def test_keyboard_interrupt_in_a_callback_stops_the_operation_then_is_raised():
    unit = zaq.demo_unit()
    link = CountingLink(unit)
    m = make_machine(link)

    def interrupt(member, count):
        if member == "GetInfo" and count == 5:
            raise KeyboardInterrupt

    link.hook = interrupt
    with pytest.raises(KeyboardInterrupt):
        m.ReadInfo()
    # Nothing reached the unit after the interruption, and every progress
    # section opened was closed.
    assert link.calls == {"GetInfo": 5} and link.depth == 0
    assert not m.InfoRead
    link.hook = None
    assert m.ReadInfo() == 0
    m.Destroy()


def test_ctrl_c_stops_a_long_operation_through_the_simulated_unit():
    unit = zaq.demo_unit()
    m = make_machine(unit)
    unit.SetCallDelay(0.05)  # identification makes some 40 calls
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            m.ReadInfo()
    finally:
        timer.cancel()
    assert not m.InfoRead
    assert unit.ProgressDepth() == 0 and unit.UnbalancedLeaves() == 0
    unit.SetCallDelay(0)
    assert m.ReadInfo() == 0
    m.Destroy()


def test_other_threads_run_while_the_component_works():
    unit = zaq.demo_unit()
    m = make_machine(ForwardLink(unit))
    unit.SetCallDelay(0.005)
    ticks, done = [0], threading.Event()

    def count():
        while not done.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    thread = threading.Thread(target=count)
    thread.start()
    # The unit is reached through the Python link's callbacks: the lock is
    # released around the component and taken for each call.
    assert m.ReadInfo() == 0
    done.set()
    thread.join()
    assert ticks[0] >= 20
    m.Destroy()
