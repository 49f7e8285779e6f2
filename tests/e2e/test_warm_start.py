"""The web engine gets ready while the server starts, and the window still
waits for the server."""

import time
import unittest
from pathlib import Path

from harness import (LOG_NAME, ProgramTest, close_like_a_window_manager, command_name,
                     descendants, log_text, main_window, wait_for, windows_named)

INJECTED_BUNDLE = "libwebkit2gtkinjectedbundle"


def web_process_initialised(program):
    """Whether a web process of the program has mapped the engine's injected
    bundle, which it loads as it initialises."""
    for pid in descendants(program):
        if command_name(pid).startswith("WebKitWebProces"):
            try:
                if INJECTED_BUNDLE in Path(f"/proc/{pid}/maps").read_text():
                    return True
            except OSError:
                pass
    return False


class WarmStart(ProgramTest):
    def test_web_process_is_initialised_before_a_slow_server_listens(self):
        # The server listens only once the test lets it, however slowly the
        # machine starts the web engine.
        go = self.tmp / "listen"
        run = self.start(self.bundle(), self.environment(FIXTURE_LISTEN_WHEN=str(go)))
        self.record()
        log = self.tmpdir / LOG_NAME
        wait_for(lambda: web_process_initialised(run.pid), timeout=30,
                 what="an initialised web process")
        self.assertNotIn("out: listening", log_text(log))
        self.assertEqual(windows_named(run.pid, "Tavimor"), [])
        go.touch()
        window = main_window(run.pid)
        wait_for(lambda: "page loaded" in log_text(log), what="the page to load")
        # The server's page replaced the warm-up's blank one.
        self.assertIn("history=1", log_text(log))
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)

    def test_a_server_that_never_listens_gets_its_window_at_the_deadline(self):
        run = self.start(self.bundle(), self.environment(FIXTURE_LISTEN_DELAY_MS="never"))
        self.record()
        started = time.monotonic()
        # Well before the 60 s deadline nothing is on screen, though the
        # event loop turns all along.
        time.sleep(50)
        self.assertEqual(windows_named(run.pid, "Tavimor"), [])
        self.assertIsNone(run.process.poll())
        window = main_window(run.pid, timeout=30)
        self.assertGreater(time.monotonic() - started, 55)
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
