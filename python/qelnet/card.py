"""Adapters, card discovery and the card handle."""

from __future__ import annotations

import ctypes
from typing import List, Optional, Sequence, Union

from . import _check as C
from . import _library as L
from .errors import EHANDLE, EINVAL, ERANGE, ArgumentError, QelError, check
from .health import LinkHealth, read_link_health
from .records import CaptureData, Event, FoundCard, ParamItem, PathState, PathStatus, slots

Adapter = Union[int, str]

_HOMING = {
    "switch1": "QEL_HomeSwitch1",
    "switch2": "QEL_HomeSwitch2",
    "switch3": "QEL_HomeSwitch3",
    "switch_index1": "QEL_HomeSwitchIndex1",
    "switch_index2": "QEL_HomeSwitchIndex2",
    "switch_index3": "QEL_HomeSwitchIndex3",
}
# Room for the adapter listing of a library without QEL_FindNetCardN:
# QEL_FindNetCard writes one slot per adapter, however many there are.
_LISTING_SLOTS = 1024


def adapters() -> List[str]:
    """The network adapters the library lists, in its order.

    Each entry is the adapter's description, or its name when the system
    gives no description.  A card is opened by the position in this list (or
    by the name, see ``open_card``).  Not while a card is open.

    Raises:
        QelError: the adapters cannot be listed (or a card is open).
    """
    lib = L.library()
    count = ctypes.c_int32(0)
    if L.has("QEL_FindNetCardN"):
        # The count first, then a buffer that fits it (again if it grew).
        slots_ = 0
        buf = ctypes.create_string_buffer(1)
        check(lib.QEL_FindNetCardN(None, 0, ctypes.byref(count)), "QEL_FindNetCardN")
        while count.value > slots_:
            slots_ = count.value
            buf = ctypes.create_string_buffer(slots_ * L.ADAPTER_NAME_SLOT)
            check(lib.QEL_FindNetCardN(buf, slots_, ctypes.byref(count)), "QEL_FindNetCardN")
    else:
        slots_ = _LISTING_SLOTS
        buf = ctypes.create_string_buffer(slots_ * L.ADAPTER_NAME_SLOT)
        check(lib.QEL_FindNetCard(buf, ctypes.byref(count)), "QEL_FindNetCard")
    names = []
    for i in range(min(count.value, slots_)):
        raw = buf.raw[i * L.ADAPTER_NAME_SLOT:(i + 1) * L.ADAPTER_NAME_SLOT]
        names.append(raw.split(b"\0", 1)[0].decode("utf-8", "replace"))
    return names


def adapter_position(adapter: Adapter) -> int:
    """The position of an adapter given by position or by its listed text.

    A text is found as the QELnet tools find ``--adapter``: first the whole
    text of a listed adapter, else decimal digits alone as a position inside
    the listing.

    Raises:
        ValueError: no adapter of that name is listed, or a position out of
            range (an ``ArgumentError``).
        TypeError: neither a position nor a text.
    """
    if isinstance(adapter, str):
        names = adapters()
    else:
        return C.integer("adapter", adapter, "adapter")
    if adapter in names:
        return names.index(adapter)
    if adapter.isascii() and adapter.isdigit() and int(adapter) < len(names):
        return int(adapter)
    raise ArgumentError(EINVAL, f"no adapter {adapter!r} is listed (listed: {', '.join(names)})")


def scan_cards(adapter: Adapter) -> List[FoundCard]:
    """The cards that answer on an adapter, in ascending card ID.

    All 64 card IDs are asked at once (the model and firmware words); an ID
    that gives no usable reply is asked once more.  Takes well under 100 ms.

    Raises:
        QelError: the adapter cannot be opened, or a request not sent.
    """
    lib = L.library()
    if not L.has("QEL_ScanCards"):
        raise QelError(EINVAL, "QEL_ScanCards (not in this library)")
    cards = (L.FoundCardC * L.CARD_IDS)()
    count = ctypes.c_int32(0)
    check(lib.QEL_ScanCards(adapter_position(adapter), cards, L.CARD_IDS, ctypes.byref(count)),
          "QEL_ScanCards")
    return [FoundCard(c.cardID, c.model, c.firmware) for c in cards[:count.value]]


def open_card(adapter: Adapter, card_id: int, password: Optional[str] = None) -> "Card":
    """Opens card ``card_id`` (0..63) behind an adapter; use it in ``with``.

    Args:
        adapter: position in ``adapters()``, or the adapter's listed text.
        card_id: the card's ID switch, 0..63.
        password: opens with the card's password when given.

    Raises:
        QelError: the card does not answer, or refuses the password.
    """
    return Card(adapter, card_id, password)


def _fifo(fifo: int) -> int:
    """0 at once, 1..3 card FIFO 1..3."""
    return C.integer("fifo", fifo, "fifo")


def _wait_fifo(fifo: int) -> int:
    """A wait is always queued: card FIFO 1..3."""
    return C.integer("fifo", fifo, "wait_fifo")


def _segment_fifo(fifo: int) -> int:
    return C.integer("fifo", fifo, "segment_fifo")


def _axis(axis: int) -> int:
    return C.integer("axis", axis, "axis")


def _axis_named(name: str, axis: int) -> int:
    return C.integer(name, axis, "axis")


def _i32(name: str, value: int) -> int:
    return C.integer(name, value, "i32")


def _event(e: Event) -> "L.EventRecordC":
    return L.EventRecordC(C.integer("kind", e.kind, "event_kind"), C.integer("cond", e.cond, "event_cond"),
                          C.integer("param1", e.param1, "i16"), C.integer("axis1", e.axis1, "event_axis"),
                          C.integer("value", e.value, "w48"), C.integer("param2", e.param2, "i16"),
                          C.integer("axis2", e.axis2, "event_axis"))


def _centre(centre: Sequence[int]) -> List[int]:
    return C.integers("centre", centre, "i32", 2, 2)


def _address(address: int) -> int:
    return C.integer("address", address, "address")


def _item(item: ParamItem) -> "L.ParamItemC":
    """A batch item as the library takes it, its value bounded by its width."""
    width = C.bounded("width", item.width, 1, 3)
    value = C.integer("value", item.value, ("word", "dword", "w48")[width - 1])
    return L.ParamItemC(_address(item.address), _axis(item.axis), width, value)


class Card:
    """An open card.  Close it with ``close()`` or by leaving a ``with`` block.

    Every method is one or a few exchanges with the card and raises
    ``QelError`` when the library reports anything but success.  ``fifo`` is
    0 for at once, 1..3 for queueing into card FIFO 1..3.  Any thread may use
    an open card; the library serialises exchanges per adapter.
    """

    def __init__(self, adapter: Adapter, card_id: int, password: Optional[str] = None) -> None:
        self._lib = L.library()
        self._gcode_config: Optional[bytes] = None
        self._handle: Optional[int] = None
        self.card_id = C.integer("card_id", card_id, "card_id")
        self.adapter = adapter_position(adapter)
        secret = None if password is None else C.text("password", password, 4, 100)
        handle = L.c_handle()
        if password is None:
            status = self._lib.QEL_Open(ctypes.byref(handle), self.adapter, self.card_id)
            check(status, "QEL_Open")
        else:
            status = self._lib.QEL_OpenUsePassword(ctypes.byref(handle), self.adapter, self.card_id, secret)
            check(status, "QEL_OpenUsePassword")
        self._handle = handle.value

    # ---- Life cycle ---------------------------------------------------------

    @property
    def is_open(self) -> bool:
        """True until the card is closed."""
        return self._handle is not None

    def close(self) -> None:
        """Closes the card (a second close does nothing)."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            check(self._lib.QEL_Close(handle), "QEL_Close")

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"<qelnet.Card {self.card_id} on adapter {self.adapter}, {state}>"

    @property
    def handle(self) -> int:
        """The library's handle (for ctypes calls of your own)."""
        if self._handle is None:
            raise QelError(EHANDLE, "closed card")
        return self._handle

    def _call(self, name: str, *args: object) -> None:
        check(getattr(self._lib, name)(self.handle, *args), name)

    # ---- Parameters ---------------------------------------------------------

    def get_param(self, address: int, axis: int = 0, bits: int = 16) -> int:
        """Reads a 16-, 32- or 48-bit parameter (16 unsigned, 32 and 48 signed)."""
        kind = {16: ("QEL_GetParam16", L.u16), 32: ("QEL_GetParam32", L.i32),
                48: ("QEL_GetParam48", L.i64)}.get(bits)
        if kind is None:
            raise ArgumentError(EINVAL, f"bits is 16, 32 or 48, not {bits}")
        address, axis = _address(address), _axis(axis)
        value = kind[1]()
        check(getattr(self._lib, kind[0])(self.handle, address, ctypes.byref(value), axis), kind[0])
        return value.value

    def set_param(self, address: int, value: int, axis: int = 0, bits: int = 16, fifo: int = 0) -> None:
        """Writes a 16-, 32- or 48-bit parameter, at once or queued.

        The value is one of that many bits, signed or unsigned (for 16 bits
        -32768..65535); anything wider is refused, never cut.
        """
        kind = {16: ("QEL_SetParam16", "word"), 32: ("QEL_SetParam32", "dword"),
                48: ("QEL_SetParam48", "w48")}.get(bits)
        if kind is None:
            raise ArgumentError(EINVAL, f"bits is 16, 32 or 48, not {bits}")
        value = C.integer("value", value, kind[1])  # out of range: refused, nothing sent
        # In range, signed or unsigned: the same bits as the C argument's type.
        if bits == 16 and value < 0:
            value += 1 << 16  # uint16_t
        elif bits == 32 and value >= 1 << 31:
            value -= 1 << 32  # int32_t
        self._call(kind[0], _address(address), value, _axis(axis), _fifo(fifo))

    def get_params(self, items: Sequence[ParamItem]) -> List[ParamItem]:
        """Reads a batch of 1..242 parameters in one exchange.

        Returns new items with the values read; ``items`` is left as it was.
        """
        items = list(items)
        C.bounded("number of items", len(items), 1, C.MAX_READ_ITEMS)
        arr = (L.ParamItemC * len(items))(*[_item(ParamItem(i.address, i.axis, i.width)) for i in items])
        check(self._lib.QEL_GetMulParam(self.handle, arr, len(items)), "QEL_GetMulParam")
        return [ParamItem(i.address, i.axis, i.width, got.value) for i, got in zip(items, arr)]

    def set_params(self, items: Sequence[ParamItem], fifo: int = 0) -> None:
        """Writes a batch of parameters in one exchange."""
        items = list(items)
        if not items:
            raise ArgumentError(ERANGE, "a batch write takes 1 item or more")
        arr = (L.ParamItemC * len(items))(*[_item(i) for i in items])
        self._call("QEL_SetMulParam", arr, len(items), _fifo(fifo))

    def get_param_bit(self, address: int, bit: int, axis: int = 0) -> int:
        """Reads one bit (0..15) of a 16-bit parameter: 0 or 1."""
        address, bit, axis = _address(address), C.integer("bit", bit, "bit"), _axis(axis)
        value = L.u16()
        check(self._lib.QEL_GetParamBit(self.handle, address, ctypes.byref(value), bit, axis),
              "QEL_GetParamBit")
        return value.value

    def set_param_bit(self, address: int, bit: int, level: int, axis: int = 0, fifo: int = 0) -> None:
        """Sets (level nonzero) or clears one bit of a parameter."""
        self._call("QEL_SetParamBit", _address(address), C.integer("bit", bit, "bit"),
                   1 if C.integer("level", level, "i32") else 0, _axis(axis), _fifo(fifo))

    def turn_param_bit(self, address: int, bit: int, axis: int = 0, fifo: int = 0) -> None:
        """Inverts one bit of a parameter."""
        self._call("QEL_TurnParamBit", _address(address), C.integer("bit", bit, "bit"), _axis(axis),
                   _fifo(fifo))

    def or_xor_param(self, address: int, or_word: int, xor_word: int, axis: int = 0, fifo: int = 0) -> None:
        """The parameter becomes (old OR or_word) XOR xor_word."""
        or_word = C.integer("or_word", or_word, "word") & 0xFFFF
        xor_word = C.integer("xor_word", xor_word, "word") & 0xFFFF
        self._call("QEL_ORXORParam", _address(address), or_word, xor_word, _axis(axis), _fifo(fifo))

    # ---- Waits queued into a card FIFO --------------------------------------

    def wait_param_mask(self, address: int, mask: int, value: int, timeout: int, axis: int = 0,
                        fifo: int = 1) -> None:
        """Queues a wait until (parameter AND mask) == value, or timeout ms."""
        self._call("QEL_WaitParamMask", _address(address), C.integer("mask", mask, "word") & 0xFFFF,
                   C.integer("value", value, "word") & 0xFFFF, C.integer("timeout", timeout, "u32"),
                   _axis(axis), _wait_fifo(fifo))

    def wait_param(self, address: int, value: int, timeout: int, axis: int = 0, fifo: int = 1) -> None:
        """Queues a wait until the parameter equals value, or timeout ms."""
        self._call("QEL_WaitParam", _address(address), C.integer("value", value, "word") & 0xFFFF,
                   C.integer("timeout", timeout, "u32"), _axis(axis), _wait_fifo(fifo))

    def wait_param_bit(self, address: int, bit: int, level: int, timeout: int, axis: int = 0,
                       fifo: int = 1) -> None:
        """Queues a wait until one bit has the level, or timeout ms."""
        self._call("QEL_WaitParamBit", _address(address), C.integer("bit", bit, "bit"),
                   1 if C.integer("level", level, "i32") else 0, C.integer("timeout", timeout, "u32"),
                   _axis(axis), _wait_fifo(fifo))

    def wait_time(self, time: int, fifo: int = 1) -> None:
        """Queues a pause of ``time`` ms into a card FIFO."""
        self._call("QEL_WaitTime", C.integer("time", time, "u32"), _wait_fifo(fifo))

    # ---- Single-axis motion -------------------------------------------------

    def move_absolute(self, axis: int, position: int, fifo: int = 0) -> None:
        """Moves an axis to a position (card units)."""
        self._call("QEL_MoveAbsolute", _i32("position", position), _axis(axis), _fifo(fifo))

    def move_relative(self, axis: int, distance: int, fifo: int = 0) -> None:
        """Moves an axis by a distance."""
        self._call("QEL_MoveRelative", _i32("distance", distance), _axis(axis), _fifo(fifo))

    def move_superimposed(self, axis: int, distance: int, fifo: int = 0) -> None:
        """Adds a distance to a running move."""
        self._call("QEL_MoveSuperimposed", _i32("distance", distance), _axis(axis), _fifo(fifo))

    def phasing(self, axis: int, distance: int, fifo: int = 0) -> None:
        """Shifts the phase of a geared axis by a distance."""
        self._call("QEL_Phasing", _i32("distance", distance), _axis(axis), _fifo(fifo))

    def move_velocity(self, axis: int, velocity: int, fifo: int = 0) -> None:
        """Runs an axis at a velocity."""
        self._call("QEL_MoveVelocity", _i32("velocity", velocity), _axis(axis), _fifo(fifo))

    def home(self, axis: int, method: str, direction: int, stop: int, edge: int = 0, fifo: int = 0) -> None:
        """Starts a homing procedure.

        Args:
            method: ``switch1`` .. ``switch3``, ``switch_index1`` ..
                ``switch_index3`` or ``index``.
        """
        name = _HOMING.get(method)
        if name is None and method != "index":
            raise ArgumentError(EINVAL, f"unknown homing method {method!r} (one of {', '.join([*_HOMING, 'index'])})")
        direction = C.integer("direction", direction, "direction")
        stop, edge = C.integer("stop", stop, "i16"), C.integer("edge", edge, "i16")
        if name is None:
            self._call("QEL_HomeIndex", direction, stop, _axis(axis), _fifo(fifo))
        else:
            self._call(name, direction, edge, stop, _axis(axis), _fifo(fifo))

    def gear_free(self, axis: int, ratio: float, master: int, source: int, fifo: int = 0) -> None:
        """Couples an axis to a master axis at a ratio at once."""
        self._call("QEL_GearFree", C.ratio("ratio", ratio), _axis_named("master", master),
                   C.integer("source", source, "source"), _axis(axis), _fifo(fifo))

    def gear_in_time(self, axis: int, ratio: float, master: int, source: int, span: int, fifo: int = 0) -> None:
        """Couples an axis to a master axis, reaching the ratio over a time."""
        self._call("QEL_GearInTime", C.ratio("ratio", ratio), _axis_named("master", master),
                   C.integer("source", source, "source"), _i32("span", span), _axis(axis), _fifo(fifo))

    def gear_in_dist(self, axis: int, ratio: float, master: int, source: int, ref_axis: int, ref_kind: int,
                     span: int, fifo: int = 0) -> None:
        """Couples an axis to a master axis, reaching the ratio over a distance."""
        self._call("QEL_GearInDist", C.ratio("ratio", ratio), _axis_named("master", master),
                   C.integer("source", source, "source"), _axis_named("ref_axis", ref_axis),
                   C.integer("ref_kind", ref_kind, "source"), _i32("span", span), _axis(axis), _fifo(fifo))

    def hand_wheel(self, axis: int, ratio: float, master: int, fifo: int = 0) -> None:
        """Drives an axis from a hand wheel input."""
        self._call("QEL_HandWheel", C.ratio("ratio", ratio), _axis_named("master", master), _axis(axis),
                   _fifo(fifo))

    def move_in_time(self, axis: int, target: int, span: int, fifo: int = 0) -> None:
        """Moves an axis to a target over a time."""
        self._call("QEL_MoveInTime", _i32("span", span), _i32("target", target), _axis(axis), _fifo(fifo))

    def move_in_dist(self, axis: int, target: int, span: int, ref_axis: int, fifo: int = 0) -> None:
        """Moves an axis to a target over a distance of a reference axis."""
        self._call("QEL_MoveInDist", _i32("span", span), _axis_named("ref_axis", ref_axis), _i32("target", target),
                   _axis(axis), _fifo(fifo))

    def velocity_in_time(self, axis: int, velocity: int, span: int, fifo: int = 0) -> None:
        """Changes an axis's velocity over a time."""
        self._call("QEL_TgvelInTime", _i32("span", span), _i32("velocity", velocity), _axis(axis), _fifo(fifo))

    def velocity_in_dist(self, axis: int, velocity: int, span: int, ref_axis: int, fifo: int = 0) -> None:
        """Changes an axis's velocity over a distance of a reference axis."""
        self._call("QEL_TgvelInDist", _i32("span", span), _axis_named("ref_axis", ref_axis),
                   _i32("velocity", velocity), _axis(axis), _fifo(fifo))

    # ---- Path segments and FIFOs --------------------------------------------

    def add_line(self, positions: Sequence[int], fifo: int = 2, vel: Optional[int] = None,
                 end_vel: int = 0) -> None:
        """Queues a line segment to the end positions of its slots.

        With ``vel`` the segment carries its velocity and end velocity.
        """
        pos, fifo = slots(positions), _segment_fifo(fifo)
        if vel is None:
            rec = L.LineNRecordC(len(pos), (L.i32 * 16)(*pos))
            self._call("QEL_AddLineN", ctypes.byref(rec), fifo)
        else:
            rec = L.LineNWithVelRecordC(_i32("vel", vel), _i32("end_vel", end_vel), len(pos), (L.i32 * 16)(*pos))
            self._call("QEL_AddLineNWithVel", ctypes.byref(rec), fifo)

    def add_arc_line(self, positions: Sequence[int], centre: Sequence[int], direction: int, fifo: int = 2,
                     vel: Optional[int] = None, end_vel: int = 0) -> None:
        """Queues an arc in slots 0 and 1 (around centre) with a line in the others."""
        pos, fifo = slots(positions), _segment_fifo(fifo)
        c0, c1 = _centre(centre)
        direction = _i32("direction", direction)
        if vel is None:
            rec = L.ArcLineRecordC(len(pos), (L.i32 * 16)(*pos), c0, c1, direction)
            self._call("QEL_AddArcLine", ctypes.byref(rec), fifo)
        else:
            rec = L.ArcLineWithVelRecordC(_i32("vel", vel), _i32("end_vel", end_vel), len(pos), (L.i32 * 16)(*pos),
                                          c0, c1, direction)
            self._call("QEL_AddArcLineWithVel", ctypes.byref(rec), fifo)

    def add_arc(self, end: Sequence[int], centre: Sequence[int], direction: int, fifo: int = 2,
                vel: Optional[int] = None, end_vel: int = 0) -> None:
        """Queues an arc of slots 0 and 1."""
        ends = C.integers("end", end, "i32", 2, 2) + _centre(centre) + [_i32("direction", direction)]
        if vel is None:
            self._call("QEL_AddArc", *ends, _segment_fifo(fifo))
        else:
            self._call("QEL_AddArcWithVel", _i32("vel", vel), _i32("end_vel", end_vel), *ends, _segment_fifo(fifo))

    def add_spiral(self, end: Sequence[int], centre: Sequence[int], direction: int, fifo: int = 2,
                   vel: Optional[int] = None, end_vel: int = 0) -> None:
        """Queues a spiral: an arc of slots 0 and 1 with slot 2 moving along."""
        ends = C.integers("end", end, "i32", 3, 3) + _centre(centre) + [_i32("direction", direction)]
        if vel is None:
            self._call("QEL_AddSpiral", *ends, _segment_fifo(fifo))
        else:
            self._call("QEL_AddSpiralWithVel", _i32("vel", vel), _i32("end_vel", end_vel), *ends,
                       _segment_fifo(fifo))

    def put_contour_data(self, words: Sequence[int], fifo: int = 2) -> None:
        """Queues 0..244 raw contour data words (16 bits each, signed or unsigned).

        ``fifo`` is 2 or 3 for card FIFO 2 or 3, 4 for the contour channel.
        """
        values = C.integers("words", words, "word", 0, C.MAX_CONTOUR_WORDS)
        arr = (L.u16 * max(len(values), 1))(*[w & 0xFFFF for w in values])
        self._call("QEL_PutContourData", arr, len(values), C.integer("fifo", fifo, "contour_fifo"))

    def clear_fifo(self, fifo: int) -> None:
        """Clears a card FIFO (selector 0..4 as the library takes it)."""
        self._call("QEL_ClearFIFO", C.integer("fifo", fifo, "clear_fifo"))

    def start_interpolation(self) -> None:
        """Starts the interpolation of the queued segments."""
        self._call("QEL_StartIFIFO")

    # ---- The path while it runs ----------------------------------------------

    def _live(self, name: str, *args: object) -> None:
        if not L.has(name):
            raise QelError(EINVAL, f"{name} (not in this library)")
        self._call(name, *args)

    def hold(self) -> None:
        """Holds the path now: the card brakes along the path at the path
        acceleration and stands (feed override 0); its FIFOs keep what they
        hold.  Any thread, also while a G-code run is queueing on another.
        """
        self._live("QEL_PathHold")

    def resume(self) -> None:
        """Resumes a held path at the programmed feed (feed override 100 %)."""
        self._live("QEL_PathResume")

    def stop_path(self) -> None:
        """Stops the path where it is: asks a running G-code run to stop,
        holds the path, waits (up to 10 s) until the run has ended and the
        path stands, clears card FIFO 2 and sets the feed override back to
        100 %.  Not from the thread that runs the G-code program.
        """
        self._live("QEL_PathStop")

    def set_feed_override(self, percent: int) -> None:
        """Sets the feed override, 0..200 percent: 0 holds the path, 100 runs
        it at the programmed feed, more runs it faster."""
        self._live("QEL_SetFeedOverride", C.integer("percent", percent, "feed_override"))

    def path_status(self) -> PathStatus:
        """Every axis's actual position and the path's state, feed override,
        segments done and underruns, in one exchange (see ``PathStatus``)."""
        if not L.has("QEL_GetPathStatus"):
            raise QelError(EINVAL, "QEL_GetPathStatus (not in this library)")
        rec = L.PathStatusC()
        self._call("QEL_GetPathStatus", ctypes.byref(rec))
        axes = max(0, min(rec.axisCount, L.PATH_AXES))
        try:
            state: int = PathState(rec.state)
        except ValueError:
            state = rec.state
        return PathStatus(tuple(int(p) for p in rec.position[:axes]), state, rec.feedOverride,
                          int(rec.segmentsDone), int(rec.underruns))

    # ---- Events and capture -------------------------------------------------

    def install_events(self, events: Sequence[Event], fifo: int = 0) -> None:
        """Installs a table of 0..32 events in one exchange."""
        events = list(events)
        C.bounded("number of events", len(events), 0, C.MAX_EVENTS)
        arr = (L.EventRecordC * max(len(events), 1))(*[_event(e) for e in events])
        self._call("QEL_InstallEvent", arr, len(events), _fifo(fifo))

    def get_capture_data(self, axis: int, count: int) -> CaptureData:
        """Reads up to ``count`` captured values of an axis (0..15); at most 120 are asked for."""
        count, axis = _i32("count", count), C.integer("axis", axis, "event_axis")
        if count < 1:
            raise ArgumentError(ERANGE, f"count must be 1 or more, not {count}")
        data = (L.i32 * min(count, C.MAX_CAPTURE_VALUES))()
        received, waiting = L.i32(), L.i32()
        self._call("QEL_GetCapData", count, data, ctypes.byref(received), ctypes.byref(waiting), axis)
        return CaptureData(list(data[:received.value]), waiting.value)

    # ---- Card memory --------------------------------------------------------

    def read_memory(self, address: int, length: int) -> bytes:
        """Reads ``length`` bytes of the card's serial memory from ``address`` (24-bit)."""
        address = C.integer("address", address, "memory_address")
        length = C.bounded("length", length, 0, C.MEMORY_SIZE - address)
        buf = (L.u8 * max(length, 1))()
        self._call("QEL_ReserveREB", address, buf, length)
        return bytes(buf[:length])

    def write_memory(self, address: int, data: bytes) -> None:
        """Writes 0..256 bytes into the card's serial memory (within one page)."""
        address = C.integer("address", address, "memory_address")
        data = C.byte_string("data", data, 0, C.PAGE_SIZE)
        buf = (L.u8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        self._call("QEL_ReserveWEB", address, len(data), buf)

    def erase_page(self, page: int) -> None:
        """Erases one sector of the card's serial memory."""
        self._call("QEL_ReserveEP", C.integer("page", page, "page"))

    def erase_memory(self) -> None:
        """Erases the card's whole serial memory."""
        self._call("QEL_ReserveEC")

    def wait_write_end(self) -> None:
        """Waits until the serial memory has finished its write or erase."""
        self._call("QEL_ReserveWFWE")

    def memory_id(self) -> int:
        """The serial memory's signature byte."""
        status = L.i32()
        value = self._lib.QEL_ReserveRID(self.handle, ctypes.byref(status))
        check(status.value, "QEL_ReserveRID")
        return int(value)

    def get_register(self, reg: int) -> int:
        """Reads a card register over the service channels."""
        status = L.i32()
        reg = C.integer("reg", reg, "register")
        value = self._lib.QEL_ReserveGR(self.handle, reg, ctypes.byref(status))
        check(status.value, "QEL_ReserveGR")
        return int(value)

    def set_register(self, reg: int, value: int) -> None:
        """Writes a card register over the service channels."""
        self._call("QEL_ReserveWR", C.integer("reg", reg, "register"), C.integer("value", value, "word") & 0xFFFF)

    def set_password(self, password: str) -> None:
        """Keeps a password (4 to 100 bytes) in the card's memory."""
        self._call("QEL_SetPassword", C.text("password", password, 4, 100))

    # ---- G-code ---------------------------------------------------------------

    def gcode_config(self, path: str) -> None:
        """Reads the interpreter's configuration file and writes its axis settings.

        The front end of ``run_gcode`` then reads the same file (scales,
        velocities, units).

        Raises:
            GCodeError: the configuration was refused.
        """
        from .gcode import configure
        configure(self, path)

    def run_gcode(self, program: str, strict: bool = False) -> int:
        """Runs a G-code program (text) on this card; returns once it is queued.

        The program is ordinary G-code, translated by the library's front end
        (``qelnet.translate_gcode``) with the configuration of the last
        ``gcode_config``; ``strict=True`` runs it as the interpreter's own
        dialect, unchanged.  Another thread may call ``qelnet.pause_gcode`` /
        ``qelnet.stop_gcode`` meanwhile.  Returns the block index where the
        run ended: the block count after a complete run, the next block after
        a stop.

        Raises:
            GCodeError: the program was refused, with the line of ``program``
                at fault and the reason.
        """
        from .gcode import run_text
        return run_text(self, program, strict)

    def run_gcode_file(self, path: str, strict: bool = False) -> int:
        """Runs the G-code program in a file; as ``run_gcode``."""
        from .gcode import run_file
        return run_file(self, path, strict)

    # ---- Link health ----------------------------------------------------------

    def link_health(self) -> LinkHealth:
        """The exchange counters of this handle (see ``LinkHealth``)."""
        return read_link_health(self._lib, self.handle)

    def reset_link_health(self) -> None:
        """Sets the exchange counters of this handle back to zero."""
        if not L.has("QEL_ResetLinkHealth"):
            raise QelError(EINVAL, "QEL_ResetLinkHealth (not in this library)")
        self._call("QEL_ResetLinkHealth")
