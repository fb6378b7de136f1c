"""qelrun on a terminal, on a card that moves as the kinematic card model
does: space holds the path where it is (the card stands, its FIFO keeps what
it holds), s stops it there and clears the FIFO, and the run ends (130).

    qelrun_keys.py QELRUN CONFIG PROGRAM CLIENT   (inside scripts/netns-run
    with --control; CLIENT a path for this script's own control socket)
"""
import os
import pty
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from emu_until import Control, wait_for  # noqa: E402

qelrun, config, program, client = sys.argv[1:5]
card = Control(os.environ["QEL_EMU_CONTROL"], client)
ask = card.ask


def field(answer, key):
    for word in answer.split():
        if word.startswith(key + "="):
            return word[len(key) + 1:]
    return ""


master, slave = pty.openpty()
run = subprocess.Popen([qelrun, "--config", config, program], stdin=slave,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
problems = []
if not wait_for(lambda: int(field(ask("motion 0"), "done") or 0) >= 2):
    problems.append("the path did not get going")
os.write(master, b" ")
if not wait_for(lambda: field(ask("motion 0"), "state") == "holding"):
    problems.append("space did not hold the path")
here = ask("get 0 900 0")
time.sleep(0.5)
if ask("get 0 900 0") != here:
    problems.append(f"the axis moved while held: {here}, then {ask('get 0 900 0')}")
if ask("fill 0 2") == "ok 0":
    problems.append("the hold emptied the FIFO")
os.write(master, b"s")
try:
    out, _ = run.communicate(timeout=20)
except subprocess.TimeoutExpired:
    run.kill()
    out, _ = run.communicate()
    problems.append("s did not end the run")
if run.returncode != 130:
    problems.append(f"status {run.returncode}, not 130")
if ask("fill 0 2") != "ok 0" or field(ask("motion 0"), "state") != "idle":
    problems.append("the stop left the path running or the FIFO filled")
card.close()
if problems:
    print(out.decode(errors="replace"))
    print("; ".join(problems))
    sys.exit(1)
print(f"held at {here.split()[1]}, stopped there")
