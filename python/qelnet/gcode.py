"""G-code runs: one run at a time in the process, paused or stopped from any thread.

A program is ordinary G-code (as CAM post-processors write it), translated
by the library's front end into the interpreter's dialect before it runs;
``strict=True`` hands it to the interpreter as it stands.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import TYPE_CHECKING, List, Optional, Tuple

from . import _library as L
from .errors import EINVAL, ERANGE, ArgumentError, check

if TYPE_CHECKING:
    from .card import Card

#: The interpreter's error codes (``gcode_error()``, ``GCodeError.error``):
#: qelnet.h's QEL_GERR_*, held to the header by tests/test_prototypes.py.
GERR_NONE = 0
GERR_NO_HANDLE = 1
GERR_NO_TEXT = 2
GERR_BLOCK = 5
GERR_LINE_ORDER = 6
GERR_FILE = 7
GERR_UNCONFIGURED = 8
GERR_NO_ROOM = 9


def gcode_error_text(error: int) -> str:
    """What an interpreter error code means, in the library's words."""
    fn = getattr(L.library(), "QEL_GErrorText", None)
    text = fn(error) if fn is not None else None
    return text.decode("utf-8", "replace") if text else f"error {error}"


class GCodeError(Exception):
    """A G-code run or configuration that did not succeed.

    Attributes:
        error: the interpreter's error code (``gcode_error()``), or 5 when
            the front end refused the program before anything ran.
        index: the blocks accepted before the refused one (-1 when not
            known, as for a program the front end refused).
        line: the line of the program at fault, counted from 1 in the text
            that was given (the ordinary G-code, not its translation), or
            None when no line is at fault.
        reason: what is wrong there, as the front end or the interpreter
            tells it ('' when it tells nothing more than the code).
    """

    def __init__(self, error: int, index: int, line: Optional[int] = None, reason: str = "") -> None:
        self.error = error
        self.index = index
        self.line = line
        self.reason = reason
        text = reason or gcode_error_text(error)
        where = f"line {line}: " if line is not None else ""
        after = f" after {index} blocks" if index >= 0 else ""
        super().__init__(f"G-code: {where}{text}{after} (error {error})")


# The configuration text of the last successful gcode_config: the interpreter
# is one per process, and so is its configuration.  The front end reads the
# same text to round values to card counts and to turn feeds into velocities.
_config_lock = threading.Lock()
_config: Optional[bytes] = None

#: The largest program the front end is given, in bytes.
MAX_PROGRAM_BYTES = 64 << 20
#: The largest translation taken back from the front end, in bytes.
_MAX_OUTPUT_BYTES = 1 << 30


def configure(card: "Card", path: str) -> None:
    """Configures the interpreter from a file (see ``Card.gcode_config``)."""
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or path, not {type(path).__name__}")
    global _config
    raw = os.fsencode(path)
    if not L.library().QEL_GInitCfg(card.handle, raw):
        raise GCodeError(gcode_error(), -1, None, _detail()[0])
    try:
        with open(raw, "rb") as f:
            text = f.read(1 << 20)
    except OSError:
        text = None
    with _config_lock:
        _config = text


def _detail() -> Tuple[str, int]:
    """The interpreter's reason for its last error and its text position (-1: none)."""
    lib = L.library()
    if not L.has("QEL_GGetErrorDetail"):
        return "", -1
    error, position = ctypes.c_int32(0), ctypes.c_int32(-1)
    reason = ctypes.create_string_buffer(512)
    lib.QEL_GGetErrorDetail(ctypes.byref(error), reason, len(reason), ctypes.byref(position))
    return reason.value.decode("utf-8", "replace"), position.value


def _line_of(text: bytes, position: int) -> Optional[int]:
    return text.count(b"\n", 0, position) + 1 if 0 <= position <= len(text) else None


def _program_bytes(program: object) -> bytes:
    if not isinstance(program, str):
        raise TypeError(f"program must be a str, not {type(program).__name__}")
    data = program.encode("utf-8")
    if b"\0" in data:
        raise ArgumentError(EINVAL, "program must not hold a zero character")
    if len(data) > MAX_PROGRAM_BYTES:
        raise ArgumentError(ERANGE, f"program must be at most {MAX_PROGRAM_BYTES} bytes, not {len(data)}")
    return data


def translate(program: str, config: Optional[bytes] = None) -> Tuple[bytes, List[int], str]:
    """Translates ordinary G-code into the interpreter's dialect (QEL_GTranslate).

    Returns the translated text, the source line (from 1) of each of its
    lines, and the front end's report (its notes).

    Raises:
        GCodeError: the front end refused a line (error 5, with the line and
            the reason).
    """
    text, line_map, notes, _ = _translate(program, config, planned=False)
    return text, line_map, notes


def _translate(program: str, config: Optional[bytes],
               planned: bool) -> Tuple[bytes, List[int], str, Optional[ctypes.Array]]:
    """The translation, with the planned path of every output line when
    `planned` (QEL_GTranslatePlanned), else None for it."""
    lib = L.library()
    if not L.has("QEL_GTranslate"):
        raise GCodeError(7, -1, None, "this library has no G-code front end (QEL_GTranslate); use strict=True")
    source = _program_bytes(program)
    out_size, map_size, report_size = 4096 + 4 * len(source), 64 + len(source) // 4, 4096
    while True:
        out = ctypes.create_string_buffer(out_size)
        line_map = (L.i32 * max(map_size, 1))()
        report = ctypes.create_string_buffer(report_size)
        lines, refused = ctypes.c_int32(0), ctypes.c_int32(0)
        if planned:
            plan = (L.PlannedBlockC * max(map_size, 1))()
            status = lib.QEL_GTranslatePlanned(source, config, out, out_size, line_map, map_size, plan, map_size,
                                               None, report, report_size, ctypes.byref(lines),
                                               ctypes.byref(refused))
            name = "QEL_GTranslatePlanned"
        else:
            plan = None
            status = lib.QEL_GTranslate(source, config, out, out_size, line_map, map_size, report, report_size,
                                        ctypes.byref(lines), ctypes.byref(refused))
            name = "QEL_GTranslate"
        if status != ERANGE or out_size >= _MAX_OUTPUT_BYTES:  # anything but "too small"
            break
        out_size, report_size = out_size * 4, report_size * 4
        map_size = max(map_size, lines.value)
    check(status, name)
    notes = report.value.decode("utf-8", "replace")
    if refused.value:
        raise GCodeError(5, -1, refused.value, _refusal(notes, refused.value))
    return out.value, list(line_map[:lines.value]), notes, plan


def _refusal(report: str, line: int) -> str:
    """The reason of the report's refusal at a line ("LINE: refused: CODE: why")."""
    prefix = f"{line}: refused: "
    for entry in report.splitlines():
        if entry.startswith(prefix):
            return entry[len(prefix):]
    return "the front end refused this line"


def _run(card: "Card", text: bytes, line_map: Optional[List[int]], plan: Optional[ctypes.Array] = None) -> int:
    index = ctypes.c_int32(0)
    lib = L.library()
    if plan is not None and line_map is not None:
        ok = lib.QEL_GFunPlanned(card.handle, text, plan, len(line_map), ctypes.byref(index))
    else:
        ok = lib.QEL_GFun(card.handle, text, ctypes.byref(index))
    if ok:
        return index.value
    error = gcode_error()
    reason, position = _detail()
    line = _line_of(text, position) if position >= 0 else None
    if line is not None and line_map:
        line = line_map[min(line, len(line_map)) - 1]
    raise GCodeError(error, index.value, line, reason)


def run_text(card: "Card", program: str, strict: bool = False) -> int:
    """Runs a program given as text on a card (see ``Card.run_gcode``)."""
    if strict:
        return _run(card, _program_bytes(program), None)
    with _config_lock:
        config = _config
    # A translated program runs on its planned path where the library plans.
    planned = config is not None and L.has("QEL_GTranslatePlanned") and L.has("QEL_GFunPlanned")
    text, line_map, _, plan = _translate(program, config, planned)
    return _run(card, text, line_map, plan)


def run_file(card: "Card", path: str, strict: bool = False) -> int:
    """Runs the program in a file on a card (see ``Card.run_gcode_file``)."""
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or path, not {type(path).__name__}")
    if strict:
        index = ctypes.c_int32(0)
        raw = os.fsencode(path)
        if L.library().QEL_GFunFile(card.handle, raw, ctypes.byref(index)):
            return index.value
        reason, position = _detail()
        line = None
        if position >= 0:
            try:
                with open(raw, "rb") as f:
                    line = _line_of(f.read(position), position)
            except OSError:
                pass
        raise GCodeError(gcode_error(), index.value, line, reason)
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_PROGRAM_BYTES + 1)
    except OSError as exc:
        raise GCodeError(7, -1, None, f"cannot read {path}: {exc.strerror}") from exc
    return run_text(card, data.decode("utf-8", "replace"))


def stop_gcode() -> None:
    """Asks the running program to stop before its next block (any thread)."""
    L.library().QEL_GStop()


def pause_gcode(pause: bool = True) -> None:
    """Holds (True) or releases (False) the running program between blocks (any thread)."""
    L.library().QEL_GPause(1 if pause else 0)


def gcode_error() -> int:
    """The interpreter's error code of the last run (0: none)."""
    return int(L.library().QEL_GGetError())
