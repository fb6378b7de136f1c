"""The batched stream keeps a moving card fed: at a card that answers in
500 us (qelemu --kinematic --reply-delay-us 500, real clock), qelrun --batch
runs 2000 segments of 0.1 mm at 3000 mm/min, 500 segments a second, and the
card never runs dry (qelemu's `motion 0`: underruns=0).

    stream_test.py QELRUN WORK   (inside scripts/netns-run --kinematic
    --reply-delay-us 500 --control; WORK a folder for its files)

Always checked, whatever the machine's speed: qelrun ends well and the card
runs every segment to the program's end, where the program ends.  (The
batched stream sends a block in 2 exchanges, 1 ms of the card's 500 us
replies against the 2 ms a segment runs; it reads the FIFO fill besides only
while the FIFO is full, so the exchanges a block vary with the host's lead
and are reported, not checked.)

The underruns depend on the host keeping up in real time.  A run with
underruns is tried once more; when that one has them too, two things decide
whether they are the stream's fault:
- the host must not have stalled: in qelemu's frame log (WORK/frames.log)
  no two requests lie more than STALL_MS apart while the card moves (from
  the first segment's start in the path record, WORK/path.rec; the batched
  stream sends one every 10 ms at the most, its poll while the FIFO is
  full; a longer silence is the
  machine taking the CPU away from the host or the card, and the card's
  FIFO of some 128 ms runs dry through no fault of the stream);
- the host's own feed rate, measured as the same program at 12000 mm/min
  takes it (the card then runs each segment faster than the host can send
  the next, so the host never waits for room), must be at least 20 % above
  the 500 blocks a second needed.
Then the test fails; otherwise this machine is too slow or too loaded to
judge, and the test says so and is skipped (77).  The figure for a quiet
machine is scripts/gcode-bench's (blocks per second of the batched stream at
500 us).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from emu_until import Control, wait_for  # noqa: E402

SEGMENTS = 2000
NEEDED = 500.0    # segments a second: 0.1 mm at 3000 mm/min
HEADROOM = 1.2    # the host rate that makes underruns the stream's fault
STALL_MS = 50.0   # a silence between two requests that only a starved host or card explains
SKIP = 77
# Millimetres and seconds, 1000 counts per millimetre and 1000 card steps a
# second, 200 mm/s² on feed moves.
CONFIG = """XaxisMap = 0
YaxisMap = 1
ZaxisMap = 2
MainAxisMap = 3
XdistScale = 1000
YdistScale = 1000
ZdistScale = 1000
MaindistScale = 1000
timeScale = 1000
fastVel = 50
workVel = 20
fastAcc = 500
workAcc = 200
vellim = 60
accellim = 1000
"""


def program(segments, feed=3000):
    """A straight chain along X in continuous mode; the last segment in exact
    stop, so that the path ends at rest where the program ends (a
    continuous last segment would have to brake on a card that has nothing
    after it: an underrun of the program's own making)."""
    lines = [f"G21 G90 G17 G64 F{feed}"]
    lines += [f"G1 X{i // 10}.{i % 10}" for i in range(1, segments)]
    lines += ["G61", f"G1 X{segments // 10}.{segments % 10}", "M30"]
    return "\n".join(lines) + "\n"


def field(answer, key):
    for word in answer.split():
        if word.startswith(key + "="):
            return word[len(key) + 1:]
    return ""


def tail(path, start):
    """The lines of a file from byte offset `start` on."""
    with open(path, "rb") as f:
        f.seek(start)
        return f.read().decode("ascii", "replace").splitlines()


def longest_silence_ms(log, log_from, record, record_from):
    """The longest time between two requests in the frame log while the card
    moved: from the start of the run's first segment (its path record's t=,
    card ms on the clock of the frame log) on; 0 when nothing moved."""
    starts = [float(field(line, "t")) for line in tail(record, record_from) if field(line, "t")]
    if not starts:
        return 0.0
    moving_from = starts[0] / 1000
    times = [float(line.split()[0]) for line in tail(log, log_from) if " >card " in line]
    times = [t for t in times if t >= moving_from]
    return max((b - a for a, b in zip(times, times[1:])), default=0.0) * 1000


def main():
    qelrun, work = sys.argv[1:3]
    card = Control(os.environ["QEL_EMU_CONTROL"], os.path.join(work, "client.sock"))
    try:
        return judge(qelrun, work, card.ask)
    finally:
        card.close()


def judge(qelrun, work, ask):
    configs = {"stream": CONFIG, "fast": CONFIG.replace("vellim = 60", "vellim = 300")}
    for name, text in configs.items():
        configs[name] = os.path.join(work, f"{name}.cfg")
        with open(configs[name], "w") as f:
            f.write(text)
    runs = {}
    for name, n, feed in (("short", 1, 3000), ("long", SEGMENTS, 3000), ("fast", SEGMENTS, 12000)):
        runs[name] = os.path.join(work, f"{name}.nc")
        with open(runs[name], "w") as f:
            f.write(program(n, feed))

    log, record = os.path.join(work, "frames.log"), os.path.join(work, "path.rec")

    def run(path, n, config=configs["stream"]):
        """One run from a card at rest at 0: (problems, underruns, seconds of
        qelrun, the card's figures, the longest silence between requests)."""
        for command in ("reset-cards", "reply-delay-us 500"):
            assert ask(command) == "ok", command
        requests = int(ask("requests 0").split()[1])
        log_from = os.path.getsize(log) if os.path.exists(log) else 0
        record_from = os.path.getsize(record) if os.path.exists(record) else 0
        start = time.monotonic()
        done = subprocess.run([qelrun, "--batch", "--config", config, path], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        seconds = time.monotonic() - start
        problems = []
        if done.returncode != 0:
            problems.append(f"qelrun ended with {done.returncode}: {done.stdout}{done.stderr}")
        if not wait_for(lambda: field(ask("motion 0"), "state") == "idle"
                        and field(ask("motion 0"), "done") == str(n), 60):
            problems.append(f"the card did not run the program to its end: {ask('motion 0')}")
        if ask("get 0 900 0") != f"ok {n * 100}":
            problems.append(f"X ended at {ask('get 0 900 0')}, not {n * 100} counts")
        sent = int(ask("requests 0").split()[1]) - requests
        silence = (longest_silence_ms(log, log_from, record, record_from)
                   if os.path.exists(log) and os.path.exists(record) else 0.0)
        motion = f"{ask('motion 0')[3:]} exchanges/block={sent / n:.2f} longest_silence_ms={silence:.1f}"
        return problems, int(field(motion, "underruns") or -1), seconds, motion, silence

    problems, _, base, _, _ = run(runs["short"], 1)
    tries = []
    for _ in range(2):
        found, underruns, seconds, motion, silence = run(runs["long"], SEGMENTS)
        problems += found
        tries.append((underruns, seconds, motion, silence))
        if problems or underruns == 0:
            break
    if problems:
        print("\n".join(problems))
        return 1
    underruns, seconds, motion, silence = tries[-1]
    if underruns == 0:
        print(f"ok: {SEGMENTS} segments at {NEEDED:.0f}/s, no underrun (try {len(tries)}; {motion})")
        return 0
    # The host's feed rate: blocks over the time qelrun took beyond a
    # one-block run (start, configuration, translation), at a card that
    # never makes it wait.
    if silence > STALL_MS:
        print(f"skip: the host or the card stood still for {silence:.0f} ms between two requests (a loaded "
              f"machine): {underruns} underruns not judged; the rest holds ({motion})")
        return SKIP
    found, _, fast, _, _ = run(runs["fast"], SEGMENTS, configs["fast"])
    if found:
        print("\n".join(found))
        return 1
    rate = SEGMENTS / max(fast - base, 1e-3)
    if rate >= HEADROOM * NEEDED:
        print(f"FAIL: {underruns} underruns in both tries although the host feeds {rate:.0f} blocks/s "
              f"({HEADROOM:.1f} x {NEEDED:.0f} needed); {motion}")
        return 1
    print(f"skip: this machine feeds {rate:.0f} blocks/s to a card that answers in 500 us, less than "
          f"{HEADROOM:.1f} x the {NEEDED:.0f} needed (loaded or slow): {underruns} underruns not judged; "
          f"the rest holds ({motion})")
    return SKIP


if __name__ == "__main__":
    sys.exit(main())
