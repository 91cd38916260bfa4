#!/usr/bin/env python3
"""./run and regsvr32, as a user calls them. Needs the project's Wine to be running: see tools/wine-shell."""

import os
import random
import re
import signal
import subprocess
import tempfile
import unittest
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DLL = ROOT / "build/windows/yrtz3u_x64.dll"


def call(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8")


def allow_ctrl_c():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def write_wav(path, frames, channels, rate, sample_bytes=3):
    data = random.Random(1).randbytes(frames * channels * sample_bytes)
    with wave.open(str(path), "wb") as file:
        file.setparams((channels, sample_bytes, rate, frames, "NONE", ""))
        file.writeframes(data)
    return data


class RunTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(self.enterContext(tempfile.TemporaryDirectory()))

    def run_flawlessly(self, arguments):
        result = call(ROOT / "run", *arguments.split(), cwd=self.folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"\b0 wrong of [1-9]")
        return result.stdout


class Families(RunTest):
    def test_each_family_streams_without_a_wrong_sample(self):
        for arguments, expected in [
            ("", "44100 Hz, 8 in at 24 bits, 8 out at 24 bits, periods of 256"),
            ("--device 0A4A:D064 --rate 48000 --mode 1", "48000 Hz, .* periods of 64"),
            ("--device 0A4A:FFDB --speed full", "full speed.*\n.* 2 in at 24 bits"),
            ("--device 0644:8017 --rate 88200 --mode 6", "88200 Hz, 16 in at 24 bits, 4 out .* periods of 1024"),
            ("--device 0CCD:0034 --mode 2", "2 in at 24 bits, 2 out at 24 bits, periods of 128"),
            ("--device FFFE:0001 --rate 192000 --via asio", "192000 Hz"),
            # A device that streams one way only sends or checks a pattern of its own, with every bit of its format.
            ("--device FFFE:0002 --rate 44100", "2 in at 16 bits, 0 out"),
            ("--device FFFE:0002 --rate 96000", "8 in at 24 bits, 0 out"),
            ("--device FFFE:0002 --rate 192000", "2 in at 32 bits, 0 out"),
            ("--device FFFE:0002 --speed full --rate 32000", "2 in at 32 bits, 0 out"),
            ("--device FFFE:0003 --speed full --rate 44100", "0 in, 2 out at 16 bits"),
            ("--device FFFE:0003 --rate 96000", "0 in, 8 out at 24 bits"),
            ("--device FFFE:0003 --speed full --rate 96000", "0 in, 2 out at 32 bits"),
            ("--via wdm", "through system sound\n.* 8 in at 24 bits, 8 out at 24 bits"),
            ("--via wdm --device 0644:8017 --rate 96000", "96000 Hz, 16 in at 24 bits, 4 out"),
            ("--via wdm --device 0A92:0021", "48000 Hz, 2 in at 16 bits"),
        ]:
            with self.subTest(arguments):
                self.assertRegex(self.run_flawlessly(arguments and arguments + " --seconds 1"), expected)

    def test_the_list_shows_the_channels_and_rates_that_work_at_each_speed(self):
        listed = call(ROOT / "run", "--list", cwd=self.folder).stdout
        for device, expected in [
            ("FFFE:0007", r"high +2 +2  32, 44.1, 48, 88.2 and 96 kHz +44.1, 48, 88.2 and 96 kHz"),
            ("20B1:0002", r"high .* 44.1, 48, 88.2, 96, 176.4 and 192 kHz +none"),
            ("0644:8017", r"high +16 +4  44.1, 48, 88.2 and 96 kHz +44.1, 48, 88.2 and 96 kHz"),
            ("0A4A:D064", r"high +32 +32  44.1, 48, 88.2, 96, 176.4 and 192 kHz +44.1, 48, 88.2, 96, 176.4 and 192 kHz"),
            # The rates of a product at one speed are not those at the other.
            ("200C:1005", r"high +4 +4  96 kHz +96 kHz"),
            ("200C:1005", r"full +2 +2  44.1 and 48 kHz +44.1 and 48 kHz"),
            ("15E4:0070", r"full +2 +2  44.1 kHz +44.1 kHz"),
            # The driver streams fewer channels, or fewer rates, than some devices' descriptors claim.
            ("0A4A:0003", r"high +16 +8  44.1, 48, 88.2 and 96 kHz +44.1, 48, 88.2 and 96 kHz"),
            ("1654:0104", r"full +2 +2  44.1 and 48 kHz +44.1 and 48 kHz"),
            ("0A4E:2040", r"full +2 +2  44.1, 48, 88.2 and 96 kHz +44.1 and 48 kHz"),
        ]:
            with self.subTest(device):
                self.assertRegex(listed, f"(?m)^{device} .*{expected}$", "")
        self.assertNotRegex(listed, r"(?m)^0644:8017 .* full ", "it needs a high-speed port")

    def test_every_rate_that_the_list_offers_runs(self):
        # The products whose rates the list once offered wrongly, at every rate that it offers now.
        listed = call(ROOT / "run", "--list", cwd=self.folder).stdout
        products = ("1654:0104", "15E4:0071", "0A4E:2040", "133E:6000")
        runs = []
        for line in listed.splitlines()[1:]:
            device, speed = line.split()[0], line[33:39].strip()
            if device in products:
                for road, rates in [("asio", line[49:91]), ("wdm", line[91:])]:
                    for rate in re.findall(r"[\d.]+", rates):
                        runs.append(f"--device {device} --speed {speed} --via {road} --rate {round(float(rate) * 1000)}")
        self.assertGreater(len(runs), 10)
        for arguments in runs:
            with self.subTest(arguments):
                self.run_flawlessly(arguments + " --seconds 0.5")


class Files(RunTest):
    def test_a_file_comes_back_bit_for_bit(self):
        for road in ["asio", "wdm"]:
            with self.subTest(road):
                self.play_and_record(road)

    def play_and_record(self, road):
        frames, channels, inputs = 30001, 9, 10
        played = write_wav(self.folder / "größe.wav", frames, channels, 96000)
        report = self.run_flawlessly(
            f"--via {road} --device 0A4A:FF4D --rate 96000 --play größe.wav --record {self.folder}/out.wav"
        )

        delay = int(re.search(r"round trip +(\d+) frames", report)[1])
        expected = bytes(delay * inputs * 3) + b"".join(
            played[start : start + channels * 3].ljust(inputs * 3, b"\0") for start in range(0, len(played), channels * 3)
        )
        with wave.open(str(self.folder / "out.wav")) as file:
            self.assertEqual(file.getparams()[:4], (inputs, 3, 96000, delay + frames))
            self.assertTrue(file.readframes(delay + frames) == expected)


class Mistakes(RunTest):
    def test_each_gets_one_line_that_says_why_and_a_failure(self):
        usage, failure = 2, 1
        write_wav(self.folder / "short.wav", 10, 2, 44100, sample_bytes=2)
        write_wav(self.folder / "wide.wav", 10, 9, 44100)
        write_wav(self.folder / "fast.wav", 10, 2, 48000)
        write_wav(self.folder / "locked.wav", 10, 2, 44100)
        (self.folder / "locked.wav").chmod(0)
        (self.folder / "text.wav").write_text("not a sound\n")
        mistakes = [
            ("--loud", usage, "unknown option --loud (./run --help shows the options)"),
            ("--mode 7", usage, "--mode takes a number from 1 to 6, not '7'"),
            ("--rate", usage, "--rate takes"),
            ("--device 1234:5678", usage, "unknown device 1234:5678 (./run --list shows the devices)"),
            ("--list --rate 48000", usage, "--rate does nothing with --list"),
            (
                "--panel --play fast.wav",
                usage,
                "--play does nothing with --panel, which takes only --device and --speed",
            ),
            ("--via wdm --mode 2", usage, "--mode sets the ASIO driver's period, and does nothing with --via wdm"),
            ("--list --panel", usage, "--list and --panel do not go together"),
            ("--device FFFE:0006 --speed full", usage, "FFFE:0006 runs only at high speed, not at full speed (--speed"),
            ("--device 0010:1101 --speed high --via wdm", usage, "0010:1101 runs only at full speed, not at high"),
            ("--device 0644:8017 --speed full", usage, "0644:8017 needs a high-speed port"),
            ("--device 0644:8017 --speed full --via wdm", usage, "0644:8017 needs a high-speed port"),
            (
                "--rate 192000",
                usage,
                "0A4A:FFDB cannot run at 192000 Hz through ASIO at high speed; it takes 44.1, 48, 88.2 and 96 kHz there",
            ),
            (
                "--device FFFE:0007 --rate 22050",
                usage,
                "22050 Hz through ASIO at high speed; it takes 32, 44.1, 48, 88.2 and 96 kHz there",
            ),
            (
                "--speed full --rate 96000",
                usage,
                "at 96000 Hz only on a high-speed port; at full speed it takes 44.1 and 48 kHz",
            ),
            (
                "--via wdm --rate 32000",
                usage,
                "cannot run at 32000 Hz as system sound at high speed; it takes 44.1, 48, 88.2 and 96 kHz",
            ),
            (
                "--device 1654:0104 --rate 96000",
                usage,
                "1654:0104 cannot run at 96000 Hz through ASIO at full speed; it takes 44.1 and 48 kHz",
            ),
            ("--device 15E4:0070 --speed full --rate 48000", usage, "it takes 44.1 kHz there"),
            (
                "--device 0A4E:2040 --via wdm --rate 96000",
                usage,
                "as system sound at full speed; it takes 44.1 and 48 kHz",
            ),
            (
                "--device 20B1:0002 --via wdm",
                usage,
                "20B1:0002 has no format as system sound at high speed (it runs through ASIO: --via asio)",
            ),
            ("--play missing.wav", failure, "cannot read missing.wav: there is no such file"),
            ("--play .", failure, "cannot read .: it is a folder"),
            ("--play fast.wav --rate 44100", failure, "fast.wav is at 48000 Hz, and plays only at its own rate"),
            ("--play short.wav", failure, "short.wav holds 16-bit PCM; --play takes WAV files of 24-bit PCM only"),
            ("--play text.wav", failure, "text.wav is not a WAV file; --play takes WAV files of 24-bit PCM only"),
            ("--play wide.wav", failure, "9 channels"),
            ("--play wide.wav --record ./wide.wav", usage, "would overwrite wide.wav"),
            ("--record nowhere/out.wav", failure, "cannot write nowhere/out.wav: there is no folder nowhere"),
            ("--record .", failure, "cannot write .: it is a folder"),
        ]
        # Whoever may read anything reads this too.
        if os.geteuid() != 0:
            mistakes.append(("--play locked.wav", failure, "cannot read locked.wav: permission denied"))
        for arguments, status, expected in mistakes:
            with self.subTest(arguments):
                self.assert_refused(call(ROOT / "run", *arguments.split(), cwd=self.folder), status, expected)

    def test_a_seed_that_is_no_number_is_a_usage_error(self):
        for seed in ["abc", "-1", "", "1.5", "12345678901234567890123", " 7"]:
            with self.subTest(seed=seed):
                environment = dict(os.environ, SIM_SEED=seed)
                result = subprocess.run(
                    [ROOT / "run", "--seconds", "0.5"], cwd=self.folder, env=environment, stdin=subprocess.DEVNULL,
                    capture_output=True, encoding="utf-8",
                )
                self.assert_refused(result, 2, f"SIM_SEED takes a whole number, as a failure prints it, not '{seed}'")

    def test_the_test_script_says_what_it_does_not_take(self):
        result = call(ROOT / "test", "--bogus", cwd=self.folder)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--bogus is no option", result.stderr)
        self.assertIn("./test --long", result.stderr)

    def test_help_says_how_a_stream_is_judged(self):
        result = call(ROOT / "run", "--help", cwd=self.folder)
        self.assertEqual(result.returncode, 0)
        self.assertNotIn("250 ms", result.stdout)
        for promise in ["from the first frame played", "with --play until the\n", "2 for a command line"]:
            self.assertIn(promise, result.stdout.replace("                         ", ""))

    def assert_refused(self, result, status, expected):
        self.assertEqual(result.returncode, status, result)
        self.assertEqual(len((result.stdout + result.stderr).splitlines()), 1, result)
        self.assertIn(expected, result.stderr)

    def test_an_interrupted_run_is_a_failure(self):
        command = [ROOT / "run", "--seconds", "86400"]
        with subprocess.Popen(command, stdout=subprocess.PIPE, start_new_session=True, preexec_fn=allow_ctrl_c) as run:
            run.stdout.readline()
            os.killpg(run.pid, signal.SIGINT)
        self.assertNotEqual(run.returncode, 0)


class Tools(unittest.TestCase):
    def test_a_windows_test_is_over_when_its_program_ends(self):
        # Wine's desktop, which a program's first window starts, inherits its standard error and outlives it. This wine
        # leaves such a process behind.
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (folder / "wine").write_text(f'#!/bin/sh\nsleep 600 &\necho $! >{folder}/desktop\necho "$@"\nexit 3\n')
        (folder / "wine").chmod(0o755)
        environment = dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}")
        try:
            result = subprocess.run(
                [ROOT / "tools/wine-test", "tests.exe", "--gtest_brief"],
                env=environment,
                capture_output=True,
                encoding="utf-8",
                timeout=60,
            )
        finally:
            os.kill(int((folder / "desktop").read_text()), signal.SIGTERM)
        self.assertEqual((result.returncode, result.stdout), (3, "tests.exe --gtest_brief\n"))


    def test_the_panel_picture_draws_the_tabs_that_a_device_has(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        for device, status, expected in [
            ("0A4A:FFDB", 0, "0A4A:FFDB has no Controls tab, so the picture leaves it out"),
            ("1234:5678", 1, "there is no simulated device 1234:5678 (./run --list shows the devices)"),
        ]:
            with self.subTest(device):
                result = call("wine", "panel_picture.exe", folder / "panel.bmp", device, cwd=ROOT / "build/windows")
                self.assertEqual(result.returncode, status, result)
                self.assertIn(expected, result.stdout + result.stderr)
        self.assertTrue((folder / "panel.bmp").stat().st_size > 0)


class Installation(unittest.TestCase):
    def test_the_dll_needs_only_windows(self):
        imports = re.findall(r"DLL Name: (\w+)\.dll", call("llvm-objdump-19", "-p", DLL).stdout)
        windows = {"advapi32", "comctl32", "gdi32", "kernel32", "msvcrt", "ole32", "setupapi", "user32", "version", "winmm"}
        self.assertTrue(imports)
        self.assertLessEqual({name.lower() for name in imports}, windows)

    def test_regsvr32_registers_and_unregisters(self):
        keys = [r"HKLM\SOFTWARE\ASIO\TZ3 USB ASIO driver", r"HKCR\CLSID\{C8A28E34-621D-4D92-83B5-2CE25FD759B3}"]
        for options, registered in [(["/u"], False), ([], True)]:
            self.assertEqual(call("wine", "regsvr32", "/s", *options, DLL.name, cwd=DLL.parent).returncode, 0)
            for key in keys:
                self.assertEqual(call("wine", "reg", "query", key).returncode == 0, registered, key)


if __name__ == "__main__":
    unittest.main()
