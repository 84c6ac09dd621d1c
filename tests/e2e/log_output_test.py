"""The real program's log: every record goes to standard output and, as the same line, to the log file;
an old file over 40,000 bytes is deleted at start; a log folder or file that cannot be made ends the start
with status 101 before any window opens; a closed standard output or a closed pipe there does not stop
the program."""

import datetime
import os
import re
import subprocess
import unittest

import testbed
from testbed import PROGRAM_START_TIMEOUT as START, ClientListWatch, kavet_log_path, read_log, start_process, wait_for

TITLE = "Kavet v1.0.7"
LIMIT = 40000
LINE = re.compile(r"^\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d)\]\[([^\]]+)\]\[(ERROR|WARN|INFO)\] (.*)$")


def update_check_logged(env):
    """The update check's records (written once per start) are in the file."""
    return "updater failed" in read_log(env)


class LogOutputTest(testbed.OneBedPerClass):
    def test_records_go_to_standard_output_and_the_file_as_the_same_lines(self):
        env = self.bed.env()
        env["TZ"] = "KAV-14"  # fourteen hours east of UTC: the lines must still carry UTC
        program = self.spawn_program(env)
        wait_for(lambda: update_check_logged(env), START, "the update check's records in the log file")
        file_lines = read_log(env).splitlines()
        wait_for(lambda: program.stdout().splitlines() == file_lines, 10,
                 f"standard output to hold the file's lines {file_lines!r}, got {program.stdout()!r}")

        first = LINE.match(file_lines[0])
        self.assertIsNotNone(first, file_lines[0])
        self.assertEqual(first.group(3, 4, 5), ("kavet", "INFO", "checking for updates..."))
        written = datetime.datetime.strptime(first.group(1) + " " + first.group(2), "%Y-%m-%d %H:%M:%S")
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        self.assertLess(abs((now - written).total_seconds()), 120, f"{written} is UTC now ({now})")

        # A record over several lines: only its first line carries date, time, target and level.
        failed = next(i for i, line in enumerate(file_lines) if "[kavet][ERROR] updater failed: " in line)
        self.assertIsNotNone(LINE.match(file_lines[failed]))
        self.assertGreater(len(file_lines), failed + 1, "the error's expanded form spans more lines")
        for line in file_lines[failed + 1:]:
            self.assertFalse(line.startswith("["), line)
        self.bed.wait_window(program.pid, title=TITLE, timeout=START)

    def test_old_log_over_40000_bytes_is_deleted_at_start(self):
        cases = {LIMIT: True, LIMIT + 1: False}  # size of the old file: kept?
        runs = {}
        for size in cases:
            env = self.bed.env()
            old = ("an old line\n" * (size // 12 + 1))[:size - 1] + "\n"
            os.makedirs(os.path.dirname(kavet_log_path(env)))
            with open(kavet_log_path(env), "w") as f:
                f.write(old)
            runs[size] = (env, old, self.spawn_program(env))
        for size, kept in cases.items():
            env, old, _ = runs[size]
            with self.subTest(size=size):
                wait_for(lambda: update_check_logged(env), START, "the update check's records in the log file")
                content = read_log(env)
                new = content[len(old):] if kept else content
                self.assertEqual(content.startswith(old), kept)
                self.assertTrue(new.startswith("["), new[:80])
                self.assertNotIn("an old line", new)

    def test_log_that_cannot_be_made_ends_the_start_with_101_before_any_window(self):
        for case in ("data folder inside a regular file", "log file is a folder"):
            with self.subTest(case):
                env = self.bed.env()
                if case == "data folder inside a regular file":
                    blocker = os.path.join(env["HOME"], "regular-file")
                    with open(blocker, "w") as f:
                        f.write("not a folder\n")
                    env["XDG_DATA_HOME"] = os.path.join(blocker, "data")
                    named = os.path.join(blocker, "data", "com.kavet", "logs")
                else:
                    named = kavet_log_path(env)
                    os.makedirs(named)
                with ClientListWatch(self.bed) as watch:
                    result = subprocess.run([testbed.PROGRAM], env=env, capture_output=True, timeout=START)
                self.assertEqual(result.returncode, 101, result.stderr.decode())
                self.assertEqual(watch.appeared, set(), "no window opened")
                self.assertEqual(result.stdout, b"", "nothing logged")
                self.assertIn(named, result.stderr.decode(), "the message names what could not be made")

    def run_until_closed(self, env, stdout_setup):
        """Starts the program with standard output as `stdout_setup` leaves it; once the update check's
        records are in the file, closes the window "main" and returns the exit status and standard error."""
        program = stdout_setup(env)
        self.addCleanup(lambda: (program.kill(), program.wait(), program.stderr.close()))
        win = self.bed.wait_window(program.pid, title=TITLE, timeout=START)
        wait_for(lambda: update_check_logged(env), START, "the update check's records in the log file")
        self.assertIsNone(program.poll(), "the program is still running after its records were written")
        self.bed.wmctrl("-i", "-c", hex(win))
        try:
            status = program.wait(20)
        except subprocess.TimeoutExpired:
            raise AssertionError('the program did not end within 20 s of closing its window "main"') from None
        return status, program.stderr.read().decode()

    def test_closed_pipe_on_standard_output_does_not_stop_the_program(self):
        def closed_pipe(env):
            read_end, write_end = os.pipe()
            os.close(read_end)  # nobody will ever read: every write to it fails with EPIPE
            try:
                return start_process([testbed.PROGRAM], env, stdout=write_end, stderr=subprocess.PIPE)
            finally:
                os.close(write_end)

        env = self.bed.env()
        status, stderr = self.run_until_closed(env, closed_pipe)
        self.assertEqual(status, 0, stderr)
        self.assertIn("Error performing logging.\n\tattempted to log: ", stderr)
        self.assertIn("updater failed", read_log(env), "the file still gets every record")

    # The display connection must not take the free descriptor 1 and receive the log lines.
    def test_closed_standard_output_does_not_stop_the_program(self):
        def closed_stdout(env):
            return start_process(["sh", "-c", 'exec "$0" >&-', testbed.PROGRAM], env, stderr=subprocess.PIPE)

        env = self.bed.env()
        status, stderr = self.run_until_closed(env, closed_stdout)
        self.assertEqual(status, 0, stderr)
        self.assertNotIn("Error performing logging", stderr, "without standard output nothing is reported")


if __name__ == "__main__":
    testbed.run_tests()
