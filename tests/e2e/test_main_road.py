"""The whole road: start, server launch, main window, close, server killed."""

import os
import signal
import unittest

from harness import (IDENTIFIER, LOG_NAME, ProgramTest, close_like_a_window_manager, log_text,
                     main_window, wait_for, window_property, window_size)


class MainRoad(ProgramTest):
    def test_start_show_and_close(self):
        bundle = self.bundle()
        log = self.tmpdir / LOG_NAME
        log.write_text("the previous run's log\n" * 100)
        env = self.environment(PYTHONHOME="/inherited/home", PYTHONPATH="/inherited/path",
                               LD_LIBRARY_PATH="/inherited/lib", KEEP_ME="kept")
        # Arguments are not read: they change nothing.
        run = self.start(bundle, env, args=["--some-option", "file.txt"])

        record = self.record()
        resources = bundle.resources.resolve()
        with self.subTest("command"):
            self.assertEqual(record["argv"], [str(resources / "app/server/index.js")])
            self.assertEqual(record["cwd"], str(resources / "app/server"))
            self.assertEqual(record["ppid"], run.pid)
        with self.subTest("environment"):
            server_env = record["env"]
            port = int(server_env["PORT"])
            self.assertEqual(server_env["PORT"], str(port))
            self.assertEqual(server_env["DATA_DIR"], str(self.data_dir()))
            self.assertEqual(server_env["NODE_BIN"], str(resources / "node/node"))
            self.assertEqual(server_env["AUDIVERIS_BIN"], str(resources / "audiveris/bin/Audiveris"))
            self.assertEqual(server_env["PDFTOPPM_BIN"], str(resources / "poppler/bin/pdftoppm"))
            self.assertEqual(server_env["PYTHON_BIN"], str(resources / "python/bin/python3"))
            self.assertEqual(server_env["LD_LIBRARY_PATH"], str(resources / "poppler/lib"))
            self.assertNotIn("PYTHONHOME", server_env)
            self.assertNotIn("PYTHONPATH", server_env)
            self.assertEqual(server_env["KEEP_ME"], "kept")
            self.assertTrue(self.data_dir().is_dir())
        with self.subTest("standard streams"):
            # Only the three standard streams reach the server: nothing else
            # the program holds leaks into it.
            self.assertEqual(record["fds"], {"0": "/dev/null", "1": str(log), "2": str(log)})

        window = main_window(run.pid)
        self.assertEqual(window_size(window), (1280, 860))
        wait_for(lambda: "page loaded" in log_text(log), what="the server's page to load")
        # The server's page is the first and only entry of the window's history.
        self.assertIn("page loaded /loaded?w=1280&h=860&history=1", log_text(log))

        with self.subTest("no native command for the server's pages"):
            wait_for(lambda: "out: bridge" in log_text(log), what="the page's commands")
            self.assertIn("out: bridge rejected Command plugin:webview|get_all_webviews not "
                          "allowed by ACL", log_text(log))
            self.assertIn("out: bridge rejected Command greet not allowed by ACL", log_text(log))

        with self.subTest("one log, both streams, this run only"):
            lines = log_text(log).splitlines()
            self.assertNotIn("the previous run's log", lines)
            self.assertEqual(lines[:2], ["out: starting", "err: starting"])
            self.assertIn("err: listening", lines)

        with self.subTest("window icon"):
            # The default window icon: one image of 32 by 32 pixels.
            icon = window_property(window, "_NET_WM_ICON")
            self.assertEqual(icon.count("Icon ("), 1, icon[:200])
            self.assertIn("Icon (32 x 32)", icon)

        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)
        status = self.reap(record["pid"])
        self.assertTrue(os.WIFSIGNALED(status))
        self.assertEqual(os.WTERMSIG(status), signal.SIGKILL)

    def test_server_that_listens_late_is_found(self):
        run = self.start(self.bundle(), self.environment(FIXTURE_LISTEN_DELAY_MS="1500"))
        self.record()
        log = self.tmpdir / LOG_NAME
        window = main_window(run.pid)
        # The wait ended on a successful connection, so the page is there.
        self.assertIn("out: listening", log_text(log))
        wait_for(lambda: "page loaded" in log_text(log), what="the page to load")
        close_like_a_window_manager(window)
        self.assertEqual(run.wait(), 0, run.stderr)

    def test_existing_data_directory_is_kept(self):
        data_dir = self.data_dir()
        data_dir.mkdir(parents=True)
        (data_dir / "progress.json").write_text("{}")
        run = self.start(self.bundle())
        self.record()
        close_like_a_window_manager(main_window(run.pid))
        self.assertEqual(run.wait(), 0, run.stderr)
        self.assertEqual((data_dir / "progress.json").read_text(), "{}")

    def test_data_directory_follows_xdg_data_home(self):
        xdg = self.tmp / "xdg"
        run = self.start(self.bundle(), self.environment(XDG_DATA_HOME=str(xdg)))
        record = self.record()
        self.assertEqual(record["env"]["DATA_DIR"], str(xdg / IDENTIFIER))
        self.assertTrue((xdg / IDENTIFIER).is_dir())
        close_like_a_window_manager(main_window(run.pid))
        self.assertEqual(run.wait(), 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
