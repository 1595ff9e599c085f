# SPDX-License-Identifier: Apache-2.0
"""A station group of 20 units, each served by its own `zaqctl serve` on a
loopback port with its own image and key and 20 ms added to every call,
kept by the playbooks of ansible/playbooks through ansible-playbook.

The tests run in order on one fleet, each from the state the one before it
left: the nightly snapshots in check mode and for real, a second night with
nothing to do, a change behind Ansible's back found by drift.yml, a week
pushed to a group, and a night with one unit down and one with the wrong
key. Every server is ended by its PID when the module's tests end, failed or
not."""

import re
import socket
import subprocess

import pytest

from fleet import Fleet, key_line, run_playbook, zaqctl

UNITS = [f"site{n:02d}" for n in range(1, 21)]
# The group push-week.yml brings to one week.
NORTH = UNITS[:5]
# A unit whose key comes from the inventory as its key line (as from Ansible
# Vault), not a file; and the table file key of every unit.
VAULT_KEY_UNIT = "site02"
TABLE_KEY = "site table key 4711"
LINK_DELAY_MS = 20


@pytest.fixture(scope="module")
def fleet(tmp_path_factory, ansible_playbook):
    folder = tmp_path_factory.mktemp("fleet")
    fleet = Fleet(folder, UNITS, LINK_DELAY_MS, vault_key_for=[VAULT_KEY_UNIT], table_key=TABLE_KEY)
    try:
        fleet.start()
        yield fleet
    finally:
        fleet.stop()


def git(fleet, *args):
    done = subprocess.run(["git", "-C", str(fleet.folder / "snapshots"), *args], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def commits(fleet):
    return git(fleet, "log", "--format=%H").split()


def changed_line(message):
    """The units a nightly commit names as changed."""
    found = re.search(r"^changed: (.*)$", message, re.M)
    assert found, message
    return [] if found.group(1) == "none" else found.group(1).split(", ")


def assert_no_secret(fleet, run):
    log = (fleet.folder / "ansible.log").read_text(errors="replace")
    for secret in (TABLE_KEY, key_line(fleet.servers[VAULT_KEY_UNIT].key).split()[-1]):
        assert secret not in run.stdout and secret not in run.stderr and secret not in log


def test_nightly_in_check_mode_writes_nothing_and_reports_every_unit(fleet):
    run = run_playbook("nightly.yml", fleet.inventory, fleet.folder, "--check")
    assert run.failed_hosts() == []
    snapshot = run.task("The unit's snapshot, saved when it differs from last night's")
    assert sorted(snapshot) == UNITS
    assert all(r["changed"] and not r["had_snapshot"] and r["save"] is None for r in snapshot.values())
    # Nothing on the controller, nothing on any unit.
    assert not (fleet.folder / "snapshots").exists()
    written = fleet.written()
    assert all(sessions and set(sessions) == {0} for sessions in written.values()), written
    assert_no_secret(fleet, run)


def test_first_night_saves_every_unit_in_one_commit_naming_them(fleet):
    run = run_playbook("nightly.yml", fleet.inventory, fleet.folder)
    assert run.failed_hosts() == []
    snapshot = run.task("The unit's snapshot, saved when it differs from last night's")
    for name, result in snapshot.items():
        assert result["changed"] and result["save"]["unit"]["serial"] == "5A5104002E91", name
        assert (fleet.folder / "snapshots" / name / "snapshot.json").is_file()
    assert len(commits(fleet)) == 1
    assert changed_line(git(fleet, "log", "-1", "--format=%B")) == UNITS
    assert git(fleet, "status", "--porcelain") == ""
    assert_no_secret(fleet, run)


def test_second_night_changes_nothing_anywhere(fleet):
    before = commits(fleet)
    run = run_playbook("nightly.yml", fleet.inventory, fleet.folder)
    assert run.changed_hosts() == [] and run.failed_hosts() == []
    assert all(r["same"] for r in run.task("The unit's snapshot, saved when it differs from last night's").values())
    assert commits(fleet) == before


def test_a_change_behind_ansibles_back_shows_in_drift_for_that_unit_only(fleet):
    server = fleet.servers["site07"]
    zaqctl("--unit", server.address, "--unit-key", str(server.key), "vars", "set", "Output_Level", "0102",
           home=fleet.home)
    run = run_playbook("drift.yml", fleet.inventory, fleet.folder)
    assert run.changed_hosts() == ["site07"] and run.failed_hosts() == []
    drift = run.task("The unit against its last snapshot")["site07"]
    assert [(d["area"], d["name"], d["b"]) for d in drift["differences"]] == [("settings", "Output_Level", "01 02")]
    report = run.task("The units that differ, and how")
    (summary,) = report.values()
    assert list(summary["msg"]) == ["site07"]
    assert summary["msg"]["site07"] == [d["text"] for d in drift["differences"]]
    # drift.yml writes nothing: the snapshot stands as it was saved.
    assert git(fleet, "status", "--porcelain") == ""


def week_file(fleet):
    """The demo unit's week with its Monday 19:30 entry moved to 20:15."""
    server = fleet.servers[NORTH[0]]
    lines = zaqctl("--unit", server.address, "--unit-key", str(server.key), "schedule", "lines",
                   home=fleet.home).stdout.splitlines()
    moved = [i for i, line in enumerate(lines) if line.startswith("1;0;Monday;19;30;0;")]
    assert len(moved) == 1, lines
    lines[moved[0]] = lines[moved[0]].replace("Monday;19;30;0", "Monday;20;15;0")
    path = fleet.folder / "week.lines"
    path.write_text("\n".join(lines) + "\n")
    return path, lines[moved[0]]


def test_push_week_shows_its_diff_in_check_mode_then_brings_the_group_to_it(fleet):
    week, new_line = week_file(fleet)
    group = ["-e", f"zaq_week={week}", "-e", "zaq_group=" + ",".join(NORTH)]
    written_before = fleet.written()
    preview = run_playbook("push-week.yml", fleet.inventory, fleet.folder, "--check", "--diff", *group)
    assert preview.changed_hosts() == NORTH
    shown = preview.task("What the week changes on the unit (check mode)")
    for name in NORTH:
        assert new_line + "\n" in shown[name]["diff"]["after"]
        assert [d["file"] for d in shown[name]["differing"]] == [new_line]
    assert all(r.get("skipped") for r in preview.task("The unit brought to the week").values())
    assert {n: s[len(written_before[n]):] for n, s in fleet.written().items() if n in NORTH} == \
        {n: [0] for n in NORTH}

    pushed = run_playbook("push-week.yml", fleet.inventory, fleet.folder, *group)
    assert pushed.changed_hosts() == NORTH
    for name in NORTH:
        server = fleet.servers[name]
        lines = zaqctl("--unit", server.address, "--unit-key", str(server.key), "schedule", "lines",
                       home=fleet.home).stdout
        assert new_line in lines.splitlines()

    again = run_playbook("push-week.yml", fleet.inventory, fleet.folder, *group)
    assert again.changed_hosts() == [] and again.failed_hosts() == []


def test_a_unit_down_and_one_with_the_wrong_key_fail_alone_while_the_night_goes_on(fleet):
    # The units pushed to and site07 differ from last night's snapshots.
    # site03 is down: its server ended, and its address a port that a bound
    # socket holds without listening, which no server can take meanwhile.
    fleet.servers["site03"].stop()
    unserved = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    unserved.bind(("127.0.0.1", 0))
    wrong = fleet.folder / "wrong.key"
    zaqctl("serve", "--new-key", str(wrong), home=fleet.home)
    fleet.write_inventory(changed={"site03": {"zaq_unit": "zaq://127.0.0.1:%d" % unserved.getsockname()[1]},
                                   "site05": {"zaq_unit_key_file": str(wrong)}})
    before = commits(fleet)

    try:
        run = run_playbook("nightly.yml", fleet.inventory, fleet.folder, expect_status=(2,))
    finally:
        unserved.close()
    assert run.failed_hosts() == ["site03", "site05"]
    snapshot = run.task("The unit's snapshot, saved when it differs from last night's")
    assert (snapshot["site03"]["zaq_code"], snapshot["site03"]["zaq_name"]) == ("0x80044001", "ZAQ_E_NET_CONNECT")
    assert (snapshot["site05"]["zaq_code"], snapshot["site05"]["zaq_name"]) == ("0x80044002", "ZAQ_E_NET_AUTH")
    assert "cannot be reached" in snapshot["site03"]["msg"]
    expected = sorted(n for n in NORTH + ["site07"] if n not in ("site03", "site05"))
    assert sorted(n for n, r in snapshot.items() if r.get("changed")) == expected
    assert sorted(n for n, r in snapshot.items() if not r.get("failed")) == sorted(set(UNITS) - {"site03", "site05"})

    assert len(commits(fleet)) == len(before) + 1
    message = git(fleet, "log", "-1", "--format=%B")
    assert changed_line(message) == expected
    assert re.search(r"^not saved: site03 0x80044001 ZAQ_E_NET_CONNECT$", message, re.M), message
    assert re.search(r"^not saved: site05 0x80044002 ZAQ_E_NET_AUTH$", message, re.M), message
    assert_no_secret(fleet, run)
