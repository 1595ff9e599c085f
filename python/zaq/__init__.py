# SPDX-License-Identifier: Apache-2.0
"""zaq: maintenance of a broadcast audio processor (the unit) from Python.

The component's classes keep their published names and members: Dummy,
Machine, PCInfo, FAT, FATOld, ObsoleteFunctions, DSPVars, DSPVarsFile,
PresetHeaderInfo, Preset, PresetOld, Password, Actions, Schedul, the records
TPCFileVar and tAction, the enumerations tActionType and tActionOp.

Calls read as the component's do. Every operation returns its result code,
a plain int (0 for success, else a code such as ZAQ_E_NO_FILE); what a
member fills or changes comes back in a tuple after the code::

    r, data = machine.PCFiles.ReadFileToTB("\\\\PCInfo\\\\PCInfo.txt")

Byte arrays are bytes (bytearray and memoryview are accepted); texts are str,
held on the unit in Windows-1252 (a character it has not raises
UnicodeEncodeError); PC paths are str or os.PathLike. zaq.check(r) raises
zaq.Error for hosts that prefer exceptions.

The host owns the connection to the unit: a class deriving from
zaq.DeviceLink implements the link, or a zaq.SimUnit (zaq.demo_unit("demo"),
zaq.SimUnit.load(path)) stands in for the unit.
"""

from ._zaq import *  # noqa: F401,F403
from ._zaq import __version__, call_reports, code_info, describe  # noqa: F401


class Error(Exception):
    """A failed call: the class that reported it (source), the code with its
    name and meaning, and the text of the report."""

    def __init__(self, code, text="", source="", member=""):
        self.code = code & 0xFFFFFFFF if code < 0 else code
        info = code_info(self.code)
        self.name, self.meaning = info if info else ("", "")
        self.text = text
        self.source = source
        self.member = member
        super().__init__(self._message())

    def _message(self):
        head = self.member or self.source
        said = describe(self.code)
        message = f"{head}: {said}" if head else said
        return f"{message}: {self.text}" if self.text else message


class RunTimeError(Error):
    """The component's run-time failure: data it cannot handle, an object
    that is not set (a Machine destroyed, a sub-object without its Machine).
    code is the failure's number (RT_OBJECT_NOT_SET is 91)."""

    def __init__(self, number, text="", source="", member=""):
        super().__init__(number, text, source, member)

    @property
    def number(self):
        """The run-time failure's number (the same as code)."""
        return self.code


def check(result):
    """Raises zaq.Error unless the result code is 0.

    Takes a code, or the tuple a call returns (its first element is the
    code); gives back what the call returned after the code: nothing, the
    one value, or a tuple of them. The error carries the report the last
    call made with that code (its source class and text), when it made one.
    """
    rest = ()
    if isinstance(result, tuple):
        result, rest = result[0], result[1:]
    if result != 0:
        report = None
        for candidate in reversed(call_reports()):
            if candidate.code == result:
                report = candidate
                break
        if report is None:
            raise Error(result)
        raise Error(result, report.text, report.source)
    if not rest:
        return None
    return rest[0] if len(rest) == 1 else rest


class LinkExtension:
    """The extension object of a device link: CopyTBToZAQData(Loc, Adr, tb,
    limit, flag) -> result and CopyZAQDataToTB(Loc, Adr, count, flag) ->
    (result, tb)."""


class DeviceLink(LinkExtension):
    """Base of a device link written in Python, handed to Machine.Protocole.

    The component calls these members, with the arguments of the published
    link in their order (the out parameters left out); each answers with its
    result code, or (code, data) where the member fills a byte array:

        Read(a1, a2, virtualFlag, a4, Loc, Adr, a7, count, a9) -> (result, tb)
        WWrite(a1, a2, virtualFlag, a4, Loc, Adr, a7, tb) -> result
        Copy(a1, a2, virtualFlag, a4, dstLoc, dstAdr, a7, count, srcLoc, srcAdr) -> result
        Extend() -> the extension object (this object by default)
        GetInfo(item) -> (result, tb)
        ReadAutoError() -> result
        Ae() -> an object with AE_TimeOut and AE_IsInKernel (zaq.AutoErrorState)
        ProgressEnter(control, caption), ProgressLeave()
        GetProgressControl() -> (control, member)

    A zaq.SimUnit answers every one of these with the same arguments, so a
    link can hand a call on as it came. A member that is missing, raises or
    answers otherwise fails that call with ZAQ_E_LINK_FAULT, and its text
    goes to the Machine's error sink; the component goes on as after any
    failed call. KeyboardInterrupt (Ctrl-C) fails every later call of the
    operation, which then returns, and is raised once it has.
    """

    def Extend(self):
        """The link's extension object. -> this object, unless overridden"""
        return self

    # Progress belongs to the host's display: none by default.
    def ProgressEnter(self, control, caption):
        """Enters the host's progress display (none by default). -> None"""

    def ProgressLeave(self):
        """Leaves the host's progress display (none by default). -> None"""

    def GetProgressControl(self):
        """The host's progress display and its member. -> (None, "") by default"""
        return None, ""
