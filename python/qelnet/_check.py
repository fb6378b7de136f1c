"""Argument checks made before any library call.

ctypes turns a Python integer into a C one by dropping the bits that do not
fit, so ``axis=2**32`` would reach the library as axis 0.  Every argument is
therefore checked here, against the range the library's header gives it,
and refused with ``TypeError`` (not a number of the right kind) or
``errors.ArgumentError``, a ``ValueError`` with the library's status and text
(``ERANGE`` out of range, ``EINVAL`` of a wrong form), before anything is
sent.
"""

from __future__ import annotations

import math
import numbers
from typing import Dict, Sequence, Tuple

from .errors import EINVAL, ERANGE, ArgumentError

#: name: (lowest, highest) of every kind of integer argument.
RANGES: Dict[str, Tuple[int, int]] = {
    "adapter": (0, 2**31 - 1),
    "card_id": (0, 63),
    "address": (0, 1023),            # parameter number
    "axis": (0, 0xFFFF),             # the library refuses axes at or above the card's count
    "event_axis": (0, 15),
    "bit": (0, 15),
    "fifo": (0, 3),                  # 0 at once, 1..3 queued
    "wait_fifo": (1, 3),
    "segment_fifo": (2, 3),
    "contour_fifo": (2, 4),
    "clear_fifo": (0, 4),
    "word": (-(2**15), 2**16 - 1),   # 16 bits, signed or unsigned
    "dword": (-(2**31), 2**32 - 1),  # 32 bits, signed or unsigned
    "w48": (-(2**47), 2**48 - 1),    # 48 bits, signed or unsigned
    "i16": (-(2**15), 2**15 - 1),
    "i32": (-(2**31), 2**31 - 1),
    "u32": (0, 2**32 - 1),
    "direction": (0, 1),
    "source": (0, 4),                # gearing master or reference quantity
    "event_kind": (0, 33),
    "event_cond": (0, 14),
    "memory_address": (0, 0xFFFFFF),
    "page": (0, 0xFFFF),
    "register": (0, 0xFFFF),
    "feed_override": (0, 200),       # percent
}

#: Bytes of the card's memory: addresses are 24-bit.
MEMORY_SIZE = 1 << 24
#: Bytes one memory write takes (one page).
PAGE_SIZE = 256
#: Items of one batch parameter read.
MAX_READ_ITEMS = 242
#: Records of one event table.
MAX_EVENTS = 32
#: Words of one contour data frame.
MAX_CONTOUR_WORDS = 244
#: Values one capture read asks for.
MAX_CAPTURE_VALUES = 120
#: Slots of a segment.
SEGMENT_SLOTS = 16
#: Gear ratios the card can hold.
RATIO_RANGE = (-32768.0, 32768.0)


def integer(name: str, value: object, kind: str) -> int:
    """``value`` as an int when it is an integer inside the range ``kind``."""
    return bounded(name, value, *RANGES[kind])


def bounded(name: str, value: object, lo: int, hi: int) -> int:
    """``value`` as an int when it is an integer in lo..hi."""
    if not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = int(value)
    if not lo <= number <= hi:
        raise ArgumentError(ERANGE, f"{name} must be {lo}..{hi}, not {number}")
    return number


def ratio(name: str, value: object) -> float:
    """A finite gear ratio inside the card's range."""
    if not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    number = float(value)
    lo, hi = RATIO_RANGE
    if not (math.isfinite(number) and lo <= number < hi):
        raise ArgumentError(ERANGE, f"{name} must be a finite number in [{lo:g}, {hi:g}), not {number}")
    return number


def integers(name: str, values: object, kind: str, lo: int, hi: int) -> list:
    """A sequence of lo..hi integers of the range ``kind``."""
    if isinstance(values, (str, bytes)) or not isinstance(values, Sequence):
        raise TypeError(f"{name} must be a sequence of integers, not {type(values).__name__}")
    if not lo <= len(values) <= hi:
        raise ArgumentError(ERANGE, f"{name} must have {lo}..{hi} entries, not {len(values)}")
    return [integer(f"{name}[{i}]", v, kind) for i, v in enumerate(values)]


def byte_string(name: str, value: object, lo: int, hi: int) -> bytes:
    """Bytes (or a bytes-like object) of lo..hi bytes."""
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    data = bytes(value)
    if not lo <= len(data) <= hi:
        raise ArgumentError(ERANGE, f"{name} must be {lo}..{hi} bytes, not {len(data)}")
    return data


def text(name: str, value: object, lo: int, hi: int) -> bytes:
    """A str of lo..hi bytes in UTF-8, without a zero character, as bytes."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    data = value.encode("utf-8")
    if b"\0" in data:
        raise ArgumentError(EINVAL, f"{name} must not hold a zero character")
    if not lo <= len(data) <= hi:
        raise ArgumentError(ERANGE, f"{name} must be {lo}..{hi} bytes in UTF-8, not {len(data)}")
    return data
