"""The page's web process ends with the program, even while a script of the
page keeps it busy."""

import os
import signal
import unittest

from harness import (LOG_NAME, ProgramTest, close_like_a_window_manager, command_name,
                     descendants, has_ended, log_text, main_window, wait_for)


def web_processes(pid):
    # The kernel keeps 15 characters of a command's name.
    return [child for child in descendants(pid)
            if command_name(child) == "WebKitWebProcess"[:15]]


class WebProcess(ProgramTest):
    def test_a_spinning_page_ends_with_the_window(self):
        run = self.start(self.bundle(server_script="dialog_server.js"),
                         self.environment(FIXTURE_PAGE="spin"))
        self.record()
        window = main_window(run.pid)
        wait_for(lambda: "out: page spinning" in log_text(self.tmpdir / LOG_NAME),
                 what="the page's script to start")
        pids = web_processes(run.pid)
        self.assertTrue(pids, "no web process below the program")
        self.addCleanup(self.end, pids)

        close_like_a_window_manager(window)
        # Left to itself, the engine would end it 10 s after the program.
        wait_for(lambda: all(has_ended(pid) for pid in pids), timeout=1.0,
                 what="the web process to end")
        self.assertEqual(run.wait(), 0, run.stderr)
        # The engine hears of the end it was asked for, and minds it nowhere.
        self.assertNotIn("CRITICAL", run.stderr)

    def end(self, pids):
        """Whatever still spins after a failure goes now, not 10 s later."""
        for pid in pids:
            if not has_ended(pid):
                os.kill(pid, signal.SIGKILL)
                wait_for(lambda: has_ended(pid), timeout=5, what=f"process {pid} to end")


if __name__ == "__main__":
    unittest.main()
