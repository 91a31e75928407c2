"""The built service as it runs for a user: the executable with its data.dat
and the demo adapters copied into a temporary folder of its own, started as
a child process with its console in a file, watched through /proc and
stopped with SIGTERM."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

# The per-session working copies of the adapters go here.
COPY_FOLDER = "/tmp/OSKENAKorvidane"
ADAPTER_FOLDERS = ("WEBATM", "TOOLKIT")

START_TIME_LIMIT_SECONDS = 30
# Shutdown releases every session and lets replies on their way go out.
STOP_TIME_LIMIT_SECONDS = 30
POLL_SECONDS = 0.05
COLOUR_ESCAPE = re.compile("\x1b\\[[0-9;]*m")


PR_SET_PDEATHSIG = 1


def end_with_parent():
    """In the child before exec: the service gets SIGTERM when the script
    dies, killed by a test runner's time-out for one, and does not keep the
    ports."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def copy_folder_entries():
    try:
        return sorted(os.listdir(COPY_FOLDER))
    except FileNotFoundError:
        return []


class ServiceCopy:
    def __init__(self, executable, sign_pad, console_file=None):
        built = os.path.dirname(os.path.abspath(executable))
        self.folder = tempfile.mkdtemp(prefix="korvidane-soak-")
        self.executable = os.path.join(self.folder, "OSKENAKorvidane")
        shutil.copy2(executable, self.executable)
        shutil.copy2(os.path.join(built, "data.dat"), self.folder)
        for adapters in ADAPTER_FOLDERS:
            shutil.copytree(os.path.join(built, adapters), os.path.join(self.folder, adapters))
        # The clients model the demo pad's answers; the shipped signer needs a token.
        shutil.copy2(sign_pad, os.path.join(self.folder, "TOOLKIT", "SignPad.dylib"))
        self.certificate = os.path.join(self.folder, "data.dat")
        self.console = console_file or os.path.join(self.folder, "console.txt")
        self.process = None
        self.exit_code = None

    def console_text(self):
        with open(self.console, "rb") as console:
            return console.read().decode("utf-8", "replace")

    def console_tail(self, lines=40):
        with open(self.console, "rb") as console:
            console.seek(0, os.SEEK_END)
            console.seek(max(0, console.tell() - 65536))
            return "\n".join(console.read().decode("utf-8", "replace").splitlines()[-lines:])

    def start(self):
        """Starts the service and waits for the end of its start-up; returns
        the number of listeners that report a successful launch."""
        with open(self.console, "wb") as console:
            self.process = subprocess.Popen([self.executable], cwd=self.folder, stdin=subprocess.DEVNULL,
                                            stdout=console, stderr=subprocess.STDOUT, preexec_fn=end_with_parent)
        deadline = time.monotonic() + START_TIME_LIMIT_SECONDS
        while time.monotonic() < deadline and self.process.poll() is None:
            text = COLOUR_ESCAPE.sub("", self.console_text())
            if "initialization: " in text:
                return text.count(" launch state: Success")
            time.sleep(POLL_SECONDS)
        return 0

    def resident_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def stop(self):
        """SIGTERM, then the exit code; a service that does not end in time is
        killed and reported as None."""
        if self.process is None or self.process.poll() is not None:
            return self._exit_code()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(STOP_TIME_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        return self._exit_code()

    def _exit_code(self):
        if self.process is None:
            return None
        return self.process.returncode

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
