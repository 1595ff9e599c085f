# SPDX-License-Identifier: Apache-2.0
"""What the tests of the Ansible collection and its benchmark share:
zaqctl, units served on loopback ports, an inventory of them, and
ansible-playbook run with its report as JSON.

ZAQCTL names the zaqctl binary (ctest sets it) and ZAQ_SOURCE the source
tree, whose ansible/ folder holds the collection, its settings and the
playbooks (default: the tree this file is in)."""

import json
import os
import re
import signal
import subprocess
import time
from pathlib import Path

# How long a server may take to say where it listens, and to stop.
SERVER_START_S = 15
SERVER_STOP_S = 15
# How long a server may take to log the end of a session its client has left.
SESSIONS_END_S = 20
# How long one run of ansible-playbook may take.
PLAYBOOK_S = 240
POLL_S = 0.05
# The address a server prints once it listens.
SERVING = re.compile(r"serving .* on (127\.0\.0\.1:\d+)")


def zaqctl_path():
    path = os.environ.get("ZAQCTL")
    assert path and os.access(path, os.X_OK), "ZAQCTL must name the zaqctl binary (ctest sets it)"
    return path


def ansible_dir():
    source = os.environ.get("ZAQ_SOURCE") or str(Path(__file__).resolve().parents[2])
    return Path(source) / "ansible"


def zaqctl(*args, home, check=True, env=None):
    """zaqctl with ARGS and ZAQ_HOME HOME: the finished process."""
    run_env = dict(os.environ, ZAQ_HOME=str(home), **(env or {}))
    run_env.pop("ZAQ_UNIT_KEY", None)
    run_env.pop("ZAQ_TABLE_KEY", None)
    done = subprocess.run([zaqctl_path(), *args], capture_output=True, text=True, timeout=60, env=run_env,
                          stdin=subprocess.DEVNULL)
    if check:
        assert done.returncode == 0, f"zaqctl {' '.join(args)}: {done.stderr}"
    return done


class Server:
    """One `zaqctl serve` of its own image and key on a free loopback port."""

    def __init__(self, folder, name, home, link_delay):
        self.folder = folder
        self.image = folder / f"{name}.zaqunit"
        self.key = folder / f"{name}.key"
        self.log = folder / f"{name}.serve.log"
        self.home = home
        self.link_delay = link_delay
        self.process = None
        self.address = None

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [zaqctl_path(), "serve", "--unit", str(self.image), "--key", str(self.key),
                 "--listen", "127.0.0.1:0", "--link-delay", str(self.link_delay)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                env=dict(os.environ, ZAQ_HOME=str(self.home)))

    def wait_listening(self, deadline):
        while time.monotonic() < deadline:
            found = SERVING.search(self.log.read_text(errors="replace"))
            if found:
                self.address = "zaq://" + found.group(1)
                return
            assert self.process.poll() is None, f"zaqctl serve ended: {self.log.read_text(errors='replace')}"
            time.sleep(POLL_S)
        raise AssertionError(f"zaqctl serve {self.image} did not say where it listens in {SERVER_START_S} s")

    def stop(self):
        """SIGTERM, then SIGKILL when it does not end in time."""
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=SERVER_STOP_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=SERVER_STOP_S)

    def bytes_written(self):
        """The bytes each session of the server's log wrote, in order, once
        every session it opened has ended: a client is gone before its server
        has logged the end, and on a loaded machine that can come late."""
        deadline = time.monotonic() + SESSIONS_END_S
        while True:
            log = self.log.read_text(errors="replace")
            if log.count(": session opened on ") == log.count(": session ended (") or time.monotonic() > deadline:
                return [int(n) for n in re.findall(r"session ended .* (\d+) bytes written", log)]
            time.sleep(POLL_S)


class Fleet:
    """NAMES served, each by its own `zaqctl serve`, from images of the demo
    unit with a key each, and the inventory that names them."""

    def __init__(self, folder, names, link_delay, vault_key_for=(), table_key=None):
        self.folder = folder
        self.home = folder / "home"
        self.names = list(names)
        self.servers = {n: Server(folder, n, self.home, link_delay) for n in self.names}
        self.vault_key_for = set(vault_key_for)
        self.table_key = table_key
        self.inventory = folder / "inventory.json"

    def start(self):
        for server in self.servers.values():
            zaqctl("unit", "create", "--from", "demo", str(server.image), home=self.home)
            zaqctl("serve", "--new-key", str(server.key), home=self.home)
        for server in self.servers.values():
            server.start()
        deadline = time.monotonic() + SERVER_START_S
        for server in self.servers.values():
            server.wait_listening(deadline)
        self.write_inventory()

    def stop(self):
        for server in self.servers.values():
            server.stop()

    def host_vars(self, name):
        server = self.servers[name]
        found = {"zaq_unit": server.address}
        if name in self.vault_key_for:
            found["zaq_unit_key"] = key_line(server.key)
        else:
            found["zaq_unit_key_file"] = str(server.key)
        return found

    def write_inventory(self, changed=None):
        """The inventory of the fleet; CHANGED: host variables put over a
        host's own."""
        hosts = {n: dict(self.host_vars(n), **(changed or {}).get(n, {})) for n in self.names}
        group_vars = {"zaq_zaqctl": zaqctl_path(), "zaq_snapshots": str(self.folder / "snapshots")}
        if self.table_key:
            group_vars["zaq_table_key"] = self.table_key
        self.inventory.write_text(json.dumps({"all": {"hosts": hosts, "vars": group_vars}}, indent=1))

    def written(self):
        """Every server's bytes written, session by session."""
        return {n: s.bytes_written() for n, s in self.servers.items()}


def key_line(path):
    return next(line for line in Path(path).read_text().splitlines() if line.startswith("zaq-unit-key"))


class Run:
    """One run of ansible-playbook as its JSON report gives it."""

    def __init__(self, done):
        self.status = done.returncode
        self.stdout = done.stdout
        self.stderr = done.stderr
        start = done.stdout.find("{")
        assert start >= 0, f"ansible-playbook printed no report (status {done.returncode}): {done.stderr[-3000:]}"
        self.report = json.loads(done.stdout[start:])

    def stats(self):
        return self.report["stats"]

    def changed_hosts(self):
        return sorted(h for h, s in self.stats().items() if s["changed"])

    def failed_hosts(self):
        return sorted(h for h, s in self.stats().items() if s["failures"] or s["unreachable"])

    def task(self, name):
        """The results, by host, of the task named NAME."""
        for play in self.report["plays"]:
            for task in play["tasks"]:
                if task["task"]["name"] == name:
                    return task["hosts"]
        raise AssertionError(f"no task named {name!r} ran: {[t['task']['name'] for p in self.report['plays'] for t in p['tasks']]}")


def run_playbook(playbook, inventory, folder, *more, expect_status=(0,), forks=50):
    """ansible-playbook PLAYBOOK of ansible/playbooks (or a path) on
    INVENTORY, from ansible/ with its ansible.cfg, Ansible's own files kept in
    FOLDER: its Run."""
    ansible = ansible_dir()
    path = Path(playbook) if os.path.isabs(playbook) else ansible / "playbooks" / playbook
    env = dict(os.environ, ANSIBLE_CONFIG=str(ansible / "ansible.cfg"), ANSIBLE_STDOUT_CALLBACK="fleet_report",
               ANSIBLE_CALLBACK_PLUGINS=str(Path(__file__).resolve().parent / "callback"),
               ANSIBLE_HOME=str(folder / "ansible-home"), ANSIBLE_LOCAL_TEMP=str(folder / "ansible-tmp"),
               ANSIBLE_REMOTE_TEMP=str(folder / "ansible-tmp"), ANSIBLE_LOG_PATH=str(folder / "ansible.log"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_FORKS=str(forks), ZAQ_HOME=str(folder / "home"),
               PYTHONDONTWRITEBYTECODE="1")
    env.pop("ZAQ_UNIT_KEY", None)
    env.pop("ZAQ_TABLE_KEY", None)
    done = subprocess.run(["/usr/bin/ansible-playbook", "-i", str(inventory), str(path), *more], cwd=ansible,
                          capture_output=True, text=True, env=env, timeout=PLAYBOOK_S, stdin=subprocess.DEVNULL)
    run = Run(done)
    assert run.status in expect_status, f"ansible-playbook {playbook} ended with {run.status}: {done.stdout[-6000:]}"
    return run
