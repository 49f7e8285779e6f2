"""The server's processes: the signals they get from the program's starter,
the processes the server starts, and a server that ends before it answers."""

import os
import re
import signal
import time
import unittest

from harness import (LEAK_CHECK_SECONDS, LOG_NAME, ProgramTest, close_like_a_window_manager,
                     command_name, log_text, main_window, process_group_members, process_state,
                     wait_for)


def ignored_signals(record):
    """The signals the server was started with ignored (node resets them)."""
    mask = int(record["sigign"], 16)
    return {sig for sig in signal.Signals if mask & (1 << (sig - 1))}


def ignore_at_start(sig):
    """A wrapper that starts the program with `sig` ignored, as nohup does."""
    return dict(preexec_fn=lambda: signal.signal(sig, signal.SIG_IGN))


class ServerProcesses(ProgramTest):
    def log(self):
        return log_text(self.tmpdir / LOG_NAME)

    def logged_pid(self, label):
        line = wait_for(lambda: re.search(rf"^out: {label} (\d+)$", self.log(), re.M),
                        what=f"the server to log '{label}'")
        return int(line.group(1))

    def assert_killed_soon(self, pid):
        status = self.reap(pid, timeout=1)
        self.assertTrue(os.WIFSIGNALED(status), status)
        self.assertEqual(os.WTERMSIG(status), signal.SIGKILL)

    def test_signals_that_the_starter_ignored_stay_ignored_in_the_server(self):
        run = self.start(self.bundle(), start_new_session=True, **ignore_at_start(signal.SIGHUP))
        record = self.record()
        main_window(run.pid)
        self.assertIn(signal.SIGHUP, ignored_signals(record))
        # A hang-up of the program's terminal reaches its process group. The
        # web engine's processes, which GLib starts with SIGHUP set back to
        # the default, would die of it, as they do with any program of the
        # toolkit: they are spared here, so that what is seen is the
        # program's own doing.
        for pid in process_group_members(run.pid):
            if not command_name(pid).startswith("WebKit"):
                os.kill(pid, signal.SIGHUP)
        time.sleep(0.5)
        self.assertIsNone(run.process.poll())
        self.assertNotIn(process_state(record["pid"]), (None, "Z"))
        close_like_a_window_manager(main_window(run.pid))
        self.assertEqual(run.wait(), 0, run.stderr)

    def test_an_ended_server_keeps_its_pid_when_the_starter_ignored_sigchld(self):
        env = self.environment(FIXTURE_EXIT_AFTER_LOAD="1")
        run = self.start(self.bundle(), env, **ignore_at_start(signal.SIGCHLD))
        record = self.record()
        window = main_window(run.pid)
        wait_for(lambda: process_state(record["pid"]) in (None, "Z"), what="the server to end")
        # Not collected: the pid cannot go to another process while the
        # program may still signal it.
        self.assertEqual(process_state(record["pid"]), "Z")
        time.sleep(0.3)
        self.assertEqual(process_state(record["pid"]), "Z")
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)
        status = self.reap(record["pid"], timeout=5)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)

    def test_the_servers_own_processes_go_with_it(self):
        def close(run):
            close_like_a_window_manager(main_window(run.pid))
            self.assertEqual(run.wait(), 0, run.stderr)

        def terminate(run):
            main_window(run.pid)
            os.kill(run.pid, signal.SIGTERM)
            self.assertEqual(run.wait(), -signal.SIGTERM, run.stderr)

        for name, end in (("window closed", close), ("SIGTERM", terminate)):
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                run = self.start(self.bundle(), self.environment(FIXTURE_CHILD="1"))
                record = self.record()
                child = self.logged_pid("child")
                end(run)
                # Orphaned, the child becomes ours to collect.
                self.assert_killed_soon(child)
                self.assert_killed_soon(record["pid"])

    def test_a_server_that_fails_at_start_ends_the_program(self):
        run = self.start(self.bundle(), self.environment(FIXTURE_EXIT_STATUS="3"))
        # The program's own end, not that of the web engine's processes,
        # which hold its output streams a little longer.
        run.process.wait(timeout=30)
        program_end = time.monotonic_ns()
        self.assertEqual(run.wait(), 101, run.stderr)
        # node's clock is this one (CLOCK_MONOTONIC).
        server_end = int(re.search(r"^out: exiting at (\d+)$", self.log(), re.M).group(1))
        self.assertLess((program_end - server_end) / 1e9, 2.0 + LEAK_CHECK_SECONDS)
        lines = run.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertTrue(lines[0].startswith(
            "the bundled Tavimor server ended before it accepted a connection: exit status 3"),
            lines[0])
        self.assertIn(str(self.tmpdir / LOG_NAME), lines[0])

    def test_a_server_that_hands_off_and_ends_with_status_0_gets_its_page(self):
        run = self.start(self.bundle(), self.environment(FIXTURE_HAND_OFF="1"))
        record = self.record()
        heir = self.logged_pid("handed off to")
        try:
            window = main_window(run.pid)
            wait_for(lambda: "out: page loaded" in self.log(), what="the page to load")
            close_like_a_window_manager(window)
            self.assertEqual(run.wait(), 0, run.stderr)
        finally:
            os.kill(heir, signal.SIGKILL)
        self.reap(record["pid"], timeout=5)


if __name__ == "__main__":
    unittest.main()
