#!/usr/bin/env python3
"""Ending the real program while it listens loses nothing.

    realapp_shutdown.py <path to kelvara> <work folder> <path to kvr-tiny-whisper-model>

The program runs under WebKitWebDriver on Xvfb (as in realapp_webdriver.py)
and listens to an ALSA `file` device that reads a spoken WAV (ALSA_CONFIG_PATH
names the device's configuration), with the tiny test model in the data
folder's "models". Once the console page has received transcript lines, the
program is ended from outside:

  last_window_closed  both windows are closed the way a window manager asks
  sigterm             the process gets SIGTERM, as at a logout

Each time the process must end by itself, and the session folder
must hold every transcript line the console received and a finished
"session.json" whose length matches "audio.wav".
"""
import json
import os
import signal
import subprocess
import sys
import time
import traceback
import wave

from Xlib import X, protocol

import realapp_webdriver as rw

EXE, WORK = rw.EXE, rw.WORK
TINY_MODEL_TOOL = os.path.abspath(sys.argv[3])
DATA = ("data", "com.kelvara.desktop")


def speech_device(folder):
    """The ALSA configuration of a capture device "kelvara_speech" reading a sentence, repeated."""
    wav = os.path.join(folder, "speech.wav")
    raw = os.path.join(folder, "speech48.raw")
    subprocess.run(["espeak-ng", "-w", wav, "In the beginning God created the heaven and the earth"],
                   check=True, timeout=60, capture_output=True)
    subprocess.run(["sox", "-D", wav, "-r", "48000", "-c", "2", "-e", "signed", "-b", "16", "-t", "raw", raw,
                    "pad", "0", "2.5", "repeat", "59"], check=True, timeout=60, capture_output=True)
    conf = os.path.join(folder, "asound.conf")
    with open(conf, "w") as f:
        f.write(f"""pcm.kelvara_speech_file {{
    type file
    slave.pcm {{ type null }}
    file "/dev/null"
    infile "{raw}"
    format "raw"
}}
pcm.kelvara_speech {{
    type plug
    slave {{ pcm "kelvara_speech_file" format S16_LE rate 48000 channels 2 }}
}}
""")
    return conf


def ubsan_suppressions(folder):
    """Under the sanitizer build, JavaScriptCore releases its own shared_ptr through the instrumented
    copy of libstdc++'s release function that our executable exports; its control block's type is
    unknown to our type information, which the vptr check reports. Not our object: suppressed."""
    path = os.path.join(folder, "ubsan.supp")
    with open(path, "w") as f:
        f.write("vptr:shared_ptr_base.h\n")
    return path


def program_pid(driver_pid):
    """The program that the driver started (its child running EXE)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == driver_pid and os.path.realpath(f"/proc/{entry}/exe") == os.path.realpath(EXE):
                return int(entry)
        except (OSError, IndexError, ValueError):
            continue
    return None


def ended(pid, timeout):
    """Waits for a process that is not our child (the driver's) to end."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if state == "Z":  # ended; the driver has not reaped it yet
                return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


def close_window(disp, w):
    protocols = disp.atom("WM_PROTOCOLS")
    delete = disp.atom("WM_DELETE_WINDOW")
    ev = protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=X.NoEventMask)
    disp.x.flush()


def listen_until_transcripts(app, session_name):
    assert app.listen("console", "transcript", "__transcripts") is True
    answer = app.call("start_listening", {"device": "kelvara_speech", "model": "fixture", "sessionName": session_name})
    assert answer == "started", answer

    def some():
        got = app.read("console", "window.__transcripts")
        texts = [t["payload"]["text"] for t in got or [] if t["payload"]["text"]]
        return texts if texts else None
    rw.wait_until("a transcript line in the console", some, timeout=120, interval=0.2)


def check_session(home, session_name, seen):
    sessions = os.path.join(home, *DATA, "sessions")
    folders = [f for f in os.listdir(sessions) if f.startswith(session_name)]
    assert len(folders) == 1, f"session folders: {os.listdir(sessions)}"
    folder = os.path.join(sessions, folders[0])
    info_path = os.path.join(folder, "session.json")
    assert os.path.exists(info_path), f"no session.json in {sorted(os.listdir(folder))}"
    with open(info_path) as f:
        info = json.load(f)
    with wave.open(os.path.join(folder, "audio.wav")) as w:
        frames = w.getnframes()
        assert w.getframerate() == 16000
    assert frames > 0, "no audio recorded"
    # The header was patched at the finish: the file and its header agree.
    size = os.path.getsize(os.path.join(folder, "audio.wav"))
    assert size == 44 + 2 * frames, f"audio.wav holds {size} bytes, its header says {frames} samples"
    assert abs(info["audio_s"] - frames / 16000) < 1e-6, f"session.json {info} vs {frames} samples"
    with open(os.path.join(folder, "transcript.jsonl")) as f:
        lines = [json.loads(line)["text"] for line in f if line.strip()]
    for text in seen:
        assert text in lines, f"{text!r} was sent to the console but is not in transcript.jsonl ({len(lines)} lines)"
    assert len(lines) >= len(seen)
    assert os.path.exists(os.path.join(folder, "transcript.txt")), "no transcript.txt"


def run_case(name, end):
    home = rw.fresh_home(name)
    models = os.path.join(home, *DATA, "models")
    os.makedirs(models)
    subprocess.run([TINY_MODEL_TOOL, os.path.join(models, "ggml-fixture.bin")], check=True, timeout=120)
    conf = speech_device(home)
    with rw.Display(home, "xvfb", [(0, 0, 1600, 900)], wm=False) as disp:
        disp.env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + conf
        disp.env["GGML_NO_BACKTRACE"] = "1"
        disp.env["UBSAN_OPTIONS"] = "print_stacktrace=1:suppressions=" + ubsan_suppressions(home)
        app = rw.App(disp)
        try:
            app.__enter__()
            pid = program_pid(app.driver.pid)
            assert pid is not None, "the program's process was not found"
            listen_until_transcripts(app, name)
            seen = [t["payload"]["text"] for t in app.read("console", "window.__transcripts") if t["payload"]["text"]]
            end(disp, pid)
            assert ended(pid, 60), "the program did not end"
        finally:
            app.session = None  # the program is gone: there is no session to delete
            app.__exit__()
    check_session(home, name, seen)


def close_last_window(disp, pid):
    for title in ("Kelvara · Console", rw.OUTPUT_TITLE):
        w = rw.wait_until(f"the window {title}", lambda t=title: disp.find(t), timeout=10)
        close_window(disp, w)


def send_sigterm(disp, pid):
    os.kill(pid, signal.SIGTERM)


CASES = {"last_window_closed": close_last_window, "sigterm": send_sigterm}


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    failed = 0
    chosen = sys.argv[4:]
    for name, end in CASES.items():
        if chosen and name not in chosen:
            continue
        t0 = time.time()
        try:
            run_case(name, end)
            print(f"ok   {name} ({time.time() - t0:.1f} s)", flush=True)
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            failed += 1
            print(f"FAIL {name} ({time.time() - t0:.1f} s): {e}", flush=True)
            traceback.print_exc()
    ran = len([n for n in CASES if not chosen or n in chosen])
    print(f"{ran - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
