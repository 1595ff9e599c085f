# SPDX-License-Identifier: Apache-2.0
"""The modules of zaq.unit one by one, on unit image files of the demo unit
(zaqctl takes an image where a playbook gives a zaq:// address): check mode
writes nothing, diff mode shows the change, a second run changes nothing,
and a failure carries the zaq code. Each test runs one playbook whose tasks
are the steps, and reads the unit back with zaqctl."""

import json
import os
import subprocess
from pathlib import Path

import pytest

from fleet import ansible_dir, run_playbook, zaqctl, zaqctl_path

EVENING_JAZZ = "\\Evening Jazz"
EVENING_JAZZ_SCHEDULED = 5


@pytest.fixture
def unit(tmp_path, ansible_playbook):
    image = tmp_path / "unit.zaqunit"
    zaqctl("unit", "create", "--from", "demo", str(image), home=tmp_path / "home")
    return image


def on(unit, *args):
    return zaqctl("--unit", str(unit), *args, home=unit.parent / "home")


def on_json(unit, *args):
    return json.loads(on(unit, "--json", *args).stdout)


def play(unit, tasks, *more, expect_status=(0,)):
    """The TASKS, each a (name, module, options[, task keywords]), in one
    playbook on the image UNIT: the Run."""
    body = []
    for name, module, options, *keywords in tasks:
        task = {"name": name, module: dict(options, unit=str(unit), zaqctl=zaqctl_path())}
        task.update(keywords[0] if keywords else {})
        body.append(task)
    playbook = unit.parent / "steps.yml"
    playbook.write_text(json.dumps([{"hosts": "localhost", "connection": "local", "gather_facts": False,
                                     "tasks": body}]))
    inventory = unit.parent / "inventory.json"
    inventory.write_text(json.dumps({"all": {"hosts": {"localhost": {"ansible_python_interpreter": "/usr/bin/python3"}}}}))
    return run_playbook(str(playbook), inventory, unit.parent, *more, expect_status=expect_status)


def image_bytes(unit):
    return Path(unit).read_bytes()


def scheduled_for(unit, preset):
    return [line for line in on_json(unit, "schedule", "lines")["lines"] if f";{preset};" in line]


CHECK = {"check_mode": True, "diff": True}


def test_facts_give_identity_and_counts(unit):
    run = play(unit, [("facts", "zaq.unit.facts", {})], "--check")
    facts = run.task("facts")["localhost"]
    assert not facts["changed"]
    assert facts["info"]["serial_number"] == "5A5104002E91"
    assert facts["counts"] == {"user_presets": 5, "factory_presets": len(on_json(unit, "presets", "ls", "--factory")),
                               "actions_in_use": 6, "scheduled_in_use": 18}
    assert facts["ansible_facts"]["zaq_unit"]["counts"] == facts["counts"]


def test_preset_absent_then_present_again_keeps_to_check_mode_and_is_idempotent(unit, tmp_path):
    saved = tmp_path / "jazz.pre"
    on(unit, "presets", "export", EVENING_JAZZ, str(saved))
    untouched = image_bytes(unit)
    absent = {"name": "/Evening Jazz", "state": "absent"}
    present = {"name": "/Evening Jazz", "src": str(saved)}
    run = play(unit, [
        ("absent, check", "zaq.unit.preset", absent, CHECK),
        ("absent", "zaq.unit.preset", absent),
        ("absent again", "zaq.unit.preset", absent),
        ("present, check", "zaq.unit.preset", present, CHECK),
        ("present", "zaq.unit.preset", present),
        ("present again", "zaq.unit.preset", present),
    ])
    r = {name: run.task(name)["localhost"] for name in
         ("absent, check", "absent", "absent again", "present, check", "present", "present again")}
    assert [r[n]["changed"] for n in r] == [True, True, False, True, True, False]
    # Check mode names the entries the removal empties; the removal empties them.
    assert len([x for x in r["absent, check"]["recalls"] if x["emptied"]]) == EVENING_JAZZ_SCHEDULED
    assert r["absent, check"]["recalls"] == [dict(x) for x in r["absent"]["recalls"]]
    assert r["present, check"]["import"] is None and r["present, check"]["diff"]["after"]
    assert r["present"]["import"]["preset"] == EVENING_JAZZ
    presets = on_json(unit, "presets", "ls")
    assert EVENING_JAZZ in [p["preset"] for p in presets]
    assert [p["factory_base"] for p in presets if p["preset"] == EVENING_JAZZ] == ["\\Jazz"]
    assert image_bytes(unit) != untouched


def test_a_preset_that_differs_is_replaced_and_keeps_the_entries_that_recall_it(unit, tmp_path):
    other = tmp_path / "drive.pre"
    on(unit, "presets", "export", "\\Morning\\Drive Time", str(other))
    before_values = on_json(unit, "presets", "show", EVENING_JAZZ)["values"]
    recalling = scheduled_for(unit, EVENING_JAZZ)
    assert len(recalling) == EVENING_JAZZ_SCHEDULED
    before = image_bytes(unit)
    present = {"name": EVENING_JAZZ, "src": str(other)}
    run = play(unit, [("check", "zaq.unit.preset", present, CHECK)])
    check = run.task("check")["localhost"]
    assert check["changed"] and check["existed"]
    assert {"name": "factory_base", "unit": "\\Jazz", "file": "\\Rock"} in check["differing"]
    assert image_bytes(unit) == before

    run = play(unit, [("replace", "zaq.unit.preset", present), ("again", "zaq.unit.preset", present)])
    assert run.task("replace")["localhost"]["changed"] and not run.task("again")["localhost"]["changed"]
    shown = on_json(unit, "presets", "show", EVENING_JAZZ)
    assert shown["factory_base"] == "\\Rock" and shown["values"] != before_values
    assert scheduled_for(unit, EVENING_JAZZ) == recalling


def test_settings_actions_and_schedule_come_to_their_files(unit, tmp_path):
    calibration = tmp_path / "calibration.set"
    on(unit, "settings", "save", "Calibration", str(calibration))
    on(unit, "vars", "set", "Cal_InLDelay", "0700")
    actions = tmp_path / "actions.lines"
    on(unit, "actions", "lines", str(actions))
    text = actions.read_text()
    assert "Action;WriteVar;Bypass;1;0" in text
    # The same table with its second entry emptied.
    actions.write_text(text.replace("Action;WriteVar;Bypass;1;0", "None;;;;"))
    week = tmp_path / "week.lines"
    on(unit, "schedule", "lines", str(week))
    lines = week.read_text().splitlines()
    lines[0] = lines[0].replace(";6;0;0;", ";06;05;00;")
    week.write_text("\n".join(lines) + "\n\n")
    before = image_bytes(unit)

    steps = [("settings", "zaq.unit.settings", {"group": "Calibration", "src": str(calibration)}),
             ("actions", "zaq.unit.actions", {"src": str(actions)}),
             ("schedule", "zaq.unit.schedule", {"src": str(week)})]
    check = play(unit, [(n + ", check", m, o, CHECK) for n, m, o in steps])
    assert image_bytes(unit) == before
    (differs,) = check.task("settings, check")["localhost"]["differing"]
    assert differs["name"] == "Cal_InLDelay" and differs["unit"] == "0700" and differs["file"] != "0700"
    assert check.task("actions, check")["localhost"]["differing"] == [
        {"list": "inputs", "entry": 2, "unit": "Action;WriteVar;Bypass;1;0", "file": "None;;;;"}]
    schedule_diff = check.task("schedule, check")["localhost"]
    assert [d["entry"] for d in schedule_diff["differing"]] == [1]
    assert "1;0;Monday;6;5;0;" in schedule_diff["diff"]["after"]

    run = play(unit, steps + [(n + " again", m, o) for n, m, o in steps])
    assert run.changed_hosts() == ["localhost"]
    for name, _, _ in steps:
        assert run.task(name)["localhost"]["changed"] and run.task(name)["localhost"]["load"] is not None, name
        assert not run.task(name + " again")["localhost"]["changed"], name
    assert run.task("settings")["localhost"]["load"]["variables_changed"] == ["Cal_InLDelay"]
    assert on_json(unit, "actions", "lines")["inputs"][1] == "None;;;;"
    assert on_json(unit, "schedule", "lines")["lines"][0].startswith("1;0;Monday;6;5;0;")


@pytest.mark.parametrize("module, text, code, named", [
    # A scheduler line the unit cannot take.
    ("zaq.unit.schedule", "1;abc;Monday;7;5;5;None;;;;\n", "0x8004100C", "abc"),
    # An action entry recalling a preset the unit lacks.
    ("zaq.unit.actions", "# inputs\nAction;Commut;\\No Such Preset;0;0\n# outputs\n", "0x80040016", "No Such Preset"),
])
def test_a_file_the_unit_refuses_fails_with_zaqctls_code_and_writes_nothing(unit, tmp_path, module, text, code, named):
    bad = tmp_path / "bad.lines"
    bad.write_text(text)
    before = image_bytes(unit)
    run = play(unit, [("step", module, {"src": str(bad)})], expect_status=(2,))
    failed = run.task("step")["localhost"]
    assert failed["failed"] and failed["zaq_code"] == code and named in failed["msg"]
    assert image_bytes(unit) == before


def test_ansible_doc_renders_every_module():
    env = dict(os.environ, ANSIBLE_CONFIG=str(ansible_dir() / "ansible.cfg"))
    modules = sorted(p.stem for p in (ansible_dir() / "collections/ansible_collections/zaq/unit/plugins/modules").glob("*.py"))
    assert modules == ["actions", "facts", "preset", "restore", "schedule", "settings", "snapshot"]
    done = subprocess.run(["/usr/bin/ansible-doc", "--json", *(f"zaq.unit.{m}" for m in modules)], cwd=ansible_dir(),
                          capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    docs = json.loads(done.stdout)
    for m in modules:
        doc = docs[f"zaq.unit.{m}"]
        assert doc["doc"]["short_description"] and doc["examples"].strip() and doc["return"], m
        assert {"unit", "unit_key_file", "unit_key", "table_key"} <= set(doc["doc"]["options"]), m
        assert doc["doc"]["attributes"]["check_mode"]["support"] == "full", m
        assert doc["doc"]["attributes"]["diff_mode"]["support"] == "full", m


def test_restore_plans_in_check_mode_then_brings_the_unit_back_once(unit, tmp_path):
    snapshot = tmp_path / "snapshot"
    on(unit, "snapshot", "save", str(snapshot))
    on(unit, "vars", "set", "Output_Level", "0102")
    on(unit, "presets", "rm", "\\Weekend\\Club Night")
    changed = image_bytes(unit)
    restore = {"src": str(snapshot)}
    run = play(unit, [("plan", "zaq.unit.restore", restore, CHECK)])
    plan = run.task("plan")["localhost"]
    assert plan["changed"] and plan["restore"]["dry_run"]
    assert {(c["area"], c["change"]) for c in plan["changes"]} >= {("presets", "add"), ("settings", "write")}
    assert "Club Night" in plan["diff"]["after"]
    assert image_bytes(unit) == changed

    run = play(unit, [("restore", "zaq.unit.restore", restore), ("again", "zaq.unit.restore", restore)])
    assert run.task("restore")["localhost"]["changes"] == plan["changes"]
    assert not run.task("again")["localhost"]["changed"] and run.task("again")["localhost"]["changes"] == []
    assert on_json(unit, "snapshot", "verify", str(snapshot))["same"]


def test_snapshot_leaves_a_damaged_folder_as_it_is_unless_forced(unit, tmp_path):
    snapshot = tmp_path / "snapshot"
    on(unit, "snapshot", "save", str(snapshot))
    damaged = snapshot / "schedule.lines"
    damaged.write_text(damaged.read_text() + "damage\n")
    kept = sorted((p.name, p.read_bytes()) for p in snapshot.rglob("*") if p.is_file())
    run = play(unit, [("unforced", "zaq.unit.snapshot", {"dest": str(snapshot)})], expect_status=(2,))
    failed = run.task("unforced")["localhost"]
    assert failed["failed"] and failed["status"] == 3 and "schedule.lines" in failed["msg"]
    assert sorted((p.name, p.read_bytes()) for p in snapshot.rglob("*") if p.is_file()) == kept

    run = play(unit, [("forced", "zaq.unit.snapshot", {"dest": str(snapshot), "force": True}),
                      ("again", "zaq.unit.snapshot", {"dest": str(snapshot)})])
    assert run.task("forced")["localhost"]["changed"] and not run.task("again")["localhost"]["changed"]
    assert on_json(unit, "snapshot", "verify", str(snapshot))["same"]
