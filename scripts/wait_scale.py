#!/usr/bin/env python3
"""The one factor every test's waits and time limits are scaled by, chosen from the machine.

    scripts/wait_scale.py            prints the factor (to stdout) and how it was chosen (to stderr)

E2E_WAIT_SCALE, when set, is the factor and nothing is measured. Otherwise the factor is the larger
of two measures of how crowded the processors this process may use are (its CPU affinity mask):
- the load average of the last minute per processor the run may use (the whole machine's load,
  counted against those processors only, so a run pinned to a few processors of a busy machine
  is given more time, never less);
- how many times longer than on an idle processor of the developers' machine a fixed loop of
  arithmetic takes now (a slower processor, or one shared with other work, takes longer).
Each wait of the tests was chosen for a machine whose every processor is busy once over, so the
factor is at least 1; it is at most MAX_SCALE, so that a test that hangs still ends in bounded
time. The factor is rounded up to a tenth.
"""
import math
import os
import sys
import time

MAX_SCALE = 10.0
LOOP_STEPS = 2_000_000
# Seconds LOOP_STEPS steps of the loop take on one idle processor of the developers' machine.
LOOP_IDLE_SECONDS = 0.16


def loop_slowdown() -> float:
    x = 1
    started = time.perf_counter()
    for _ in range(LOOP_STEPS):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    return (time.perf_counter() - started) / LOOP_IDLE_SECONDS


def main() -> int:
    given = os.environ.get("E2E_WAIT_SCALE", "").strip()
    if given:
        try:
            scale = float(given)
        except ValueError:
            print(f"E2E_WAIT_SCALE={given!r} is not a number", file=sys.stderr)
            return 2
        if not math.isfinite(scale) or scale <= 0:
            print(f"E2E_WAIT_SCALE={given!r} is not a positive number", file=sys.stderr)
            return 2
        print(f"{scale:g}")
        print(f"wait factor {scale:g}: E2E_WAIT_SCALE as set", file=sys.stderr)
        return 0
    processors = len(os.sched_getaffinity(0))
    load = os.getloadavg()[0]
    slowdown = loop_slowdown()
    measured = max(1.0, load / processors, slowdown)
    scale = min(MAX_SCALE, math.ceil(measured * 10) / 10)
    print(f"{scale:g}")
    print(
        f"wait factor {scale:g}: load {load:.1f} on the {processors} processor(s) the run may use "
        f"({load / processors:.1f} each), a calibrated loop {slowdown:.1f} times as long as on an idle "
        f"processor (the larger of the two, at least 1, at most {MAX_SCALE:g}; set E2E_WAIT_SCALE to choose)",
        file=sys.stderr,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
