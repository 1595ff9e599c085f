# SPDX-License-Identifier: Apache-2.0
"""The boundary: bad arguments give Python exceptions that say what is wrong,
texts cross in Windows-1252, codes and reports reach the host as it asked."""

import pytest

import zaq
from conftest import ForwardLink, make_machine


@pytest.fixture
def m():
    machine = make_machine(zaq.demo_unit())
    zaq.check(machine.ReadInfo())
    zaq.check(machine.ReadVars())
    yield machine
    machine.Destroy()


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda m: m.PCFiles.ReadFileToTB(b"\\PCInfo\\PCInfo.txt"), TypeError, "Name: str"),
        (lambda m: m.PCFiles.AddFile("\\a.txt", 0, b"\0" * 4, "text, not bytes"), TypeError, "Data: bytes"),
        (lambda m: m.PCFiles.AddFile("\\a.txt", 256, b"\0" * 4, b"x"), TypeError, "Flags: int"),
        (lambda m: m.WriteVar([1, 2], "Output_Level"), TypeError, "Value: bytes"),
        (lambda m: m.ReadVar("Gain — 日本"), UnicodeEncodeError, "in position 7: Windows-1252, the unit's code page, has no such character"),
        (lambda m: m.UserPresets.SavePresetToPC(3, "\\Evening Jazz"), TypeError, "PCPath: os.PathLike"),
        (lambda m: setattr(m, "Protocole", object()), TypeError, "takes a zaq.SimUnit, a zaq.NetLink or an object of a class deriving from zaq.DeviceLink, not object"),
        (lambda m: setattr(m, "Upgrade", 42), TypeError, "Machine.Upgrade takes a zaq.DefaultUpgrade"),
        (lambda m: m.Info.Value("Key", 1 << 40), ValueError, "must fit 32 bits"),
        (lambda m: m.PCFiles.SetFileFlags("\\PCInfo\\PCInfo.txt", 9, 0), zaq.RunTimeError,
         "FAT.SetFileFlags: RT_SUBSCRIPT (9): run-time failure: subscript or position out of range: FAT:SetFileFlags index"),
        (lambda m: zaq.demo_unit("nosuch"), ValueError, "the demo units: demo, "),
    ],
)
def test_bad_arguments_raise_clear_exceptions(m, call, error, words):
    with pytest.raises(error) as raised:
        call(m)
    assert words in str(raised.value)


def test_texts_cross_in_windows_1252_and_every_byte_comes_back(m):
    # Every byte reads as a character and writes back as the same byte, the
    # five the code page leaves undefined (0x81 ...) included.
    every = "".join(bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in range(1, 256))
    m.Info.Value("Note", every)
    assert m.Info.Value("Note").AsText() == every
    name = "\\Zé€\x81ÿ"
    assert m.PCFiles.AddFile(name, 0, b"\0" * 4, b"x")[0] == 0
    assert name in m.PCFiles.GetFileList()[1].split("\r")
    header = m.PCFiles.Model().Pages[0].Loc
    assert b"Z\xe9\x80\x81\xff" in m.Protocole.PeekBlock(header, 0, 0x10000)


def test_a_destroyed_machine_and_its_objects_fail_clearly(m):
    fat, store = m.PCFiles, m.UserPresets
    m.Destroy()
    assert m.PCFiles is None and m.Protocole is None
    with pytest.raises(zaq.RunTimeError) as raised:
        fat.ReadFileToTB("\\PCInfo\\PCInfo.txt")
    failure = raised.value
    assert (failure.code, failure.name, failure.source) == (91, "RT_OBJECT_NOT_SET", "FAT")
    assert "FAT.ReadFileToTB: RT_OBJECT_NOT_SET (91)" in str(failure) and "no machine link" in str(failure)
    with pytest.raises(zaq.RunTimeError, match="Preset.GetFileList: RT_OBJECT_NOT_SET"):
        store.GetFileList()
    with pytest.raises(zaq.RunTimeError, match="no host object to report to"):
        m.ReadInfo()


def test_check_raises_with_the_report_of_the_call(m):
    assert zaq.check(0) is None
    assert zaq.check(m.PCFiles.ReadFileToTB("\\Firmware\\Release.txt")).startswith(b"")
    with pytest.raises(zaq.Error) as raised:
        zaq.check(m.PCFiles.AddFolder("\\PCInfo", 0))
    e = raised.value
    assert (e.code, e.name, e.source) == (zaq.ZAQ_E_FOLDER_EXISTS, "ZAQ_E_FOLDER_EXISTS", "FAT")
    assert e.meaning == "a folder of that name already exists"
    assert str(e) == "FAT: ZAQ_E_FOLDER_EXISTS (0x8004000A): a folder of that name already exists" + (
        f": {e.text}" if e.text else "")
    assert zaq.describe(0x80040019).startswith("ZAQ_E_UNIDENTIFIED (0x80040019): ")
    assert zaq.describe(-2147221479) == zaq.describe(0x80040019)
    assert zaq.code_info(0x12345) is None


class SinkObject:
    def __init__(self):
        self.reports = []

    def SetError(self, source, code, text):
        self.reports.append((source, code, text))
        return 0x80041007


class HostWithError:
    def __init__(self):
        self.sink = SinkObject()

    def Error(self):
        return self.sink


@pytest.mark.parametrize("kind", ["callable", "SetError", "host object"])
def test_python_error_sinks_receive_every_report_and_choose_the_code(kind):
    reports = []
    if kind == "callable":
        host = lambda source, code, text: reports.append((source, code, text)) or 0x80041007  # noqa: E731
    elif kind == "SetError":
        host = SinkObject()
        reports = host.reports
    else:
        host = HostWithError()
        reports = host.sink.reports
    machine = make_machine(ForwardLink(zaq.demo_unit()), host)
    assert machine.Upgrade is host
    zaq.check(machine.ReadInfo())
    # The sink's answer is the failing call's result.
    assert machine.PCFiles.AddFolder("\\PCInfo", 0) == zaq.ZAQ_E_INCONSISTENT
    assert reports[-1][:2] == ("FAT", zaq.ZAQ_E_FOLDER_EXISTS)
    machine.Destroy()


def test_a_sink_that_raises_leaves_the_code_as_it_was(monkeypatch):
    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", lambda info: unraisable.append(str(info.exc_value)))

    def sink(source, code, text):
        raise RuntimeError("sink broken")

    machine = make_machine(zaq.demo_unit(), sink)
    zaq.check(machine.ReadInfo())
    assert machine.PCFiles.AddFolder("\\PCInfo", 0) == zaq.ZAQ_E_FOLDER_EXISTS
    assert unraisable == ["sink broken"]
    machine.Destroy()
