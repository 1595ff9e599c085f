#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A complete host of the zaq component written in Python.

It owns the connection to the unit: its device link sends every call over a
socket and waits for the answer, as a link over a serial line, a network
socket or a vendor gateway would. So that the example runs anywhere, the far
end of the socket is a simulated unit (the built-in demo unit) served by a
thread of this program; the calls really cross the socket, in a small framed
wire format of its own.

With the unit it identifies it, lists its files, backs up every user preset
to a folder and prints the week of the scheduler.

    python3 examples/host.py [BACKUP_FOLDER]     (default: ./backup)
"""

import base64
import json
import os
import socket
import struct
import sys
import threading

import zaq


# ---- The wire: one JSON message per frame, byte arrays in base64 ----

def send_frame(sock, message):
    payload = json.dumps(message).encode()
    sock.sendall(struct.pack(">I", len(payload)) + payload)


def receive_frame(sock):
    header = _receive_exactly(sock, 4)
    if header is None:
        return None
    return json.loads(_receive_exactly(sock, struct.unpack(">I", header)[0]))


def _receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def encode(value):
    if isinstance(value, (bytes, bytearray)):
        return {"b": base64.b64encode(value).decode()}
    if isinstance(value, zaq.AutoErrorState):
        return {"ae": [value.AE_TimeOut, value.AE_IsInKernel]}
    if isinstance(value, tuple):
        return {"t": [encode(v) for v in value]}
    return value


def decode(value):
    if isinstance(value, dict):
        if "b" in value:
            return base64.b64decode(value["b"])
        if "ae" in value:
            return zaq.AutoErrorState(*value["ae"])
        if "t" in value:
            return tuple(decode(v) for v in value["t"])
    return value


# ---- The far end: the unit behind the socket ----

# The members a request may name: the device link's, nothing else.
UNIT_MEMBERS = {"Read", "WWrite", "Copy", "CopyTBToZAQData", "CopyZAQDataToTB", "GetInfo",
                "ReadAutoError", "Ae"}


def serve(sock, unit):
    while True:
        request = receive_frame(sock)
        if request is None:
            return
        member = request["member"]
        if member not in UNIT_MEMBERS:
            send_frame(sock, {"error": "no such member: " + member})
            continue
        answer = getattr(unit, member)(*[decode(a) for a in request["args"]])
        send_frame(sock, {"answer": encode(answer)})


# ---- The host's device link ----

class SocketLink(zaq.DeviceLink):
    """Hands every call of the component to the unit at the other end of a
    socket and returns its answer."""

    def __init__(self, sock):
        self.sock = sock
        self.calls = 0
        self.depth = 0

    def call(self, member, *args):
        self.calls += 1
        send_frame(self.sock, {"member": member, "args": [encode(a) for a in args]})
        reply = receive_frame(self.sock)
        if reply is None:
            raise ConnectionError("the unit closed the connection")
        if "error" in reply:
            raise RuntimeError(reply["error"])
        return decode(reply["answer"])

    def Read(self, *args):
        return self.call("Read", *args)

    def WWrite(self, *args):
        return self.call("WWrite", *args)

    def Copy(self, *args):
        return self.call("Copy", *args)

    def CopyTBToZAQData(self, *args):
        return self.call("CopyTBToZAQData", *args)

    def CopyZAQDataToTB(self, *args):
        return self.call("CopyZAQDataToTB", *args)

    def GetInfo(self, item):
        return self.call("GetInfo", item)

    def ReadAutoError(self):
        return self.call("ReadAutoError")

    def Ae(self):
        return self.call("Ae")

    # Progress shows on stderr when it is a terminal.
    def ProgressEnter(self, control, caption):
        self.depth += 1
        if sys.stderr.isatty():
            print("\r" + "." * self.depth, end="", file=sys.stderr, flush=True)

    def ProgressLeave(self):
        self.depth -= 1
        if self.depth == 0 and sys.stderr.isatty():
            print("\r" + " " * 20 + "\r", end="", file=sys.stderr, flush=True)


# ---- The host ----

BACKSLASH = "\\"


def list_files(fat, folder="\\", indent=""):
    # The sub-folder enumeration lists the folders in the folder part of its
    # argument: a trailing backslash makes that the folder itself. The end of
    # an enumeration is a failed next (ZAQ_E_NO_FILE), not an error.
    zaq.check(fat.GotoFirstSubFolder(folder.rstrip("\\") + "\\"))
    subfolders = []
    while True:
        r, path = fat.GetNextSubFolder()
        if r != 0:
            break
        subfolders.append(path)
    zaq.check(fat.GotoFirstFile(folder))
    while True:
        r, path = fat.GetNextFile()
        if r != 0:
            break
        print(f"{indent}{path.rsplit(BACKSLASH, 1)[-1]}")
    for path in subfolders:
        print(f"{indent}{path.rsplit(BACKSLASH, 1)[-1]}{BACKSLASH}")
        list_files(fat, path, indent + "  ")


def print_week(machine):
    schedul = machine.Schedul
    zaq.check(schedul.ReadSchedul())
    week = {day: [] for day in range(1, 8)}
    for entry in schedul.SchedulActions():
        if entry.InUse and entry.Day in week:
            action = zaq.check(machine.Actions.GetOneActionString(entry.Action))
            week[entry.Day].append((entry.Hour, entry.Minute, entry.Second, action))
    for day, entries in week.items():
        print(f"  {zaq.Schedul.DayName(day)}")
        for hour, minute, second, action in sorted(entries):
            print(f"    {hour:02}:{minute:02}:{second:02}  {action}")


def main():
    backup = sys.argv[1] if len(sys.argv) > 1 else "backup"
    host_end, unit_end = socket.socketpair()
    threading.Thread(target=serve, args=(unit_end, zaq.demo_unit("demo")), daemon=True).start()

    machine = zaq.Dummy().CreateMachine()
    machine.Upgrade = zaq.DefaultUpgrade()  # its error sink receives every report
    link = SocketLink(host_end)
    machine.Protocole = link
    try:
        zaq.check(machine.ReadInfo())
        r, name, sub_name = machine.LookupProjectName(machine.Info.Value("ProjectType").AsText())
        print(f"{name} {sub_name}, protocol {machine.ProtocoleVersion}, serial number {machine.SerialNumber}")

        print("Files:")
        list_files(machine.PCFiles, indent="  ")

        zaq.check(machine.ReadVars())
        os.makedirs(backup, exist_ok=True)
        zaq.check(machine.UserPresets.SaveAllToPC(backup))
        r, presets, count = machine.UserPresets.GetFileList()
        print(f"Backed up {count} user presets to {backup}:")
        for preset in presets.split("\r"):
            if preset:
                print(f"  {preset}")

        print("Scheduler week:")
        print_week(machine)
        print(f"({link.calls} calls through the socket)")
        return 0
    except zaq.Error as failure:
        print(f"host.py: failed: {failure}", file=sys.stderr)
        return 1
    finally:
        machine.Destroy()  # breaks the links between the Machine and its objects
        host_end.close()


if __name__ == "__main__":
    sys.exit(main())
