#!/usr/bin/env python3
"""Checks that the licence notices the program shows cover what it ships with.

  check_licenses.py --notices NOTICES.txt --sources DIR [--sources DIR...] [--without PACKAGE] PROGRAM...

- every outside library that the programs, or the program's own libraries they load, link directly
  (their DT_NEEDED entries, mapped to Debian packages) belongs to a component of the list, or to
  the operating system's own libraries the list names;
- every encoder that the sources select by name (a string literal naming one of libavcodec's
  external-library encoders) is a component of the list;
- every component of the list is in the notices file (what halyard-license-notices writes from the
  generated tables), and one whose notice is its Debian copyright file carries exactly that text.

--without drops the component of that package from the list first (the tests show that a library
on a link line without a notice fails). Exits 1 with one line per problem."""
import argparse
import os
import pathlib
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import licence_components  # noqa: E402


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", out)


def resolved(path):
    """soname -> file, as the dynamic loader finds them for this program."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (/\S+)", line)
        if m:
            found[m.group(1)] = m.group(2)
    return found


_packages = {}


def package_of(path):
    if path not in _packages:
        real = os.path.realpath(path)
        candidates = [path, real]
        for p in (path, real):  # merged /usr: dpkg may know either spelling
            if p.startswith("/usr/lib/"):
                candidates.append(p[len("/usr"):])
            elif p.startswith("/lib/"):
                candidates.append("/usr" + p)
        _packages[path] = None
        for c in candidates:
            r = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True)
            if r.returncode == 0 and r.stdout:
                _packages[path] = r.stdout.split(":")[0].strip()
                break
    return _packages[path]


def is_outside(path):
    # The program's own libraries live beside it (build tree or install prefix); Debian's under
    # the system folders.
    return path.startswith("/usr/") or path.startswith("/lib")


def linked_packages(programs, problems):
    """Debian package -> (soname, who links it) for everything the programs link directly."""
    packages, seen = {}, set()

    def walk(path):
        where = resolved(path)
        for soname in needed(path):
            if soname.startswith("ld-linux"):
                continue  # the dynamic loader itself
            file = where.get(soname)
            if not file:
                problems.append(f"{soname}, linked by {os.path.basename(path)}, is not found")
                continue
            if is_outside(file):
                package = package_of(file)
                if not package:
                    problems.append(f"{soname} ({file}), linked by {os.path.basename(path)}, belongs to no package")
                else:
                    packages.setdefault(package, (soname, os.path.basename(path)))
            elif file not in seen:
                seen.add(file)
                walk(file)

    for program in programs:
        walk(program)
    return packages


def selected_encoders(sources):
    listing = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    external = {m.group(1) for m in re.finditer(r"^\s*[VAS][.A-Z]{5}\s+(lib\S+)", listing, re.M)}
    found = {}
    for folder in sources:
        for file in sorted(pathlib.Path(folder).rglob("*")):
            if file.suffix not in (".cpp", ".h") or not file.is_file():
                continue
            if {"tests", "fuzz"} & set(file.relative_to(folder).parts):
                continue  # what the tests encode ships with nothing
            for literal in re.findall(r'"([^"\n]+)"', file.read_text(encoding="utf-8", errors="replace")):
                if literal in external:
                    found.setdefault(literal, str(file))
    return found


def notices_of(text):
    parts = re.split(r"^={78}\n(.+)\n={78}\n\n", text, flags=re.M)
    return {parts[i]: parts[i + 1] for i in range(1, len(parts) - 1, 2)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", default=str(licence_components.LIST))
    parser.add_argument("--notices", required=True)
    parser.add_argument("--sources", action="append", default=[])
    parser.add_argument("--without")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    data = licence_components.load(args.list)
    components = [c for c in data["components"] if not (args.without and args.without in c["packages"])]
    covered = {p for c in components for p in c["packages"]}
    encoders = {c["encoder"] for c in components if "encoder" in c}
    problems = []

    for package, (soname, by) in sorted(linked_packages(args.programs, problems).items()):
        if package not in covered and package not in data["system"]:
            problems.append(f"{soname} (Debian package {package}), linked by {by}, has no licence notice")
    for encoder, file in sorted(selected_encoders(args.sources).items()):
        if encoder not in encoders:
            problems.append(f'the encoder "{encoder}", selected by name in {file}, has no licence notice')

    shown = notices_of(pathlib.Path(args.notices).read_text(encoding="utf-8"))
    for c in components:
        if c["name"] not in shown:
            problems.append(f'{c["name"]} is not among the notices (run the generators in tools/)')
        elif "text" not in c and shown[c["name"]].rstrip("\n") != licence_components.notice_text(c).rstrip("\n"):
            problems.append(f'the notice of {c["name"]} is not the copyright file of {c["packages"][0]}')

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(components)} components cover what the programs link and select")
    return 0


if __name__ == "__main__":
    sys.exit(main())
