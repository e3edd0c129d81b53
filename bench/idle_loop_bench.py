"""Idle cost: plugin-host with the real plug-in and no devices, its own CPU time over idle seconds of
the running loop (start-up and shut-down taken out by the difference of a short and a long run).

    /usr/bin/python3 bench/idle_loop_bench.py [BUILD_DIR] [--seconds S]

Prints `plugin-host idle-cpu-share: VALUE %`."""
import argparse
import tempfile
from pathlib import Path

from bench_common import ROOT, run


def host_cpu(build, seconds):
    with tempfile.TemporaryDirectory() as work:
        cpu, _, _ = run([str(Path(build) / "tools" / "plugin-host"), "--workdir", work, "--seconds", str(seconds)])
    return cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "native-release"))
    parser.add_argument("--seconds", type=float, default=10.0)
    a = parser.parse_args()
    short, long = host_cpu(a.build, 0.5), host_cpu(a.build, 0.5 + a.seconds)
    print("plugin-host idle-cpu-share: %.3f %%" % (max(long - short, 0.0) / a.seconds * 100.0))


if __name__ == "__main__":
    main()
