"""qelnet against qelemu: each call reaches the card and comes back as Python."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import qelnet
from conftest import CARD, OTHER_CARD, Emulator

ROOT = Path(__file__).resolve().parents[2]
GCODE_CONFIG = ROOT / "tests" / "gcode" / "base.cfg"


def test_adapters_and_scan(adapter: int) -> None:
    assert os.environ["QEL_TEST_ADAPTER"] in qelnet.adapters()
    found = qelnet.scan_cards(os.environ["QEL_TEST_ADAPTER"])
    assert [c.card_id for c in found] == [CARD, OTHER_CARD]
    assert found[0].model_text == "QEL3412E" and found[0].firmware == 0x1F2B


def test_open_close_and_errors(adapter: int, emu: Emulator) -> None:
    with qelnet.open_card(adapter, OTHER_CARD) as c:
        assert c.is_open
    assert not c.is_open
    c.close()  # a second close does nothing
    with pytest.raises(qelnet.QelError) as err:
        c.get_param(635)
    assert err.value.status == qelnet.errors.EHANDLE
    with pytest.raises(qelnet.QelError) as err:
        qelnet.open_card(adapter, 7)  # nobody answers for card 7
    assert err.value.status == qelnet.errors.ENOREPLY and err.value.text and "QEL_Open" in str(err.value)
    with pytest.raises(ValueError):
        qelnet.open_card("no-such-adapter", 0)


@pytest.mark.parametrize("bits,value", [(16, 0xBEEF), (32, -123456789), (48, -(1 << 46) + 5)])
def test_single_parameters(card: qelnet.Card, emu: Emulator, bits: int, value: int) -> None:
    card.set_param(307, value, axis=1, bits=bits)
    assert card.get_param(307, axis=1, bits=bits) == value
    assert emu.value(f"get {CARD} 307 1") & ((1 << bits) - 1) == value & ((1 << bits) - 1)


def test_batches_and_bits(card: qelnet.Card, emu: Emulator) -> None:
    items = [qelnet.ParamItem(300, 0, 1, 0x1234), qelnet.ParamItem(301, 2, 2, -7), qelnet.ParamItem(302, 3, 3, 1 << 40)]
    card.set_params(items)
    read = card.get_params([qelnet.ParamItem(i.address, i.axis, i.width) for i in items])
    assert [i.value for i in read] == [0x1234, -7 & 0xFFFFFFFF, 1 << 40]
    card.set_param_bit(300, 15, 1)
    assert card.get_param_bit(300, 15) == 1
    card.turn_param_bit(300, 15)
    assert card.get_param(300) == 0x1234
    with pytest.raises(qelnet.QelError) as err:
        card.get_param(300, axis=9)  # the card has 4 axes
    assert err.value.status == qelnet.errors.EAXIS


def test_motion_segments_and_waits(card: qelnet.Card, emu: Emulator) -> None:
    card.move_absolute(axis=2, position=100000)
    assert card.get_param(12, axis=2, bits=32) == 100000
    card.wait_time(5, fifo=2)
    card.add_line([10, 20, 30], vel=1 << 16)
    card.add_arc([100, 0], [50, 0], 1, vel=1 << 16)
    assert emu.value(f"segments {CARD}") == 2
    with pytest.raises(ValueError):
        card.add_line(list(range(17)))


def test_card_memory(card: qelnet.Card) -> None:
    card.erase_page(0)
    card.wait_write_end()
    card.write_memory(0x100, b"qelnet")
    card.wait_write_end()
    assert card.read_memory(0x100, 6) == b"qelnet"


def test_gcode_pause_and_stop_from_another_thread(card: qelnet.Card, emu: Emulator) -> None:
    card.gcode_config(str(GCODE_CONFIG))
    program = "".join(f"G01 X{i} Y{i}\n" for i in range(1, 400))
    qelnet.pause_gcode(True)
    result: dict = {}
    runner = threading.Thread(target=lambda: result.update(index=card.run_gcode(program, strict=True)))
    runner.start()
    time.sleep(0.2)
    held = emu.value(f"segments {CARD}")
    time.sleep(0.1)
    assert emu.value(f"segments {CARD}") == held  # paused between blocks
    qelnet.stop_gcode()
    qelnet.pause_gcode(False)
    runner.join(10)
    assert not runner.is_alive()
    assert result["index"] < 399
    with pytest.raises(qelnet.GCodeError) as err:
        card.run_gcode("N20 G01 X1\nN10 G01 X2\n", strict=True)  # line numbers must rise
    assert (err.value.error, err.value.line) == (6, 2)


def test_gcode_is_translated_unless_strict(card: qelnet.Card, emu: Emulator) -> None:
    card.gcode_config(str(GCODE_CONFIG))
    program = "(a CAM program)\nG21 G90 G17\ng0 x1 y2\nG1 X3 F600\nG2 X5 Y2 I1 J0\nM30\n"
    text, line_map, _ = qelnet.translate_gcode(program)
    assert line_map and all(1 <= line <= 6 for line in line_map)
    before = emu.value(f"segments {CARD}")
    assert card.run_gcode(program) == len(line_map)
    translated = emu.value(f"segments {CARD}") - before
    assert card.run_gcode(text.decode(), strict=True) == len(line_map)
    assert emu.value(f"segments {CARD}") - before - translated == translated == 3


@pytest.mark.parametrize("program,strict,line,reason", [
    ("G0 X1\nG0 Y1\nG18\nG0 X2\n", False, 3, "G18"),   # the front end refuses the plane
    ("(start)\nG0 X1\n\nG0 X1 X2\n", False, 4, "X"),   # a word twice
    ("G01 X1\nG77 X2\n", True, 2, "G77"),            # the interpreter refuses the code
])
def test_gcode_errors_carry_line_and_reason(card: qelnet.Card, program: str, strict: bool, line: int,
                                            reason: str) -> None:
    card.gcode_config(str(GCODE_CONFIG))
    with pytest.raises(qelnet.GCodeError) as err:
        card.run_gcode(program, strict=strict)
    assert err.value.line == line, err.value
    assert reason in err.value.reason and f"line {line}" in str(err.value)


def test_package_version_is_the_librarys() -> None:
    assert qelnet.library_version() == f"QELnet {qelnet.__version__}"


def test_link_health(card: qelnet.Card, emu: Emulator) -> None:
    if not hasattr(qelnet.library(), "QEL_GetLinkHealth"):
        pytest.skip("this library has no link health")
    card.reset_link_health()
    for _ in range(10):
        card.get_param(307)
    assert emu(f"card {CARD} drop 1") == "ok"
    card.set_param(307, 1)  # a write is resent after a time-out
    with pytest.raises(qelnet.QelError):
        card.get_param(307, axis=9)  # refused before anything is sent
    health = card.link_health()
    assert (health.exchanges, health.resend_no_reply, health.resends) == (11, 1, 1)
    assert health.failed == {8: 1}
    assert 0 < health.rtt_min_us <= health.rtt_median_us <= health.rtt_p99_us <= health.rtt_max_us
    card.reset_link_health()
    assert card.link_health() == qelnet.LinkHealth()


def test_example_script(adapter: int) -> None:
    script = ROOT / "examples" / "python" / "move_axis.py"
    out = subprocess.run([sys.executable, str(script), os.environ["QEL_TEST_ADAPTER"]],
                         capture_output=True, text=True, timeout=30, check=True)
    assert "axis 0 target 1000" in out.stdout


def test_another_major_version_is_refused(tmp_path: Path) -> None:
    # A stand-in library that tells another major version.
    source = tmp_path / "fake.c"
    source.write_text('const char *QEL_ReserveGInfo(void *h) { (void)h; return "QELnet 4.0.0      "; }\n')
    fake = tmp_path / "libQELnet.so.4"
    try:
        subprocess.run(["cc", "-shared", "-fPIC", "-o", str(fake), str(source)], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("no C compiler to build a stand-in library")
    code = "import qelnet\ntry:\n    qelnet.library()\nexcept qelnet.LibraryError as e:\n    print(e)\n"
    env = dict(os.environ, QELNET_LIBRARY=str(fake))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=30)
    assert "major version 4" in out.stdout and "needs major version 3" in out.stdout
