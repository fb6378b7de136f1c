"""netns-run without a terminal ends what it started on SIGTERM, SIGINT and SIGHUP.

    netns_run_signals_test.py NETNS_RUN        (QELEMU names the card emulator)

netns-run runs in a session of its own with standard input from /dev/null.
The command leaves a process of its own in the background and says when it
is ready; then netns-run gets the signal.  It must exit with 128 + the
signal's number, and nothing of its session may be left: not the command,
not its background process, not qelemu, not the namespaces' holder.  One
command ignores the signals, so that netns-run has to end it by force.
"""

import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from emu_until import wait_for  # noqa: E402

netns_run = sys.argv[1]

# The command: a background process, the ready file, then a wait.
PLAIN = 'sleep 600 & echo ready >"$0"; wait'
DEAF = 'trap "" TERM INT HUP; sleep 600 & echo ready >"$0"; while :; do wait; done'
CASES = [
    ("SIGTERM", PLAIN),
    ("SIGINT", PLAIN),
    ("SIGHUP", PLAIN),
    ("SIGTERM", DEAF),
]


def session_processes(sid):
    """The living processes of a session (zombies are gone already)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(f"{entry} {cmdline}")
    return found


def run_case(work, name, command):
    sig = getattr(signal, name)
    ready = os.path.join(work, "ready")
    with open(os.path.join(work, "out"), "w+") as out:
        proc = subprocess.Popen([netns_run, "--quiet", "--", "sh", "-c", command, ready],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            if not wait_for(lambda: os.path.exists(ready), 60):
                return f"the command did not start: {proc.poll()}"
            proc.send_signal(sig)
            try:
                rc = proc.wait(timeout=120)
            except subprocess.TimeoutExpired:
                rc = None
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        os.unlink(ready)
        left = []
        wait_for(lambda: not left.__setitem__(slice(None), session_processes(proc.pid)) and not left, 30)
        out.seek(0)
        problems = []
        if rc is None:
            problems.append("netns-run did not end within 120 s")
        elif rc != 128 + sig:
            problems.append(f"exit status {rc}, not {128 + sig}")
        if left:
            problems.append("left running: " + "; ".join(left))
        if problems:
            return ", ".join(problems) + "\n" + out.read()
        return ""


def main():
    failed = 0
    with tempfile.TemporaryDirectory(prefix="netns-signals-") as work:
        for name, command in CASES:
            what = f"{name}, command {'ignores signals' if command is DEAF else 'plain'}"
            problem = run_case(work, name, command)
            print(f"{'FAIL' if problem else 'ok'}: {what}{': ' + problem if problem else ''}")
            failed += bool(problem)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
