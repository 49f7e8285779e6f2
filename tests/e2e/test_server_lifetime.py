"""The server lives exactly as long as the program, however the program ends."""

import os
import re
import signal
import subprocess
import unittest

from harness import LOG_NAME, ProgramTest, log_text, main_window, wait_for


class ServerLifetime(ProgramTest):
    def assert_server_killed(self, server_pid):
        # The kernel kills the server as the program goes; a second is plenty.
        status = self.reap(server_pid, timeout=1)
        self.assertTrue(os.WIFSIGNALED(status), status)
        self.assertEqual(os.WTERMSIG(status), signal.SIGKILL)

    def test_server_dies_when_the_program_is_signalled(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(sig.name):
                self.tearDown()
                self.setUp()
                run = self.start(self.bundle())
                record = self.record()
                main_window(run.pid)
                os.kill(run.pid, sig)
                self.assertEqual(run.wait(), -sig)
                self.assert_server_killed(record["pid"])

    def test_server_dies_when_the_display_goes_away(self):
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            display = ":" + xvfb.stdout.readline().strip()
            env = self.environment(DISPLAY=display, FIXTURE_CHILD="1")
            run = self.start(self.bundle(), env)
            record = self.record()
            child = wait_for(lambda: re.search(r"^out: child (\d+)$",
                                               log_text(self.tmpdir / LOG_NAME), re.M),
                             what="the server's child")
            main_window(run.pid, env=env)
        finally:
            xvfb.kill()
            xvfb.wait()
            xvfb.stdout.close()
        # GTK ends the program when its display connection breaks, and the
        # program takes the server's own processes with it.
        self.assertNotEqual(run.wait(), 0)
        self.assert_server_killed(record["pid"])
        self.assert_server_killed(int(child.group(1)))


if __name__ == "__main__":
    unittest.main()
