"""Whatever dialog a page raises, a window manager's close of the main window
ends the program with status 0 and kills the server."""

import os
import re
import signal
import subprocess
import unittest

from harness import (LOG_NAME, ProgramTest, close_like_a_window_manager, log_text, main_window,
                     wait_for, windows_named, x)


def dialog_window(name):
    """A dialog in a window of its own, shown."""
    return lambda test, run, window: windows_named(run.pid, name, visible=True)


def dialog_in_page(test, run, window):
    """WebKit's own dialog inside the page: it dims the page around a light
    box in the middle of the window."""
    ppm = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                         capture_output=True, check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    width, height = int(header[1]), int(header[2])
    pixels = ppm[header.end():]

    def pixel(x, y):
        start = (y * width + x) * 3
        return pixels[start:start + 3]

    middle = [pixel(x, y) for x in range(width // 2 - 20, width // 2 + 21)
              for y in range(height // 2 - 20, height // 2 + 21)]
    light = sum(min(p) >= 0xE0 for p in middle)
    return max(pixel(10, 10)) <= 0x80 and light > len(middle) // 2


def page_heard(*answers):
    """No dialog: the page's requests were answered."""
    def answered(test, run, window):
        log = log_text(test.tmpdir / LOG_NAME)
        return all(f"out: page {answer}" in log for answer in answers)
    return answered


# Each page of tests/fixtures/dialog_server.js raises its dialog again and
# again once it has loaded, or once it is touched (a user gesture). The print
# loop has a test of its own below.
CASES = [
    # page,            touched, how the test sees the dialog up
    ("alert",          False,   dialog_in_page),
    ("confirm-prompt", False,   dialog_in_page),
    ("beforeunload",   True,    dialog_in_page),
    ("file-input",     True,    dialog_window("Select File")),
    ("auth",           False,   dialog_in_page),
    ("permissions",    False,   page_heard("geolocation-denied", "notification-denied",
                                           "media-denied")),
]


class PageDialogs(ProgramTest):
    def start_page(self, page):
        run = self.start(self.bundle(server_script="dialog_server.js"),
                         self.environment(FIXTURE_PAGE=page))
        record = self.record()
        window = main_window(run.pid)
        log = self.tmpdir / LOG_NAME
        wait_for(lambda: re.search(r"out: page (ready|challenged)", log_text(log)),
                 what="the page")
        return run, record, window

    def close_and_check_the_end(self, run, record, window):
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)
        status = self.reap(record["pid"])
        self.assertTrue(os.WIFSIGNALED(status))
        self.assertEqual(os.WTERMSIG(status), signal.SIGKILL)

    def check_close_while_up(self, page, touched, is_up):
        run, record, window = self.start_page(page)
        if touched:
            x("xdotool", "mousemove", "--window", window, "200", "200", "click", "1")
        wait_for(lambda: is_up(self, run, window), what=f"the {page} dialog")
        self.close_and_check_the_end(run, record, window)

    def test_print_loop_gets_one_dialog_and_the_window_still_closes(self):
        run, record, window = self.start_page("print")
        wait_for(lambda: windows_named(run.pid, "Print", visible=True), what="the print dialog")
        log = self.tmpdir / LOG_NAME

        def printed():
            return log_text(log).count("out: page printed")

        # Requests made while the dialog is up open no other.
        shown = printed()
        wait_for(lambda: printed() >= shown + 20, what="more print requests")
        self.assertEqual(len(windows_named(run.pid, "Print")), 1)
        self.close_and_check_the_end(run, record, window)

    def test_file_dialog_gives_its_choice_to_a_page_touched_again(self):
        picked = self.tmp / "picked.txt"
        picked.write_text("picked\n")
        run, record, window = self.start_page("file-choice")
        log = self.tmpdir / LOG_NAME
        x("xdotool", "mousemove", "--window", window, "200", "200", "click", "1")
        dialog = wait_for(lambda: windows_named(run.pid, "Select File", visible=True),
                          what="the file dialog")[0]
        # A second touch, away from the dialog (centred on the page's window),
        # would have the page open its file input again, before the choice
        # below reaches it.
        x("xdotool", "mousemove", "--window", window, "10", "10", "click", "1")
        x("xdotool", "mousemove", "--window", dialog, "20", "20")
        self.assertEqual(len(windows_named(run.pid, "Select File")), 1)

        # What a user does: type the file's path, then Return, which the
        # dialog ignores until it has looked the path up.
        x("xdotool", "windowfocus", "--sync", dialog)
        x("xdotool", "key", "--clearmodifiers", "ctrl+l")
        x("xdotool", "type", "--delay", "20", str(picked))

        def accepted():
            x("xdotool", "key", "Return")
            try:
                wait_for(lambda: not windows_named(run.pid, "Select File", visible=True),
                         timeout=2)
                return True
            except AssertionError:
                return False
        wait_for(accepted, what="the file dialog to take the path")
        wait_for(lambda: "out: page chose=picked.txt" in log_text(log), timeout=15,
                 what="the chosen file to reach the page")
        self.close_and_check_the_end(run, record, window)

    def test_print_dialog_closes_when_the_page_leaves(self):
        run, record, window = self.start_page("print-then-leave")
        log = self.tmpdir / LOG_NAME
        wait_for(lambda: windows_named(run.pid, "Print", visible=True), what="the print dialog")
        x("xdotool", "mousemove", "--window", window, "10", "10", "click", "1")
        wait_for(lambda: log_text(log).count("out: page ready") == 2, what="the next page")
        # It would print the next page.
        wait_for(lambda: not windows_named(run.pid, "Print"), timeout=10,
                 what="the print dialog to close")
        self.close_and_check_the_end(run, record, window)


def close_while_up(page, touched, is_up):
    return lambda self: self.check_close_while_up(page, touched, is_up)


for page, touched, is_up in CASES:
    setattr(PageDialogs, "test_close_while_up_" + page.replace("-", "_"),
            close_while_up(page, touched, is_up))


if __name__ == "__main__":
    unittest.main()
