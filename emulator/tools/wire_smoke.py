#!/usr/bin/env python3
"""Smoke test of a running qelemu over the wire, from the PC side of a veth pair.

Run it inside a private network namespace next to qelemu serving card 3, e.g.
    scripts/netns-run --card 3 --control /tmp/qelemu.sock -- python3 emulator/tools/wire_smoke.py
It takes the interface from QEL_TEST_ADAPTER (set by netns-run) and the control
socket from QEL_EMU_CONTROL. Exits non-zero on the first wrong answer.
"""
import os
import random
import socket
import struct
import sys
import tempfile
import time

IFACE = os.environ.get("QEL_TEST_ADAPTER")
# Never send anything on an interface we did not make: only inside the
# namespace of scripts/netns-run (lo and the PC end qel0 of a veth pair) may this run.
if IFACE is None or sorted(n for _, n in socket.if_nameindex()) != ["lo", "qel0"]:
    sys.exit("wire_smoke: run me through scripts/netns-run (private namespace with lo and qel0 only)")
CONTROL = os.environ.get("QEL_EMU_CONTROL")
CARD = 3
ETH_P_ALL = 0x0003


def header_sum(b):
    return sum(struct.unpack("<9H", bytes(b[:18]))) & 0xFFFF


def frame(seq, channel, payload, reply_words, card=CARD):
    h = bytearray([card & 0x3F, 0x21, 0x43, 0x65, 0x87, 0xA9] + [0xFF] * 6 +
                  [0xBA, 0xDC, seq & 0xFF, channel, len(payload), reply_words, 0, 0])
    struct.pack_into("<H", h, 18, header_sum(h))
    return (bytes(h) + struct.pack("<%dH" % len(payload), *payload)).ljust(64, b"\0")


def param_payload(command, data):
    p = [2 + len(data), 0xFFA5, command] + list(data)
    return p + [sum(p[1:]) & 0xFFFF]


def is_reply(f, seq, card=CARD):
    return (len(f) >= 20 and f[:6] == b"\xff" * 6 and f[6:12] == bytes([card, 0x21, 0x43, 0x65, 0x87, 0xA9])
            and f[12:14] == b"\xa5\x5a" and f[14] == seq and header_sum(f) == struct.unpack_from("<H", f, 18)[0])


class Wire:
    def __init__(self):
        self.s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.s.bind((IFACE, 0))

    def exchange(self, f, quiet=0.05):
        """Sends f and returns every frame that arrives until the line is quiet."""
        self.s.send(f)
        out = []
        self.s.settimeout(quiet)
        while True:
            try:
                d, addr = self.s.recvfrom(4096)
            except socket.timeout:
                return out
            if addr[2] != socket.PACKET_OUTGOING and d[12:14] != b"\x86\xdd":
                out.append(d)


class Control:
    def __init__(self, path):
        self.path = path
        self.dir = tempfile.mkdtemp()
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.s.bind(os.path.join(self.dir, "me.sock"))
        self.s.settimeout(2)

    def __call__(self, text):
        self.s.sendto(text.encode(), self.path)
        answer = self.s.recv(512).decode()
        check(answer.startswith("ok"), "control %r -> %r" % (text, answer))
        return answer


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)
    print("ok:", what)


def main():
    w = Wire()
    worked = bytes.fromhex("0321436587A9FFFFFFFFFFFFBADC010005028A0E0300A5FF01007A022002").ljust(64, b"\0")
    out = w.exchange(worked)
    check(len(out) == 1 and out[0][:24] == bytes.fromhex("FFFFFFFFFFFF0321436587A9A55A01000000708A04000400")
          and len(out[0]) == 64, "worked read example")
    write = bytes.fromhex("0321436587A9FFFFFFFFFFFFBADC020006008C0C0400A5FF01400C043412E655").ljust(64, b"\0")
    out = w.exchange(write)
    check(len(out) == 1 and out[0][:20] == bytes.fromhex("FFFFFFFFFFFF0321436587A9A55A02000000718A"),
          "worked write example")

    n, t = 200, time.perf_counter()
    for i in range(n):
        w.s.send(worked)
        w.s.settimeout(1)
        while not is_reply(w.s.recv(4096), 1):
            pass
    print("mean round trip %.0f us" % ((time.perf_counter() - t) / n * 1e6))

    if CONTROL:
        ctl = Control(CONTROL)
        check(ctl("get 3 12 1") == "ok 4660", "write reached the store")
        ctl("foreign 3")
        out = w.exchange(frame(5, 0, param_payload(1, [634]), 2))
        check(len(out) == 4 and is_reply(out[3], 5) and not any(is_reply(f, 5) for f in out[:3]),
              "three foreign frames, then the reply")
        ctl("reset")
        ctl("drop 1")
        check(w.exchange(frame(6, 0, param_payload(0x4001, [307, 9]), 0)) == [], "dropped reply")
        check(ctl("get 3 307 0") == "ok 9", "dropped request still executed")
        ctl("status 0x2 1")
        out = w.exchange(frame(7, 0, param_payload(1, [634]), 2))
        check(len(out) == 1 and out[0][16:18] == b"\x02\x00", "injected status word")

        # A 300 ms wait in FIFO 2, then a write behind it; watch parameter 565.
        t0 = time.monotonic()
        w.exchange(frame(8, 9, param_payload(0x4005, [359, 0, 360, 0xFFFF, 398, 633, 397, 0, 0x4000 | 399, 300, 0]),
                         0), quiet=0.002)
        w.exchange(frame(9, 9, param_payload(0x4001, [77, 5]), 0), quiet=0.002)
        seq, fill = 10, None
        while fill != 0:
            out = w.exchange(frame(seq, 0, param_payload(1, [565]), 2), quiet=0.005)
            fill = struct.unpack_from("<H", out[0], 20)[0]
            seq = (seq + 1) & 0xFF
        ms = (time.monotonic() - t0) * 1000
        check(290 <= ms < 600, "FIFO 2 wait held %.0f ms" % ms)
        check(ctl("get 3 77 0") == "ok 5", "write behind the wait done")

        # Motion commands: a line segment on FIFO 2, the interpolation start, a capture read.
        out = w.exchange(frame(40, 9, [0x0006, 0xFFA5, 0x8002, 0x03E8, 0x0000, 0xFFFF, 0xFFFF, 0x838D], 0))
        check(len(out) == 1 and out[0][16:18] == b"\0\0", "line segment taken")
        check(ctl("segments 3") == "ok 1", "segment kept")
        w.exchange(frame(41, 2, [0x0000], 0))
        check(ctl("started 3") == "ok 1", "interpolation started")
        ctl("capture 3 3 1,-1,2,3")
        out = w.exchange(frame(42, 0, [0x0003, 0xFFA5, 0x200A, 0x4C00, 0x6BAF], 22))
        words = struct.unpack_from("<22H", out[0], 20)
        check(words[:9] == (4, 1, 0, 0xFFFF, 0xFFFF, 2, 0, 3, 0) and words[21] == (4 + 1 + 0x1FFFE + 2 + 3) & 0xFFFF,
              "capture reply: count first, four values, sum at word 21")
        check(ctl("waiting 3 3") == "ok 0", "capture values taken")

    # Garbage over the wire: the card must go on answering.
    random.seed(7)
    seeds = [frame(1, 0, param_payload(1, [634]), 2), frame(2, 0, param_payload(0x4001, [12, 0x1234]), 0),
             frame(3, 15, [0xA5], 1)]
    for _ in range(3000):
        f = bytearray(random.choice(seeds))
        for _ in range(random.randint(1, 4)):
            f[random.randrange(14, len(f))] = random.randrange(256)
        if random.random() < 0.5:
            struct.pack_into("<H", f, 18, header_sum(f))
        w.s.send(bytes(f[:random.randint(14, len(f))]))
    # Let the answers to the garbage (some of it is valid) die down first.
    w.s.settimeout(0.3)
    try:
        while True:
            w.s.recvfrom(4096)
    except socket.timeout:
        pass
    out = [f for f in w.exchange(frame(99, 0, param_payload(1, [634]), 2), quiet=0.3) if is_reply(f, 99)]
    check(len(out) == 1 and out[0][20:22] == b"\x04\x00", "still answering after garbage")


if __name__ == "__main__":
    main()
