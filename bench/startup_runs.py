"""Runs of startup_bench.sh for one configuration: see there."""
import json, os, queue, statistics, subprocess, sys, tempfile, threading, time

env = os.environ
programs = {name: [path] for name, path in (item.split("=", 1) for item in env["PROGRAMS"].split(";") if item)}
bare = [env["DIST"], env["MAIN_URL"], env["SERVER_PEM"]]
VIEWS = int(env.get("VIEWS", "1"))
if VIEWS == 2:
    bare.append(env["CUSTOMER_URL"])
# One of the program's traits at a time on the bare engine, for finding what costs memory.
SUSPECTS = {
    "scripts": [arg for script in sorted(os.listdir(env["PAGE_SCRIPTS"])) if script.endswith(".js")
                for arg in ("--user-script", os.path.join(env["PAGE_SCRIPTS"], script))],
    "empty-script": ["--user-script", "/dev/null"],
    "handler": ["--message-handler"],
}
if env.get("SUSPECT"):
    programs["bare engine + " + env["SUSPECT"]] = [env["BARE"]] + SUSPECTS[env["SUSPECT"]] + bare
programs["bare engine"] = [env["BARE"]] + bare
BREAKDOWN = env.get("BREAKDOWN") == "1"
LIMIT = 60  # seconds for one start, at most
PAINT_LIMIT = 10  # seconds after the platform page loaded to wait for its report of the first frame
ALLOWANCE_MB = 10  # the goal: at most the bare engine's memory plus this much per view
REQUEST_LOG = env.get("REQUEST_LOG", "")
TICK = os.sysconf("SC_CLK_TCK")
SETTLE_FIRST, SETTLE_WINDOW, SETTLE_SPREAD, SETTLE_LIMIT = 5.0, 3.0, 1.0, 40.0  # see settled_memory
WARM_CACHE = os.path.join(env["WORK"], "shader-cache")


def fresh_env():
    """The run's environment: fresh HOME/XDG_* folders (as scripts/testbed home makes them), the probe."""
    run = tempfile.mkdtemp(prefix="run.", dir=env["WORK"])
    run_env = dict(env, LD_PRELOAD=env["PROBE"], HOME=run, LIBGL_ALWAYS_SOFTWARE="1")
    for var, sub in (("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime")):
        run_env[var] = os.path.join(run, sub)
        os.mkdir(run_env[var], 0o700)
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


def memory_kib(pids):
    """(PSS, USS) in KiB summed over the processes. USS, the pages that a process alone maps, does not
    depend on what else runs: PSS shares a library's pages among all processes that map it, so on a
    shared machine it moves with the other WebKit processes running there."""
    pss = uss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        uss += int(line.split()[1])
        except OSError:
            pass
    return pss, uss


def process_role(pid, root_pid):
    if pid == root_pid:
        return "UI"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "gone"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(comm, comm)


def mapping_kind(name):
    """What a mapping of /proc/<pid>/smaps holds, by its name."""
    if not name:
        return "anonymous"  # thread arenas, large allocations, JS heaps, thread stacks
    if name in ("[heap]", "[stack]"):
        return name
    if name.startswith(("/memfd:", "/dev/shm/", "/SYSV")):
        return "shared memory"
    if name.startswith("/dev/dri/"):
        return "GPU device"
    if name.startswith("["):
        return name
    base = os.path.basename(name.replace(" (deleted)", ""))
    return ("lib " if ".so" in base else "file ") + base


def pss_by_kind(pids, root_pid):
    """{(process role, mapping kind): PSS in KiB} over the processes."""
    table = {}
    for pid in pids:
        role = process_role(pid, root_pid)
        try:
            with open(f"/proc/{pid}/smaps") as f:
                kind = None
                for line in f:
                    head = line.split(None, 5)
                    if "-" in head[0] and not head[0].endswith(":"):
                        kind = mapping_kind(head[5].strip() if len(head) > 5 else "")
                    elif head[0] == "Pss:":
                        table[(role, kind)] = table.get((role, kind), 0) + int(head[1])
        except OSError:
            pass
    return table


def cpu_seconds(pids):
    """User plus system CPU time of the processes so far."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICK


def log_size():
    try:
        return os.path.getsize(REQUEST_LOG) if REQUEST_LOG else 0
    except OSError:
        return 0


def first_paint(offset, start_ns):
    """Milliseconds from the spawn until the platform page reported its first frame painted (the demo
    page asks for /painted?page=main at its second animation frame, which begins only after the first
    frame was shown), from the demo server's request log past `offset`; None without a report."""
    if not REQUEST_LOG:
        return None
    deadline = time.monotonic() + PAINT_LIMIT
    while time.monotonic() < deadline:
        with open(REQUEST_LOG) as f:
            f.seek(offset)
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if entry.get("path", "").startswith("/painted?page=main") and "monotonic" in entry:
                    return entry["monotonic"] * 1e3 - start_ns / 1e6
        time.sleep(0.02)
    return None


def settled_memory(root_pid):
    """(processes, PSS in MB, USS in MB, seconds) once the processes' memory has settled after the pages
    loaded.

    The web process goes on growing for seconds after its page has loaded (its first frames: software GL,
    tiles, the JIT), by 150 MB and more under load, so a sample taken at a fixed time after the load
    weighs how far each program's web process had got; on a loaded machine it can also stand still for a
    second or two on its way. Sampled every 250 ms; settled, at SETTLE_FIRST seconds at the earliest, when
    the samples of the last SETTLE_WINDOW seconds lie within SETTLE_SPREAD MB of each other; the last
    sample after SETTLE_LIMIT seconds at most (counted as unsettled). Settling is judged on USS, which
    only the programs' own processes move."""
    began = time.monotonic()
    samples = []
    while True:
        pids = family(root_pid)
        now, (pss, uss) = time.monotonic() - began, memory_kib(pids)
        samples.append((now, uss / 1024))
        recent = [m for t, m in samples if t >= now - SETTLE_WINDOW]
        settled = now >= max(SETTLE_FIRST, SETTLE_WINDOW) and max(recent) - min(recent) <= SETTLE_SPREAD
        if settled or now >= SETTLE_LIMIT:
            return pids, pss / 1024, uss / 1024, now if settled else None
        time.sleep(0.25)


def one_run(argv):
    lines = queue.Queue()
    offset = log_size()
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=fresh_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [lines.put(l) for l in proc.stderr], daemon=True).start()
    loaded = {}
    deadline = time.monotonic() + LIMIT
    try:
        while "platform" not in loaded or (VIEWS == 2 and "customer" not in loaded):
            line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if not line.startswith("PROBE "):
                continue
            _, ns, uri = line.split(" ", 2)
            kind = ("start" if uri.startswith("kavet:") else None if not uri.startswith("https:")
                    else "customer" if "/device/screen/customer/" in uri else "platform")
            if kind and kind not in loaded:
                loaded[kind] = (int(ns) - start) / 1e6
        cpu = cpu_seconds(family(proc.pid)) * 1e3
        paint = first_paint(offset, start)
        pids, memory, private, settled = settled_memory(proc.pid)
        kinds = pss_by_kind(pids, proc.pid) if BREAKDOWN else {}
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
    return {"start": loaded["start"], "platform": loaded["platform"], "paint": paint, "cpu": cpu, "pss": memory,
            "uss": private, "processes": len(pids), "kinds": kinds, "settled": settled}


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

MEASURES = (("start", "start page loaded", "ms"), ("platform", "platform page loaded", "ms"),
            ("paint", "platform page painted", "ms"), ("cpu", "CPU until platform loaded", "ms"),
            ("pss", "PSS settled", "MB"), ("uss", "USS settled", "MB"))
views = "one view" if VIEWS == 1 else "two views (the second window on the second display)"
cache = "one shared shader cache, warmed first" if env["CACHE"] == "warm" else "an empty shader cache every run"
print(f"Start-up, {env['CONFIG']}, {views}: {runs} interleaved pairs, {cache}; pinned to CPUs "
      f"{','.join(map(str, sorted(os.sched_getaffinity(0))))}. Medians, and the paired ratio to the bare engine"
      f" (min / median / max):")
bare_rows = results["bare engine"]


def median_of(rows, key):
    values = [r[key] for r in rows if r[key] is not None]
    return statistics.median(values) if values else None


for name, rows in results.items():
    settle_times = [r["settled"] for r in rows if r["settled"] is not None]
    unsettled = len(rows) - len(settle_times)
    print(f"  {name}: {statistics.median(r['processes'] for r in rows):.0f} processes, memory settled after "
          + (f"{statistics.median(settle_times):.1f} s" if settle_times else "-")
          + (f" ({unsettled} runs unsettled after {SETTLE_LIMIT:.0f} s)" if unsettled else ""))
    for key, label, unit in MEASURES:
        value = median_of(rows, key)
        if value is None:
            print(f"    {label:28} -")
            continue
        line = f"    {label:28}{value:9.1f} {unit}"
        if name != "bare engine":
            ratios = [r[key] / b[key] for r, b in zip(rows, bare_rows) if r[key] is not None and b[key]]
            if ratios:
                line += f"   ratio {min(ratios):.2f} / {statistics.median(ratios):.2f} / {max(ratios):.2f}"
        print(line)
bare_pss, bare_uss = median_of(bare_rows, "pss"), median_of(bare_rows, "uss")
allowed = ALLOWANCE_MB * VIEWS
for name, rows in results.items():
    if name == "bare engine":
        continue
    pss, uss = median_of(rows, "pss") - bare_pss, median_of(rows, "uss") - bare_uss
    verdict = "within the allowance" if uss <= allowed else f"over the allowance by {uss - allowed:.1f} MB"
    print(f"{name}: USS {uss:+.1f} MB (PSS {pss:+.1f} MB) over the bare engine, {allowed} MB allowed for {VIEWS}"
          f" view(s): {verdict}")
    platform = [r["platform"] / b["platform"] for r, b in zip(rows, bare_rows)]
    goal = 1.10
    print(f"{name}: platform page loaded at {statistics.median(platform):.2f} x the bare engine's (goal at most "
          f"{goal:.2f}): {'met' if statistics.median(platform) <= goal else 'not met'}")

if BREAKDOWN:
    # Median PSS per process role and mapping kind; the rows where a program differs from the bare engine.
    def median_kinds(rows):
        keys = set().union(*(r["kinds"] for r in rows))
        return {key: statistics.median(r["kinds"].get(key, 0) for r in rows) / 1024 for key in keys}
    kinds = {name: median_kinds(rows) for name, rows in results.items()}
    bare_kinds = kinds["bare engine"]
    for name, table in kinds.items():
        if name == "bare engine":
            continue
        print(f"{name}: median PSS by process and mapping kind, MB (bare engine beside it), |difference| >= 0.3 MB:")
        for role in sorted({role for role, _ in set(table) | set(bare_kinds)}):
            keys = {key for key in set(table) | set(bare_kinds) if key[0] == role}
            total, bare_total = sum(table.get(k, 0) for k in keys), sum(bare_kinds.get(k, 0) for k in keys)
            print(f"  {role:10} all mappings {total:8.1f} {bare_total:8.1f} {total - bare_total:+7.1f}")
            for key in sorted(keys, key=lambda k: -abs(table.get(k, 0) - bare_kinds.get(k, 0))):
                diff = table.get(key, 0) - bare_kinds.get(key, 0)
                if abs(diff) >= 0.3:
                    print(f"  {'':10} {key[1][:40]:40} {table.get(key, 0):8.1f} {bare_kinds.get(key, 0):8.1f} {diff:+7.1f}")
