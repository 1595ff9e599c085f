# SPDX-License-Identifier: Apache-2.0
"""Object lifetimes across the boundary: a Machine dropped without Destroy
frees its link and host object, a sub-object keeps what it needs alive, and
nothing a script still holds dangles."""

import gc
import weakref

import zaq
from conftest import ForwardLink, make_machine


class Sink:
    def SetError(self, source, code, text):
        return code


def live(cls):
    gc.collect()
    return sum(1 for o in gc.get_objects() if type(o) is cls)


def test_a_machine_dropped_without_destroy_frees_its_link_and_host():
    unit = zaq.demo_unit()
    link, sink = ForwardLink(unit), Sink()
    m = make_machine(link, sink)
    zaq.check(m.ReadInfo())
    zaq.check(m.ReadVars())
    _ = (m.PCFiles, m.UserPresets.Table(), m.Info, m.Actions)
    gone = [weakref.ref(link), weakref.ref(sink), weakref.ref(unit)]
    del m, link, sink, unit, _
    gc.collect()
    assert [ref() for ref in gone] == [None, None, None]

    for _ in range(20):
        m = make_machine(ForwardLink(zaq.demo_unit()), Sink())
        zaq.check(m.ReadInfo())
        del m
    assert live(ForwardLink) == 0 and live(Sink) == 0


def test_sub_objects_keep_their_machine_and_link_alive():
    link = ForwardLink(zaq.demo_unit())
    m = make_machine(link)
    zaq.check(m.ReadInfo())
    fat, store, info = m.PCFiles, m.UserPresets, m.Info
    assert m.PCFiles is fat  # one Python object for one component object
    table = store.Table()
    gone = weakref.ref(link)
    del m, link
    gc.collect()
    assert gone() is not None
    assert zaq.check(fat.ReadFileToTB("\\Firmware\\Release.txt"))
    assert store.GetFileList()[2] == 5 and table.ReadFat() == 0
    assert info.Value("ProjectType").AsText() == "PT04"
    del fat, store, info, table
    gc.collect()
    assert gone() is None


def test_a_store_table_follows_the_store():
    m = make_machine(zaq.demo_unit())
    zaq.check(m.ReadInfo())
    store = m.UserPresets
    table = store.Table()
    store.SetLink(m)  # the store makes itself a new table
    assert table.ReadFat() == 0 and table.GetFileList()[2] == 5
    store.Destroy()
    try:
        table.ReadFat()
        raised = None
    except zaq.RunTimeError as e:
        raised = e
    assert raised is not None and "Preset: no file table" in str(raised)
    m.Destroy()


def test_legacy_checks_keep_their_table_alive():
    m = make_machine(zaq.demo_unit("demo-legacy"))
    assert m.ReadInfo() == zaq.ZAQ_E_UNIDENTIFIED  # a flat table holds no description file
    checks = m.PCFiles.Obsolete
    assert isinstance(m.PCFiles, zaq.FATOld) and m.FactoryPresets.TypeName() == "PresetOld"
    del m
    gc.collect()
    assert checks.CheckPCFilesInFat() is True
    assert checks.VARTABBINARY


def test_destroy_twice_and_before_a_link_is_harmless():
    m = zaq.Dummy().CreateMachine()
    m.Destroy()
    m.Upgrade = zaq.DefaultUpgrade()
    m.Protocole = zaq.demo_unit()
    assert m.Invalidate() == 0
    m.Destroy()
    m.Destroy()
    assert m.Info is None and m.Upgrade is None
