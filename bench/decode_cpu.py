"""Side-by-side decode CPU for the bench/*_decode.sh scripts.

Each case is one input file and the decoders that turn it into the same
output (the peer first). A round runs every decoder of every case once, the
decoders of a case back to back and in turns first (so that a drift of the
machine hits all alike); the CPU of a run is its user + system time from the
kernel's accounting of the child. Per case and decoder the table shows the
median CPU of the rounds and its ratio to the peer's median (below 1 costs
less), with the range of the per-round ratios: a ratio is resolved when that
range is narrower than the difference it is read for.
"""

import os
import statistics
import subprocess
import sys


def cpu_seconds(argv):
    """User + system CPU seconds of one run of argv (stdout and stderr dropped)."""
    with open(os.devnull, "wb") as devnull:
        child = subprocess.Popen(argv, stdout=devnull, stderr=devnull)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed")
    return usage.ru_utime + usage.ru_stime


def measure(cases, rounds):
    """cases: [(label, [(decoder, argv), ...])], the peer first in each.
    Prints the table; returns {label: {decoder: median CPU seconds}}."""
    times = {label: {name: [] for name, _ in decoders} for label, decoders in cases}
    for round_index in range(rounds):
        for label, decoders in cases:
            shift = round_index % len(decoders)
            for name, argv in decoders[shift:] + decoders[:shift]:
                times[label][name].append(cpu_seconds(argv))

    print(f"{'file':<14} {'decoder':<12} {'CPU s':>7} {'÷ peer':>7} {'range of rounds':>16}")
    medians = {}
    for label, decoders in cases:
        peer = decoders[0][0]
        medians[label] = {name: statistics.median(times[label][name]) for name, _ in decoders}
        for name, _ in decoders:
            ratios = [ours / theirs for ours, theirs in zip(times[label][name], times[label][peer])]
            spread = "" if name == peer else f"{min(ratios):.3f}–{max(ratios):.3f}"
            ratio = medians[label][name] / medians[label][peer]
            print(f"{label:<14} {name:<12} {medians[label][name]:7.3f} {ratio:7.3f} {spread:>16}")
    return medians
