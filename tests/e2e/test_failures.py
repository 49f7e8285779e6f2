"""Set-up failures: each ends the program with status 101 and its own text."""

import unittest

from harness import IDENTIFIER, LOG_NAME, ProgramTest, log_text


class Failures(ProgramTest):
    def expect_fatal(self, run, text):
        self.assertEqual(run.wait(), 101, run.stderr)
        last = run.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith(text + ": "), run.stderr)
        self.assertGreater(len(last), len(text) + 2, "the underlying error follows the text")

    def test_fatal_texts(self):
        cases = [
            # name, bundle options, environment changes, text; no server starts in any
            ("no display", {}, {"DISPLAY": None, "WAYLAND_DISPLAY": None},
             "error while running Tavimor desktop app"),
            ("node missing", {"node": False}, {}, "failed to launch the bundled Tavimor server"),
            ("server directory missing", {"server_dir": False}, {},
             "failed to launch the bundled Tavimor server"),
            ("data directory is a file", {}, {"XDG_DATA_HOME": "{tmp}/xdg"},
             "failed to create app data directory"),
        ]
        for name, bundle_options, env_changes, text in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                (self.tmp / "xdg").mkdir()
                (self.tmp / "xdg" / IDENTIFIER).write_text("in the way")
                env = self.environment(**{k: v and v.format(tmp=self.tmp)
                                          for k, v in env_changes.items()})
                run = self.start(self.bundle(**bundle_options), env)
                self.expect_fatal(run, text)
                self.assertFalse(self.record_path.exists())

    def test_missing_server_directory_leaves_the_emptied_log(self):
        log = self.tmpdir / LOG_NAME
        log.write_text("old\n")
        run = self.start(self.bundle(server_dir=False))
        self.expect_fatal(run, "failed to launch the bundled Tavimor server")
        self.assertEqual(log_text(log), "")


if __name__ == "__main__":
    unittest.main()
