"""Many starts and closes in a row: each run cleans up after itself."""

import os
import signal
import time
import unittest
from pathlib import Path

from harness import (LOG_NAME, ProgramTest, SessionBus, close_like_a_window_manager, log_text,
                     main_window, wait_for)

RUNS = 30


def own_children():
    """Processes whose parent is this test process, with their state letter
    and command line.
    Orphans of the program come here too: the harness makes the test process
    a child subreaper."""
    me = os.getpid()
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if int(ppid) == me:
            try:
                command = Path(f"/proc/{entry}/cmdline").read_bytes().replace(b"\0", b" ")
            except OSError:
                command = b""
            children[int(entry)] = f"{state} {command.decode(errors='replace').strip()}"
    return children


def open_descriptors():
    return {fd: os.readlink(f"/proc/self/fd/{fd}") for fd in os.listdir("/proc/self/fd")
            if os.path.exists(f"/proc/self/fd/{fd}")}


class Soak(ProgramTest):
    def collect_orphans(self, keep, timeout=20):
        """Waits for every child but `keep` to end (the webview's helper
        processes end once the program is gone) and collects each."""
        deadline = time.monotonic() + timeout
        while set(own_children()) - {keep} and time.monotonic() < deadline:
            for pid in set(own_children()) - {keep}:
                os.waitpid(pid, os.WNOHANG)
            time.sleep(0.05)

    def start_and_close(self, bundle, env, log, keep):
        self.record_path.unlink(missing_ok=True)
        run = self.start(bundle, env)
        record = self.record()
        port = record["env"]["PORT"]
        window = main_window(run.pid)
        wait_for(lambda: "page loaded" in log_text(log), what="the page to load")

        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)
        status = self.reap(record["pid"])
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL,
                        f"the server ended with status {status}")
        self.collect_orphans(keep)
        left = own_children()
        left.pop(keep, None)
        self.assertEqual(left, {}, "processes left behind (Z: a zombie)")

        # This run's output only: the previous run's is gone, and the port the
        # server was told is the one it listened on.
        lines = log_text(log).splitlines()
        self.assertEqual(lines.count("out: starting"), 1, lines)
        self.assertEqual(lines.count("err: starting"), 1, lines)
        self.assertEqual([line for line in lines if line.startswith("out: listening")],
                         [f"out: listening on {port}"])
        self.runs.remove(run)

    def test_thirty_starts_and_closes_leave_nothing_behind(self):
        # Without a bus of its own, the toolkit would launch one, with desktop
        # services that outlive the program by design and would come to this
        # process as orphans.
        session_bus = SessionBus()
        self.addCleanup(session_bus.close)
        bus = session_bus.pid
        env = self.environment(DBUS_SESSION_BUS_ADDRESS=session_bus.address)
        bundle = self.bundle()
        log = self.tmpdir / LOG_NAME
        descriptors_before = open_descriptors()
        self.assertEqual(set(own_children()), {bus})

        # A failed run stops the loop: every later one would fail the same way.
        for attempt in range(1, RUNS + 1):
            try:
                self.start_and_close(bundle, env, log, keep=bus)
            except AssertionError as failure:
                raise AssertionError(f"run {attempt} of {RUNS}: {failure}") from failure

        self.assertEqual(open_descriptors(), descriptors_before)


if __name__ == "__main__":
    unittest.main()
