"""Heavy commands from a page: the program refuses them without holding up its
window, and goes on answering the calls that follow."""

import os
import signal
import time
import unittest

from harness import (LEAK_CHECK_SECONDS, LOG_NAME, ProgramTest, close_like_a_window_manager,
                     log_text, main_window, wait_for)

TOO_LONG = "malformed command message: request text longer than 1048576 UTF-16 code units"

# How soon a window manager's close ends the program.
CLOSE_WITHIN = 1.0 + LEAK_CHECK_SECONDS


class BridgeLoad(ProgramTest):
    def start_page(self, page):
        run = self.start(self.bundle(server_script="bridge_load_server.js"),
                         self.environment(FIXTURE_PAGE=page))
        record = self.record()
        window = main_window(run.pid)
        self.log = self.tmpdir / LOG_NAME
        wait_for(lambda: "out: page ready" in log_text(self.log), what="the page")
        return run, record, window

    def told(self, what, timeout=120):
        """The first line the page told starting with `what`, less that."""
        def line():
            for text in log_text(self.log).splitlines():
                if text.startswith("out: page " + what):
                    return text[len("out: page " + what):]
            return None
        return wait_for(line, timeout, what=f"the page to tell {what!r}")

    def check_the_end(self, run, record):
        self.assertEqual(run.wait(), 0, run.stderr)
        status = self.reap(record["pid"])
        self.assertTrue(os.WIFSIGNALED(status))
        self.assertEqual(os.WTERMSIG(status), signal.SIGKILL)

    def test_huge_names_are_refused_and_the_window_still_closes_at_once(self):
        run, record, window = self.start_page("huge-names")
        # Every call so far was refused, from invoke() on, without being sent.
        self.assertEqual(self.told("answers "), TOO_LONG)

        closing = time.monotonic()
        close_like_a_window_manager(window)
        try:
            run.process.wait(timeout=10)
        except Exception:
            run.show_stacks()
            raise
        self.assertLess(time.monotonic() - closing, CLOSE_WITHIN)
        self.check_the_end(run, record)

    def test_arguments_too_deep_to_write_are_malformed_and_the_next_call_is_answered(self):
        run, record, window = self.start_page("deep-args")
        self.assertEqual(self.told("deep "),
                         "malformed command message: args cannot be written as JSON")
        self.assertEqual(self.told("next "), "Channel 7 not found")
        close_like_a_window_manager(window)
        self.check_the_end(run, record)


if __name__ == "__main__":
    unittest.main()
