#!/usr/bin/env python3
"""Waits until a number qelemu reports passes a bound, then optionally sends one
more control command.

    emu_until.py CONTROL CLIENT QUERY BOUND [THEN]

CONTROL is qelemu's control socket, CLIENT a path for this script's own socket
(removed at the end), QUERY a control command answered "ok N" (e.g.
"requests 0", "segments 0").  Polls QUERY every 10 ms until N > BOUND, sends
THEN when given, and exits 0; exits 1 when that does not happen within 30 s.

Scripted tests import it too: wait_for() waits on a condition, Control asks
qelemu's control socket.
"""
import os
import socket
import sys
import time


def wait_for(cond, seconds=30.0, step=0.01):
    """True once cond() holds; False when it has not within `seconds` (a
    deadline for a failing test, generous for a loaded machine)."""
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            return False
        time.sleep(step)
    return True


class Control:
    """A client of qelemu's control socket, bound at `client` (removed by close)."""

    def __init__(self, control, client):
        self.control, self.client = control, client
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(client)
        self.sock.settimeout(2)

    def ask(self, command):
        """Sends one command and returns the card's answer."""
        self.sock.sendto(command.encode(), self.control)
        return self.sock.recv(256).decode()

    def close(self):
        self.sock.close()
        os.unlink(self.client)


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    control, client, query, bound = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    then = sys.argv[5] if len(sys.argv) == 6 else None
    card = Control(control, client)
    try:
        if not wait_for(lambda: int(card.ask(query).split()[1]) > bound):
            return 1
        if then is not None:
            card.sock.sendto(then.encode(), control)
        return 0
    finally:
        card.close()


if __name__ == "__main__":
    sys.exit(main())
