#!/usr/bin/env python3
"""Compiles every translation unit of a configured build for Windows with the mingw-w64 cross compiler.

    scripts/windows-check.py --build-dir build/debug [--jobs N] [--keep-going]

What it proves: each file's Windows branches (_WIN32 / Q_OS_WIN) parse and type-check against
<windows.h> and Qt's headers (Debian's, configured for Linux: nothing of Qt is linked or run). It does
not prove that the client links or runs on Windows.

The files and their flags come from the build's compile_commands.json, so new and moved files are
checked without changes here. Each command is translated: the cross compiler instead of the native one,
flags that only mean something for the Linux build dropped, -fsyntax-only added. Headers of libraries
that live in the native compiler's built-in search path (/usr/include: SQLite, OpenSSL, nlohmann json),
which compile_commands.json therefore does not name, are offered to the cross compiler through a folder
of links to exactly the files of their Debian packages, so no Linux system header can stand in for a
Windows one. The Qt-free tools marked VOVORURI_WINDOWS_LINK (cmake/WindowsCheck.cmake) are also
compiled and linked into Windows executables where mingw-w64 builds of their libraries exist.

Every file is reported as "checked", or "not checked: <reason>" (targets outside the Windows build:
the tests, the Linux stand-in for the core) or "not checkable: <reason>" (rcc's resource data); a file
that does not compile prints the compiler's message and the exit code is 1.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

CXX = "x86_64-w64-mingw32-g++-posix"
CC = "x86_64-w64-mingw32-gcc-posix"
SETUP_HINT = "install g++-mingw-w64-x86-64-posix (bash scripts/setup.sh does)"

# Flags of the Linux build that mean nothing for Windows or only slow a syntax check down.
DROP_EXACT = {"-fPIC", "-fpic", "-fPIE", "-fpie", "-rdynamic", "-c", "-MD", "-MMD", "-pipe"}
DROP_PREFIXES = ("-fsanitize", "-fno-sanitize", "-fprofile-", "--coverage", "-g")
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}

print_lock = threading.Lock()


def say(text=""):
    with print_lock:
        print(text, flush=True)


def fail_setup(message):
    say(f"windows check: {message}")
    sys.exit(1)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def bring_generated_files_up_to_date(build_dir, targets):
    """Runs what the normal build runs before compiling each target's files: moc/uic/rcc, configured
    and other generated headers. Ninja's per-target order-only phony targets say exactly that."""
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        fail_setup(f"{build_dir} is not a Ninja build directory (the CMake presets make one)")
    phonies = [f"cmake_object_order_depends_target_{t}" for t in sorted(targets)]
    result = run(["cmake", "--build", build_dir, "--target", *phonies])
    if result.returncode != 0:
        say(result.stdout)
        fail_setup("generating the files the compile commands need failed (output above)")


def load_compile_commands(build_dir):
    path = os.path.join(build_dir, "compile_commands.json")
    if not os.path.exists(path):
        fail_setup(f"{path} is missing: configure the build first (cmake --preset debug)")
    with open(path) as f:
        return json.load(f)


def arguments_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def output_of(entry, args):
    if "output" in entry:
        return entry["output"]
    for i, arg in enumerate(args):
        if arg == "-o" and i + 1 < len(args):
            return args[i + 1]
    return ""


def target_of(output):
    match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    return match.group(1) if match else None


def windows_mkspec(path):
    """Qt's per-platform folder (qplatformdefs.h): the Windows one in place of Linux's."""
    match = re.match(r"(.*/mkspecs)/[^/]+/?$", path)
    if match and os.path.isdir(os.path.join(match.group(1), "win32-g++")):
        return os.path.join(match.group(1), "win32-g++")
    return path


def translate(entry, extra_include_dir):
    """The cross compiler's flags for one compile command: everything but the compiler, the output,
    the source and the Linux-only flags."""
    args = arguments_of(entry)
    source = entry["file"]
    rest = args[1:]
    if rest and os.path.basename(args[0]) == "ccache":
        rest = rest[1:]
    flags = []
    skip_next = False
    for i, arg in enumerate(rest):
        if skip_next:
            skip_next = False
            continue
        if arg in DROP_WITH_VALUE:
            skip_next = True
            continue
        if arg in DROP_EXACT or arg.startswith(DROP_PREFIXES):
            continue
        if os.path.normpath(os.path.join(entry["directory"], arg)) == os.path.normpath(source):
            continue
        if arg in ("-isystem", "-I") and i + 1 < len(rest):
            flags.append(arg)
            continue
        if i > 0 and rest[i - 1] in ("-isystem", "-I"):
            arg = windows_mkspec(arg)
        elif arg.startswith("-isystem") or arg.startswith("-I"):
            prefix = "-isystem" if arg.startswith("-isystem") else "-I"
            arg = prefix + windows_mkspec(arg[len(prefix):])
        flags.append(arg)
    if extra_include_dir:
        # After the cross compiler's own folders: a header mingw-w64 has (GL/gl.h, zlib.h) stays its own.
        flags += ["-idirafter", extra_include_dir]
    compiler = CC if source.endswith(".c") else CXX
    return compiler, flags, source


def package_header_folder(build_dir, description):
    """A folder of links to the headers of the Debian packages that own the files CMake named for the
    libraries whose include directory is the compiler's built-in one."""
    folder = os.path.join(build_dir, "windows-check", "include")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    implicit = sorted((os.path.normpath(d) for d in description["implicitIncludeDirectories"]),
                      key=len, reverse=True)
    packages = set()
    for path in description["headerPackageFiles"]:
        result = run(["dpkg", "-S", path])
        if result.returncode != 0:
            # The library may have been found through a merged-/usr alias of the path dpkg knows.
            result = run(["dpkg", "-S", os.path.realpath(path)])
        if result.returncode != 0:
            fail_setup(f"no Debian package owns {path}, whose headers the checked files need:\n"
                       f"{result.stdout}")
        for line in result.stdout.splitlines():
            packages.update(p.strip() for p in line.split(":", 1)[0].split(",") if ":" in line)
    linked = []
    for package in sorted(packages):
        for path in run(["dpkg", "-L", package]).stdout.splitlines():
            if not os.path.isfile(path):
                continue
            for base in implicit:
                if path.startswith(base + "/"):
                    link = os.path.join(folder, os.path.relpath(path, base))
                    if not os.path.lexists(link):
                        os.makedirs(os.path.dirname(link), exist_ok=True)
                        os.symlink(path, link)
                    break
        linked.append(package)
    return folder, linked


def classify(entry, build_dir, targets):
    """None when the file is to be checked, else why it cannot be."""
    source = entry["file"]
    args = arguments_of(entry)
    target = target_of(output_of(entry, args))
    info = targets.get(target, {}) if target else {}
    if info.get("notOnWindows"):
        return f"not checked: target {target} is not part of the Windows build: {info['notOnWindows']}"
    name = os.path.basename(source)
    if source.startswith(build_dir + "/") and (name.startswith("qrc_") or "/.rcc/" in source):
        return "not checkable: resource data generated by rcc (file contents as byte arrays), no code of ours"
    return None


def relative(path, source_dir, build_dir):
    if path.startswith(build_dir + "/"):
        return "<build>/" + os.path.relpath(path, build_dir)
    if path.startswith(source_dir + "/"):
        return os.path.relpath(path, source_dir)
    return path


class Check:
    def __init__(self, build_dir, source_dir):
        self.build_dir = build_dir
        self.source_dir = source_dir
        self.failures = []
        self.checked = 0

    def show(self, path):
        return relative(path, self.source_dir, self.build_dir)

    def syntax(self, entry, target, header_folder):
        compiler, flags, source = translate(entry, header_folder)
        command = [compiler, *flags, "-fsyntax-only", source]
        result = run(command, cwd=entry["directory"])
        label = f"{self.show(source)} [{target}]"
        with print_lock:
            if result.returncode != 0:
                self.failures.append(label)
            else:
                self.checked += 1
        if result.returncode != 0:
            say(f"FAILED: {label}\n{result.stdout}\n  command: (cd {entry['directory']} && "
                f"{shlex.join(command)})\n")
        else:
            # Warnings are shown: in a Windows branch they were never seen by anyone.
            say(f"checked: {label}" + (f" (with warnings)\n{result.stdout}" if result.stdout.strip() else ""))

    def compile_object(self, entry, header_folder, object_path):
        compiler, flags, source = translate(entry, header_folder)
        command = [compiler, *flags, "-c", "-o", object_path, source]
        result = run(command, cwd=entry["directory"])
        return result.returncode == 0, result.stdout, command


def mingw_library(name):
    """The mingw-w64 import or static library for `name` (as in -lname), or None."""
    # Static first: the tools are linked -static, into one file that runs without DLLs beside it.
    for candidate in (f"lib{name}.a", f"lib{name}.dll.a"):
        result = run([CXX, f"-print-file-name={candidate}"])
        found = result.stdout.strip()
        if result.returncode == 0 and os.path.isabs(found) and os.path.exists(found):
            return found
    return None


def library_name(file_name):
    base = os.path.basename(file_name)
    base = re.sub(r"\.(so(\..*)?|a|dll\.a|lib)$", "", base)
    return base[3:] if base.startswith("lib") else base


def link_targets(check, pool, entries_by_target, description, header_folder):
    """Compiles and links the marked Qt-free targets; returns the report lines."""
    report = []
    for target, info in sorted(description["targets"].items()):
        if not info.get("link"):
            continue
        missing = []
        libraries = []
        for item in info["externalLibraries"]:
            imported, _, file_name = item.partition("=")
            name = library_name(file_name) if file_name else imported
            found = mingw_library(name)
            if found:
                libraries.append(found)
            else:
                missing.append(f"lib{name}" + (f" ({imported})" if imported != file_name else ""))
        if info.get("notOnWindows"):
            report.append(f"not linked for Windows: {target}: not part of the Windows build")
            continue
        if missing:
            report.append(f"not linked for Windows: {target}: Debian has no mingw-w64 build of "
                          f"{', '.join(missing)}")
            continue
        out_dir = os.path.join(check.build_dir, "windows-check", "link", target)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        sources = []
        for owner in [target, *info["projectLibraries"]]:
            sources += entries_by_target.get(owner, [])
        jobs = []
        for index, entry in enumerate(sources):
            object_path = os.path.join(out_dir, f"{index}-{os.path.basename(entry['file'])}.obj")
            jobs.append((entry, object_path, pool.submit(check.compile_object, entry, header_folder,
                                                          object_path)))
        compile_errors = []
        for entry, object_path, job in jobs:
            ok, output, command = job.result()
            if not ok:
                compile_errors.append(f"{check.show(entry['file'])}\n{output}\n  command: {shlex.join(command)}")
        if compile_errors:
            check.failures.append(f"{target} (compiling for the link)")
            report.append(f"FAILED to compile for the Windows link: {target}\n" + "\n".join(compile_errors))
            continue
        executable = os.path.join(out_dir, f"{target}.exe")
        command = [CXX, "-static", "-o", executable, *[o for _, o, _ in jobs], *libraries]
        result = run(command)
        if result.returncode != 0:
            check.failures.append(f"{target} (link)")
            report.append(f"FAILED to link for Windows: {target}\n{result.stdout}\n  command: {shlex.join(command)}")
            continue
        with open(executable, "rb") as f:
            if f.read(2) != b"MZ":
                check.failures.append(f"{target} (link)")
                report.append(f"FAILED to link for Windows: {target}: {executable} is not a Windows executable")
                continue
        report.append(f"linked for Windows: {target} -> {check.show(executable)} "
                      f"({os.path.getsize(executable) // 1024} KiB)")
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, help="a configured build directory (Ninja)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", default=os.environ.get("VOVORURI_WINDOWS_CHECK_ONLY", ""),
                        help="check only files whose path matches this regular expression (the others are "
                             "listed as not checked, no tool is linked); also VOVORURI_WINDOWS_CHECK_ONLY")
    options = parser.parse_args()
    only = re.compile(options.only) if options.only else None
    build_dir = os.path.realpath(options.build_dir)
    started = time.monotonic()

    for compiler in (CXX, CC):
        if not shutil.which(compiler):
            fail_setup(f"{compiler} not found: {SETUP_HINT}")

    # Re-runs CMake first if the project changed, so compile_commands.json lists today's files.
    description_path = os.path.join(build_dir, "windows-check", "targets.json")
    if os.path.exists(os.path.join(build_dir, "build.ninja")):
        run(["cmake", "--build", build_dir, "--target", "build.ninja"])
    entries = load_compile_commands(build_dir)
    if not os.path.exists(description_path):
        fail_setup(f"{description_path} is missing: the build was configured without the test suite "
                   "(VOVORURI_BUILD_TESTS)")
    with open(description_path) as f:
        description = json.load(f)
    source_dir = os.path.realpath(description["sourceDir"])
    targets = description["targets"]

    entries_by_target = {}
    for entry in entries:
        target = target_of(output_of(entry, arguments_of(entry)))
        entries_by_target.setdefault(target, []).append(entry)

    check = Check(build_dir, source_dir)
    not_checkable = []
    to_check = []
    for target, target_entries in entries_by_target.items():
        for entry in target_entries:
            reason = classify(entry, build_dir, targets)
            if not reason and only and not only.search(entry["file"]):
                reason = f"not checked: outside --only {options.only}"
            if reason:
                status, _, why = reason.partition(": ")
                not_checkable.append(f"{status}: {check.show(entry['file'])} [{target}]: {why}")
            else:
                to_check.append((target, entry))
    linked = [] if only else [t for t, info in targets.items() if info.get("link") and not info.get("notOnWindows")]
    needed = {t for t, _ in to_check} | set(linked)
    for t in linked:
        needed.update(targets[t]["projectLibraries"])
    bring_generated_files_up_to_date(build_dir, [t for t in needed if t in entries_by_target])

    header_folder, packages = package_header_folder(build_dir, description)
    say(f"windows check: {CXX} -fsyntax-only, {options.jobs} at a time; headers of "
        f"{', '.join(packages) or 'no package'} from their Debian packages")

    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        jobs = [pool.submit(check.syntax, entry, target, header_folder) for target, entry in to_check]
        for line in not_checkable:
            say(line)
        for job in jobs:
            job.result()
        if only:
            link_report = [f"no tool linked for Windows: --only {options.only}"]
        else:
            link_report = link_targets(check, pool, entries_by_target, description, header_folder)
    for line in link_report:
        say(line)

    elapsed = time.monotonic() - started
    usage = os.times()
    say(f"windows check: {check.checked} files compile for Windows, {len(not_checkable)} not checked or "
        f"not checkable, {len(check.failures)} do not; {elapsed:.0f} s, "
        f"{usage.children_user + usage.children_system:.0f} s of processor time")
    if check.failures:
        say("windows check: these do not compile for Windows:\n  " + "\n  ".join(check.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
