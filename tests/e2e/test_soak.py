"""Many starts and closes in a row: each run cleans up after itself."""

import os
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import (LOG_NAME, ProgramTest, close_like_a_window_manager, log_text, main_window,
                     wait_for)

RUNS = 30


def own_children():
    """Processes whose parent is this test process, with their state letter.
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
            children[int(entry)] = state
    return children


def open_descriptors():
    return {fd: os.readlink(f"/proc/self/fd/{fd}") for fd in os.listdir("/proc/self/fd")
            if os.path.exists(f"/proc/self/fd/{fd}")}


class Soak(ProgramTest):
    def session_bus(self):
        """A session bus of the test's own that starts no service on demand.
        Without one, the toolkit would launch a bus and desktop services of its
        own, which outlive the program by design and would come to this
        process as orphans."""
        config = self.tmp / "bus.conf"
        config.write_text(
            f"<busconfig><type>session</type><listen>unix:path={self.tmp}/bus</listen>"
            "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
            "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n")
        daemon = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(daemon.wait, 10)
        self.addCleanup(daemon.terminate)
        self.addCleanup(daemon.stdout.close)
        return daemon.pid, daemon.stdout.readline().strip()

    def collect_orphans(self, keep, timeout=20):
        """Waits for every child but `keep` to end (the webview's helper
        processes end once the program is gone) and collects each."""
        deadline = time.monotonic() + timeout
        while set(own_children()) - {keep} and time.monotonic() < deadline:
            for pid in set(own_children()) - {keep}:
                os.waitpid(pid, os.WNOHANG)
            time.sleep(0.05)

    def test_thirty_starts_and_closes_leave_nothing_behind(self):
        bus, bus_address = self.session_bus()
        env = self.environment(DBUS_SESSION_BUS_ADDRESS=bus_address)
        bundle = self.bundle()
        log = self.tmpdir / LOG_NAME
        descriptors_before = open_descriptors()
        self.assertEqual(set(own_children()), {bus})

        for attempt in range(1, RUNS + 1):
            with self.subTest(run=attempt):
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
                self.collect_orphans(keep=bus)
                left = own_children()
                left.pop(bus, None)
                self.assertEqual(left, {}, "processes left behind (Z: a zombie)")

                # This run's output only: the previous run's is gone, and the
                # port the server was told is the one it listened on.
                lines = log_text(log).splitlines()
                self.assertEqual(lines.count("out: starting"), 1, lines)
                self.assertEqual(lines.count("err: starting"), 1, lines)
                self.assertIn(f"out: listening on {port}", lines)
                self.assertEqual([line for line in lines if line.startswith("out: listening")],
                                 [f"out: listening on {port}"])
                self.runs.remove(run)

        self.assertEqual(open_descriptors(), descriptors_before)


if __name__ == "__main__":
    unittest.main()
