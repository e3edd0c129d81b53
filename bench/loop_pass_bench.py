"""Loop-pass benchmark: what a pass costs for parts with nothing ready and nothing due (a stream
session's scheduler, the HTTP executor with 255 waiting transfers beside libcurl's perform over
the same transfers, the wait over 2100 descriptors).

    /usr/bin/python3 bench/loop_pass_bench.py [BUILD_DIR]

Prints the program's `NAME: VALUE UNIT` lines."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "native-release"
    sys.stdout.write(subprocess.run([str(build / "bench" / "loop_pass_bench")], check=True,
                                    stdout=subprocess.PIPE, text=True).stdout)


if __name__ == "__main__":
    main()
