#!/usr/bin/python3
"""Interleaved paired runs of whole commands, for the benchmarks that set the program beside a baseline.

  bench/paired.py [--pairs N] [--warmup N] [--cpus LIST] [--json FILE] [--title TEXT]
                  -n NAME COMMAND -n BASELINE COMMAND [-n NAME COMMAND ...]

The last command named is the baseline; every other one is compared with it. One round runs each
command once, in turns (forward in even rounds, backward in odd ones, so neither side always runs
first); a round is one pair per compared command. Every run is pinned to the same CPUs (--cpus, default
the CPUs this script may use), with standard output on /dev/null. Measured per run from the spawn to the
reaped exit, by bench/run_measured.c (compiled here with `cc` on first use): wall time, CPU time (user +
system of the command and every descendant it waited for) and peak resident memory (the largest of those
processes). A command that fails ends the benchmark.

Printed per command: the median of each measure; per compared command: the min / median / max of the
paired ratios (command / baseline of the same round), wall beside CPU beside peak memory. --json writes
the same figures for bench/README. COMMAND is split like a shell word list, but no shell runs it.
"""
import argparse, json, os, shlex, statistics, subprocess, sys, tempfile


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


_scratch = tempfile.TemporaryDirectory(prefix="kavet-paired-")


def launcher():
    """The path of run_measured, compiled on first use."""
    path = os.path.join(_scratch.name, "run_measured")
    if not os.path.exists(path):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_measured.c")
        subprocess.run(["cc", "-O2", "-o", path, source], check=True)
    return path


def one_run(argv, cpus, env=None):
    """(wall s, CPU s, peak RSS MiB) of one run of argv, pinned to cpus."""
    result = os.path.join(_scratch.name, "result")
    proc = subprocess.run([launcher(), result] + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env,
                          preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    with open(result) as f:
        wall, cpu, peak, status = (int(x) for x in f.read().split())
    if proc.returncode != 0 or status != 0:
        sys.exit(f"paired: {shlex.join(argv)} failed with status {status}")
    return wall / 1e9, cpu / 1e9, peak / 1024


def spread(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def run_pairs(commands, pairs, warmup=1, cpus=None, env=None):
    """commands: [(name, argv)], the baseline last. Returns {name: [(wall, cpu, peak)]} per round."""
    cpus = cpus or os.sched_getaffinity(0)
    for _ in range(warmup):
        for _, argv in commands:
            one_run(argv, cpus, env)
    runs = {name: [] for name, _ in commands}
    for i in range(pairs):
        for name, argv in commands if i % 2 == 0 else reversed(commands):
            runs[name].append(one_run(argv, cpus, env))
    return runs


MEASURES = ("wall", "cpu", "peak")


def summary(runs):
    """Medians per command and min/median/max of the paired ratios to the baseline (the last command)."""
    names = list(runs)
    base = runs[names[-1]]
    out = {"commands": {}, "ratios": {}}
    for name, rows in runs.items():
        out["commands"][name] = {m: statistics.median(r[k] for r in rows) for k, m in enumerate(MEASURES)}
        if name != names[-1]:
            out["ratios"][name] = {m: spread([a[k] / b[k] for a, b in zip(rows, base) if b[k] > 0])
                                   for k, m in enumerate(MEASURES)}
    out["baseline"] = names[-1]
    out["pairs"] = len(base)
    return out


def report(result, title, cpus):
    print(f"{title}: {result['pairs']} interleaved pairs, pinned to CPUs {format_cpus(cpus)}; medians:")
    width = max(len(name) for name in result["commands"]) + 2
    for name, m in result["commands"].items():
        print(f"  {name:{width}}wall {m['wall'] * 1e3:9.1f} ms   CPU {m['cpu'] * 1e3:9.1f} ms   peak {m['peak']:8.1f} MiB")
    for name, r in result["ratios"].items():
        cells = "   ".join(f"{m} {r[m]['min']:.2f} / {r[m]['median']:.2f} / {r[m]['max']:.2f}" for m in MEASURES)
        print(f"  {name} / {result['baseline']}, paired ratio min / median / max: {cells}")


def format_cpus(cpus):
    return ",".join(str(c) for c in sorted(cpus))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--cpus", type=parse_cpus, default=None)
    parser.add_argument("--json")
    parser.add_argument("--title", default="Paired runs")
    parser.add_argument("-n", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True)
    args = parser.parse_args()
    if len(args.n) < 2:
        parser.error("give at least a command and a baseline")
    cpus = args.cpus or os.sched_getaffinity(0)
    result = summary(run_pairs([(name, shlex.split(cmd)) for name, cmd in args.n], args.pairs, args.warmup, cpus))
    result["title"], result["cpus"] = args.title, format_cpus(cpus)
    report(result, args.title, cpus)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
