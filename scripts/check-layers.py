#!/usr/bin/env python3
"""Checks that links and includes point one way, with CMake's target graph as
the only source of what may use what.

    check-layers.py SOURCE_DIR GRAPH_FILE [--qt-free NAME,NAME...]

GRAPH_FILE is what scripts/TargetGraph.cmake writes at configure time. The
rules, for every target that CMake knows, libraries and programs alike:
  - the links form no cycle;
  - a file includes project headers only from its own target and from the
    targets that its target links, directly or through others; quoted and
    angle-bracket includes alike;
  - a header that belongs to no library (a test's or a benchmark's helper)
    is included only from its own folder, and its includes count for every
    program whose sources include it;
  - no two libraries include each other's headers;
  - a target that links no Qt, directly or through others, includes no Qt
    header; the targets named with --qt-free must stay such targets.
Prints every breach as FILE:LINE: message and exits 1 if there is one.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY",
                 "INTERFACE_LIBRARY"}
CODE_SUFFIXES = (".h", ".hpp", ".hh", ".inl", ".cpp", ".cc", ".cxx", ".c")
HEADER_SUFFIXES = (".h", ".hpp", ".hh", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_TARGET = re.compile(r"^Qt\d*::")
# Qt's class headers (<QWidget>), module folders (<QtCore/...>) and its
# lower-case headers (<qglobal.h>).
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|q\w+\.h)$")


class Target:
    def __init__(self, name, kind, folder, sources, links):
        self.name, self.kind, self.folder = name, kind, folder
        self.sources, self.links = sources, links

    @property
    def is_library(self):
        return self.kind in LIBRARY_TYPES


def link_names(field):
    """Direct link items as target names: generator expressions such as
    $<LINK_ONLY:x> unwrapped, CMake's directory markers (::@...) dropped."""
    names = []
    for item in field.split(";"):
        item = item.strip()
        while True:
            m = re.fullmatch(r"\$<(?:LINK_ONLY|BUILD_INTERFACE):(.*)>", item)
            if not m:
                break
            item = m.group(1)
        if item and not item.startswith("::@") and not item.startswith("$<") and not item.startswith("-"):
            names.append(item)
    return list(dict.fromkeys(names))


def read_graph(path, root):
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            name, kind, folder, sources, links = fields
            folder = os.path.relpath(folder, root)
            files = []
            for s in sources.split(";"):
                if not s or s.startswith("$<"):
                    continue
                full = os.path.normpath(s if os.path.isabs(s) else os.path.join(root, folder, s))
                rel = os.path.relpath(full, root)
                if not rel.startswith(".."):
                    files.append(rel)
            targets[name] = Target(name, kind, folder, files, link_names(links))
    return targets


class Graph:
    def __init__(self, targets):
        self.targets = targets
        self._reach = {}

    def own_links(self, name):
        return [l for l in self.targets[name].links if l in self.targets]

    def reach(self, name):
        """The target itself and every target it links, directly or not."""
        if name not in self._reach:
            seen, stack = {name}, [name]
            while stack:
                for l in self.own_links(stack.pop()):
                    if l not in seen:
                        seen.add(l)
                        stack.append(l)
            self._reach[name] = seen
        return self._reach[name]

    def qt_path(self, name):
        """How a target comes to link Qt, as a chain of names, or None."""
        parent, stack, seen = {}, [name], {name}
        while stack:
            t = stack.pop()
            for l in self.targets[t].links:
                if QT_TARGET.match(l):
                    chain = [l, t]
                    while chain[-1] != name:
                        chain.append(parent[chain[-1]])
                    return list(reversed(chain))
                if l in self.targets and l not in seen:
                    seen.add(l)
                    parent[l] = t
                    stack.append(l)
        return None


def cycles(nodes, edges):
    """Strongly connected components of more than one node (or a node on a
    loop of its own), each as a closed walk through it."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def connect(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in edges.get(v, ()):
                found.append(walk(sorted(component)[0], set(component), edges))

    for v in sorted(nodes):
        if v not in index:
            connect(v)
    return found


def walk(start, component, edges):
    """A shortest closed walk from start back to itself inside component."""
    parent, frontier = {}, [start]
    while frontier:
        nxt = []
        for v in frontier:
            for w in sorted(edges.get(v, ())):
                if w == start:
                    path = [v]
                    while path[-1] != start:
                        path.append(parent[path[-1]])
                    return list(reversed(path)) + [start]
                if w in component and w not in parent:
                    parent[w] = v
                    nxt.append(w)
        frontier = nxt
    return [start]


def code_files(root, skip):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs
                         if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))
                         and os.path.realpath(os.path.join(folder, d)) not in skip)
        for f in sorted(files):
            if f.endswith(CODE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, f), root)


def includes(root, rel):
    """(line, text, form, name, project header or None) for each include."""
    out = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            form, name = m.groups()
            candidates = [os.path.join(os.path.dirname(rel), name)] if form == '"' else []
            candidates.append(name)
            header = None
            for c in candidates:
                c = os.path.normpath(c)
                if not c.startswith("..") and os.path.isfile(os.path.join(root, c)):
                    header = c
                    break
            out.append((number, line.strip(), form, name, header))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source_dir")
    parser.add_argument("graph_file")
    parser.add_argument("--qt-free", default="",
                        help="comma-separated targets that must build without Qt")
    args = parser.parse_args()
    root = os.path.realpath(args.source_dir)
    graph_dir = os.path.realpath(os.path.dirname(os.path.abspath(args.graph_file)))
    targets = read_graph(args.graph_file, root)
    if not targets:
        print(f"{args.graph_file}: no targets; was it written by scripts/TargetGraph.cmake?")
        return 1
    graph = Graph(targets)
    problems = []

    # Links: one way.
    link_edges = {n: set(graph.own_links(n)) for n in targets}
    for c in cycles(targets, link_edges):
        problems.append(f"link cycle: {' -> '.join(c)}")
    for name in [n.strip() for n in args.qt_free.split(",") if n.strip()]:
        if name not in targets:
            problems.append(f"{name} is named as Qt-free, but CMake has no such target")
        elif (chain := graph.qt_path(name)):
            problems.append(f"{name} must build without Qt, but links {' -> '.join(chain[1:])}")
    qt_free = {n for n in targets if graph.qt_path(n) is None}

    # Which targets each file belongs to.
    by_file = defaultdict(set)
    by_folder = defaultdict(set)
    for t in targets.values():
        by_folder[t.folder].add(t.name)
        for s in t.sources:
            by_file[s].add(t.name)
            by_folder[os.path.dirname(s)].add(t.name)

    def owners(rel):
        """The targets a file belongs to, or an empty set for a header that
        belongs to no library: it counts for whoever includes it."""
        if rel in by_file:
            return by_file[rel]
        stem, suffix = os.path.splitext(rel)
        if suffix in HEADER_SUFFIXES:
            for s in (".cpp", ".cc", ".cxx", ".c"):
                if stem + s in by_file:
                    return by_file[stem + s]
        return {n for n in by_folder.get(os.path.dirname(rel), ()) if targets[n].is_library}

    files = list(code_files(root, {graph_dir}))
    scanned = {f: includes(root, f) for f in files}
    checked = 0
    library_includes = defaultdict(set)

    def check(rel, target, line, text, header):
        """One include of a project header, seen from one target's sources."""
        providers = owners(header)
        if not providers:
            folder = os.path.dirname(header)
            if folder in by_folder and target not in by_folder[folder]:
                return (f"{rel}:{line}: {target} may not include {header}: it belongs to no "
                        f"library, only to the programs in {folder}/: {text}")
            if folder not in by_folder:
                return (f"{rel}:{line}: {target} may not include {header}: no target holds "
                        f"{folder}/: {text}")
            return None
        if graph.reach(target) & providers:
            if targets[target].is_library:
                for p in providers - {target}:
                    library_includes[target].add(p)
            return None
        names = ", ".join(sorted(providers))
        return f"{rel}:{line}: {target} may not include {header}: it does not link {names}: {text}"

    def check_qt(rel, target, line, text, form, name, header):
        if header is None and target in qt_free and QT_HEADER.match(name):
            return f"{rel}:{line}: {target} links no Qt, so it may not include Qt: {text}"
        return None

    # Files that belong to targets: their includes, against those targets.
    for rel in files:
        for target in sorted(owners(rel)):
            for line, text, form, name, header in scanned[rel]:
                checked += 1
                p = check(rel, target, line, text, header) if header else None
                p = p or check_qt(rel, target, line, text, form, name, header)
                if p:
                    problems.append(p)

    # Headers of no library: their includes, against each target whose
    # sources reach them.
    for t in targets.values():
        seen, stack = set(), [s for s in t.sources if s in scanned]
        while stack:
            rel = stack.pop()
            for line, text, form, name, header in scanned.get(rel, ()):
                if header and header not in seen and header in scanned and not owners(header):
                    seen.add(header)
                    stack.append(header)
        for rel in sorted(seen):
            for line, text, form, name, header in scanned[rel]:
                checked += 1
                p = check(rel, t.name, line, text, header) if header else None
                p = p or check_qt(rel, t.name, line, text, form, name, header)
                if p:
                    problems.append(p)

    for c in cycles(library_includes, library_includes):
        problems.append(f"include cycle between libraries: {' -> '.join(c)}")

    for p in dict.fromkeys(problems):
        print(p)
    if problems:
        return 1
    libraries = sorted(n for n in targets if targets[n].is_library)
    print(f"links and includes point one way: {len(targets)} targets, {checked} includes; "
          f"links without Qt: {' '.join(sorted(n for n in libraries if n in qt_free))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
