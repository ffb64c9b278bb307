"""fieldsdump under I/O faults.

Runs the tool once cleanly under the fault layer (fault_layer.c) to count
its file calls, then once per call and fault, failing that call alone:
for text, events and json, to standard output and into a folder that
holds an older output. After each run:
  - a fault the tool must absorb (EINTR, a short read or write, a folder
    that cannot be listed, a close of a file it only read, an unnamed file
    it could not make) leaves the run successful and its outputs identical;
  - any other gives a non-zero status and one line naming the file and the
    system's reason; every output under its final name is complete (or the
    older one it replaces), no temporary or scratch file is left, and every
    output the fault did not touch is identical to the clean run's.

    fault_test.py FIELDSDUMP FAULT_LAYER EXAMPLES_DIR
"""
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

DUMP, LAYER, EXAMPLES = sys.argv[1:4]
REASONS = {"ENOSPC": "No space left on device", "EIO": "Input/output error",
           "EDQUOT": "Disk quota exceeded"}
EXT = {"text": "txt", "events": "events", "json": "json"}
OLDER = b"older output\n"

work = tempfile.mkdtemp(prefix="ff-faults-")
failures = []


def fail(what):
    failures.append(what)


def make_inputs():
    inputs = os.path.join(work, "in")
    os.makedirs(inputs)
    shutil.copy(os.path.join(EXAMPLES, "plain.fields"), os.path.join(inputs, "a.fields"))
    shutil.copy(os.path.join(EXAMPLES, "utf8.fields"), os.path.join(inputs, "c.fields"))
    # Long enough that the json spools and the text outputs spill past
    # their 64 KB chunks: scratch files and several writes per output.
    with open(os.path.join(inputs, "b.fields"), "w") as f:
        f.write("<begin_tag type='MAIL_SUBJECT'>" + "subject " * 9000 + "<end_tag>\n")
        for i in range(2500):
            f.write("<p>line %d of a long message body, with some words</p>\n" % i)
    shutil.copy(os.path.join(EXAMPLES, "many.fields"), os.path.join(work, "stdin.fields"))
    return inputs


INPUTS = make_inputs()
NAMES = ["a", "b", "c", "stdin"]  # in/ expands in name order, then -


class Scenario:
    def __init__(self, fmt, folder):
        self.fmt, self.folder = fmt, folder
        self.label = "%s to %s" % (fmt, "a folder" if folder else "standard output")

    def outputs(self):
        return [n + "." + EXT[self.fmt] for n in NAMES]

    def run(self, tag, fault=None):
        """Runs the tool in a fresh place; returns (status, stdout, stderr, folder files, log)."""
        place = os.path.join(work, tag)
        os.makedirs(os.path.join(place, "tmp"))
        out = os.path.join(place, "out")
        # 8 KB reads: a few dozen per run, each failed in turn.
        args = [DUMP, "-f", self.fmt, "--buffer-kb", "8", INPUTS, "-"]
        if self.folder:
            os.makedirs(out)
            with open(os.path.join(out, self.outputs()[0]), "wb") as f:
                f.write(OLDER)  # replaced by a rename; the others are new names
            with open(os.path.join(out, "notes.md"), "wb") as f:
                f.write(b"mine\n")
            args[1:1] = ["-o", out]
        env = dict(os.environ, LD_PRELOAD=LAYER, FF_FAULT_LOG=os.path.join(place, "log"),
                   TMPDIR=os.path.join(place, "tmp"))
        for k in ("FF_FAULT_KIND", "FF_FAULT_AT", "FF_FAULT_ERRNO", "FF_FAULT_ALL"):
            env.pop(k, None)
        if fault:
            env.update(FF_FAULT_KIND=fault[0], FF_FAULT_AT=str(fault[1]), FF_FAULT_ERRNO=fault[2])
        with open(os.path.join(work, "stdin.fields"), "rb") as stdin:
            p = subprocess.run(args, stdin=stdin, capture_output=True, env=env, timeout=60)
        files = {}
        if self.folder:
            for name in os.listdir(out):
                with open(os.path.join(out, name), "rb") as f:
                    files[name] = f.read()
        scratch = os.listdir(os.path.join(place, "tmp"))
        with open(os.path.join(place, "log")) as f:
            log = f.read().splitlines()
        shutil.rmtree(place)
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace"), files, scratch, log


def calls(log):
    """The counted calls: (kind, position, call, flags, path)."""
    result = []
    for line in log:
        parts = line.split(" ", 4)
        if parts[0] != "fault":
            result.append((parts[0], int(parts[1]), parts[2], parts[3], parts[4]))
    return result


def faults_for(call, flags):
    """The faults a call can have."""
    if call in ("read", "pread"):
        return ["EIO", "EINTR", "SHORT"]
    if call in ("write", "pwrite"):
        return ["ENOSPC", "EIO", "EINTR", "SHORT"]
    if call in ("fwrite", "fflush", "linkat", "renameat", "rename", "link"):
        return ["ENOSPC", "EIO"]
    if "c" in flags:  # an open that creates a file
        return ["ENOSPC", "EIO"]
    return ["EIO"]


def absorbed(scenario, kind, call, flags, path, fault):
    """Whether the tool must carry on as if nothing happened."""
    if fault in ("EINTR", "SHORT"):
        return True  # the call is made again for the rest
    out = os.sep + "out"
    if kind == "list" and path.rstrip("/").endswith(out):
        return True  # the output folder is only listed to save look-ups
    if kind == "close" and ("w" not in flags or out + os.sep not in path):
        return True  # a file only read, or a scratch file read back to its end
    if kind == "open" and call == "openat" and "c" in flags and path.endswith(out + "/.") and fault == "EIO":
        return True  # no unnamed file: the output goes through a temporary
    return False


def split_stdout(data, wanted):
    """The ways `data` is the outputs in order, each whole, cut short or
    missing: the list of the outputs that are not whole, for each way."""
    ways = []

    def walk(i, at, broken):
        if i == len(wanted):
            if at == len(data):
                ways.append(broken)
            return
        w = wanted[i]
        if data.startswith(w, at):
            walk(i + 1, at + len(w), broken)
        low, high = 0, min(len(w), len(data) - at)  # the longest common start
        while low < high:
            mid = (low + high + 1) // 2
            if data[at:at + mid] == w[:mid]:
                low = mid
            else:
                high = mid - 1
        for cut in sorted({0, low}):
            if cut < len(w):
                walk(i + 1, at + cut, broken + [i])

    walk(0, 0, [])
    return ways


def check(scenario, clean, fault, outcome):
    kind, at, errno = fault
    status, stdout, stderr, files, scratch, log = outcome
    made = [line for line in log if line.startswith("fault ")]
    me = calls(clean["log"])
    call = next(c for c in me if c[0] == kind and c[1] == at)
    what = "%s: %s %d (%s %s) %s" % (scenario.label, kind, at, call[2], call[4], errno)
    if len(made) != 1:
        fail("%s: the fault was not made (the run's calls differ from the clean run's)" % what)
        return None
    if scratch:
        fail("%s: scratch files left: %s" % (what, scratch))
    temporaries = [n for n in files if n.endswith(".tmp")]
    if temporaries:
        fail("%s: temporaries left: %s" % (what, temporaries))
    extra = set(files) - set(scenario.outputs()) - {"notes.md"}
    if extra - set(temporaries):
        fail("%s: unexpected files: %s" % (what, sorted(extra)))
    if scenario.folder and files.get("notes.md") != b"mine\n":
        fail("%s: notes.md changed" % what)

    if absorbed(scenario, kind, call[2], call[3], call[4], errno):
        if status != 0:
            fail("%s: absorbed fault, yet status %d: %s" % (what, status, stderr.strip()))
        if stdout != clean["stdout"]:
            fail("%s: absorbed fault, yet standard output differs" % what)
        for name in scenario.outputs() if scenario.folder else []:
            if files.get(name) != clean["outputs"][name]:
                fail("%s: absorbed fault, yet %s differs" % (what, name))
        if re.search(r"cannot|failed[^,]", stderr):
            fail("%s: absorbed fault, yet it complains: %s" % (what, stderr.strip()))
        return "absorbed"

    if status == 0:
        fail("%s: status 0" % what)
    reason = REASONS[errno]
    told = [line for line in stderr.splitlines() if reason in line]
    if len(told) != 1:
        fail("%s: the reason is told %d times: %s" % (what, len(told), stderr.strip()))
    elif "'" not in told[0] and "standard output" not in told[0]:
        fail("%s: the message names no file: %s" % (what, told[0]))

    # What the fault may touch: one input's output, all of one listing,
    # all of a run whose output folder cannot be opened, and what a full
    # folder stops.
    setup = (kind == "list" and call[4].rstrip("/").endswith(os.sep + "in")) or (
        kind == "open" and call[2] == "open" and call[4].endswith(os.sep + "out"))
    wanted = [clean["outputs"][n] for n in scenario.outputs()]
    if scenario.folder:
        broken = []
        for i, name in enumerate(scenario.outputs()):
            got = files.get(name)
            if got == wanted[i]:
                continue
            if got is not None and not (i == 0 and got == OLDER):
                fail("%s: %s is under its name but not complete" % (what, name))
            broken.append(i)
        # A file of the output folder itself (not a scratch file) full.
        stops = errno in ("ENOSPC", "EDQUOT") and (os.sep + "out" + os.sep) in call[4]
        if setup:
            pass  # a listing that fails at its end has found every input
        elif not broken:
            fail("%s: status %d, yet every output is complete" % (what, status))
        elif stops:
            if broken != list(range(broken[0], len(wanted))):
                fail("%s: a full folder did not stop the run: missing %s" % (what, broken))
            if not re.search(r"output folder .* is full.* %d inputs? not converted" % len(broken), stderr):
                fail("%s: the stop is not told with its count: %s" % (what, stderr.strip()))
        elif len(broken) > 1:
            fail("%s: outputs the fault did not touch differ: %s" % (what, [NAMES[i] for i in broken]))
    else:
        ways = split_stdout(stdout, wanted)
        if not ways:
            fail("%s: standard output is not the outputs in order" % what)
        elif not setup and not any(len(w) <= 1 or w == list(range(w[0], len(wanted))) for w in ways):
            fail("%s: outputs the fault did not touch differ: %s" % (what, ways))
    return "failed"


def full_disk():
    """A folder that fills up part-way through a batch and stays full: the
    run stops, says so once with the count of inputs not converted, leaves
    no unfinished output and keeps the complete ones; with one worker and
    with four. Returns the number of runs."""
    many = os.path.join(work, "many")
    os.makedirs(many)
    for i in range(40):
        shutil.copy(os.path.join(EXAMPLES, "plain.fields"), os.path.join(many, "m%02d.fields" % i))
    want = subprocess.run([DUMP, os.path.join(many, "m00.fields")], capture_output=True, check=True).stdout
    runs = 0
    for errno, jobs in (("ENOSPC", "1"), ("ENOSPC", "4"), ("EDQUOT", "1"), ("EDQUOT", "4")):
        what = "a full folder (%s, %s jobs)" % (errno, jobs)
        out = os.path.join(work, "full-out")
        env = dict(os.environ, LD_PRELOAD=LAYER, FF_FAULT_KIND="write", FF_FAULT_AT="6",
                   FF_FAULT_ERRNO=errno, FF_FAULT_ALL="1")
        p = subprocess.run([DUMP, "-j", jobs, "-o", out, many], capture_output=True, env=env, timeout=60)
        err = p.stderr.decode()
        names = sorted(os.listdir(out))
        runs += 1
        before = len(failures)
        if p.returncode != 1:
            fail("%s: status %d" % (what, p.returncode))
        told = [line for line in err.splitlines() if REASONS[errno] in line]
        if len(told) != 1:
            fail("%s: the reason is told %d times:\n%s" % (what, len(told), err))
        if any(not n.endswith(".txt") for n in names):
            fail("%s: unfinished files left: %s" % (what, names))
        for n in names:
            with open(os.path.join(out, n), "rb") as f:
                if f.read() != want:
                    fail("%s: %s is not complete" % (what, n))
        missing = 40 - len(names)
        if not 1 <= missing <= 35:
            fail("%s: %d outputs missing" % (what, missing))
        stop = "fieldsdump: stopped: the output folder '%s' is full; %d inputs not converted" % (out, missing)
        if err.count(stop) != 1:
            fail("%s: the stop is not told once as %r:\n%s" % (what, stop, err))
        if "%d of 40 files converted, %d failed" % (40 - missing, missing) not in err:
            fail("%s: the summary does not add up:\n%s" % (what, err))
        shutil.rmtree(out)
        print("%s: %d of 40 converted, status %d" % (what, len(names), p.returncode))
        runs -= len(failures) > before
    return runs


def main():
    tally = collections.Counter()
    kinds = collections.Counter()
    # Folders first: their outputs, in order, are what standard output gets.
    scenarios = [Scenario(f, d) for d in (True, False) for f in ("text", "events", "json")]
    jobs = []
    outputs = {}
    for s in scenarios:
        status, stdout, stderr, files, scratch, log = s.run("clean-%s-%d" % (s.fmt, s.folder))
        if status != 0 or scratch:
            fail("%s: the clean run failed (%d): %s" % (s.label, status, stderr))
            continue
        if s.folder:
            outputs[s.fmt] = files
            if files.get(s.outputs()[0]) == OLDER:
                fail("%s: the older output was not replaced" % s.label)
        elif stdout != b"".join(outputs[s.fmt][n] for n in s.outputs()):
            fail("%s: the clean run's output is not the folder's outputs in order" % s.label)
        clean = {"stdout": stdout, "files": files, "log": log, "outputs": outputs[s.fmt]}
        for c in calls(log):
            for errno in faults_for(c[2], c[3]):
                jobs.append((s, clean, (c[0], c[1], errno)))
    n = bad = 0

    def one(job):
        s, clean, fault = job
        return job, s.run("f%d-%s-%d-%s" % (id(job), fault[0], fault[1], fault[2]), fault)

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for job, outcome in pool.map(one, jobs):
            s, clean, fault = job
            before = len(failures)
            result = check(s, clean, fault, outcome)
            bad += len(failures) > before
            if result:
                tally[(fault[0], fault[2], result)] += 1
                kinds[fault[0]] += 1
                n += 1
    full = full_disk()
    print("fault points: %d runs over %d scenarios" % (n, len(scenarios)))
    for kind in ("open", "read", "write", "name", "close", "list"):
        parts = ["%s %s %d" % (e, r, tally[(kind, e, r)]) for (k, e, r) in sorted(tally) if k == kind]
        print("  %-6s %4d: %s" % (kind, kinds[kind], ", ".join(parts)))
    shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (n - bad + full, bad + 4 - full))
    return 1 if failures else 0


sys.exit(main())
