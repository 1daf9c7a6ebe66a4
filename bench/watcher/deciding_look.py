#!/usr/bin/python3
"""How long the real watcher takes to power off once the job is free, when its
look at open files is slow and the machine is busy:

    bench/watcher/deciding_look.py [BUILD_DIR] [--rounds N] [--parallel N]
                                   [--processes N] [--files N] [--quit S]
                                   [--release-runs N] [--no-strace] [--unannounced]

Two loops over the built tovanel, each watcher on a private Xvfb with a mock
logind on a private system bus of its own (nothing here can reach a real
logind), beside a load of forked processes that hold open files
(bench_process_load, 5,000 × 20 by default):

- release: the launched program holds a pseudo-terminal and lets it go; the
  watcher runs under `strace -f` (unless --no-strace), which makes one full
  look at open files take seconds. Reported: the time from the release to
  logind's PowerOff call, less QuitTime, for each of --release-runs runs,
  beside the time one full look takes under the same conditions
  (bench_full_look, under strace -f beside the same load). The look may only
  begin at the tick that decides, so that time less the look is the delay the
  decision adds: at most the tick's phase, under a second.
- lifting: the port is free from the start, a block inhibitor stands, the
  watcher's power-off is refused; the inhibitor is released and logind
  announces it (BlockInhibited). Reported: the time from the release of the
  inhibitor to the PowerOff call, over --rounds rounds of --parallel
  watchers side by side, and how many came within 5 s. With --unannounced
  logind does not announce it, and the watcher's look every five seconds
  finds it.

Needs tovanel, port_holder, bench_process_load and bench_full_look built in
BUILD_DIR.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import dbus

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOGIND = "org.freedesktop.login1"
LOGIND_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
MOCK = "org.freedesktop.DBus.Mock"


def wait_until(predicate, seconds, step=0.02):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


class PrivateLogind:
    """A dbus-daemon of its own with the logind mock on it."""

    def __init__(self, work):
        self.socket = os.path.join(work, "system_bus")
        self.address = "unix:path=" + self.socket
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + self.address],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(self.socket), 10):
            raise SystemExit("no private bus")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.address)
        if not wait_until(lambda: self.bus.name_has_owner(LOGIND), 20):
            raise SystemExit("no mock logind")
        self.obj = self.bus.get_object(LOGIND, LOGIND_PATH)
        self.inhibitor = None

    def calls(self, method):
        return [c for c in self.obj.GetCalls(dbus_interface=MOCK) if str(c[1]) == method]

    def block(self, announced):
        self.announced = announced
        if announced:
            self.obj.AddProperty(MANAGER, "BlockInhibited", "", dbus_interface=MOCK)
        fd = self.obj.Inhibit("shutdown", "bench", "held by the benchmark", "block", dbus_interface=MANAGER)
        self.inhibitor = fd.take()
        if announced:
            self.obj.UpdateProperties(MANAGER, {"BlockInhibited": "shutdown"}, dbus_interface=MOCK)

    def lift(self):
        os.close(self.inhibitor)
        self.inhibitor = None
        if self.announced:
            self.obj.UpdateProperties(MANAGER, {"BlockInhibited": ""}, dbus_interface=MOCK)

    def close(self):
        for p in (self.mock, self.daemon):
            p.terminate()
            p.wait()


class Watcher:
    """One run of tovanel in a folder of its own."""

    def __init__(self, build, display, quit_time, command, port, strace):
        self.work = tempfile.mkdtemp(prefix="tovanel-deciding.")
        self.logind = PrivateLogind(self.work)
        os.makedirs(os.path.join(self.work, "config", "tovanel"))
        os.makedirs(os.path.join(self.work, "runtime"), mode=0o700)
        ini = ("[Options]\r\nFile={}\r\nStartHour=0\r\nStartMinute=0\r\nEndHour=0\r\nEndMinute=0\r\n"
               "IdleMinutes=4\r\nQuitTime={}\r\nComPort={}\r\nVisible=0\r\n").format(command, quit_time, port)
        with open(os.path.join(self.work, "config", "tovanel", "Tovanel.Ini"), "w") as f:
            f.write(ini)
        env = dict(os.environ, DISPLAY=display, DBUS_SYSTEM_BUS_ADDRESS=self.logind.address,
                   DBUS_SESSION_BUS_ADDRESS="disabled:", XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"))
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        program = [os.path.join(build, "watcher", "tovanel")]
        if strace:
            program = ["strace", "-f", "-qq", "-o", "/dev/null"] + program
        self.process = subprocess.Popen(program, cwd=self.work, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def path(self, name):
        return os.path.join(self.work, name)

    def powered_off_at(self, timeout):
        got = wait_until(lambda: self.logind.calls("PowerOff"), timeout)
        return time.monotonic() if got else None

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.logind.close()
        shutil.rmtree(self.work, ignore_errors=True)


def pty_port(work):
    """A pseudo-terminal whose master stays open: its slave's path."""
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    return master, name


def release_runs(args, display, holder):
    rows = []
    for run in range(args.release_runs):
        master, port = pty_port(None)
        hold = 20
        watcher = None
        try:
            watcher = Watcher(args.build, display, args.quit, "", port, not args.no_strace)
            released = watcher.path("released")
            command = "{} --open --hold {} --linger 60 --released-file {} {}".format(holder, hold, released, port)
            # The holder is started here, not launched: the launch under strace is slow too.
            holding = subprocess.Popen(command.split(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_until(lambda: os.path.exists(released), hold + 60, 0.005):
                raise SystemExit("the holder never let go")
            at_release = time.monotonic()
            off = watcher.powered_off_at(args.quit + 120)
            holding.terminate()
            holding.wait()
            rows.append(None if off is None else off - at_release - args.quit)
            print(f"release run {run + 1}: " + ("no PowerOff" if off is None else
                                                f"PowerOff {off - at_release:.2f} s after the release "
                                                f"(QuitTime + {off - at_release - args.quit:.2f} s)"),
                  file=sys.stderr)
        finally:
            if watcher:
                watcher.close()
            os.close(master)
    return rows


def lifting_rounds(args, display):
    delays = []
    for round_ in range(args.rounds):
        ports = [pty_port(None) for _ in range(args.parallel)]
        watchers = []
        try:
            for master, port in ports:
                watchers.append(Watcher(args.build, display, 1, "/bin/true", port, False))
                watchers[-1].logind.block(not args.unannounced)
            # Each refused: it asked for the list of inhibitors.
            for w in watchers:
                if not wait_until(lambda: w.logind.calls("ListInhibitors"), 60):
                    raise SystemExit("a watcher never asked to power off")
            time.sleep(2)
            lifted = []
            for w in watchers:
                w.logind.lift()
                lifted.append(time.monotonic())
            # All watched at once, so that each is seen the moment it asks.
            off = [None] * len(watchers)
            deadline = time.monotonic() + 70
            while None in off and time.monotonic() < deadline:
                for i, w in enumerate(watchers):
                    if off[i] is None and w.logind.calls("PowerOff"):
                        off[i] = time.monotonic()
                time.sleep(0.01)
            delays += [None if o is None else o - at for o, at in zip(off, lifted)]
            print(f"lifting round {round_ + 1}: " + ", ".join("none" if d is None else f"{d:.2f} s"
                                                            for d in delays[-args.parallel:]), file=sys.stderr)
        finally:
            for w in watchers:
                w.close()
            for master, _ in ports:
                os.close(master)
    return delays


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--parallel", type=int, default=6)
    parser.add_argument("--processes", type=int, default=5000)
    parser.add_argument("--files", type=int, default=20)
    parser.add_argument("--quit", type=int, default=5)
    parser.add_argument("--release-runs", type=int, default=5)
    parser.add_argument("--no-strace", action="store_true")
    parser.add_argument("--unannounced", action="store_true",
                        help="logind does not announce BlockInhibited: the watcher's look every 5 s finds the lifting")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    holder = os.path.join(args.build, "tests", "helpers", "port_holder")
    loader = os.path.join(args.build, "bench", "services", "bench_process_load")
    looker = os.path.join(args.build, "bench", "services", "bench_full_look")
    for program in (os.path.join(args.build, "watcher", "tovanel"), holder, loader, looker):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"missing {program}: build it first")

    load = subprocess.Popen([loader, str(args.processes), str(args.files)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    made = load.stdout.readline().split()
    look = 0.0
    if args.release_runs:
        master, port = pty_port(None)
        look = float(subprocess.run(([] if args.no_strace else ["strace", "-f", "-qq", "-o", "/dev/null"])
                                    + [looker, port, "3"], check=True, stdout=subprocess.PIPE, text=True).stdout)
        os.close(master)
        print(f"one full look: {look:.2f} s", file=sys.stderr)
    xvfb_read, xvfb_write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(xvfb_write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(xvfb_write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(xvfb_write)
    display = ":" + os.read(xvfb_read, 64).decode().strip()
    os.close(xvfb_read)
    try:
        release = release_runs(args, display, holder) if args.release_runs else []
        lifting = lifting_rounds(args, display) if args.rounds else []
    finally:
        xvfb.terminate()
        xvfb.wait()
        load.stdin.close()
        load.wait()

    print()
    print(f"load: {made[1] if len(made) > 1 else '?'} processes with {args.files} open files each")
    print()
    print("| measure | figure | goal |")
    print("|---|---|---|")
    if release:
        done = [r for r in release if r is not None]
        worst = f"{max(done):.2f} s" if done else "—"
        print(f"| release to PowerOff, less QuitTime {args.quit} s, watcher "
              f"{'under strace -f' if not args.no_strace else 'alone'} ({len(done)} of {len(release)} powered off) "
              f"| median {statistics.median(done) if done else float('nan'):.2f} s, worst {worst} "
              f"| one full look ({look:.2f} s) + under 1 s |")
    if lifting:
        done = [d for d in lifting if d is not None]
        within = sum(1 for d in done if d <= 5)
        print(f"| lifting of the block to PowerOff{' (not announced)' if args.unannounced else ''}, "
              f"{args.parallel} watchers side by side "
              f"| {within} of {len(lifting)} within 5 s; median {statistics.median(done) if done else float('nan'):.2f} s, "
              f"worst {max(done) if done else float('nan'):.2f} s | all within 5 s |")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
