"""The path while it runs, on a card that moves (qelemu --kinematic, real
clock): hold it where it is, resume it, change the feed override, stop it,
and read where the machine is."""

from __future__ import annotations

import threading
import time
from pathlib import Path
from typing import Callable

import pytest

import qelnet
from conftest import CARD, Emulator

pytestmark = pytest.mark.kinematic

ROOT = Path(__file__).resolve().parents[2]
# Millimetres and seconds, 1000 counts per millimetre, 200 mm/s² on feed moves.
CONFIG = ROOT / "examples" / "gcode" / "demo.cfg"


def eventually(cond: Callable[[], bool], seconds: float = 30.0) -> bool:
    """True once cond() holds; a generous deadline for a loaded machine."""
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


@pytest.fixture(autouse=True)
def card_at_home(emu: Emulator) -> None:
    """Every test begins with the card as at power-on: at 0, override 100."""
    assert emu("reset-cards") == "ok"


def test_status_of_a_card_at_rest(card: qelnet.Card, emu: Emulator) -> None:
    card.gcode_config(str(CONFIG))
    card.run_gcode("G21 G90 G17\nG1 X1 Y-2 Z0.5 F600\nM30\n")
    assert eventually(lambda: card.path_status().segments_done == 1)
    status = card.path_status()
    assert status.positions == (1000, -2000, 500, 0)
    assert [emu.value(f"get {CARD} 900 {a}") for a in range(3)] == [1000, -2000, 500]
    assert (status.state, status.feed_override, status.moving) == (qelnet.PathState.IDLE, 100, False)
    assert status.state.name == "IDLE" and status.underruns == 0


def test_hold_resume_override_to_the_programs_end(card: qelnet.Card, emu: Emulator) -> None:
    card.gcode_config(str(CONFIG))
    start = card.path_status()
    # 10 mm/s: the first move alone takes 2 s, time enough to hold it there.
    card.run_gcode("G21 G90 G17\nG1 X20 F600\nG1 Y10\nG1 X10\nM30\n")
    assert eventually(lambda: card.path_status().positions[0] > 1000), "the path did not get going"
    card.hold()
    assert eventually(lambda: card.path_status().state == qelnet.PathState.HOLDING)
    held = card.path_status()
    assert held.feed_override == 0 and not held.moving
    assert 0 < held.positions[0] < 20000 and held.positions[1] == 0  # on the first move
    time.sleep(0.3)
    assert card.path_status().positions == held.positions  # it stands
    assert emu.value(f"fill {CARD} 2") > 0  # and the FIFO keeps the rest
    card.resume()
    assert card.path_status().feed_override == 100
    card.set_feed_override(200)
    assert card.path_status().feed_override == 200 == emu.value(f"get {CARD} 903 0")
    assert eventually(lambda: card.path_status().segments_done == start.segments_done + 3)
    end = card.path_status()
    assert end.positions[:2] == (10000, 10000) and end.state == qelnet.PathState.IDLE
    assert end.underruns == start.underruns


def test_stop_where_the_path_stands(card: qelnet.Card, emu: Emulator) -> None:
    card.gcode_config(str(CONFIG))
    program = "G21 G90 G17 F600\n" + "".join(f"G1 X{i} Y{i % 2}\n" for i in range(1, 21))
    card.run_gcode(program)
    assert eventually(lambda: card.path_status().positions[0] > 1000)
    card.stop_path()
    stopped = card.path_status()
    assert (stopped.state, stopped.feed_override) == (qelnet.PathState.IDLE, 100)
    assert emu.value(f"fill {CARD} 2") == 0
    assert 1000 < stopped.positions[0] < 20000
    time.sleep(0.3)
    assert card.path_status().positions == stopped.positions  # nothing left to run


def test_stop_ends_a_run_that_waits_for_room(card: qelnet.Card, emu: Emulator) -> None:
    # 200 moves of 1 mm at 10 mm/s: the run waits for FIFO room long before
    # its end; a stop from another thread ends it there and stops the card.
    card.gcode_config(str(CONFIG))
    program = "G21 G90 G17 F600\n" + "".join(f"G1 X{i}\n" for i in range(1, 201))
    result: dict = {}
    runner = threading.Thread(target=lambda: result.update(index=card.run_gcode(program)))
    runner.start()
    assert eventually(lambda: card.path_status().segments_done >= 2)
    card.stop_path()
    runner.join(30)
    assert not runner.is_alive()
    assert result["index"] < 200
    stopped = card.path_status()
    assert stopped.state == qelnet.PathState.IDLE and emu.value(f"fill {CARD} 2") == 0
    assert stopped.positions[0] < 200000
    time.sleep(0.3)
    assert card.path_status().positions == stopped.positions


def test_closed_card_is_refused(card: qelnet.Card) -> None:
    card.close()
    for call in (card.hold, card.resume, card.stop_path, card.path_status, lambda: card.set_feed_override(50)):
        with pytest.raises(qelnet.QelError) as err:
            call()
        assert err.value.status == qelnet.errors.EHANDLE
