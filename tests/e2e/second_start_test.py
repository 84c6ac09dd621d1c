"""The real program keeps to one instance: a second start hands its folder and arguments to the running
instance and ends with status 0 before any window opens, without a log line and without loading the web
engine; the running instance brings its window "main" to the front unless it is minimised, also while a
thousand peers hold connections to it and stall; ten starts at once leave one instance; an instance
killed outright leaves the next start first.

How the running instance decodes a message, and that its callback gets the folder and the arguments on
the main thread, is shown by the single-instance facility's and the transport's own tests; here a
stand-in first instance checks what the real program sends."""

import fcntl
import os
import resource
import signal
import socket
import struct
import subprocess
import threading
import time

import testbed
from testbed import PROGRAM_START_TIMEOUT as START
from testbed import ClientListWatch, active_window, holds_for, read_log, start_process, wait_for

TITLE = "Kavet v1.0.7"
DW_DATA = 1542
STALLED_PEERS = 1000
SERVED_WITHIN = 1.0  # seconds a second start may take beyond one with no peers, however many peers stall
# Bytes the running instance may grow by while the peers stall; a sanitizer build's allocator adds guard
# zones to every block and holds freed blocks back for a while.
LISTENER_SLACK = (8 << 20) * (3 if os.environ.get("KAVET_SANITIZED_BUILD") else 1)


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmRSS in /proc/{pid}/status")


def instances(env):
    """PIDs of the program running (not ended) with this run's runtime folder."""
    program = os.path.realpath(testbed.PROGRAM)
    marker = f"XDG_RUNTIME_DIR={env['XDG_RUNTIME_DIR']}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != program:  # fails for an ended (zombie) process
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


class StandInFirstInstance:
    """Holds the instance lock and listens on the hand-over socket like a running instance; records each
    message (dwData, cbData, payload) and answers 1."""

    def __init__(self, runtime_dir):
        self.messages = []
        self._lock_file = open(os.path.join(runtime_dir, "com.kavet-sim"), "a+")
        fcntl.flock(self._lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(os.path.join(runtime_dir, "com.kavet-siw"))
        self._server.listen(4)
        self._server.settimeout(30)
        self._thread = threading.Thread(target=self._serve_one, daemon=True)
        self._thread.start()

    def _serve_one(self):
        conn, _ = self._server.accept()
        with conn:
            conn.settimeout(10)
            head = conn.recv(8, socket.MSG_WAITALL)
            dw_data, cb_data = struct.unpack("<II", head)
            payload = conn.recv(cb_data, socket.MSG_WAITALL) if cb_data else b""
            self.messages.append((dw_data, cb_data, payload))
            conn.sendall(struct.pack("<I", 1))

    def close(self):
        self._server.close()
        self._thread.join(5)
        self._lock_file.close()


class SecondStartTest(testbed.OneBedPerClass):
    def start_first(self, env):
        """A first instance with its window "main" shown and its start-up records written."""
        program = self.spawn_program(env)
        win = self.bed.wait_window(program.pid, title=TITLE, timeout=START)
        program.wait_line("[", timeout=START)
        wait_for(lambda: "updater failed" in read_log(env), START, "the update check's record in the log")
        return program, win

    def second_start(self, env, *args, cwd=None):
        return subprocess.run([testbed.PROGRAM, *args], env=env, cwd=cwd or env["HOME"], capture_output=True,
                              timeout=START)

    def folder_d(self, env):
        folder = os.path.join(env["HOME"], "folder D")
        os.makedirs(folder, exist_ok=True)
        return folder

    def test_second_start_ends_with_zero_before_any_window_and_logs_nothing(self):
        env = self.bed.env()
        first, win = self.start_first(env)
        log_before = read_log(env)
        with ClientListWatch(self.bed) as watch:
            result = self.second_start(env, "a", "b", cwd=self.folder_d(env))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(watch.appeared, set(), "the second start opened no window")
        self.assertEqual(result.stdout, b"", "the second start wrote no record")
        self.assertEqual(read_log(env), log_before, "the second start added nothing to the log file")
        self.assertIsNone(first.proc.poll(), "the running instance goes on")
        self.assertIn(win, self.bed.windows_of(first.pid))

    def test_second_start_sends_its_folder_and_arguments(self):
        env = self.bed.env()
        stand_in = StandInFirstInstance(env["XDG_RUNTIME_DIR"])
        self.addCleanup(stand_in.close)
        folder = self.folder_d(env)
        result = self.second_start(env, "a", "b", cwd=folder)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout, b"")
        expected = f"{folder}|{testbed.PROGRAM}|a|b".encode() + b"\0"
        self.assertEqual(stand_in.messages, [(DW_DATA, len(expected), expected)])

    def test_second_start_sends_its_message_without_loading_the_web_engine_or_the_updater_libraries(self):
        env = self.bed.env()
        stand_in = StandInFirstInstance(env["XDG_RUNTIME_DIR"])
        self.addCleanup(stand_in.close)
        # The dynamic loader names every library it initialises, those loaded later on included.
        result = self.second_start(dict(env, LD_DEBUG="libs"))
        self.assertEqual(result.returncode, 0, result.stderr.decode()[-2000:])
        self.assertEqual(len(stand_in.messages), 1)
        initialised = [line for line in result.stderr.decode().splitlines() if "calling init:" in line]
        self.assertTrue(any("libgtk-3" in line for line in initialised), "the window runtime starts first")
        unused = ("webkit", "javascriptcore", "libcurl", "libzip", "libssl", "libgnutls", "libkrb5")
        self.assertEqual([line for line in initialised if any(name in line for name in unused)], [])

    def other_window(self):
        """A window of another program, active."""
        title = f"kavet-other-{os.getpid()}"
        env = dict(os.environ, DISPLAY=self.bed.display)
        other = start_process(["xmessage", "-title", title, "another program"], env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        win = wait_for(lambda: next((int(line.split()[0], 16) for line in self.bed.wmctrl("-l").splitlines()
                                     if line.endswith(" " + title)), None), 20, "the other program's window")
        self.bed.xdotool("windowactivate", "--sync", win)
        wait_for(lambda: active_window(self.bed) == win, 20, "the other program's window to be active")
        return win

    def test_second_start_brings_main_to_the_front(self):
        env = self.bed.env()
        _, win = self.start_first(env)
        self.other_window()
        self.assertEqual(self.second_start(env, cwd=self.folder_d(env)).returncode, 0)
        wait_for(lambda: active_window(self.bed) == win, 20, 'the window "main" to be active')

    def test_a_thousand_stalled_peers_keep_no_second_start_waiting(self):
        env = self.bed.env()
        first, win = self.start_first(env)
        # A second start with no other peer, for what starting the program costs on this machine and build.
        started = time.monotonic()
        self.assertEqual(self.second_start(env, cwd=self.folder_d(env)).returncode, 0)
        alone = time.monotonic() - started
        self.other_window()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < STALLED_PEERS + 100:
            self.skipTest("too few file descriptors")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, STALLED_PEERS + 100), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        before = resident_bytes(first.pid)
        peers = []
        for _ in range(STALLED_PEERS):  # each sends one byte of its message, then nothing
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(peer.close)
            peer.connect(os.path.join(env["XDG_RUNTIME_DIR"], "com.kavet-siw"))
            peer.send(b"\x06")
            peers.append(peer)
        started = time.monotonic()
        result = self.second_start(env, cwd=self.folder_d(env))
        took = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertLess(took - alone, SERVED_WITHIN, f"the second start was answered late ({took:.2f} s, alone {alone:.2f} s)")
        wait_for(lambda: active_window(self.bed) == win, 20, 'the window "main" to be active')
        self.assertLess(resident_bytes(first.pid) - before, LISTENER_SLACK)
        self.assertEqual(instances(env), [first.pid])

    def test_minimised_main_stays_minimised(self):
        env = self.bed.env()
        _, win = self.start_first(env)
        self.bed.xdotool("windowminimize", "--sync", win)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in self.bed.net_wm_state(win), 20, 'the window "main" minimised')
        self.assertEqual(self.second_start(env, "a").returncode, 0)
        holds_for(lambda: "_NET_WM_STATE_HIDDEN" in self.bed.net_wm_state(win) and active_window(self.bed) != win,
                  1.5, 'the window "main" is minimised and not active')

    def test_ten_starts_at_once_leave_one_instance(self):
        env = self.bed.env()
        starts = [start_process([testbed.PROGRAM], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                  for _ in range(10)]
        for start in starts:
            self.addCleanup(lambda p=start: (p.kill(), p.wait()))

        def nine_ended():
            ended = [p for p in starts if p.poll() is not None]
            return ended if len(ended) >= 9 else None

        ended = wait_for(nine_ended, 60, "nine of the ten starts to end")
        self.assertEqual([p.returncode for p in ended], [0] * 9)
        running = [p for p in starts if p.poll() is None]
        self.assertEqual(len(running), 1)
        self.bed.wait_window(running[0].pid, title=TITLE, timeout=START)
        self.assertEqual(instances(env), [running[0].pid])
        wait_for(lambda: "updater failed" in read_log(env), START, "the update check's record in the log")
        self.assertEqual(read_log(env).count("checking for updates..."), 1, "only the first instance logs")

    def test_start_after_the_first_instance_was_killed_becomes_first(self):
        env = self.bed.env()
        first, _ = self.start_first(env)
        os.kill(first.pid, signal.SIGKILL)
        first.wait_exit(10)
        self.assertTrue(os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], "com.kavet-siw")),
                        "the killed instance left its socket behind")
        following, _ = self.start_first(env)
        self.assertEqual(instances(env), [following.pid])
        # ... and listens again: a further start hands over to it.
        self.assertEqual(self.second_start(env).returncode, 0)
        self.assertEqual(instances(env), [following.pid])


if __name__ == "__main__":
    testbed.run_tests()
