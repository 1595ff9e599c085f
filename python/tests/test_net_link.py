# SPDX-License-Identifier: Apache-2.0
"""A unit served over the network, seen from a script: zaq.NetLink in place
of a simulated unit, against a zaq.UnitServer run on a thread."""

import threading

import pytest

import zaq
from conftest import make_machine


class Served:
    """A zaq.UnitServer on the loopback address, run on a thread."""

    def __init__(self, tmp_path):
        self.image = tmp_path / "studio.zaqunit"
        assert zaq.demo_unit().SaveImage(self.image) == 0
        self.key = tmp_path / "unit.key"
        zaq.make_key_file(self.key)
        self.server = zaq.UnitServer()
        self.server.Open(self.image, key_file=self.key, listen="127.0.0.1:0")
        self.address = "zaq://" + self.server.Address()
        self.outcome = []
        self.thread = threading.Thread(target=lambda: self.outcome.append(self.server.Run()))
        self.thread.start()

    def stop(self):
        """Stops the server; what Run gave."""
        self.server.Stop()
        self.thread.join()
        return self.outcome[0]


@pytest.fixture
def served(tmp_path):
    s = Served(tmp_path)
    yield s
    if s.thread.is_alive():
        s.stop()


def test_a_machine_works_on_a_served_unit_and_the_server_keeps_its_writes(served):
    link = zaq.NetLink()
    assert link.Connect(served.address, key_file=served.key) == 0, link.LastError()
    m = make_machine(link)
    assert m.ReadInfo() == 0 and m.ReadVars() == 0
    assert link.Counters("GetInfo").calls > 0 and link.Counters("Read").bytes > 0
    assert served.server.Counters("GetInfo").calls == link.Counters("GetInfo").calls
    assert m.WriteVar(b"\x01\x02", "Output_Level") == 0
    assert link.Counters("WWrite").calls == 1
    link.Close()
    # Closed, the link answers with the link's time-out code and says why.
    assert m.ReadVar("Output_Level")[0] == zaq.ZAQ_E_LINK_TIMEOUT
    assert link.LastError()
    m.Destroy()
    # Stopped, the server has saved the image with the write in it.
    assert served.stop() == (0, "")
    again = make_machine(zaq.SimUnit.load(served.image))
    assert again.ReadInfo() == 0 and again.ReadVars() == 0
    assert again.ReadVar("Output_Level") == (0, b"\x01\x02")
    again.Destroy()
    with pytest.raises(ValueError, match="never replaced"):
        zaq.make_key_file(served.key)


def test_a_wrong_key_and_a_busy_unit_are_told_apart(served, tmp_path):
    other = tmp_path / "other.key"
    zaq.make_key_file(other)
    stranger = zaq.NetLink()
    assert stranger.Connect(served.address, key_file=other) == zaq.ZAQ_E_NET_AUTH
    assert "unit key" in stranger.LastError()
    with pytest.raises(ValueError, match="no unit key"):
        zaq.NetLink().Connect(served.address, key="zaq-unit-key-1 00")
    # A key file others may read is no secret: refused by its mode.
    other.chmod(0o644)
    with pytest.raises(ValueError, match=r"readable by others \(mode 0644\): chmod 600"):
        zaq.NetLink().Connect(served.address, key_file=other)

    holder = zaq.NetLink()
    assert holder.Connect(served.address, key_file=served.key, client="alice@studio") == 0
    second = zaq.NetLink()
    assert second.Connect(served.address, key_file=served.key) == zaq.ZAQ_E_NET_BUSY
    assert second.Busy().holder == "alice@studio" and second.Busy().since > 0
    holder.Close()
    assert second.Connect(served.address, key_file=served.key, wait=10) == 0
    second.Close()
    assert served.stop() == (0, "")


def test_with_blocks_release_the_server_the_link_and_the_machine(tmp_path):
    image = tmp_path / "studio.zaqunit"
    assert zaq.demo_unit().SaveImage(image) == 0
    key = tmp_path / "unit.key"
    zaq.make_key_file(key)
    outcome = []
    with zaq.UnitServer() as server:
        server.Open(image, key_file=key, listen="127.0.0.1:0")
        thread = threading.Thread(target=lambda: outcome.append(server.Run()))
        thread.start()
        with zaq.NetLink() as link:
            assert link.Connect("zaq://" + server.Address(), key_file=key) == 0, link.LastError()
            with make_machine(link) as machine:
                assert machine.ReadInfo() == 0
            # The block destroyed the Machine: it has no link any more.
            assert machine.Protocole is None
            with pytest.raises(zaq.RunTimeError):
                machine.ReadInfo()
            assert link.Connected()
        assert not link.Connected()
    # Leaving the server's block stopped it: Run returns, having saved the image.
    thread.join(timeout=60)
    assert not thread.is_alive() and outcome == [(0, "")]


def test_a_with_block_that_raises_still_releases_and_the_exception_goes_on(tmp_path):
    served = Served(tmp_path)
    try:
        with pytest.raises(KeyError):
            with zaq.NetLink() as link:
                assert link.Connect(served.address, key_file=served.key) == 0, link.LastError()
                raise KeyError("the host's own failure")
        assert not link.Connected()
    finally:
        assert served.stop() == (0, "")
