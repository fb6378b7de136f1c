#!/usr/bin/env python3
"""Waits until a number qelemu reports passes a bound, then optionally sends one
more control command.

    emu_until.py CONTROL CLIENT QUERY BOUND [THEN]

CONTROL is qelemu's control socket, CLIENT a path for this script's own socket
(removed at the end), QUERY a control command answered "ok N" (e.g.
"requests 0", "segments 0").  Polls QUERY every 10 ms until N > BOUND, sends
THEN when given, and exits 0; exits 1 when that does not happen within 30 s.
"""
import os
import socket
import sys
import time


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    control, client, query, bound = sys.argv[1], sys.argv[2], sys.argv[3].encode(), int(sys.argv[4])
    then = sys.argv[5].encode() if len(sys.argv) == 6 else None
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(client)
    s.settimeout(2)
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            s.sendto(query, control)
            if int(s.recv(256).split()[1]) > bound:
                if then is not None:
                    s.sendto(then, control)
                return 0
            time.sleep(0.01)
        return 1
    finally:
        s.close()
        os.unlink(client)


if __name__ == "__main__":
    sys.exit(main())
