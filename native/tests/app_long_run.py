#!/usr/bin/env python3
"""The real executable kept running for a minute on a virtual display (Xvfb).

    app_long_run.py <path to kelvara> <work folder> [seconds]

Starts the application in a fresh home with its self-check ("--self-check=keep"),
waits for the report, then lets it run on (60 s unless given) while the web
views live their own life: timers, garbage collection, the JavaScript engine's
background threads. In a sanitizer build this is the run that shows whether a
report ends the process; the program must still be running at the end. Then
it is ended as a logout ends it (SIGTERM): it must finish by itself with exit
code 0, and only then is its error stream read, whole, for sanitizer reports,
so that one written while the program shuts down counts too.

The program ends its process with _Exit once its shutdown has run (tasks of
the worker pools may still hold its services), which skips the leak checker's
exit-time run; a sanitizer build runs the checker itself just before, so a
leak of ours ends the program with the checker's report and a non-zero exit
code. What the web engine and the toolkit keep is listed in
lsan-suppressions.txt (passed by app_env).
"""
import os
import select
import signal
import subprocess
import sys
import time

from app_env import app_env, fresh_home, read_self_check, start_xvfb

EXE = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
STOP_SECONDS = 60.0
SANITIZER_MARKS = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")


def main():
    home = fresh_home(WORK, "long-run")
    xvfb, name = start_xvfb()
    err_path = os.path.join(home, "cache", "stderr.txt")
    proc = None
    try:
        with open(err_path, "w+") as err:
            proc = subprocess.Popen([EXE, "--self-check=keep"], env=app_env(home, name), stdout=subprocess.PIPE,
                                    stderr=err, start_new_session=True)
            report = read_self_check(proc, 180)
            assert report is not None, f"no self-check report (exit code {proc.poll()})"
            assert report["ok"], f"self-check failed: {[c for c in report['checks'] if not c['ok']]}"
            started = time.time()
            while time.time() - started < SECONDS:
                # Keep reading, so that a chatty program never blocks on a full pipe.
                ready, _, _ = select.select([proc.stdout], [], [], 1.0)
                if ready:
                    os.read(proc.stdout.fileno(), 1 << 20)
                assert proc.poll() is None, (f"ended after {time.time() - started:.1f} s with exit code "
                                             f"{proc.returncode}")
            os.kill(proc.pid, signal.SIGTERM)
            try:
                proc.communicate(timeout=STOP_SECONDS)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"still running {STOP_SECONDS:.0f} s after SIGTERM") from None
            assert proc.returncode == 0, f"ended with exit code {proc.returncode} after SIGTERM"
            err.seek(0)
            text = err.read()
            found = [m for m in SANITIZER_MARKS if m in text]
            assert not found, "sanitizer report:\n" + text[-4000:]
        print(f"ok   ran {SECONDS:.0f} s after its self-check and ended cleanly on SIGTERM", flush=True)
    except AssertionError as e:
        with open(err_path) as f:
            tail = f.read()[-4000:]
        print(f"FAIL {e}\n--- stderr ---\n{tail}", flush=True)
        return 1
    finally:
        if proc is not None and proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)
        xvfb.terminate()
        xvfb.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
