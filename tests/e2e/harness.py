"""Runs tavimor-desktop as a real process in a fixture bundle, under the X
server named by DISPLAY, and looks at it the way a person would."""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BIN = Path(os.environ["TAVIMOR_BIN"])
SOURCE_DIR = Path(os.environ["TAVIMOR_SOURCE_DIR"])
BINARY_DIR = Path(os.environ["TAVIMOR_BINARY_DIR"])
FIXTURE_BIN = Path(os.environ["TAVIMOR_FIXTURE_BIN"])
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
PRODUCT = "Mevo Tavimor"
IDENTIFIER = "org.mevo.tavimor"
LOG_NAME = "tavimor-server.log"
# What the sanitizer run's leak check, which runs as the program exits, adds
# to the time the program takes to end.
LEAK_CHECK_SECONDS = 5.0 if "detect_leaks=1" in os.environ.get("ASAN_OPTIONS", "") else 0.0

# Orphans of the program (the server, once the program has exited) become our
# children, so that a test can collect them and see how they ended.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def wait_for(predicate, timeout=30.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class Bundle:
    """A program laid out as it is installed: bin/tavimor-desktop beside
    lib/Mevo Tavimor/resources, with a recording node and a fixture server
    (`server_script`, a file of tests/fixtures) as its entry script. With
    appdir, laid out as an application directory instead: the program at its
    top, with nothing beside it, and the resources under usr/lib, where APPDIR
    leads."""

    def __init__(self, root, node=True, server_dir=True, server_script="server.js",
                 appdir=False):
        self.root = Path(root)
        self.exe = self.root / ("tavimor-desktop" if appdir else "bin/tavimor-desktop")
        self.exe.parent.mkdir(parents=True, exist_ok=True)
        # A copy, not a link: the program finds its resources beside its own
        # resolved path.
        try:
            os.link(BIN, self.exe)
        except OSError:
            shutil.copy2(BIN, self.exe)
        self.resource_dir = self.root / ("usr/lib" if appdir else "lib") / PRODUCT
        self.resources = self.resource_dir / "resources"
        self.node = self.resources / "node" / "node"
        self.server_dir = self.resources / "app" / "server"
        self.entry_script = self.server_dir / "index.js"
        if node:
            self.node.parent.mkdir(parents=True)
            shutil.copy2(FIXTURE_BIN / "node_recorder", self.node)
        if server_dir:
            self.server_dir.mkdir(parents=True)
            shutil.copy2(FIXTURES / server_script, self.entry_script)


class Run:
    """One run of the program."""

    def __init__(self, bundle, env, args=(), cwd=None, wrapper=(), pass_fds=(), **popen):
        """wrapper: a command that ends by running the program, given as its
        $0 (sh -c '...' style), so that its pid is the program's. popen: more
        of subprocess.Popen's options (start_new_session, preexec_fn)."""
        self.bundle = bundle
        self.process = subprocess.Popen(
            [*wrapper, str(bundle.exe), *args], env=env, cwd=cwd, pass_fds=pass_fds,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)
        self.stdout = self.stderr = None

    @property
    def pid(self):
        return self.process.pid

    def wait(self, timeout=30):
        try:
            self.stdout, self.stderr = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.show_stacks()
            raise
        return self.process.returncode

    def show_stacks(self):
        """Where a program that hangs stands is what the test's reader needs."""
        if self.process.poll() is None and shutil.which("gdb"):
            print(x("gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt 12"))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


class ProgramTest(unittest.TestCase):
    """Gives each test a scratch directory with its own home, temporary
    directory and record file, and cleans up whatever it started."""

    def setUp(self):
        scratch = BINARY_DIR / "e2e-scratch"
        scratch.mkdir(exist_ok=True)
        self.tmp = Path(tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "-", dir=scratch))
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.tmpdir = self.tmp / "tmp"
        self.tmpdir.mkdir()
        self.record_path = self.tmp / "record.json"
        self.runs = []
        self.server_pids = []

    def tearDown(self):
        for run in self.runs:
            run.kill()
        for pid in self.server_pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.reap(pid, timeout=5, strict=False)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def environment(self, **overrides):
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_DATA_HOME", "APPDIR", "PYTHONHOME", "PYTHONPATH")}
        # No session bus unless a test brings one: with none announced, the
        # toolkit would launch a bus and accessibility services that outlive
        # the program.
        env.update(DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.tmp}/no-session-bus")
        env.update(HOME=str(self.home), TMPDIR=str(self.tmpdir),
                   TAVIMOR_TEST_RECORD=str(self.record_path),
                   TAVIMOR_TEST_REAL_NODE=shutil.which("node"))
        for name, value in overrides.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def bundle(self, **kwargs):
        return Bundle(self.tmp / "bundle", **kwargs)

    def start(self, bundle, env=None, args=(), cwd=None, **options):
        run = Run(bundle, env if env is not None else self.environment(), args, cwd, **options)
        self.runs.append(run)
        return run

    def record(self, timeout=30):
        def started():
            if self.record_path.exists():
                return True
            for run in self.runs:
                if run.process.poll() is not None:
                    run.wait()
                    raise AssertionError(
                        f"the program exited with status {run.process.returncode} before the "
                        f"server started: {run.stderr!r}")
            return False

        try:
            wait_for(started, timeout, what="the server to start")
        except AssertionError:
            for run in self.runs:
                run.show_stacks()
            raise
        record = json.loads(self.record_path.read_text())
        self.server_pids.append(record["pid"])
        return record

    def data_dir(self):
        return self.home / ".local" / "share" / IDENTIFIER

    def reap(self, pid, timeout=10, strict=True):
        """How an orphaned server ended: its wait status, once it is ours."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                got, status = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                got, status = 0, None
            if got == pid:
                if pid in self.server_pids:
                    self.server_pids.remove(pid)
                return status
            time.sleep(0.05)
        if strict:
            raise AssertionError(f"process {pid} was not collected")
        return None


def x(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, check=False, env=env).stdout


def processes():
    """Every process as {pid: (state, parent, process group)}."""
    table = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            # The command name, in parentheses, may hold spaces.
            state, ppid, pgrp = stat.rsplit(")", 1)[1].split()[:3]
            table[int(entry.name)] = (state, int(ppid), int(pgrp))
    return table


def descendants(pid):
    """The processes below pid, children first."""
    children = {}
    for child, (_, ppid, _) in processes().items():
        children.setdefault(ppid, []).append(child)
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def process_group_members(group):
    return [pid for pid, (_, _, pgrp) in processes().items() if pgrp == group]


def process_state(pid):
    """The one-letter state of a process ("Z" for a zombie), or None when gone."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat.rsplit(")", 1)[1].split()[0]


def has_ended(pid):
    """Whether a process has ended: gone, collected here (orphans of the
    program are ours), or a zombie of another parent."""
    try:
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            return True
    except ChildProcessError:
        pass
    return process_state(pid) in (None, "Z", "X")


def open_files(pid):
    """What each descriptor of a process refers to, by number."""
    files = {}
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                files[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                pass
    except OSError:
        pass
    return files


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def windows_named(pid, name, visible=False, env=None):
    """The ids of the given process's windows titled exactly `name`, on the X
    server that env (else this process's environment) names."""
    return x("xdotool", "search", "--all", *(["--onlyvisible"] if visible else []), "--pid",
             str(pid), "--name", f"^{name}$", env=env).split()


def main_window(pid, timeout=90, env=None):
    """The visible window titled "Tavimor" of the given process."""
    def find():
        ids = windows_named(pid, "Tavimor", visible=True, env=env)
        return ids[0] if ids else None
    return wait_for(find, timeout, what="the main window")


def window_size(window_id):
    info = x("xwininfo", "-id", window_id)
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return int(fields["Width"]), int(fields["Height"])


def window_property(window_id, name):
    return x("xprop", "-id", window_id, name)


def close_like_a_window_manager(window_id):
    subprocess.run([str(FIXTURE_BIN / "wm_close"), window_id], check=True)


def log_text(path):
    try:
        return Path(path).read_text()
    except FileNotFoundError:
        return ""


class SessionBus:
    """A dbus-daemon of the test's own that starts no service on demand, so
    nothing installed on the machine answers in place of a fixture, and nothing
    the toolkit would launch outlives the program.

    Its socket lives in a short directory of its own: libdbus refuses socket
    paths longer than 99 bytes, which a scratch directory deep in a build tree
    can exceed, and a bus that never started would leave the program to
    launch one of its own."""

    def __init__(self):
        self.directory = Path(tempfile.mkdtemp(prefix="tavimor-bus-"))
        config = self.directory / "bus.conf"
        config.write_text(
            f"<busconfig><type>session</type><listen>unix:path={self.directory}/bus</listen>"
            "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
            "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            _, errors = self.daemon.communicate(timeout=10)
            shutil.rmtree(self.directory, ignore_errors=True)
            raise AssertionError(f"dbus-daemon did not start: {errors.strip()}")

    @property
    def pid(self):
        return self.daemon.pid

    def close(self):
        self.daemon.terminate()
        self.daemon.wait(10)
        self.daemon.stdout.close()
        self.daemon.stderr.close()
        shutil.rmtree(self.directory, ignore_errors=True)
