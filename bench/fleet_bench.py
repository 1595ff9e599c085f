# SPDX-License-Identifier: Apache-2.0
"""The wall time of ansible/playbooks/nightly.yml for a station group of 1,
10 and 50 units, each served by its own `zaqctl serve` on a loopback port
with 20 ms added to every call, with as many forks as units.

For each size: the first night (every unit saved: one contact to find it
has no snapshot aside, one to save it) and a night with nothing to save (one
`snapshot verify` a unit), the median of REPEAT runs, with the CPU time the
run's processes took (ansible-playbook, its workers and every zaqctl client;
the servers are not counted); and a playbook of one ansible.builtin.ping
on the same hosts, which is Ansible's own cost of a module task per host.

    /usr/bin/python3 bench/fleet_bench.py build/zaqctl [--sizes 1,10,50] [--repeat 3]

`make bench` runs it after zaq_bench."""

import argparse
import json
import os
import resource
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "fleet"))
from fleet import Fleet, run_playbook  # noqa: E402

LINK_DELAY_MS = 20
NOTHING = [{"name": "Ansible alone", "hosts": "all", "connection": "local", "gather_facts": False,
            "tasks": [{"name": "nothing", "ansible.builtin.ping": {}}]}]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(playbook, fleet, forks, *more):
    """The wall and CPU seconds of one run, which must succeed on every host."""
    cpu, start = children_cpu(), time.monotonic()
    run = run_playbook(playbook, fleet.inventory, fleet.folder, *more, forks=forks)
    wall = time.monotonic() - start
    assert run.failed_hosts() == [], run.failed_hosts()
    return wall, children_cpu() - cpu, run


def measure(size, repeat, folder):
    names = [f"site{n:02d}" for n in range(1, size + 1)]
    fleet = Fleet(folder, names, LINK_DELAY_MS)
    nothing = folder / "nothing.yml"
    nothing.write_text(json.dumps(NOTHING))
    try:
        fleet.start()
        first_wall, first_cpu, run = timed("nightly.yml", fleet, size)
        assert run.changed_hosts() == sorted(names), run.changed_hosts()
        quiet = [timed("nightly.yml", fleet, size) for _ in range(repeat)]
        assert all(r.changed_hosts() == [] for _, _, r in quiet)
        alone = [timed(str(nothing), fleet, size) for _ in range(repeat)]
    finally:
        fleet.stop()
    median = lambda runs, i: statistics.median(r[i] for r in runs)  # noqa: E731
    return {"units": size, "first_night_s": first_wall, "first_night_cpu_s": first_cpu,
            "quiet_night_s": median(quiet, 0), "quiet_night_cpu_s": median(quiet, 1),
            "ansible_alone_s": median(alone, 0), "ansible_alone_cpu_s": median(alone, 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("zaqctl")
    parser.add_argument("--sizes", default="1,10,50")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    os.environ["ZAQCTL"] = os.path.abspath(args.zaqctl)
    rows = []
    with tempfile.TemporaryDirectory(prefix="zaq-fleet-bench-") as top:
        for size in (int(s) for s in args.sizes.split(",")):
            folder = Path(top) / f"units-{size}"
            folder.mkdir()
            rows.append(measure(size, args.repeat, folder))
    print(f"nightly.yml at --link-delay {LINK_DELAY_MS}, forks = units, {len(os.sched_getaffinity(0))} CPUs "
          f"(medians of {args.repeat} runs but the first night)")
    print(f"{'units':>5} {'first night':>12} {'cpu':>7} {'quiet night':>12} {'cpu':>7} {'ansible alone':>14} {'cpu':>7}")
    for r in rows:
        print(f"{r['units']:>5} {r['first_night_s']:>11.2f}s {r['first_night_cpu_s']:>6.1f}s "
              f"{r['quiet_night_s']:>11.2f}s {r['quiet_night_cpu_s']:>6.1f}s "
              f"{r['ansible_alone_s']:>13.2f}s {r['ansible_alone_cpu_s']:>6.1f}s")
    if rows[0]["units"] == 1:
        for r in rows[1:]:
            print(f"{r['units']} units: first night {r['first_night_s'] / rows[0]['first_night_s']:.2f} x one unit's, "
                  f"quiet night {r['quiet_night_s'] / rows[0]['quiet_night_s']:.2f} x")
    print(json.dumps(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
