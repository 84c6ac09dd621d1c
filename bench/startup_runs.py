"""Runs of startup_bench.sh for one configuration: see there."""
import os, queue, statistics, subprocess, sys, threading, time

env = os.environ
programs = {name: [path] for name, path in (item.split("=", 1) for item in env["PROGRAMS"].split(";"))}
programs["bare engine"] = [env["BARE"], env["DIST"], env["MAIN_URL"], env["SERVER_PEM"]]
VIEWS = int(env.get("VIEWS", "1"))
if VIEWS == 2:
    programs["bare engine"].append(env["CUSTOMER_URL"])
BREAKDOWN = env.get("BREAKDOWN") == "1"
LIMIT = 60  # seconds for one start, at most
SETTLE_FIRST, SETTLE_WINDOW, SETTLE_SPREAD, SETTLE_LIMIT = 5.0, 3.0, 1.0, 40.0  # see settled_memory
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
    return loaded["start"], loaded["platform"], memory, len(pids), kinds, settled, private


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
views = "one view" if VIEWS == 1 else "two views (the second window on the second display)"
bare = medians["bare engine"]
cache = "one shared shader cache, warmed first" if env["CACHE"] == "warm" else "an empty shader cache every run"
print(f"Start-up, {env['CONFIG']}, {views}: {runs} runs each, {cache}; medians and ratios to the bare engine:")
bare_uss = statistics.median(r[6] for r in results["bare engine"])
print(f"{'':16}{'start page loaded':>24}{'platform page loaded':>26}{'PSS settled':>20}{'PSS range':>18}"
      f"{'USS settled':>20}{'settled after':>15}{'processes':>11}")
for name, (start, platform, memory, count) in medians.items():
    rows = results[name]
    uss = statistics.median(r[6] for r in rows)
    settle_times = [r[5] for r in rows if r[5] is not None]
    settled = f"{statistics.median(settle_times):6.1f} s" if settle_times else "      - "
    unsettled = len(rows) - len(settle_times)
    print(f"{name:16}{start:13.0f} ms ({start / bare[0]:4.2f}){platform:15.0f} ms ({platform / bare[1]:4.2f})"
          f"{memory:9.1f} MB ({memory / bare[2]:4.2f}){min(r[2] for r in rows):8.1f}-{max(r[2] for r in rows):5.1f} MB"
          f"{uss:9.1f} MB ({uss / bare_uss:4.2f}){settled:>15}{count:11.0f}" + (f"  ({unsettled} runs unsettled after {SETTLE_LIMIT:.0f} s)" if unsettled else ""))
for name, (_, _, memory, _) in medians.items():
    if name != "bare engine":
        uss = statistics.median(r[6] for r in results[name])
        print(f"{name}: PSS {memory - bare[2]:+.1f} MB, USS {uss - bare_uss:+.1f} MB over the bare engine"
              f" ({10 * VIEWS} MB allowed for {VIEWS} view(s))")

if BREAKDOWN:
    # Median PSS per process role and mapping kind; the rows where a program differs from the bare engine.
    def median_kinds(rows):
        keys = set().union(*(r[4] for r in rows))
        return {key: statistics.median(r[4].get(key, 0) for r in rows) / 1024 for key in keys}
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
