#!/usr/bin/env python3
"""Real programs on the kinematic card, planned and in exact stop.

    planned_path_test.py [--table] QELRUN NETNS_RUN CONFIG PROGRAM|DIR... [--else CONFIG DIR]

Runs every PROGRAM through qelrun twice, each time in private network
namespaces (NETNS_RUN) beside a kinematic qelemu on the virtual clock: once
on the planned path (qelrun's default) and once with --exact-stop (every
segment stops at its end, at the same cruise velocities).  It then asks the card (control command
`motion 0`, parameter 900) and checks, for the planned run:

- no underrun;
- no junction where an axis's velocity changes by more than the corner
  tolerance allows: at a corner taken at the junction-deviation velocity
  v² = a δ s / (1 - s), s = sin(θ/2), the velocity changes by
  2 v cos(θ/2), and 4 a δ s (1 + s) <= 8 a δ whatever the angle, so
  max_dv <= sqrt(8 a δ) with a the larger of workAcc and fastAcc;
- card time no longer than in exact stop, and within 2 % of the estimate
  qelrun printed (from the first move to the last, as the card counts);
- every axis where the path record's last segments put it, in both runs,
  and the planned record's endpoints those of the G-code (cam_endpoints.py,
  where it reads the program).

A DIR stands for its *.nc files that `qelrun --check` accepts with CONFIG.
When a DIR is absent, the CONFIG and DIR after --else are used instead
(a line says so).

--table prints one row per program (the benchmark's figures) and checks
nothing.  Exit status 1 on any fault.  The inner mode (--inner) is what runs
inside the namespaces.
"""
import json
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))

AXES = 4  # netns-run's card: 4 axes
MM_CORNER_TOL = 0.01


def inner(qelrun, config, program, extra, out):
    from emu_until import Control, wait_for

    run = subprocess.run([qelrun, "--config", config] + extra + [program], capture_output=True, text=True)
    result = {"rc": run.returncode, "output": run.stdout + run.stderr}
    card = Control(os.environ["QEL_EMU_CONTROL"], out + ".client")
    try:
        # The virtual clock runs the rest once qelrun has gone quiet.
        wait_for(lambda: "state=idle" in card.ask("motion 0"), 300)
        result["motion"] = dict(f.split("=", 1) for f in card.ask("motion 0").split()[1:])
        result["position"] = [int(card.ask("get 0 900 %d" % a).split()[1]) for a in range(AXES)]
    finally:
        card.close()
    with open(out, "w", encoding="ascii") as f:
        json.dump(result, f)
    return 0


def read_config(path):
    cfg = {}
    for line in open(path, encoding="ascii"):
        m = re.match(r"\s*(\w+)\s*=\s*([-+0-9.eE]+)", line.split(";", 1)[0])
        if m:
            cfg[m.group(1).lower()] = float(m.group(2))
    return cfg


def record_end(record):
    """Every axis's position after the segments of a path record (counts)."""
    pos = [0] * AXES
    for line in open(record, encoding="ascii"):
        f = dict(w.split("=", 1) for w in line.split() if "=" in w)
        ends = [int(v) for v in f["end"].split(",")]
        axes = [int(v) for v in f["axes"].split(",")]
        absolute = [int(v) for v in f["abs"].split(",")]
        for k, a in enumerate(axes):
            if 0 <= a < AXES:
                pos[a] = ends[k] if absolute[k] else pos[a] + ends[k]
    return pos


def card_run(args, work, program, extra):
    name = os.path.basename(program) + ("-exact" if extra else "-planned")
    out, record = os.path.join(work, name + ".json"), os.path.join(work, name + ".path")
    sock = os.path.join(work, "card.sock")
    cmd = [args["netns_run"], "--quiet", "--control", sock]
    for a in ("--kinematic", "--clock", "virtual", "--path", record):
        cmd += ["--emu-arg", a]
    cmd += ["--", sys.executable, os.path.abspath(__file__), "--inner", args["qelrun"], args["config"], program,
            " ".join(extra), out]
    subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if not os.path.exists(out):
        return None
    with open(out, encoding="ascii") as f:
        result = json.load(f)
    result["record_end"] = record_end(record) if os.path.exists(record) else None
    result["record"] = record
    result["blocks"] = sum(1 for _ in open(record, encoding="ascii")) if os.path.exists(record) else 0
    return result


def estimate(output):
    m = re.search(r"acceleration: (\d+):(\d+)\.(\d) from the first move", output)
    return int(m.group(1)) * 60 + int(m.group(2)) + int(m.group(3)) / 10 if m else None


def main(argv):
    if len(argv) > 1 and argv[1] == "--inner":
        qelrun, config, program, extra, out = argv[2:7]
        return inner(qelrun, config, program, extra.split(), out)
    table = len(argv) > 1 and argv[1] == "--table"
    rest = argv[2:] if table else argv[1:]
    fallback = None
    if "--else" in rest:
        k = rest.index("--else")
        rest, fallback = rest[:k], rest[k + 1:k + 3]
    if len(rest) < 4:
        sys.exit(__doc__)
    args = {"qelrun": rest[0], "netns_run": rest[1], "config": rest[2]}
    programs = []
    for item in rest[3:]:
        if not os.path.isdir(item) and not os.path.isfile(item) and fallback:
            print("skip: %s is absent; the programs of %s instead" % (item, fallback[1]))
            args["config"], item = fallback
        if os.path.isdir(item):
            for name in sorted(os.listdir(item)):
                path = os.path.join(item, name)
                if name.endswith(".nc") and subprocess.run(
                        [args["qelrun"], "--check", "--config", args["config"], path],
                        capture_output=True).returncode == 0:
                    programs.append(path)
        else:
            programs.append(item)
    cfg = read_config(args["config"])
    scale, ts = cfg.get("xdistscale", 0), cfg.get("timescale", 0)
    acc = max(cfg.get("workacc", 0), cfg.get("fastacc", 0)) * scale / ts / ts  # counts per ms²
    tol = cfg.get("cornertol", MM_CORNER_TOL / cfg.get("mmperunit", 1)) * scale  # counts
    dv_bound = math.sqrt(8 * acc * tol)
    faults = 0
    if table:
        print("%-36s %7s %10s %10s %6s %8s %9s %6s" %
              ("program", "blocks", "exact s", "planned s", "ratio", "max_dv", "estimate", "underruns"))
    with tempfile.TemporaryDirectory(prefix="planned-") as work:
        for program in programs:
            name = os.path.basename(program)
            planned = card_run(args, work, program, [])
            exact = card_run(args, work, program, ["--exact-stop"])
            if planned is None or exact is None or planned["rc"] != 0 or exact["rc"] != 0:
                print("FAIL %s: a run did not complete" % name)
                for r in (planned, exact):
                    if r:
                        print("  | " + r["output"].replace("\n", "\n  | "))
                faults += 1
                continue
            pm, em = planned["motion"], exact["motion"]
            t_plan, t_exact = float(pm["time_ms"]) / 1000, float(em["time_ms"]) / 1000
            est = estimate(planned["output"])
            if table:
                print("%-36s %7d %10.2f %10.2f %6.3f %8.4f %9.1f %6s" %
                      (name, planned["blocks"], t_exact, t_plan, t_exact / t_plan if t_plan else 0,
                       float(pm["max_dv"]), est or 0, pm["underruns"]))
                continue
            why = []
            if int(pm["underruns"]) != 0:
                why.append("%s underruns" % pm["underruns"])
            if float(pm["max_dv"]) > dv_bound * (1 + 1e-6):
                why.append("max_dv %s above %.4f (counts per ms)" % (pm["max_dv"], dv_bound))
            if t_plan > t_exact:
                why.append("planned %.3f s longer than exact stop %.3f s" % (t_plan, t_exact))
            # The estimate is printed to 0.1 s.
            if est is None or abs(est - t_plan) > 0.02 * t_plan + 0.1:
                why.append("estimate %s s, card time %.3f s" % (est, t_plan))
            ends = subprocess.run([sys.executable, os.path.join(HERE, "cam_endpoints.py"), args["config"], program,
                                   planned["record"]], capture_output=True, text=True)
            counted = re.search(r"(\d+) segment\(s\), (\d+) fault\(s\)", ends.stdout)
            if counted is None:
                print("note %s: cam_endpoints.py does not read it; endpoints not compared" % name)
            elif int(counted.group(2)) != 0:
                why.append("endpoints: " + ends.stdout.strip().replace("\n", "; ")[:400])
            for label, r in (("planned", planned), ("exact", exact)):
                if r["position"] != r["record_end"]:
                    why.append("%s: axes at %s, the path ends at %s" % (label, r["position"], r["record_end"]))
            if why:
                print("FAIL %s: %s" % (name, "; ".join(why)))
                faults += 1
            else:
                print("ok   %s: %.2f s planned, %.2f s exact stop (x%.2f), max_dv %s, estimate %.1f s" %
                      (name, t_plan, t_exact, t_exact / t_plan, pm["max_dv"], est))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
