# SPDX-License-Identifier: Apache-2.0
"""The simulated unit as a script's own tests use it: image files, counters,
call log and fault plan, seen through the component."""

import pytest

import zaq
from conftest import make_machine


def test_an_image_file_keeps_the_unit_and_a_bad_one_says_why(tmp_path):
    unit = zaq.demo_unit("demo-type1")
    unit.Poke(0x70, 0x10, 0x5A)
    path = tmp_path / "studio.zaqunit"
    assert unit.SaveImage(path) == 0
    again = zaq.SimUnit.load(path)
    assert again.Peek(0x70, 0x10) == 0x5A and again.InfoItems() == unit.InfoItems()
    m = make_machine(again)
    assert m.ReadInfo() == 0 and m.GlobalInformationType == 1
    m.Destroy()

    (tmp_path / "bad.zaqunit").write_bytes(b"not an image")
    with pytest.raises(ValueError, match="cannot load the unit image .*bad.zaqunit"):
        zaq.SimUnit.load(tmp_path / "bad.zaqunit")
    r, why = zaq.SimUnit().LoadImageBytes(b"ZAQUNIT")
    assert r != 0 and why


def test_counters_log_and_fault_plan_reach_the_component():
    unit = zaq.demo_unit()
    m = make_machine(unit)
    unit.ResetCounters()
    unit.ClearLog()
    assert m.ReadInfo() == 0
    assert unit.Counters("GetInfo").calls > 0 and unit.Counters("Read").bytes > 0
    assert {call.member for call in unit.Log()} >= {"GetInfo", "Read", "ReadAutoError"}
    assert unit.ProgressEnters() == unit.ProgressLeaves() > 0

    unit.FailCall("CopyZAQDataToTB", 1, zaq.ZAQ_E_LINK_TIMEOUT)
    assert m.PCFiles.ReadFileToTB("\\Firmware\\Release.txt")[0] == zaq.ZAQ_E_LINK_TIMEOUT
    assert m.PCFiles.ReadFileToTB("\\Firmware\\Release.txt")[0] == 0

    unit.PowerCutAfterWrites(0)
    assert m.PCFiles.AddFile("\\lost.txt", 0, b"\0" * 4, b"gone")[0] == 0
    assert unit.PowerIsCut()
    unit.ClearFaults()
    m.Invalidate()
    assert m.ReadInfo() == 0 and m.PCFiles.ReadFileToTB("\\lost.txt")[0] == zaq.ZAQ_E_NO_FILE

    unit.SetTimeOut(True)
    m.Invalidate()
    assert m.ReadInfo() == zaq.ZAQ_E_LINK_TIMEOUT
    m.Destroy()


def test_the_demo_units_are_listed_and_each_identifies():
    names = [name for name, _ in zaq.demo_units()]
    assert names[0] == "demo" and set(names) >= {"demo-type1", "demo-type0", "demo-legacy"}
    for name in names:
        m = make_machine(zaq.demo_unit(name))
        # The legacy generation keeps no description file; its tables are set up all the same.
        assert m.ReadInfo() in (0, zaq.ZAQ_E_UNIDENTIFIED)
        assert m.PCFiles is not None and m.UserPresets is not None
        m.Destroy()
