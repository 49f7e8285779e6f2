"""Where the server's output goes when the temporary directory is unusual."""

import os
import unittest

from harness import LOG_NAME, ProgramTest, close_like_a_window_manager, log_text, main_window, wait_for


class LogFile(ProgramTest):
    def run_and_close(self, env, cwd=None):
        run = self.start(self.bundle(), env, cwd=cwd)
        record = self.record()
        close_like_a_window_manager(main_window(run.pid))
        self.assertEqual(run.wait(), 0, run.stderr)
        return record

    def test_empty_tmpdir_puts_the_log_in_the_working_directory(self):
        workdir = self.tmp / "work"
        workdir.mkdir()
        record = self.run_and_close(self.environment(TMPDIR=""), cwd=workdir)
        log = workdir / LOG_NAME
        self.assertEqual(record["fds"]["1"], str(log))
        wait_for(lambda: "out: listening" in log_text(log), what="the server's output")

    def test_missing_tmpdir_discards_the_output_silently(self):
        record = self.run_and_close(self.environment(TMPDIR=str(self.tmp / "missing")))
        self.assertEqual(record["fds"], {"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"})
        self.assertFalse((self.tmp / "missing").exists())

    def test_planted_link_is_not_followed(self):
        victim = self.tmp / "victim.txt"
        victim.write_text("precious\n")
        os.symlink(victim, self.tmpdir / LOG_NAME)
        record = self.run_and_close(self.environment())
        self.assertEqual(victim.read_text(), "precious\n")
        self.assertEqual(record["fds"]["1"], "/dev/null")


if __name__ == "__main__":
    unittest.main()
