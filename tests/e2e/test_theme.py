"""The desktop's colour scheme reaches the main window's pages."""

import os
import subprocess
import unittest

from harness import (FIXTURE_BIN, LOG_NAME, ProgramTest, SessionBus, close_like_a_window_manager,
                     log_text, main_window, wait_for)


class PortalBus:
    """A session bus of the test's own with the fake desktop portal on it."""

    def __init__(self, color_scheme):
        self.bus = SessionBus()
        self.address = self.bus.address
        self.portal = subprocess.Popen(
            [str(FIXTURE_BIN / "fake_portal"), str(color_scheme)],
            env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address}, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True)
        assert self.portal.stdout.readline().strip() == "ready"

    def set_color_scheme(self, value):
        self.portal.stdin.write(f"org.freedesktop.appearance color-scheme {value}\n")
        self.portal.stdin.flush()

    def close(self):
        self.portal.stdin.close()
        self.portal.stdout.close()
        self.portal.wait(10)
        self.bus.close()


class Theme(ProgramTest):
    def test_dark_at_start_then_light(self):
        bus = PortalBus(color_scheme=1)
        self.addCleanup(bus.close)
        log = self.tmpdir / LOG_NAME

        def last_scheme():
            lines = [l for l in log_text(log).splitlines() if l.startswith("out: scheme ")]
            return lines[-1].split()[-1] if lines else None

        run = self.start(self.bundle(),
                         self.environment(DBUS_SESSION_BUS_ADDRESS=bus.address))
        self.record()
        window = main_window(run.pid)
        wait_for(lambda: last_scheme() == "dark", what="the page to be dark")

        bus.set_color_scheme(0)
        wait_for(lambda: last_scheme() == "light", what="the page to turn light")

        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
