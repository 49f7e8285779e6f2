"""The program started the way a careless user or a hostile parent might
start it: closed standard streams, stray descriptors, relative paths."""

import os
import unittest

from harness import (IDENTIFIER, LOG_NAME, ProgramTest, close_like_a_window_manager,
                     command_name, descendants, log_text, main_window, open_files, wait_for)


class HostileEnvironment(ProgramTest):
    def wait_for_the_page(self):
        wait_for(lambda: "page loaded" in log_text(self.tmpdir / LOG_NAME),
                 what="the server's page to load")

    def close_and_expect_success(self, run):
        close_like_a_window_manager(main_window(run.pid))
        self.assertEqual(run.wait(), 0, run.stderr)

    def test_closed_standard_streams_are_not_reused(self):
        run = self.start(self.bundle(), wrapper=("sh", "-c", 'exec "$0" <&- >&- 2>&-'))
        self.record()
        main_window(run.pid)
        self.wait_for_the_page()
        streams = {fd: target for fd, target in open_files(run.pid).items() if fd <= 2}
        # The display connection, or anything else, must not take their place.
        self.assertEqual(streams, {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"})
        self.close_and_expect_success(run)

    def test_inherited_descriptor_reaches_no_child(self):
        marker = self.tmp / "inherited-descriptor"
        marker.write_text("")
        fd = os.open(marker, os.O_RDONLY)
        try:
            os.dup2(fd, 7, inheritable=True)
            run = self.start(self.bundle(), pass_fds=(7,))
        finally:
            os.close(7)
            os.close(fd)
        record = self.record()
        self.assertEqual(set(record["fds"]), {"0", "1", "2"})
        main_window(run.pid)
        self.wait_for_the_page()

        self.assertEqual(open_files(run.pid).get(7), str(marker), "the program's own is kept")
        children = descendants(run.pid)
        web_engine = [pid for pid in children if command_name(pid).startswith("WebKit")]
        self.assertGreaterEqual(len(web_engine), 2, [command_name(p) for p in children])
        for pid in children:
            with self.subTest(command_name(pid)):
                self.assertNotIn(str(marker), open_files(pid).values())
        self.close_and_expect_success(run)

    def test_relative_home_gives_an_absolute_data_directory(self):
        workdir = self.tmp / "work"
        workdir.mkdir()
        run = self.start(self.bundle(), self.environment(HOME="relhome"), cwd=workdir)
        data_dir = self.record()["env"]["DATA_DIR"]
        self.assertEqual(data_dir, str(workdir / "relhome/.local/share" / IDENTIFIER))
        self.assertTrue(os.path.isdir(data_dir))
        self.close_and_expect_success(run)

    def test_relative_appdir_starts_the_server_with_absolute_paths(self):
        bundle = self.bundle(appdir=True)
        run = self.start(bundle, self.environment(APPDIR=bundle.root.name), cwd=bundle.root.parent)
        record = self.record()
        resources = bundle.resources
        self.assertEqual(record["argv"], [str(resources / "app/server/index.js")])
        self.assertEqual(record["cwd"], str(resources / "app/server"))
        for name, path in [("NODE_BIN", "node/node"),
                           ("AUDIVERIS_BIN", "audiveris/bin/Audiveris"),
                           ("PDFTOPPM_BIN", "poppler/bin/pdftoppm"),
                           ("PYTHON_BIN", "python/bin/python3"),
                           ("LD_LIBRARY_PATH", "poppler/lib")]:
            self.assertEqual(record["env"][name], str(resources / path), name)
        self.close_and_expect_success(run)

    def test_web_storage_does_not_follow_the_working_directory(self):
        workdir = self.tmp / "work"
        workdir.mkdir()
        env = self.environment(XDG_DATA_HOME="relative/data", XDG_CACHE_HOME="relative/cache")
        run = self.start(self.bundle(), env, cwd=workdir)
        self.record()
        main_window(run.pid)
        self.wait_for_the_page()
        self.close_and_expect_success(run)
        # The XDG rule: relative values are ignored, the home's places used.
        # (Other libraries' caches, the GL driver's among them, are theirs.)
        self.assertEqual(list(workdir.rglob("tavimor-desktop")), [])
        self.assertTrue((self.home / ".local/share/tavimor-desktop").is_dir())
        self.assertTrue((self.home / ".cache/tavimor-desktop").is_dir())


if __name__ == "__main__":
    unittest.main()
