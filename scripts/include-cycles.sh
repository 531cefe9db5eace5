#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Include circles between the program's modules. A module is a header with its .cpp; a .cpp
# without a header of its own belongs to the modules whose classes it defines members of
# (playback.cpp is Window's, as Orlunedemo.cpp is). Module A leads to B when one of A's files
# includes B's header. Prints each circle as the modules that lead to each other, one line a
# circle, and fails when there is one.
# Usage: scripts/include-cycles.sh [FOLDER...]  (folders of the tree, not searched below;
# default: the window side, the top folder, desktop and desktop/mpris)
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- . desktop desktop/mpris
exec python3 - "$@" <<'PY'
import os, re, sys

folders = [os.path.normpath(f) for f in sys.argv[1:]]
files = sorted(os.path.normpath(os.path.join(d, n)) for d in folders for n in os.listdir(d)
               if n.endswith(('.h', '.cpp')))
headers = {f for f in files if f.endswith('.h')}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
declares = re.compile(r'^(?:class|struct)\s+(\w+)\b[^;]*$', re.M)
defines = re.compile(r'^(?!\s)[\w:<>*&, ]*?\b(\w+)::~?\w+\(', re.M)

def module(path):
    return os.path.splitext(path)[0]

def resolve(name, at):
    # As the compiler looks: beside the including file, then from the top of the tree.
    for base in (os.path.dirname(at), '.'):
        p = os.path.normpath(os.path.join(base, name))
        if p in headers:
            return p
    return None

owner = {}  # class -> module of the header declaring it
for h in sorted(headers):
    for c in declares.findall(open(h, encoding='utf-8').read()):
        owner.setdefault(c, module(h))

edges = {}
for f in files:
    text = open(f, encoding='utf-8').read()
    if f.endswith('.h') or module(f) + '.h' in headers:
        mods = {module(f)}
    else:
        mods = {owner[c] for c in defines.findall(text) if c in owner} or {module(f)}
    targets = {module(t) for t in (resolve(n, f) for n in include.findall(text)) if t}
    for m in mods:
        edges.setdefault(m, set()).update(t for t in targets if t != m)

# Tarjan's strongly connected components: each of more than one module is a circle.
index, low, stack, onstack, circles = {}, {}, [], set(), []
def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    onstack.add(v)
    for w in sorted(edges.get(v, ())):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in onstack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        part = []
        while True:
            w = stack.pop()
            onstack.discard(w)
            part.append(w)
            if w == v:
                break
        if len(part) > 1:
            circles.append(sorted(part))
for v in sorted(edges):
    if v not in index:
        visit(v)
for c in sorted(circles):
    print(' <-> '.join(c))
sys.exit(1 if circles else 0)
PY
