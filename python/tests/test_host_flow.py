# SPDX-License-Identifier: Apache-2.0
"""What a maintenance script does, end to end, once through a device link
written in Python and once through the built-in simulated unit: every change
is read back by a second Machine, so it is on the unit and not only in the
first Machine's memory."""

import pytest

import zaq
from conftest import ForwardLink, make_machine


@pytest.fixture
def reopen(unit, link_kind):
    """A fresh Machine on the same unit, identified and with its variables."""
    opened = []

    def open_again():
        m = make_machine(ForwardLink(unit) if link_kind == "python-link" else unit)
        zaq.check(m.ReadInfo())
        zaq.check(m.ReadVars())
        opened.append(m)
        return m

    yield open_again
    for m in opened:
        m.Destroy()


def file_list(table):
    r, names, count = table.GetFileList()
    zaq.check(r)
    listed = [n for n in names.split("\r") if n]
    assert len(listed) == count
    return listed


def test_identification_and_description_keys(machine):
    assert machine.InfoRead and machine.SerialNumber == "5A5104002E91"
    assert machine.ProtocoleVersion == 3 and machine.GlobalInformationType == 2
    r, ptype, name, sub_name, identity, version, hard_type, hard_version = machine.QuickInfo()
    assert (r, ptype) == (0, "PT04")
    assert machine.LookupProjectName(ptype) == (0, name, sub_name) == (0, "Tone Shaper", "@ FM")
    keys = {entry.Name: entry.Value for entry in machine.Info.GetAll()[1:]}
    assert keys["ProjectType"] == "PT04" and keys["ProjectType"].kind() == zaq.Variant.Kind.Text
    assert machine.Info.Value("NoSuchKey").IsNull()
    # The description file the keys came from, as the unit keeps it.
    text = zaq.check(machine.PCFiles.ReadFileToTB("\\PCInfo\\PCInfo.txt"))
    assert b"PCFat" in text


def test_files_put_get_delete(machine, reopen, tmp_path):
    fat = machine.PCFiles
    note = "Réglages d'été: 5 €".encode("cp1252")
    assert fat.AddFile("\\Scripts\\Notes\\été.txt", 0, b"\0" * 4, bytearray(note)) == (0, note)
    r, sealed = fat.AddFile("\\Scripts\\secret.bin", zaq.kFileFlagEncrypted, b"\0" * 4, memoryview(b"key material"))
    assert r == 0 and sealed != b"key material"

    again = reopen().PCFiles
    assert zaq.check(again.ReadFileToTB("\\Scripts\\Notes\\été.txt")) == note
    assert again.ReadFileToTB("\\Scripts\\Notes\\été.txt", Length=6) == (0, note[:6], 6)
    assert zaq.check(again.ReadFileToTB("\\Scripts\\secret.bin")) == b"key material"
    assert again.SaveFileToPC("\\Scripts\\Notes\\été.txt", tmp_path / "copy.txt") == 0
    assert (tmp_path / "copy.txt").read_bytes() == note

    assert fat.DeleteFile("\\Scripts\\Notes\\été.txt") == 0
    assert fat.AddFile("\\Scripts\\secret.bin", 0, b"\0" * 4, b"x")[0] == zaq.ZAQ_E_FILE_EXISTS
    after = reopen().PCFiles
    assert after.ReadFileToTB("\\Scripts\\Notes\\été.txt")[0] == zaq.ZAQ_E_NO_FILE
    assert "\\Scripts\\secret.bin" in file_list(after)


def test_variables_read_and_write_and_settings(machine, reopen):
    vars_ = machine.DSPVars
    group = next(v for v in vars_.Vars() if v.Name == "Output_Level").GroupName
    r, settings = machine.DSPVarsFile.SaveToBuffer(zaq.check(vars_.ReadVarsFromMachine(group)), group)
    assert r == 0

    r, before = machine.ReadVar("Output_Level")
    assert r == 0 and len(before) > 0
    changed = bytes((b + 1) % 256 for b in before)
    assert machine.WriteVar(changed, "Output_Level") == 0
    assert reopen().ReadVar("Output_Level") == (0, changed)
    assert machine.ReadVar("NoSuchVariable")[0] == zaq.ZAQ_E_NO_VARIABLE

    # The same variable in its group's block.
    r, size, loc, adr = vars_.GetGroupSize(group)
    r, block = vars_.ReadVarsFromMachine(group)
    assert r == 0 and len(block) == size
    assert vars_.ReadValue(block, "Output_Level") == (0, changed)

    # The settings saved before the change put the old value back.
    r, values, state, header = machine.DSPVarsFile.ReloadSettingsFromBuffer(settings, group)
    assert r == 0 and len(state) == len(values) == size and all(state)
    assert vars_.SendVarsToMachine(values, group) == 0
    assert reopen().ReadVar("Output_Level") == (0, before)


def test_preset_export_and_import(machine, reopen, tmp_path):
    store = machine.UserPresets
    path = tmp_path / "jazz.$$$"
    assert store.SavePresetToPC(str(path), "\\Evening Jazz") == 0
    r, specific = store.AddPresetFromPC(path, "\\Copies\\Jazz", True, 0, b"\0" * 4)
    assert r == 0 and len(specific) == 4

    again = reopen().UserPresets
    assert zaq.check(again.GetValues("\\Copies\\Jazz")) == zaq.check(again.GetValues("\\Evening Jazz"))
    # The buffer itself, through DSPVarsFile.
    r, values, header = machine.DSPVarsFile.ReloadFromBuffer(path.read_bytes(), "Preset", None, False)
    assert r == 0 and header.Factory and values == zaq.check(again.GetValues("\\Evening Jazz"))


class ProgressReceiver:
    def __init__(self):
        self.percents = []

    def Tick(self, percent):
        self.percents.append(percent)


def test_backup_and_restore_of_all_presets(machine, reopen, tmp_path):
    store = machine.UserPresets
    names = file_list(store)
    values = {n: zaq.check(store.GetValues(n)) for n in names}
    # The host's progress receiver, called by name with the percentage.
    receiver, link = ProgressReceiver(), machine.Protocole
    if isinstance(link, zaq.SimUnit):
        link.SetProgressControl(receiver, "Tick")
    else:
        link.GetProgressControl = lambda: (receiver, "Tick")
    assert store.SaveAllToPC(tmp_path) == 0
    assert (tmp_path / "PresetList.$$$").exists()
    assert receiver.percents == [0, 20, 40, 60, 80, 100]

    assert store.DeleteFolder("\\") == 0
    assert file_list(reopen().UserPresets) == []
    assert store.RestoreAllFromPC(tmp_path, True) == 0

    again = reopen().UserPresets
    assert file_list(again) == names
    assert {n: zaq.check(again.GetValues(n)) for n in names} == values


def test_a_backup_before_the_variables_are_loaded_is_refused(unit, tmp_path):
    reports = []
    m = make_machine(unit, lambda source, code, text: reports.append((source, code, text)))
    try:
        zaq.check(m.ReadInfo())
        assert m.UserPresets.SaveAllToPC(tmp_path) == zaq.ZAQ_E_NO_VARIABLE
        assert reports == [("Preset", zaq.ZAQ_E_NO_VARIABLE, "Preset:SaveAllToPC no variable table loaded")]
        assert list(tmp_path.iterdir()) == []
        zaq.check(m.ReadVars())
        assert m.UserPresets.SaveAllToPC(tmp_path) == 0
        assert (tmp_path / "P5.$$$").exists()
    finally:
        m.Destroy()


def test_tables_as_line_forms(machine, reopen):
    actions = machine.Actions
    zaq.check(actions.ReadActions())
    lines = [zaq.check(actions.GetOneActionString(a)) for a in actions.Inputs()]
    assert lines[0] == "Action;Commut;\\Morning\\Drive Time;0;0"
    lines[1] = "Action;WriteVar;Bypass;0;0"
    assert actions.ReplaceAll(lines, []) == (0, "")
    assert actions.ReplaceAll(["Nonsense;;;;"], [])[0] == zaq.ZAQ_E_BAD_TEXT

    schedul = machine.Schedul
    zaq.check(schedul.ReadSchedul())
    week = [zaq.check(schedul.GetOneSchedulString(e)) for e in schedul.SchedulActions() if e.InUse]
    week.append("1;0;Sunday;23;59;0;Action;Commut;\\Evening Jazz;0;0")
    assert schedul.ReplaceAll(week) == (0, "")
    # A line is read by its leading numbers: "" and "0" are entries not in
    # use, a flag that is a word is 0 and an hour "7x" is 7.
    for line, in_use, flag, hour in (("", False, False, 0), ("0", False, False, 0),
                                     ("1;abc;Monday;7x;5;5;None;;;;", True, False, 7)):
        r, entry = schedul.ReadOneSchedulString(zaq.tSchedulAction(), line)
        assert (r, entry.InUse, entry.Flag, entry.Hour) == (0, in_use, flag, hour), line

    pwd = machine.Pwd
    zaq.check(pwd.ReadPasswords())
    assert pwd.GetPassword("Broadcaster") == (0, "2604")
    assert pwd.SetPassword("User", "4321") == 0
    image = zaq.check(pwd.BuildFileImage())
    assert pwd.LoadFromFile(image) == 0

    other = reopen()
    zaq.check(other.Actions.ReadActions())
    assert [zaq.check(other.Actions.GetOneActionString(a)) for a in other.Actions.Inputs()][: len(lines)] == lines
    zaq.check(other.Schedul.ReadSchedul())
    shown = [zaq.check(other.Schedul.GetOneSchedulString(e)) for e in other.Schedul.SchedulActions() if e.InUse]
    assert shown == week
    zaq.check(other.Pwd.ReadPasswords())
    assert other.Pwd.GetPassword("User") == (0, "4321")
    # The sealed images go to the PC and back.
    r, sealed = other.Schedul.SaveToFile()
    assert r == 0 and other.Schedul.LoadFromFile(sealed)[0] == 0


def test_a_deletion_cut_short_is_completed_from_the_record(unit, link_kind, tmp_path):
    """A power cut in the middle of a deletion: another host sees which files
    may be damaged and reads the others; the host that made the change, with
    its folder, completes it when it loads the table."""
    def host(app):
        m = make_machine(ForwardLink(unit) if link_kind == "python-link" else unit)
        m.AppPath = str(app)
        zaq.check(m.ReadInfo())
        return m

    first = host(tmp_path / "first")
    unit.PowerCutAfterWrites(2)
    first.PCFiles.DeleteFolder("\\Logs")
    unit.ClearFaults()
    first.Destroy()
    records = list((tmp_path / "first" / "Changes").iterdir())
    assert len(records) == 1

    other = host(tmp_path / "other")
    assert other.PCFiles.CutShort()
    assert other.PCFiles.PossiblyDamaged() == ["\\Secure\\Licence.txt", "\\PCBin\\Vars.csv"]
    assert b"PCFat" in zaq.check(other.PCFiles.ReadFileToTB("\\PCInfo\\PCInfo.txt"))
    other.Destroy()

    again = host(tmp_path / "first")
    assert not again.PCFiles.CutShort()
    assert "completed" in again.PCFiles.ChangeNote()
    assert "\\Logs\\Service.log" not in file_list(again.PCFiles)
    assert again.ReadVars() == 0
    assert not records[0].exists()
    again.Destroy()
