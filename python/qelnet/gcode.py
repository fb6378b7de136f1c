"""G-code runs: one run at a time in the process, paused or stopped from any thread."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING

from . import _library as L

if TYPE_CHECKING:
    from .card import Card

#: The interpreter's error codes and what they mean.
GCODE_ERRORS = {
    0: "no error",
    1: "no card handle",
    2: "no program text",
    5: "a block was refused",
    6: "a line number not greater than the one before it",
    7: "the configuration or program file cannot be opened",
    8: "the interpreter is not configured",
}


class GCodeError(Exception):
    """A G-code run or configuration that did not succeed.

    Attributes:
        error: the interpreter's error code (``gcode_error()``).
        index: the blocks accepted before the refused one (-1 when not
            known).
    """

    def __init__(self, error: int, index: int) -> None:
        self.error = error
        self.index = index
        text = GCODE_ERRORS.get(error, f"error {error}")
        where = f" after {index} blocks" if index >= 0 else ""
        super().__init__(f"G-code: {text}{where} (error {error})")


def _finish(ok: int, index: ctypes.c_int32) -> int:
    if not ok:
        raise GCodeError(gcode_error(), index.value)
    return index.value


def run_text(card: "Card", program: str) -> int:
    """Runs a program given as text on a card (see ``Card.run_gcode``)."""
    index = ctypes.c_int32(0)
    return _finish(L.library().QEL_GFun(card.handle, program.encode("utf-8"), ctypes.byref(index)), index)


def run_file(card: "Card", path: str) -> int:
    """Runs the program in a file on a card (see ``Card.run_gcode_file``)."""
    index = ctypes.c_int32(0)
    return _finish(L.library().QEL_GFunFile(card.handle, path.encode(), ctypes.byref(index)), index)


def stop_gcode() -> None:
    """Asks the running program to stop before its next block (any thread)."""
    L.library().QEL_GStop()


def pause_gcode(pause: bool = True) -> None:
    """Holds (True) or releases (False) the running program between blocks (any thread)."""
    L.library().QEL_GPause(1 if pause else 0)


def gcode_error() -> int:
    """The interpreter's error code of the last run (0: none)."""
    return int(L.library().QEL_GGetError())
