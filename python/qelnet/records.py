"""Small records with named fields for what crosses the library boundary."""

from __future__ import annotations

from dataclasses import dataclass, field
from enum import IntEnum
from typing import List, Sequence, Tuple

from ._check import SEGMENT_SLOTS, integers


@dataclass
class ParamItem:
    """One parameter of a batch read or write.

    Attributes:
        address: parameter number 0..1023.
        axis: axis 0 .. axis count - 1.
        width: value size in 16-bit words: 1, 2 or 3.
        value: the value written, or the value read.
    """

    address: int
    axis: int = 0
    width: int = 1
    value: int = 0


@dataclass(frozen=True)
class FoundCard:
    """A card that answered a scan.

    Attributes:
        card_id: 0..63.
        model: the model word (parameter 635), shown as ``QEL%04XE``.
        firmware: the firmware word (parameter 511): version and date.
    """

    card_id: int
    model: int
    firmware: int

    @property
    def model_text(self) -> str:
        """The model as the card's label gives it, e.g. ``QEL3412E``."""
        return f"QEL{self.model:04X}E"


@dataclass
class Event:
    """One card event of an event table (see ``Card.install_events``).

    Attributes mirror the library's EventRecord: kind 0..33, condition
    0..14, the first and second parameter with their axes, and the
    comparison value (its low 48 bits are sent).
    """

    kind: int
    cond: int
    param1: int
    axis1: int = 0
    value: int = 0
    param2: int = 0
    axis2: int = 0


@dataclass
class CaptureData:
    """What a capture read returned.

    Attributes:
        values: the values read.
        waiting: values still waiting on the card after this read.
    """

    values: List[int] = field(default_factory=list)
    waiting: int = 0


class PathState(IntEnum):
    """What the path of card FIFO 2 does (``PathStatus.state``)."""

    IDLE = 0      #: no segment runs
    RUNNING = 1   #: a segment runs (braking into a hold included)
    HOLDING = 2   #: the feed override is 0 and the path stands


@dataclass(frozen=True)
class PathStatus:
    """Where the machine is and what its path does, read in one exchange
    (see ``Card.path_status``).

    Attributes:
        positions: the actual position of each card axis, in counts (one
            entry per axis of the card, at most 16).
        state: ``PathState`` (an int of another value when the card reports
            one the package does not know).
        feed_override: percent, 0..200.
        segments_done: segments the card has finished since power-on.
        underruns: times the path ran dry and had to stop, since power-on.
    """

    positions: Tuple[int, ...]
    state: int
    feed_override: int
    segments_done: int
    underruns: int

    @property
    def moving(self) -> bool:
        """True while a segment runs."""
        return self.state == PathState.RUNNING


def slots(positions: Sequence[int]) -> List[int]:
    """Checks a list of segment end positions: 0 to 16 slots."""
    return integers("positions", positions, "i32", 0, SEGMENT_SLOTS)
