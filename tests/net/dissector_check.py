#!/usr/bin/env python3
"""Checks what tools/wireshark/qelnet.lua decoded from the capture of
dissector_driver's exchange (tshark -T pdml on standard input, or a file).

Each expectation names one frame (by direction, sequence byte or content) and
the values of qelnet fields in it; a field that occurs several times in a
frame is compared as the list of its values, in order. Exits 1 with every
mismatch listed.
"""
import sys
import xml.etree.ElementTree as ET

REQUEST, REPLY = "0", "1"


class Frame:
    def __init__(self, packet):
        self.fields = {}
        for f in packet.iter("field"):
            name = f.get("name")
            if name:
                self.fields.setdefault(name, []).append(f.get("show", ""))
        self.number = int(self.fields["frame.number"][0])
        self.protocols = {p.get("name") for p in packet.iter("proto")}

    def get(self, name):
        return self.fields.get(name, [])

    def one(self, name):
        values = self.get(name)
        return values[0] if len(values) == 1 else None

    def __repr__(self):
        return "frame %d" % self.number


def load(source):
    return [Frame(p) for p in ET.parse(source).getroot().iter("packet")]


def main():
    frames = load(sys.argv[1] if len(sys.argv) > 1 else sys.stdin)
    qel = [f for f in frames if "qelnet" in f.protocols]
    problems = []

    def fail(text):
        problems.append(text)

    def find(direction, seq=None, card="3", where=None, index=0):
        hits = [f for f in qel
                if f.one("qelnet.direction") == direction and f.one("qelnet.card") == card
                and (seq is None or f.one("qelnet.seq") == str(seq)) and (where is None or where(f))]
        if len(hits) <= index or len(hits) < -index:
            fail("no %s frame%s%s" % ("request" if direction == REQUEST else "reply",
                                       "" if seq is None else " with sequence byte %s" % seq,
                                       "" if where is None else " of that content"))
            return None
        return hits[index]

    def expect(frame, what, **fields):
        if frame is None:
            return
        for key, want in fields.items():
            name = "qelnet." + key.replace("__", ".")
            got = frame.get(name)
            want_list = [str(w) for w in want] if isinstance(want, list) else [str(want)]
            if got != want_list:
                fail("%s, %s (%s): %s is %s, expected %s" % (what, frame, ",".join(frame.get("qelnet.request")),
                                                            name, got, want_list))

    def linked(rq, rp, what):
        if rq is None or rp is None:
            return
        expect(rq, what + " request", response_in=rp.number)
        expect(rp, what + " reply", request_in=rq.number)
        if not rp.get("qelnet.response_time"):
            fail("%s reply %s: no response time" % (what, rp))

    # ---- The worked examples: the read at open and the 16-bit write ----------------
    rq1, rp1 = find(REQUEST, 1), find(REPLY, 1)
    expect(rq1, "worked example 1", card=3, seq=1, channel=0, length="0x0205", length__payload=5,
           length__reply=2, hdr_checksum="0x0e8a", hdr_checksum__status="good", param__count=3,
           param__marker="0xffa5", param__command="0x0001", param__kind=0, param__items=1, item__address=634,
           item__axis=0, item__width=1, param__checksum="0x0220", param__checksum__status="good",
           request="parameter read")
    expect(rp1, "worked example 1", card=3, seq=1, status="0x0000", status__retry=0, status__refused=0,
           hdr_checksum="0x8a70", hdr_checksum__status="good", item__value=4, item__address=634,
           read__checksum="0x0004", read__checksum__status="good", request="parameter read")
    linked(rq1, rp1, "worked example 1")
    rq2, rp2 = find(REQUEST, 2), find(REPLY, 2)
    expect(rq2, "worked example 2", seq=2, channel=0, length="0x0006", length__payload=6, length__reply=0,
           hdr_checksum="0x0c8c", hdr_checksum__status="good", param__command="0x4001", param__kind=2,
           item__address=12, item__axis=1, item__width=1, item__value=4660, param__checksum="0x55e6",
           param__checksum__status="good", request="parameter write")
    expect(rp2, "worked example 2", seq=2, status="0x0000", hdr_checksum="0x8a71", hdr_checksum__status="good",
           request="parameter write")
    linked(rq2, rp2, "worked example 2")

    # ---- A read of two items, a wait, segments, contour words, an event table ------
    expect(find(REQUEST, 4), "read of two items", length__reply=4, item__address=[12, 100], item__axis=[1, 2],
           item__width=[1, 2])
    rp4 = find(REPLY, 4)
    expect(rp4, "read of two items", item__value=[4660, 305419896], item__address=[12, 100],
           item__width=[1, 2], read__checksum__status="good")
    linked(find(REQUEST, 4), rp4, "read of two items")
    expect(find(REQUEST, 5), "wait", channel=9, request="wait command", wait__fifo=2, wait__address=307,
           wait__axis=0, wait__mask="0xffff", wait__value="0x0005", wait__timeout=50)
    expect(find(REQUEST, 6), "line", channel=9, param__kind=4, segment__kind="line", segment__slots=2,
           segment__pos=[1000, -1], param__checksum="0x838d", param__checksum__status="good")
    expect(find(REQUEST, 7), "arc", param__kind=5, segment__kind="arc-line", segment__slots=2,
           segment__pos=[100, 200], segment__centre0=50, segment__centre1=0, segment__dir="0xffff",
           param__checksum="0xa104", param__checksum__status="good")
    expect(find(REQUEST, 8), "line with velocities", segment__kind="line with velocities", segment__slots=1,
           segment__vel=65536, segment__end_vel=0, segment__pos=[5], param__checksum="0xbfac")
    expect(find(REQUEST, 9), "contour", channel=4, contour__count=3,
           contour__word=["0x0001", "0x0002", "0x0003"], contour__checksum="0x0006",
           contour__checksum__status="good")
    expect(find(REQUEST, 10), "event table", param__command="0x6001", event__word="0x2a02", event__kind=8,
           event__cond=1, event__param1=12, event__axis1=0, event__value=1000, event__param2=23, event__axis2=1,
           param__checksum="0x8db4", param__checksum__status="good")

    # ---- The capture read and its reply -----------------------------------------------
    rq11, rp11 = find(REQUEST, 11), find(REPLY, 11)
    expect(rq11, "capture read", request="capture read", capture__asked=10, capture__axis=1, length__reply=22)
    expect(rp11, "capture read", capture__held=3, capture__value=[10, -20, 30],
           capture__checksum__status="good")
    linked(rq11, rp11, "capture read")

    # ---- Service channels: register 5 written and read; the memory's signature ------
    expect(find(REQUEST, 12), "register select", channel=2, service__register=5,
           service__action="select register 5")
    expect(find(REQUEST, 13), "register write", channel=3, service__reg_value="0xbeef")
    expect(find(REPLY, 15), "register read", request="register read", service__reg_value="0xbeef")
    expect(find(REQUEST, where=lambda f: f.get("qelnet.flash.command")), "signature command", channel=15,
           service__byte_out="0xab", flash__command="0xab")
    sig = find(REPLY, where=lambda f: f.get("qelnet.flash.signature"))
    expect(sig, "signature", flash__signature=18, service__byte_in="0x12")

    # Four bytes programmed at 0x1000 (page program), then read back (fast read).
    def has(name, value):
        return lambda f: value in f.get(name)
    expect(find(REQUEST, where=has("qelnet.flash.command", "0x02")), "page program", channel=15,
           flash__command="0x02")
    addresses = [f.one("qelnet.flash.address") for f in qel if f.get("qelnet.flash.address")]
    if addresses != ["0x001000", "0x001000"]:
        fail("serial memory addresses %s, expected 0x001000 for the program and the read" % addresses)
    expect(find(REQUEST, where=lambda f: f.get("qelnet.flash.data_bytes") and f.get("qelnet.flash.role")[0] == "data"),
           "page data", flash__data_bytes=4, service__byte_out=["0xde", "0xad", "0xbe", "0xef"],
           flash__role=["data"] * 4)
    expect(find(REQUEST, where=has("qelnet.flash.command", "0x0b")), "fast read", flash__command="0x0b")
    read_back = [f.one("qelnet.service.byte_in") for f in qel
                 if f.get("qelnet.flash.role") == ["read: byte in is data"] and f.one("qelnet.direction") == REPLY]
    if read_back != ["0xde", "0xad", "0xbe", "0xef"]:
        fail("bytes read back from the serial memory: %s" % read_back)

    # ---- The event table of 32 records: its length word is the whole word count -------
    big = find(REQUEST, where=has("qelnet.param.command", "0x6020"))
    expect(big, "32 events", length="0x0104", payload_words=260, param__count=258,
           param__checksum__status="good", event__kind=[8] * 32, event__axis2=[1] * 32)
    linked(big, find(REPLY, where=lambda f: big is not None and f.get("qelnet.request_in") == [str(big.number)]),
           "32 events")

    # ---- A reply that refuses the request for good -------------------------------------
    refused = find(REPLY, where=has("qelnet.status", "0x0002"))
    expect(refused, "refused", status__refused=1, status__retry=0, request="parameter write")
    if refused and not refused.get("qelnet.expert.status"):
        fail("%s: no expert item for the refusal" % refused)

    # ---- A reply with a corrupted header checksum, and the resend it caused ---------
    bad_replies = [f for f in qel if f.one("qelnet.direction") == REPLY and f.get("qelnet.hdr_checksum.status") == ["bad"]]
    if len(bad_replies) != 1:
        fail("expected one reply with a bad header checksum, found %s" % bad_replies)
    else:
        bad = bad_replies[0]
        if not bad.get("qelnet.expert.hdr_checksum"):
            fail("%s: no expert item for the bad header checksum" % bad)
        if bad.get("qelnet.request_in"):
            fail("%s: a reply with a bad header checksum is linked to a request" % bad)
        # The request it answers is the last one before it with its sequence
        # byte (a long run counts through every byte more than once).
        seq = bad.one("qelnet.seq")
        first = find(REQUEST, seq, where=lambda f: f.number < bad.number, index=-1)
        resend = find(REQUEST, seq, where=lambda f: first is not None and f.number > first.number)
        good = find(REPLY, seq, where=lambda f: resend is not None and f.number > resend.number
                    and f.get("qelnet.hdr_checksum.status") == ["good"])
        if first and resend:
            expect(resend, "resend", resend_of=first.number, item__address=307, item__value=7)
            if first.get("qelnet.response_in"):
                fail("%s: the request whose reply was bad has a reply" % first)
            linked(resend, good, "resend")

    # ---- The two requests sent raw, found by what only they are (the library's
    # own requests carry every sequence byte in a long enough run) ---------------
    def only(what, where):
        hits = [f for f in qel if f.one("qelnet.direction") == REQUEST and where(f)]
        if len(hits) != 1:
            fail("expected one %s, found %s" % (what, hits))
            return None
        return hits[0]

    # A request with a corrupted header checksum: no reply.
    raw = only("request with a bad header checksum", lambda f: f.get("qelnet.hdr_checksum.status") == ["bad"])
    expect(raw, "raw request", seq=0x77, item__address=634)
    if raw and (not raw.get("qelnet.expert.hdr_checksum") or raw.get("qelnet.response_in")):
        fail("%s: the bad request has no expert item, or a reply" % raw)

    # A request shorter than its length word.
    cut = only("request cut short", lambda f: f.get("qelnet.expert.truncated"))
    expect(cut, "cut request", seq=0x78, length__payload=10, hdr_checksum__status="good")

    # ---- Foreign frames: another EtherType, and a reply from a card never asked -------
    foreign = find(REPLY, card="4")
    if foreign and (foreign.get("qelnet.request_in") or not foreign.get("qelnet.expert.no_request")):
        fail("%s: the reply from card 4 is linked, or not marked as without request" % foreign)
    others = [f for f in frames if "qelnet" not in f.protocols]
    if len(others) != 1:
        fail("expected one frame of another EtherType, found %d" % len(others))

    # ---- Every frame: one header verdict, no dissector error ------------------------
    for f in qel:
        if len(f.get("qelnet.hdr_checksum.status")) != 1:
            fail("%s: %d header checksum verdicts" % (f, len(f.get("qelnet.hdr_checksum.status"))))
        errors = [n for n in f.fields if n == "_ws.malformed" or (n.startswith("_ws.lua") and n != "_ws.lua.fake")]
        if errors:
            fail("%s: %s" % (f, ", ".join(errors)))

    for p in problems:
        print("dissector_check: " + p, file=sys.stderr)
    print("dissector_check: %d frames, %d of them QELnet, %d problems" % (len(frames), len(qel), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
