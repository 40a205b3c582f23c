#!/usr/bin/python3
"""Times update_primary and update_filelist of _repocache against a plain
Python 3 loader (xml.sax + sqlite3, the same schema) on a generated
repository of 50,000 packages with about 40 requires and 10 files each.

    /usr/bin/python3 bench/repocache/bench_repocache.py [--packages N]
        [--repeat 3] [--module-dir build/plugins/repocache] [--workdir DIR]

Each load runs in its own child process, so the peak memory reported is
that load's alone. The loaders run in turn, --repeat times each, and the
fastest run of each counts: the machine may be busy with other work. The
CPU time (user + system) of each load is reported beside the wall time: it
moves less when other work shares the machine. --check compares the rows of
the two caches, to show that both loaders do the same work.
"""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

CHILD = r"""
import json, resource, sys, time
kind, impl, path = sys.argv[1:4]
if impl == "module":
    import _repocache as m
    fn = {"primary": m.update_primary, "filelists": m.update_filelist}[kind]
    call = lambda: fn(path, "bench", None, None)
else:
    import baseline as m
    fn = {"primary": m.update_primary, "filelists": m.update_filelist}[kind]
    call = lambda: fn(path, "bench")
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
start, start_cpu = time.perf_counter(), cpu()
call()
took, took_cpu = time.perf_counter() - start, cpu() - start_cpu
print(json.dumps({"seconds": took, "cpu": took_cpu,
                  "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
"""


def generate(workdir, packages, requires, files):
    primary = open(workdir / "primary.xml", "w")
    filelists = open(workdir / "filelists.xml", "w")
    primary.write('<?xml version="1.0" encoding="UTF-8"?>\n<metadata xmlns="urn:zol:metadata:common" '
                  'xmlns:zol="urn:zol:metadata:zol" packages="%d">\n' % packages)
    filelists.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<filelists xmlns="urn:zol:metadata:filelists" packages="%d">\n' % packages)
    for i in range(packages):
        name = "pkg%05d" % i
        pkgid = "%064x" % (i * 2654435761)
        reqs = "".join(
            '      <zol:entry name="lib%05d.dll" flags="GE" epoch="0" ver="1.%d" rel="%d"%s/>\n'
            % ((i * 7 + r * 13) % packages, r, r % 5, ' pre="1"' if r % 10 == 0 else "")
            for r in range(requires))
        paths = ["/@unixroot/usr/%s/%s/file%02d%s" % (("bin", "lib", "share/doc")[f % 3], name, f,
                                                      ".txt" if f % 3 == 2 else "")
                 for f in range(files)]
        kinds = ["dir" if f == files - 1 else ("ghost" if f == 5 else "file") for f in range(files)]
        file_xml = "".join('    <file%s>%s</file>\n' % ("" if k == "file" else ' type="%s"' % k, p)
                           for p, k in zip(paths, kinds))
        primary.write(f"""<package type="zol">
  <name>{name}</name>
  <arch>i686</arch>
  <version epoch="0" ver="1.{i % 97}" rel="{i % 7}.oc00"/>
  <checksum type="sha256" pkgid="YES">{pkgid}</checksum>
  <summary>Generated package {i}</summary>
  <description>Package {i} of the benchmark repository; it exists to be parsed &amp; stored.</description>
  <packager>Bench &lt;bench@example.org&gt;</packager>
  <url>https://example.org/{name}</url>
  <time file="{1700000000 + i}" build="{1690000000 + i}"/>
  <size package="{10000 + i}" installed="{50000 + i}" archive="{52000 + i}"/>
  <location href="i686/{name}-1.0-1.oc00.i686.zol"/>
  <format>
    <zol:license>GPLv2+</zol:license>
    <zol:vendor>Bench</zol:vendor>
    <zol:group>Development/Libraries</zol:group>
    <zol:buildhost>bench.example.org</zol:buildhost>
    <zol:sourcezol>{name}-1.0-1.oc00.src.zol</zol:sourcezol>
    <zol:header-range start="4504" end="{20000 + i}"/>
    <zol:provides>
      <zol:entry name="{name}" flags="EQ" epoch="0" ver="1.0" rel="1.oc00"/>
      <zol:entry name="lib{i:05d}.dll"/>
    </zol:provides>
    <zol:requires>
{reqs}    </zol:requires>
{file_xml}  </format>
</package>
""")
        filelists.write(f'<package pkgid="{pkgid}" name="{name}" arch="i686">\n'
                        f'  <version epoch="0" ver="1.{i % 97}" rel="{i % 7}.oc00"/>\n'
                        f'{file_xml}</package>\n')
    primary.write("</metadata>\n")
    filelists.write("</filelists>\n")
    primary.close()
    filelists.close()


def run(kind, impl, workdir, module_dir, keep=False):
    path = workdir / ("%s.xml" % kind)
    cache = Path(str(path) + ".sqlite")
    if cache.exists():
        cache.unlink()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(module_dir), str(HERE)]))
    out = subprocess.run([sys.executable, "-c", CHILD, kind, impl, str(path)], env=env,
                         check=True, capture_output=True, text=True).stdout
    if keep:
        cache.rename(workdir / ("%s.%s.sqlite" % (kind, impl)))
    return json.loads(out)


def same_caches(a, b):
    """True when two caches hold the same schema and the same rows."""
    con = sqlite3.connect(a)
    con.execute("ATTACH ? AS other", (str(b),))
    schema = "SELECT type, name, sql FROM %s ORDER BY name"
    if (con.execute(schema % "main.sqlite_master").fetchall()
            != con.execute(schema % "other.sqlite_master").fetchall()):
        return False
    tables = [t for (t,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    for t in tables:
        for x, y in (("main", "other"), ("other", "main")):
            q = "SELECT count(*) FROM (SELECT rowid, * FROM %s.%s EXCEPT SELECT rowid, * FROM %s.%s)"
            if con.execute(q % (x, t, y, t)).fetchone()[0]:
                return False
    con.close()
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--packages", type=int, default=50000)
    ap.add_argument("--requires", type=int, default=40)
    ap.add_argument("--files", type=int, default=10)
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs of each loader, alternating; the fastest counts")
    ap.add_argument("--module-dir", default=str(HERE.parents[1] / "build" / "plugins" / "repocache"))
    ap.add_argument("--workdir")
    ap.add_argument("--check", action="store_true",
                    help="also compare the rows of the two caches")
    args = ap.parse_args()

    workdir = Path(args.workdir or tempfile.mkdtemp(prefix="repocache-bench."))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        began = time.perf_counter()
        generate(workdir, args.packages, args.requires, args.files)
        sizes = {k: (workdir / ("%s.xml" % k)).stat().st_size >> 20 for k in ("primary", "filelists")}
        print("generated %d packages in %.1f s (primary %d MB, filelists %d MB)"
              % (args.packages, time.perf_counter() - began, sizes["primary"], sizes["filelists"]))
        for kind in ("primary", "filelists"):
            runs = {"module": [], "baseline": []}
            for n in range(args.repeat):
                for impl in runs:
                    keep = args.check and n == 0
                    runs[impl].append(run(kind, impl, workdir, args.module_dir, keep))
            if args.check:
                same = same_caches(workdir / ("%s.module.sqlite" % kind),
                                   workdir / ("%s.baseline.sqlite" % kind))
                print("%-9s  caches %s" % (kind, "hold the same rows" if same else "DIFFER"))
            best = {i: {"seconds": min(r["seconds"] for r in runs[i]),
                        "cpu": min(r["cpu"] for r in runs[i]),
                        "peak_mb": max(r["peak_mb"] for r in runs[i])} for i in runs}
            mod, base = best["module"], best["baseline"]
            print("%-9s  _repocache %6.2f s (cpu %6.2f s) %6.1f MB peak | baseline %6.2f s "
                  "(cpu %6.2f s) %6.1f MB peak | %.1fx faster (cpu %.1fx)"
                  % (kind, mod["seconds"], mod["cpu"], mod["peak_mb"], base["seconds"],
                     base["cpu"], base["peak_mb"], base["seconds"] / mod["seconds"],
                     base["cpu"] / mod["cpu"]))
    finally:
        if not args.workdir:
            shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
