#!/usr/bin/env python3
"""The layer check: every module uses only modules below it.

The layer order is the list VONTRA_LAYERS at the top of sdk/CMakeLists.txt: source directories,
bottom-up. The modules are the vontra_module(<name> <dir> DEPS ...) calls of sdk/, meridaldb/ and
app/ (and the plain add_library/add_executable targets there), with what target_link_libraries adds
to them. The check fails on
  - an #include of a module that the including module does not depend on (directly or through the
    modules it depends on; a module's unit tests may also use its TEST_DEPS),
  - a dependency on a module at or above the dependent one in the layer order,
  - a module that the layer order leaves out, or a directory in it that is no module,
  - vontra_module calls out of the layer order.
Usage: check-layers.py [<source root>]
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
CMAKE_FILES = ['sdk/CMakeLists.txt', 'meridaldb/CMakeLists.txt', 'app/CMakeLists.txt']
LINK_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE'}


def Calls(text, command):
    """The argument lists of every call of `command` in a CMake file, comments removed."""
    text = re.sub(r'#[^\n]*', '', text)
    for m in re.finditer(r'\b%s\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)' % re.escape(command), text):
        yield m.group(1).split()


class Module:
    def __init__(self, name, directory):
        self.name, self.dir = name, directory
        self.deps, self.test_deps = [], []


def ReadModules():
    modules = {}  # by name
    defined = []  # the directories of the vontra_module calls, in the order of the calls
    links = []
    layers = None
    for rel in CMAKE_FILES:
        path = os.path.join(ROOT, rel)
        if not os.path.exists(path):
            continue
        text = open(path).read()
        base = os.path.dirname(rel)
        for args in Calls(text, 'vontra_module'):
            module = Module(args[0], args[1])
            section = module.deps
            for a in args[2:]:
                if a == 'DEPS':
                    section = module.deps
                elif a == 'TEST_DEPS':
                    section = module.test_deps
                else:
                    section.append(a)
            modules[module.name] = module
            defined.append(module.dir)
        for command in ('add_library', 'add_executable'):
            for args in Calls(text, command):
                sources = [a for a in args[1:] if a.endswith('.cc') and '$' not in a]
                if sources:
                    directory = os.path.normpath(os.path.join(base, os.path.dirname(sources[0])))
                    modules[args[0]] = Module(args[0], directory)
        links += list(Calls(text, 'target_link_libraries'))
        for args in Calls(text, 'set'):
            if args and args[0] == 'VONTRA_LAYERS':
                layers = args[1:]
    for args in links:
        if args and args[0] in modules:
            modules[args[0]].deps += [a for a in args[1:] if a not in LINK_KEYWORDS]
    return modules, layers, defined


def Closure(modules, names):
    seen, todo = set(), [n for n in names if n in modules]
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo += [d for d in modules[n].deps if d in modules]
    return seen


def Includes(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if m:
                yield number, m.group(1)


def main():
    modules, layers, defined = ReadModules()
    if layers is None:
        print('sdk/CMakeLists.txt: no layer order (set(VONTRA_LAYERS ...))')
        return 1
    problems = []
    by_dir = {m.dir: m for m in modules.values()}
    rank = {d: i for i, d in enumerate(layers)}
    for d in layers:
        if d not in by_dir:
            problems.append('layer order: %s is no module' % d)
    for m in sorted(modules.values(), key=lambda m: m.dir):
        if m.dir not in rank:
            problems.append('layer order: %s (%s) is missing' % (m.dir, m.name))
            continue
        for d in m.deps + m.test_deps:
            if d in modules and rank.get(modules[d].dir, -1) >= rank[m.dir]:
                problems.append('%s: %s depends on %s, which is not below it' % (m.dir, m.name, d))

    listed = [d for d in defined if d in rank]
    for before, after in zip(listed, listed[1:]):
        if rank[before] > rank[after]:
            problems.append('%s is defined before %s, against the layer order' % (before, after))

    def Check(path, directory, allowed):
        for number, inc in Includes(os.path.join(ROOT, path)):
            target = by_dir.get(os.path.dirname(inc))
            if target and target.dir != directory and target.name not in allowed:
                problems.append('%s:%d: includes %s, but %s does not depend on %s' %
                                (path, number, inc, by_dir[directory].name, target.name))

    for m in modules.values():
        own = Closure(modules, m.deps)
        tests = own | Closure(modules, m.test_deps)
        for folder, allowed in ((m.dir, own), (os.path.join('tests', m.dir), tests | {m.name})):
            full = os.path.join(ROOT, folder)
            if not os.path.isdir(full):
                continue
            for f in sorted(os.listdir(full)):
                if f.endswith(('.h', '.cc')):
                    Check(os.path.join(folder, f), m.dir, allowed)
    for p in problems:
        print(p)
    print('%d modules, %d problems' % (len(modules), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
