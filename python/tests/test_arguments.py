"""Every binding refuses a wrong type or an out-of-range value before the call.

ctypes would cut an integer to the C type's width (axis 2**32 becoming axis
0); the package refuses instead, and the card sees no request at all."""

from __future__ import annotations

from typing import Any, Callable, Dict, Tuple

import pytest

import qelnet
from conftest import CARD, Emulator
from qelnet import Event, ParamItem

def _is_the_library_refusal(refusal: BaseException) -> None:
    """A ValueError of the package says what the library says of such an
    argument: its status (out of range or invalid) and that status's text."""
    assert isinstance(refusal, qelnet.errors.ArgumentError)
    assert refusal.status in (qelnet.errors.ERANGE, qelnet.errors.EINVAL)
    library_text = qelnet._library.library().QEL_StatusText(refusal.status).decode()
    assert refusal.text == library_text and library_text in str(refusal)


# method, positional arguments, keyword arguments, exception.
CARD_CASES = [
    ("set_param", (307, 0x1234), {"axis": 2**32}, ValueError),
    ("set_param", (307, 1 << 16), {}, ValueError),
    ("set_param", (307, -(1 << 15) - 1), {}, ValueError),
    ("set_param", (307, 1 << 32), {"bits": 32}, ValueError),
    ("set_param", (307, 1 << 48), {"bits": 48}, ValueError),
    ("set_param", (1024, 1), {}, ValueError),
    ("set_param", (307, 1), {"fifo": 4}, ValueError),
    ("set_param", (307, 1.5), {}, TypeError),
    ("set_param", (307, "1"), {}, TypeError),
    ("set_param", (307, 1), {"axis": None}, TypeError),
    ("get_param", (307,), {"axis": -1}, ValueError),
    ("get_param", (-1,), {}, ValueError),
    ("get_param", (307,), {"bits": 8}, ValueError),
    ("get_params", ([ParamItem(307, 0, 4)],), {}, ValueError),
    ("get_params", ([ParamItem(307, 2**32)],), {}, ValueError),
    ("get_params", ([],), {}, ValueError),
    ("get_params", ([ParamItem(307)] * 243,), {}, ValueError),
    ("set_params", ([ParamItem(307, 0, 1, 1 << 16)],), {}, ValueError),
    ("set_params", ([ParamItem(307, 0, 2, 1 << 32)],), {}, ValueError),
    ("set_params", ([],), {}, ValueError),
    ("get_param_bit", (307, 16), {}, ValueError),
    ("set_param_bit", (307, 1, 1), {"axis": 2**16}, ValueError),
    ("turn_param_bit", (307, -1), {}, ValueError),
    ("or_xor_param", (307, 1 << 16, 0), {}, ValueError),
    ("wait_time", (2**32,), {}, ValueError),
    ("wait_time", (5,), {"fifo": 0}, ValueError),
    ("wait_param", (307, 1, -1), {}, ValueError),
    ("wait_param_mask", (307, 1 << 16, 1, 10), {}, ValueError),
    ("wait_param_bit", (307, 1, 1, 10), {"fifo": 4}, ValueError),
    ("move_absolute", (), {"axis": 0, "position": 2**32 + 7}, ValueError),
    ("move_absolute", (), {"axis": 0, "position": 1.0}, TypeError),
    ("move_relative", (), {"axis": 2**32, "distance": 1}, ValueError),
    ("move_velocity", (), {"axis": 0, "velocity": -(2**31) - 1}, ValueError),
    ("home", (0, "switch1", 2, 0), {}, ValueError),
    ("home", (0, "index", 0, 2**15), {}, ValueError),
    ("home", (0, "sideways", 0, 0), {}, ValueError),
    ("gear_free", (1, float("nan"), 0, 0), {}, ValueError),
    ("gear_free", (1, 40000.0, 0, 0), {}, ValueError),
    ("gear_free", (1, "2", 0, 0), {}, TypeError),
    ("gear_free", (1, 1.0, 0, 5), {}, ValueError),
    ("gear_in_dist", (1, 1.0, 0, 0, 2**16, 0, 100), {}, ValueError),
    ("move_in_time", (0, 100, 2**31), {}, ValueError),
    ("velocity_in_dist", (0, 100, 10, -1), {}, ValueError),
    ("add_line", ([2**31],), {}, ValueError),
    ("add_line", ([1, 2],), {"fifo": 1}, ValueError),
    ("add_line", ([1, 2],), {"vel": 2**31}, ValueError),
    ("add_line", (list(range(17)),), {}, ValueError),
    ("add_line", ("12",), {}, TypeError),
    ("add_arc", ([1], [0, 0], 1), {}, ValueError),
    ("add_spiral", ([1, 2, 3], [0, 0, 0], 1), {}, ValueError),
    ("add_arc_line", ([1, 2], [0, 0], 2**31), {}, ValueError),
    ("put_contour_data", ([0] * 245,), {}, ValueError),
    ("put_contour_data", ([1 << 16],), {}, ValueError),
    ("put_contour_data", ([1],), {"fifo": 1}, ValueError),
    ("clear_fifo", (5,), {}, ValueError),
    ("install_events", ([Event(34, 0, 12)],), {}, ValueError),
    ("install_events", ([Event(1, 2, 12, axis1=16)],), {}, ValueError),
    ("install_events", ([Event(1, 2, 12, value=1 << 48)],), {}, ValueError),
    ("install_events", ([Event(1, 2, 12)] * 33,), {}, ValueError),
    ("get_capture_data", (0, 0), {}, ValueError),
    ("get_capture_data", (16, 1), {}, ValueError),
    ("read_memory", (0, -1), {}, ValueError),
    ("read_memory", (0xFFFFFF, 2), {}, ValueError),
    ("read_memory", (-1, 1), {}, ValueError),
    ("read_memory", (0, "4"), {}, TypeError),
    ("write_memory", (0, b"x" * 257), {}, ValueError),
    ("write_memory", (1 << 24, b"x"), {}, ValueError),
    ("write_memory", (0, "text"), {}, TypeError),
    ("erase_page", (1 << 16,), {}, ValueError),
    ("get_register", (-1,), {}, ValueError),
    ("set_register", (1, 1 << 16), {}, ValueError),
    ("set_password", ("abc",), {}, ValueError),
    ("set_password", ("x" * 101,), {}, ValueError),
    ("set_password", (b"abcd",), {}, TypeError),
    ("set_feed_override", (201,), {}, ValueError),
    ("set_feed_override", (-1,), {}, ValueError),
    ("set_feed_override", (50.0,), {}, TypeError),
    ("run_gcode", (b"G0 X1\n",), {}, TypeError),
    ("run_gcode", ("G0 X1\0\n",), {"strict": True}, ValueError),
    ("run_gcode_file", (7,), {}, TypeError),
]


@pytest.mark.parametrize("method,args,kwargs,error", CARD_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CARD_CASES)])
def test_card_binding_refuses_before_the_call(card: qelnet.Card, emu: Emulator, method: str, args: Tuple,
                                              kwargs: Dict[str, Any], error: type) -> None:
    before = emu.value(f"requests {CARD}")
    with pytest.raises(error) as err:
        getattr(card, method)(*args, **kwargs)
    assert emu.value(f"requests {CARD}") == before
    if error is ValueError:
        _is_the_library_refusal(err.value)


MODULE_CASES: list = [
    (lambda adapter: qelnet.open_card(adapter, 64), ValueError),
    (lambda adapter: qelnet.open_card(adapter, -1), ValueError),
    (lambda adapter: qelnet.open_card(adapter, "0"), TypeError),
    (lambda adapter: qelnet.open_card(-1, 0), ValueError),
    (lambda adapter: qelnet.open_card(1.0, 0), TypeError),
    (lambda adapter: qelnet.open_card(adapter, 0, password="abc"), ValueError),
    (lambda adapter: qelnet.scan_cards(2**32), ValueError),
    (lambda adapter: qelnet.open_card("99", 0), ValueError),
    (lambda adapter: qelnet.open_card("-0", 0), ValueError),
    (lambda adapter: qelnet.open_card(" 0", 0), ValueError),
    (lambda adapter: qelnet.translate_gcode(None), TypeError),
]


@pytest.mark.parametrize("call,error", MODULE_CASES, ids=[str(i) for i in range(len(MODULE_CASES))])
def test_module_binding_refuses_before_the_call(adapter: int, emu: Emulator, call: Callable[[int], Any],
                                                error: type) -> None:
    before = emu.value(f"requests {CARD}")
    with pytest.raises(error) as err:
        call(adapter)
    assert emu.value(f"requests {CARD}") == before
    if error is ValueError:
        _is_the_library_refusal(err.value)


def test_adapter_text_follows_the_rule_of_the_tools(adapter: int) -> None:
    # The listed text first, else decimal digits alone as the position.
    names = qelnet.adapters()
    assert qelnet.adapter_position(names[adapter]) == adapter
    assert qelnet.adapter_position(str(adapter)) == adapter
    assert qelnet.adapter_position("0" + str(adapter)) == adapter


@pytest.mark.parametrize("bits,value,card_value", [
    (16, -1, 0xFFFF), (16, 0xFFFF, 0xFFFF), (32, 0xFFFFFFFF, 0xFFFFFFFF), (32, -(2**31), 0x80000000),
    (48, (1 << 48) - 1, (1 << 48) - 1)])
def test_edges_of_the_ranges_are_taken(card: qelnet.Card, emu: Emulator, bits: int, value: int,
                                       card_value: int) -> None:
    card.set_param(307, value, axis=3, bits=bits)
    assert emu.value(f"get {CARD} 307 3") & ((1 << bits) - 1) == card_value


@pytest.mark.parametrize("bits,value,status", [
    (16, 1 << 16, qelnet.errors.ERANGE), (16, -(1 << 15) - 1, qelnet.errors.ERANGE),
    (32, 1 << 32, qelnet.errors.ERANGE), (48, -(1 << 47) - 1, qelnet.errors.ERANGE),
    (8, 1, qelnet.errors.EINVAL)])
def test_set_param_refuses_what_it_would_have_to_cut(card: qelnet.Card, emu: Emulator, bits: int, value: int,
                                                     status: int) -> None:
    card.set_param(307, 0x1234, axis=3)
    before = emu.value(f"requests {CARD}")
    with pytest.raises(qelnet.QelError) as err:
        card.set_param(307, value, axis=3, bits=bits)
    assert err.value.status == status and isinstance(err.value, ValueError)
    assert emu.value(f"requests {CARD}") == before
    assert emu.value(f"get {CARD} 307 3") & 0xFFFF == 0x1234


def test_get_params_leaves_its_argument_alone(card: qelnet.Card) -> None:
    card.set_param(301, 77)
    asked = (ParamItem(301, 0, 1, 5),)
    got = card.get_params(asked)
    assert asked == (ParamItem(301, 0, 1, 5),)
    assert got == [ParamItem(301, 0, 1, 77)] and got[0] is not asked[0]
    listed = [ParamItem(301, 0, 1, 5)]
    card.get_params(listed)
    assert listed == [ParamItem(301, 0, 1, 5)]
