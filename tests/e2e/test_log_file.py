"""Where the server's output goes when the temporary directory is unusual."""

import os
import stat
import unittest

from harness import LOG_NAME, ProgramTest, close_like_a_window_manager, log_text, main_window, wait_for


class LogFile(ProgramTest):
    def run_and_close(self, env, cwd=None):
        run = self.start(self.bundle(), env, cwd=cwd)
        record = self.record()
        close_like_a_window_manager(main_window(run.pid))
        self.assertEqual(run.wait(), 0, run.stderr)
        return record

    def test_empty_tmpdir_leaves_the_working_directory_alone(self):
        workdir = self.tmp / "work"
        workdir.mkdir()
        mine = workdir / LOG_NAME
        mine.write_text("a file of the user's that happens to have this name\n")
        record = self.run_and_close(self.environment(TMPDIR=""), cwd=workdir)
        self.assertEqual(mine.read_text(), "a file of the user's that happens to have this name\n")
        # An empty value counts as unset: /tmp, or nowhere when /tmp holds
        # someone else's log of that name.
        self.assertIn(record["fds"]["1"], ("/tmp/" + LOG_NAME, "/dev/null"))

    def test_the_log_is_readable_by_its_owner_alone(self):
        for name, plant in (("new", lambda log: None),
                            ("taken over", lambda log: (log.write_text("old\n"), log.chmod(0o644)))):
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                log = self.tmpdir / LOG_NAME
                plant(log)
                self.run_and_close(self.environment())
                self.assertEqual(stat.S_IMODE(log.stat().st_mode), 0o600)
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



class PlantedLogFile(ProgramTest):
    """Whatever is found at the log path, the program starts, and nothing but
    a log file of its own is ever written."""

    def test_planted_files_are_left_alone(self):
        def fifo(log):
            os.mkfifo(log)

        def hard_link(log):
            os.link(self.victim, log)

        def other_users_file(log):
            log.write_text("theirs\n")
            os.chown(log, 65534, 65534)

        for name, plant in [("FIFO", fifo), ("hard link", hard_link),
                            ("another user's file", other_users_file)]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                if name == "another user's file" and os.geteuid() != 0:
                    continue  # only root can give a file away
                self.victim = self.tmp / "victim.txt"
                self.victim.write_text("precious\n")
                log = self.tmpdir / LOG_NAME
                plant(log)
                before = os.lstat(log)

                run = self.start(self.bundle())
                record = self.record()
                self.assertEqual(record["fds"]["1"], "/dev/null")
                self.assertEqual(record["fds"]["2"], "/dev/null")
                close_like_a_window_manager(main_window(run.pid))
                self.assertEqual(run.wait(), 0, run.stderr)

                after = os.lstat(log)
                self.assertEqual(stat.S_IFMT(after.st_mode), stat.S_IFMT(before.st_mode))
                self.assertEqual((after.st_size, after.st_uid), (before.st_size, before.st_uid))
                self.assertEqual(self.victim.read_text(), "precious\n")


if __name__ == "__main__":
    unittest.main()
