# SPDX-License-Identifier: Apache-2.0
"""Type stub of the package zaq: the extension's names and the classes
written in Python."""

from typing import Any, Optional, Tuple, Union

from ._zaq import *
from ._zaq import __version__ as __version__
from ._zaq import call_reports as call_reports, code_info as code_info, describe as describe

class Error(Exception):
    code: int
    name: str
    meaning: str
    text: str
    source: str
    member: str
    def __init__(self, code: int, text: str = ..., source: str = ..., member: str = ...) -> None: ...

class RunTimeError(Error):
    def __init__(self, number: int, text: str = ..., source: str = ..., member: str = ...) -> None: ...
    @property
    def number(self) -> int: ...

def check(result: Union[int, Tuple[Any, ...]]) -> Any: ...

class LinkExtension: ...

class DeviceLink(LinkExtension):
    def Extend(self) -> Any: ...
    def ProgressEnter(self, control: Any, caption: str) -> None: ...
    def ProgressLeave(self) -> None: ...
    def GetProgressControl(self) -> Tuple[Any, str]: ...
