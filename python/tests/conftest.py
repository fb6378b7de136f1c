"""Fixtures for the qelnet tests: they run beside qelemu inside the private
network namespace of scripts/netns-run (cards 0 and 3), and refuse to run
anywhere a real network adapter could be reached."""

from __future__ import annotations

import os
import socket
import tempfile
from typing import Iterator

import pytest

import qelnet

CARD = 0
OTHER_CARD = 3


def _in_test_namespace() -> str:
    """Why the tests may not run here, or '' when they may."""
    if not os.environ.get("QEL_TEST_ADAPTER"):
        return "QEL_TEST_ADAPTER is not set (run through scripts/netns-run)"
    if not os.environ.get("QEL_EMU_CONTROL"):
        return "QEL_EMU_CONTROL is not set (netns-run --control PATH)"
    names = {name for _, name in socket.if_nameindex()}
    if names != {"lo", os.environ["QEL_TEST_ADAPTER"]}:
        return f"interfaces {sorted(names)} are in reach, not only lo and the test adapter"
    return ""


def pytest_configure(config: pytest.Config) -> None:
    why = _in_test_namespace()
    if why:
        raise pytest.UsageError(f"REFUSING TO RUN: {why}")
    config.addinivalue_line("markers", "kinematic: needs a card that moves (qelemu --kinematic)")


def pytest_collection_modifyitems(config: pytest.Config, items: list) -> None:
    """Beside a card that moves (QEL_EMU_KINEMATIC set) only the tests marked
    kinematic run, and only there."""
    kinematic = bool(os.environ.get("QEL_EMU_KINEMATIC"))
    keep = [item for item in items if (item.get_closest_marker("kinematic") is not None) == kinematic]
    if len(keep) != len(items):
        config.hook.pytest_deselected(items=[item for item in items if item not in keep])
        items[:] = keep


class Emulator:
    """qelemu's control socket: one text command per datagram, one answer."""

    def __init__(self, path: str) -> None:
        self._path = path
        self._dir = tempfile.mkdtemp(prefix="qelnet-py-")
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._sock.bind(os.path.join(self._dir, "client.sock"))
        self._sock.settimeout(2.0)

    def __call__(self, command: str) -> str:
        self._sock.sendto(command.encode(), self._path)
        return self._sock.recv(4096).decode().strip()

    def value(self, command: str) -> int:
        answer = self(command)
        assert answer.startswith("ok "), answer
        return int(answer.split()[1])

    def close(self) -> None:
        self._sock.close()
        for name in os.listdir(self._dir):
            os.unlink(os.path.join(self._dir, name))
        os.rmdir(self._dir)


@pytest.fixture(scope="session")
def emu() -> Iterator[Emulator]:
    e = Emulator(os.environ["QEL_EMU_CONTROL"])
    assert e("ping") == "ok"
    yield e
    e.close()


@pytest.fixture(scope="session")
def adapter() -> int:
    """The position of the test adapter, listed once before any card is open."""
    return qelnet.adapter_position(os.environ["QEL_TEST_ADAPTER"])


@pytest.fixture
def card(adapter: int, emu: Emulator) -> Iterator[qelnet.Card]:
    assert emu("reset") == "ok"
    with qelnet.open_card(adapter, CARD) as c:
        yield c
    assert emu("reset") == "ok"
