"""The benchmarks' CPU measure: a process's CPU time never falls and keeps what its ended threads
used; a figure that cannot be true fails the benchmark instead of being printed."""
import contextlib
import io
import subprocess
import sys
import unittest

from bench_common import Watch, print_figures, proc_cpu

# Rounds of threads that each burn 0.1 s of their own CPU and end; after each round the child
# prints the CPU of every thread it has had (the ended ones and its main thread) and waits for a line.
CHILD = r"""
import sys, threading, time
ended = []
def burn():
    start = time.thread_time()
    while time.thread_time() - start < 0.1:
        pass
    ended.append(time.thread_time())
for _ in range(3):
    threads = [threading.Thread(target=burn) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(sum(ended) + time.thread_time(), flush=True)
    sys.stdin.readline()
"""


class ProcessCpu(unittest.TestCase):
    def test_counts_ended_threads_and_never_falls(self):
        with subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True) as child:
            watch = Watch(child.pid, interval=0.005)
            try:
                for _ in range(3):
                    threads_cpu = float(child.stdout.readline())
                    self.assertGreaterEqual(proc_cpu(child.pid), threads_cpu)
                    child.stdin.write("\n")
                    child.stdin.flush()
                self.assertEqual(child.wait(timeout=120), 0)
            finally:
                watch.stop()
                child.kill()
        samples = [cpu for _, cpu in watch.cpu]
        self.assertGreater(len(samples), 1)
        self.assertEqual(samples, sorted(samples))
        self.assertIsNone(proc_cpu(child.pid))


class Figures(unittest.TestCase):
    def test_a_figure_that_cannot_be_true_fails(self):
        good = (1.0, 50.0, 900, 0.04)
        cases = {
            "negative steady CPU": (1.0, 50.0, 900, -0.003),
            "no steady CPU": (1.0, 50.0, 900, 0.0),
            "no frames": (1.0, 50.0, 0, 0.04),
            "no memory": (1.0, 0.0, 900, 0.04),
        }
        for name, bad in cases.items():
            with self.subTest(name):
                out = io.StringIO()
                with contextlib.redirect_stdout(out), self.assertRaises(SystemExit):
                    print_figures({"subject": good, "ffmpeg": good, "gstreamer": bad}, "subject", 25)
                self.assertNotRegex(out.getvalue(), r": -")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            print_figures({"subject": good, "ffmpeg": good, "gstreamer": good}, "subject", 25)
        self.assertIn("ratio cpu-per-frame vs gstreamer: 1.000", out.getvalue())


if __name__ == "__main__":
    unittest.main()
