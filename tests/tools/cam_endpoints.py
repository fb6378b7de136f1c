#!/usr/bin/env python3
"""Checks a qelemu path record against the endpoints of a milling program.

    cam_endpoints.py CONFIG PROGRAM RECORD

Walks the G-code on its own (units, absolute and incremental distances, modal
motion, I/J offsets from the start point, R arcs), scales every endpoint and
arc centre to card counts with the configuration's distance scales, and
compares them in order with the segments of the record, within one count.  A
full circle may reach the card in several pieces: the extra points have to
lie on that circle, around the same centre.  Prints one line per fault and
exits 1 on any.
"""
import math
import re
import sys

AXES = "XYZ"


def read_config(path):
    cfg = {}
    for line in open(path, encoding="ascii"):
        line = line.split(";", 1)[0]
        m = re.match(r"\s*(\w+)\s*=\s*([-+0-9.eE]+)", line)
        if m:
            cfg[m.group(1).lower()] = float(m.group(2))
    return cfg


def words(line):
    """The words of one line: comments, blanks and % lines are gone."""
    line = re.sub(r"\([^)]*\)", " ", line).split(";", 1)[0].upper()
    if line.strip().startswith(("%", "O")):
        return []
    return [(m.group(1), float(m.group(2)))
            for m in re.finditer(r"([A-Z])\s*([-+]?[0-9]*\.?[0-9]*)", line.replace(" ", ""))]


def program_moves(path, cfg):
    """Expected moves: (end in program mm per axis, centre or None, full circle)."""
    per_unit = cfg.get("mmperunit", 1.0)
    k = 1.0 / per_unit  # before G20/G21 the program is in machine units
    absolute, motion = True, None
    pos = {a: 0.0 for a in AXES}
    moves = []
    for line in open(path, encoding="ascii"):
        ws = words(line)
        codes = [v for w, v in ws if w == "G"]
        vals = {w: v for w, v in ws if w in "XYZIJR"}
        if any(w == "M" and v in (2, 30) for w, v in ws):
            break
        for g in codes:
            if g == 20:
                k = 25.4 / per_unit
            elif g == 21:
                k = 1.0 / per_unit
            elif g == 90:
                absolute = True
            elif g == 91:
                absolute = False
            elif g in (0, 1, 2, 3):
                motion = int(g)
        if not any(a in vals for a in "XYZIJ") or motion is None:
            continue
        start = dict(pos)
        for a in AXES:
            if a in vals:
                pos[a] = vals[a] * k if absolute else pos[a] + vals[a] * k
        centre, full = None, False
        if motion in (2, 3):
            if "R" in vals:
                r = vals["R"] * k
                dx, dy = pos["X"] - start["X"], pos["Y"] - start["Y"]
                d = math.hypot(dx, dy)
                h = math.sqrt(max(r * r - d * d / 4, 0.0))
                # Left of the chord for G3 with a positive R, right for G2.
                side = (1 if motion == 3 else -1) * (1 if r > 0 else -1)
                centre = (start["X"] + dx / 2 - side * h * dy / d,
                          start["Y"] + dy / 2 + side * h * dx / d)
            else:
                centre = (start["X"] + vals.get("I", 0.0) * k, start["Y"] + vals.get("J", 0.0) * k)
            full = abs(pos["X"] - start["X"]) < 1e-9 and abs(pos["Y"] - start["Y"]) < 1e-9
        moves.append((dict(pos), centre, full, motion == 3, line.strip()))
    return moves


def record_segments(path, cfg):
    """Each segment of the record: (position after it per axis, absolute centre or None, G3)."""
    letter = {int(cfg[a.lower() + "axismap"]): a for a in AXES if a.lower() + "axismap" in cfg}
    pos = {a: 0 for a in AXES}
    out = []
    for line in open(path, encoding="ascii"):
        f = dict(kv.split("=", 1) for kv in line.split())
        start = dict(pos)
        ends = [int(v) for v in f["end"].split(",") if v]
        axes = [int(v) for v in f["axes"].split(",") if v]
        absf = [int(v) for v in f["abs"].split(",") if v]
        for value, axis, ab in zip(ends, axes, absf):
            a = letter[axis]
            pos[a] = value if ab else pos[a] + value
        centre, ccw = None, False
        if f["kind"] == "arc-line":
            ccw = f["dir"] == "1"
            c = [int(v) for v in f["centre"].split(",")]
            if absf[0]:
                centre = (c[0], c[1])
            else:
                centre = (start[letter[axes[0]]] + c[0], start[letter[axes[1]]] + c[1])
        out.append((dict(pos), centre, ccw, line.strip()))
    return out


def main():
    cfg_path, program, record = sys.argv[1:4]
    cfg = read_config(cfg_path)
    scale = {a: cfg[a.lower() + "distscale"] for a in AXES}
    counts = lambda a, v: round(v * scale[a])
    segs = record_segments(record, cfg)
    faults = 0

    def fault(text):
        nonlocal faults
        faults += 1
        print("  " + text)

    i = 0
    for end, centre, full, ccw, text in program_moves(program, cfg):
        want = {a: counts(a, end[a]) for a in AXES}
        wc = (counts("X", centre[0]), counts("Y", centre[1])) if centre else None
        while True:
            if i >= len(segs):
                fault("no segment for '%s'" % text)
                break
            got, gc, gccw, seg = segs[i]
            i += 1
            if (wc is None) != (gc is None) or ccw != gccw or (wc and max(abs(wc[0] - gc[0]), abs(wc[1] - gc[1])) > 1):
                fault("'%s': centre %s %s, the card got %s %s (%s)" % (text, wc, ccw, gc, gccw, seg))
                break
            if all(abs(got[a] - want[a]) <= 1 for a in AXES):
                break
            if full:  # an extra point of a full circle: on it, at the same depth
                r = math.hypot(want["X"] - wc[0], want["Y"] - wc[1])
                if abs(math.hypot(got["X"] - gc[0], got["Y"] - gc[1]) - r) <= 1.5 and abs(got["Z"] - want["Z"]) <= 1:
                    continue
            fault("'%s': end %s, the card got %s (%s)" % (text, want, got, seg))
            break
    if i < len(segs):
        fault("%d segment(s) more than the program has" % (len(segs) - i))
    print("%s: %d segment(s), %d fault(s)" % (program.rsplit("/", 1)[-1], len(segs), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
