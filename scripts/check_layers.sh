#!/usr/bin/env bash
# Layer checks, run before the tests: app/core/ includes nothing from app/ui/
# or the app root, platform/ includes nothing from app/, and every empty catch
# in app/ or platform/ says in a comment why the failure is ignored there.
# Prints file:line of each offence and fails when there is one.
# scripts/check_layers.allow lists known upward includes still to be taken
# away, one "file:header  reason" a line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
include_re = re.compile(r'^[ \t]*#[ \t]*include\s*"([^"]+)"', re.M)
empty_catch_re = re.compile(r'catch\s*\([^()]*\)\s*\{\s*\}')
sources = ('.h', '.hh', '.hpp', '.cc', '.cpp', '.cxx')

def files_under(top):
    for d, _, names in os.walk(os.path.join(root, top)):
        for n in sorted(names):
            if n.endswith(sources):
                yield os.path.join(d, n)

def resolve(including, name):
    # Quoted includes: the including file's folder first, then the include
    # paths the build gives (app/, then the repository root).
    for base in (os.path.dirname(including), os.path.join(root, 'app'), root):
        p = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(p):
            return os.path.relpath(p, root)
    return None

def line_of(text, pos):
    return text.count('\n', 0, pos) + 1

allowed = set()
allow_file = os.path.join(root, 'scripts', 'check_layers.allow')
if os.path.exists(allow_file):
    for line in open(allow_file, encoding='utf-8'):
        line = line.split('#', 1)[0].strip()
        if line:
            allowed.add(line.split()[0])

offences = []
used_allowances = set()
for top in ('app/core', 'platform'):
    for path in files_under(top):
        text = open(path, encoding='utf-8', errors='replace').read()
        rel = os.path.relpath(path, root)
        for m in include_re.finditer(text):
            target = resolve(path, m.group(1))
            if target is None:
                continue
            if top == 'platform':
                bad = target.startswith('app/')
                why = 'platform/ includes app/'
            else:
                bad = target.startswith('app/ui/') or os.path.dirname(target) == 'app'
                why = 'app/core/ includes ' + ('app/ui/' if target.startswith('app/ui/') else 'the app root')
            if not bad:
                continue
            key = rel + ':' + m.group(1)
            if key in allowed:
                used_allowances.add(key)
                continue
            offences.append('%s:%d: %s (%s)' % (rel, line_of(text, m.start()), why, m.group(1)))

for top in ('app', 'platform'):
    for path in files_under(top):
        text = open(path, encoding='utf-8', errors='replace').read()
        rel = os.path.relpath(path, root)
        for m in empty_catch_re.finditer(text):
            offences.append('%s:%d: empty catch without a comment saying why' % (rel, line_of(text, m.start())))

for key in sorted(allowed - used_allowances):
    offences.append('scripts/check_layers.allow: %s no longer occurs; remove the line' % key)

for o in offences:
    print(o)
if offences:
    print('check_layers: %d offence(s)' % len(offences), file=sys.stderr)
    sys.exit(1)
PY
