"""qelrun on a terminal: the first SIGINT pauses between blocks, Enter goes on,
a SIGINT while paused stops after the waiting block (status 130).

    qelrun_pty.py QELRUN CONFIG PROGRAM RECORD      (inside scripts/netns-run)
"""
import os
import pty
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from emu_until import wait_for  # noqa: E402

qelrun, config, program, record = sys.argv[1:5]


def segments():
    try:
        with open(record) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


def settle():
    """The segment count once it has stayed put for 0.4 s (a paused run)."""
    for _ in range(25):
        count = segments()
        time.sleep(0.4)
        if segments() == count:
            return count
    return -1


master, slave = pty.openpty()
run = subprocess.Popen([qelrun, "--strict", "--config", config, program], stdin=slave,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
problems = []
if not wait_for(lambda: segments() >= 10):
    problems.append("no segments arrived")
run.send_signal(signal.SIGINT)
held = settle()  # the block in progress goes out whole, then nothing
if held < 0:
    problems.append("segments kept coming after the pause")
time.sleep(1.0)
if segments() != held:
    problems.append(f"segments went on while paused: {held} -> {segments()}")
os.write(master, b"\n")
if not wait_for(lambda: segments() > held, 5):
    problems.append("Enter did not let the run go on")
run.send_signal(signal.SIGINT)  # pause again
held = settle()
run.send_signal(signal.SIGINT)  # stop: the waiting block runs, then the run ends
out = run.communicate(timeout=30)[0].decode()
if run.returncode != 130:
    problems.append(f"status {run.returncode}, want 130")
if segments() != held + 1:
    problems.append(f"{segments()} segments after the stop, want {held + 1}")
for text in ("paused before the next block", "going on", "stopping before the next block",
             "stopped before this line"):
    if text not in out:
        problems.append(f"no '{text}' in the output")
if problems:
    print("\n".join(problems))
    print(out)
    sys.exit(1)
print(f"paused twice, stopped after {held + 1} segments")
