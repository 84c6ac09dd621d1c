"""Runs of startup_bench.sh for one configuration: see there."""
import os, queue, statistics, subprocess, sys, threading, time

env = os.environ
programs = {name: [path] for name, path in (item.split("=", 1) for item in env["PROGRAMS"].split(";"))}
programs["bare engine"] = [env["BARE"], env["DIST"], env["MAIN_URL"], env["SERVER_PEM"]]
LIMIT = 60  # seconds for one start, at most
WARM_CACHE = os.path.join(env["WORK"], "shader-cache")


def fresh_env():
    out = subprocess.run([env["TESTBED"], "home"], check=True, capture_output=True, text=True).stdout
    run_env = dict(env, LD_PRELOAD=env["PROBE"])
    run_env.update(line.split("=", 1) for line in out.splitlines() if "=" in line)
    # Mesa's shader cache: the one shared warm cache, or an empty one in the run's own cache folder.
    run_env["MESA_SHADER_CACHE_DIR"] = (WARM_CACHE if env["CACHE"] == "warm"
                                        else os.path.join(run_env["XDG_CACHE_HOME"], "mesa_shader_cache"))
    return run_env


def family(root_pid):
    """root_pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total


def one_run(argv):
    lines = queue.Queue()
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=fresh_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [lines.put(l) for l in proc.stderr], daemon=True).start()
    loaded = {}
    deadline = time.monotonic() + LIMIT
    try:
        while "platform" not in loaded:
            line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if not line.startswith("PROBE "):
                continue
            _, ns, uri = line.split(" ", 2)
            kind = "start" if uri.startswith("kavet:") else "platform" if uri.startswith("https:") else None
            if kind and kind not in loaded:
                loaded[kind] = (int(ns) - start) / 1e6
        time.sleep(1.0)
        pids = family(proc.pid)
        memory = pss_kib(pids) / 1024
    except queue.Empty:
        sys.exit(f"bench: {argv[0]} did not load both pages within {LIMIT} s (loaded: {loaded})")
    finally:
        pids = family(proc.pid)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        # The next run starts once this run's WebKit processes are gone.
        for _ in range(200):
            if not any(os.path.exists(f"/proc/{pid}") for pid in pids):
                break
            time.sleep(0.05)
    return loaded["start"], loaded["platform"], memory, len(pids)


def cache_size():
    total = 0
    for folder, _, files in os.walk(WARM_CACHE):
        total += sum(os.path.getsize(os.path.join(folder, f)) for f in files)
    return total / 1024 / 1024


results = {name: [] for name in programs}
runs = int(env["RUNS"])
if env["CACHE"] == "warm":
    for argv in programs.values():
        one_run(argv)
    print(f"bench: shader cache warmed by one run of each program ({cache_size():.1f} MB)", file=sys.stderr)
for i in range(runs):
    order = list(programs) if i % 2 == 0 else list(reversed(programs))
    for name in order:
        results[name].append(one_run(programs[name]))
    print(f"bench: run {i + 1} of {runs} done", file=sys.stderr)

medians = {name: [statistics.median(r[k] for r in rows) for k in range(4)] for name, rows in results.items()}
bare = medians["bare engine"]
cache = "one shared shader cache, warmed first" if env["CACHE"] == "warm" else "an empty shader cache every run"
print(f"Start-up, {env['CONFIG']}: {runs} runs each, {cache}; medians and ratios to the bare engine:")
print(f"{'':16}{'start page loaded':>24}{'platform page loaded':>26}{'PSS after':>20}{'processes':>11}")
for name, (start, platform, memory, count) in medians.items():
    print(f"{name:16}{start:13.0f} ms ({start / bare[0]:4.2f}){platform:15.0f} ms ({platform / bare[1]:4.2f})"
          f"{memory:9.1f} MB ({memory / bare[2]:4.2f}){count:11.0f}")
for name, (_, _, memory, _) in medians.items():
    if name != "bare engine":
        print(f"{name}: PSS {memory - bare[2]:+.1f} MB over the bare engine")
