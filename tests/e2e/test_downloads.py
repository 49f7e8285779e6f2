"""Downloads that a page starts on its own, one of them from a cross-origin
frame and one cut short: they land in the user's download directory under safe
names of their own, the one that fails leaves nothing, and no file that the
user has is changed, replaced or removed, nor joined by a download elsewhere.
Then what cannot be saved whole, a download whose window closes, one whose
body ends short of its length, what a killed run left, leaves nothing, and a
download beyond a thousand taken names still lands in sight."""

import fcntl
import os
import signal
import unittest
import urllib.parse
import urllib.request
from pathlib import Path

from harness import (LOG_NAME, ProgramTest, close_like_a_window_manager, command_name,
                     descendants, has_ended, log_text, main_window, wait_for, windows_named)

# What the fixture page's downloads suggest (tests/fixtures/download_server.js),
# and the name each is saved under in a download directory that has a
# thesis.odt already. A further download of thesis.odt is held half-sent and
# then cut short: that is WebKit's own failure road, which removed the file
# of the name it had chosen, though it had not made it.
SAVED_AS = {
    "thesis.odt": "thesis (1).odt",  # from the cross-origin frame
    ".bashrc": "bashrc",
    "../../escape.txt": "escape.txt",
    "fresh.txt": "fresh.txt",
}
MARKER = b"tavimor download fixture: "
STAGING_PREFIX = ".tavimor-download-"


def body(name):
    """What the fixture server sends for a download of `name`."""
    return MARKER + name.encode() + b"\n" + b"x" * (64 * 1024) + b"\n"


def files_under(root, skip):
    """Every file under `root` but those under `skip` (links not followed),
    by path, with its bytes."""
    found = {}
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = [d for d in subdirectories if Path(directory, d) != skip]
        for name in names:
            path = Path(directory, name)
            found[path] = None if path.is_symlink() else path.read_bytes()
    return found


def staging_dirs(downloads):
    """The private directories where downloads are written until complete."""
    return sorted(downloads.glob(STAGING_PREFIX + "*"))


def staged_bytes(downloads):
    """How much the downloads in progress have written."""
    while True:
        try:
            total = 0
            for path in downloads.glob(STAGING_PREFIX + "*/*"):
                try:
                    total += path.lstat().st_size
                except FileNotFoundError:
                    pass  # finished meanwhile
            return total
        except FileNotFoundError:
            continue  # a private directory went while it was read: read again


def identity(path):
    """What changes when a file is replaced or written to."""
    status = path.stat()
    return status.st_ino, status.st_mtime_ns, status.st_size


class Downloads(ProgramTest):
    # The two places that the download directory comes from.
    def test_into_the_xdg_download_directory(self):
        config = self.home / ".config"
        config.mkdir()
        (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        # Here the page goes on to call print() again and again: the window
        # still closes.
        self.check_downloads(self.home / "Downloads", then_print=True)

    def test_into_the_home_directory_when_there_is_no_xdg_one(self):
        self.check_downloads(self.home)

    def check_downloads(self, downloads, then_print=False):
        downloads.mkdir(exist_ok=True)
        # The user's own files where the page aims: the clashing name in the
        # download directory, the same name and the dotfile in the home
        # directory, and what "../../escape.txt" reaches from the download
        # directory (from the home directory it reaches `beyond`).
        planted = {
            downloads / "thesis.odt": b"the user's thesis\n",
            self.home / "thesis.odt": b"the user's thesis\n",
            self.home / ".bashrc": b"export EDITOR=vi\n",
            self.tmp / "escape.txt": b"the user's file beside the home directory\n",
        }
        for path, content in planted.items():
            path.write_bytes(content)
        identities = {path: identity(path) for path in planted}
        beyond = self.tmp.parent / "escape.txt"
        self.assertFalse(beyond.exists())
        bundle = self.bundle(server_script="download_server.js")
        before = files_under(self.tmp, skip=bundle.root)

        # XDG_CONFIG_HOME is where user-dirs.dirs is looked for; in the second
        # set-up there is none.
        query = "hold=thesis.odt" + ("&then=print" if then_print else "")
        run = self.start(bundle, self.environment(XDG_CONFIG_HOME=str(self.home / ".config"),
                                                  FIXTURE_PAGE_QUERY=query))
        record = self.record()
        port = record["env"]["PORT"]
        window = main_window(run.pid)
        log_path = self.tmpdir / LOG_NAME
        wait_for(lambda: log_text(log_path).count("out: sent ") == len(SAVED_AS),
                 what="the server to send every download")
        expected = {downloads / saved: body(name) for name, saved in SAVED_AS.items()}

        def all_saved():
            return all(path.exists() and path.read_bytes() == content
                       for path, content in expected.items())

        # A download that is lost or misplaced never shows up where it should:
        # the checks below say what became of it before the wait's failure.
        not_saved = None
        try:
            wait_for(all_saved, timeout=30, what="every download to be saved")
            # The held download has written part of itself: now it fails.
            wait_for(lambda: staged_bytes(downloads), what="the held download to be written")
            urllib.request.urlopen(f"http://127.0.0.1:{port}/cut", timeout=10).close()
            wait_for(lambda: not staged_bytes(downloads) and not staging_dirs(downloads),
                     what="the failed download to be cleared away")
        except AssertionError as error:
            not_saved = error

        log = log_text(log_path)
        with self.subTest("the clashing download came from the other origin"):
            self.assertIn(f"out: localhost:{port} /frame thesis.odt", log)
            self.assertIn(f"out: localhost:{port} /download thesis.odt", log)

        after = files_under(self.tmp, skip=bundle.root)
        with self.subTest("the user's files are unchanged"):
            for path, content in planted.items():
                self.assertEqual(after.get(path), content, path)
                self.assertEqual(identity(path), identities[path], path)

        with self.subTest("each download is in the download directory, under its own name"):
            holding_downloads = {path for path, content in after.items()
                                 if content and content.startswith(MARKER)}
            self.assertEqual(holding_downloads, set(expected))
            for path, content in expected.items():
                self.assertTrue(after[path] == content, f"{path} holds another download")
            self.assertEqual(staging_dirs(downloads), [])

        with self.subTest("nothing else appears but the program's own state"):
            new = set(after) - set(before)
            self.assertEqual({path for path in new if path.parent == downloads}, set(expected))
            own_state = (self.home / ".cache", self.home / ".local" / "share", self.tmpdir)
            elsewhere = {path for path in new if path.parent != downloads
                         and path != self.record_path
                         and not any(path.is_relative_to(root) for root in own_state)}
            self.assertEqual(elsewhere, set())
            self.assertFalse(beyond.exists())

        if not_saved:
            raise not_saved
        if then_print:
            wait_for(lambda: windows_named(run.pid, "Print", visible=True),
                     what="the print dialog")
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)
        status = self.reap(record["pid"])
        self.assertTrue(os.WIFSIGNALED(status))
        self.assertEqual(os.WTERMSIG(status), signal.SIGKILL)


class NothingHiddenNothingFalse(ProgramTest):
    """A download that cannot be saved whole leaves nothing behind, not even in
    a private directory, and one that can is saved where the user sees it."""

    def setUp(self):
        super().setUp()
        config = self.home / ".config"
        config.mkdir()
        (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.downloads = self.home / "Downloads"
        self.downloads.mkdir()

    def start_page(self, query):
        """The program on the fixture page with `query` (pairs), its server's
        record and its main window."""
        bundle = self.bundle(server_script="download_server.js")
        run = self.start(bundle, self.environment(
            XDG_CONFIG_HOME=str(self.home / ".config"),
            FIXTURE_PAGE_QUERY=urllib.parse.urlencode(query)))
        record = self.record()
        return run, record, main_window(run.pid)

    def close(self, run, window):
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)

    def listing(self):
        return sorted(os.listdir(self.downloads))

    def test_closing_the_window_mid_download_leaves_nothing(self):
        # Held half-sent, it never ends.
        run, _, window = self.start_page([("start", ""), ("hold", "endless.bin")])
        wait_for(lambda: staged_bytes(self.downloads), what="the download to be written")
        engine = [pid for pid in descendants(run.pid) if command_name(pid).startswith("WebKit")]
        self.assertTrue(engine)
        self.close(run, window)
        self.assertEqual(self.listing(), [])
        # Nor does anything turn up once the web engine's processes are gone.
        wait_for(lambda: all(has_ended(pid) for pid in engine), what="the web engine to end")
        self.assertEqual(self.listing(), [])

    def test_stale_private_directories_go_at_start_and_held_ones_stay(self):
        # What a run that was killed leaves: a part written, in a tree with a
        # link that leads out.
        outside = self.tmp / "outside"
        outside.mkdir()
        (outside / "keep.txt").write_bytes(b"the user's file\n")
        stale = self.downloads / (STAGING_PREFIX + "k1LLed")
        (stale / "inner").mkdir(parents=True)
        (stale / "thesis.odt").write_bytes(b"part of a download")
        (stale / "inner" / "part").write_bytes(b"part of a download")
        (stale / "inner" / "out").symlink_to(outside)
        empty = self.downloads / (STAGING_PREFIX + "em9tY0")
        empty.mkdir()
        # A link of that name is nobody's private directory: neither it nor
        # where it leads is touched.
        link = self.downloads / (STAGING_PREFIX + "l1nked")
        link.symlink_to(outside)
        # One that a running instance holds, with its download in progress.
        held = self.downloads / (STAGING_PREFIX + "h0LDen")
        held.mkdir()
        (held / "thesis.odt").write_bytes(b"being written")
        lock = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)

        run, _, window = self.start_page([("start", "")])
        # Removed once the program is idle, which it is by the page's load.
        wait_for(lambda: self.listing() == sorted([held.name, link.name]), timeout=10,
                 what=f"only the held directory and the link to stay: {self.listing()}")
        self.assertEqual((held / "thesis.odt").read_bytes(), b"being written")
        self.assertEqual(os.readlink(link), str(outside))
        self.assertEqual(os.listdir(outside), ["keep.txt"])
        self.assertEqual((outside / "keep.txt").read_bytes(), b"the user's file\n")
        self.close(run, window)

    def test_a_short_body_leaves_nothing_and_a_compressed_one_is_saved(self):
        # The encoded body's declared length is that of the bytes sent, more
        # than those of the body saved.
        run, record, window = self.start_page(
            [("start", "/download?name=packed.txt&gzip=1"),
             ("start", "/download?name=short.bin&hold=1&close=1")])
        packed = self.downloads / "packed.txt"
        wait_for(lambda: packed.exists() and packed.read_bytes() == body("packed.txt"),
                 what="the compressed download to be saved")
        wait_for(lambda: staged_bytes(self.downloads), what="the held download to be written")
        # The connection closes in good order after half of the declared length.
        port = record["env"]["PORT"]
        urllib.request.urlopen(f"http://127.0.0.1:{port}/end", timeout=10).close()
        wait_for(lambda: not staging_dirs(self.downloads), what="the short download to end")
        self.assertEqual(self.listing(), ["packed.txt"])
        self.close(run, window)

    def test_a_download_is_saved_in_sight_beyond_a_thousand_taken_names(self):
        taken = ["many.txt"] + [f"many ({number}).txt" for number in range(1, 1001)]
        for name in taken:
            (self.downloads / name).write_bytes(b"the user's\n")
        run, _, window = self.start_page([("start", "/download?name=many.txt")])
        saved = self.downloads / "many (1001).txt"
        wait_for(lambda: saved.exists() and saved.read_bytes() == body("many.txt"),
                 what="the download to be saved")
        self.assertEqual(self.listing(), sorted(taken + [saved.name]))
        self.assertTrue(all((self.downloads / name).read_bytes() == b"the user's\n"
                            for name in taken))
        self.close(run, window)


if __name__ == "__main__":
    unittest.main()
