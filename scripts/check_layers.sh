#!/usr/bin/env bash
# Layer checks, run before the tests: app/core/ includes nothing from app/ui/
# or the app root, platform/ includes nothing from app/, every empty catch
# in app/ or platform/ says in a comment why the failure is ignored there,
# only the ui root (app/nelvo_vpn_app.cc) reaches AppServices::current(), the
# composition root's header includes no ui header, no function in app/ or
# platform/ is over 100 lines and no file over 800, and every test sits at the
# path of the unit it tests (tests/<label>/<path>/<unit>[_<aspect>]_test.cc).
# Prints file:line of each offence and fails when there is one.
# scripts/check_layers.allow lists known offences still to be taken away, one
# "key  reason" a line; the key is what the offence names:
#   file:header                  an upward include
#   file:AppServices::current()  the service locator used outside the ui root
#   file:Type::function()        a function over 100 lines
#   file:lines                   a file over 800 lines
#   test-file:mirror             a test that mirrors no source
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

def allow(key):
    if key in allowed:
        used_allowances.add(key)
        return True
    return False

def strip_code(text):
    # Comments, string and character literals blanked; lines kept.
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')) \
                and re.match(r'R"([^()\\ ]*)\(', text[i:]):
            m = re.match(r'R"([^()\\ ]*)\(', text[i:])
            end = ')' + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
        else:
            out.append(c)
            i += 1
            continue
        out.append(re.sub(r'[^\n]', ' ', text[i:j]))
        i = j
    return ''.join(out)

def long_functions(text, limit):
    # Brace matching over the stripped text: a block opened at namespace or
    # class level after a parameter list is a function; blocks inside it
    # (lambdas, loops) count as its lines.
    code = strip_code(text)
    found, stack, head_start = [], [], 0
    for i, c in enumerate(code):
        if c == '{':
            head = re.sub(r'\s+', ' ', code[head_start:i]).strip()
            outer = stack[-1][0] if stack else 'scope'
            if outer == 'init' or (outer == 'scope' and re.search(r'\)[\w\s]*:[^:]', head)
                                   and re.search(r'[\w>]$', head)):
                # A member initialised with braces in a constructor's list.
                stack.append(('init', i, ''))
                continue
            if outer != 'scope':
                kind = 'inner'
            elif re.search(r'\bnamespace\b', head) or head.startswith('extern'):
                kind = 'scope'
            elif re.search(r'\b(class|struct|union|enum)\b', head.split('(')[0]):
                kind = 'scope'
            elif '(' in head and not head.endswith('='):
                kind = 'function'
            else:
                kind = 'inner'
            m = re.search(r'([~\w:]+)\s*\(', head) if kind == 'function' else None
            stack.append((kind, i, m.group(1) if m else head[:40]))
            head_start = i + 1
        elif c == '}':
            if stack:
                kind, start, name = stack.pop()
                if kind == 'init':
                    continue
                first, last = code.count('\n', 0, start) + 1, code.count('\n', 0, i) + 1
                if kind == 'function' and last - first + 1 > limit:
                    found.append((name, first, last - first + 1))
            head_start = i + 1
        elif c == ';' and (not stack or stack[-1][0] == 'scope'):
            head_start = i + 1
    return found

ui_root = 'app/nelvo_vpn_app.cc'
for top in ('app', 'platform'):
    for path in files_under(top):
        rel = os.path.relpath(path, root)
        text = open(path, encoding='utf-8', errors='replace').read()
        code = strip_code(text)
        if rel != ui_root and not rel.startswith('app/app_services.'):
            m = re.search(r'AppServices::current\s*\(', code)
            if m and not allow(rel + ':AppServices::current()'):
                offences.append('%s:%d: AppServices::current() outside the ui root (%s)' % (rel, line_of(code, m.start()), ui_root))
        if rel == 'app/app_services.h':
            for m in include_re.finditer(text):
                target = resolve(path, m.group(1))
                if target and target.startswith('app/ui/') and not allow(rel + ':' + m.group(1)):
                    offences.append('%s:%d: the composition root includes a ui header (%s)' % (rel, line_of(text, m.start()), m.group(1)))
        lines = text.count('\n')
        if lines > 800 and not allow(rel + ':lines'):
            offences.append('%s: %d lines (at most 800)' % (rel, lines))
        for name, first, length in long_functions(text, 100):
            if not allow('%s:%s()' % (rel, name)):
                offences.append('%s:%d: function %s has %d lines (at most 100)' % (rel, first, name, length))

# A test sits at the path of what it tests: tests/<label>/<folder>/<unit>_test.cc
# (or <unit>_<aspect>_test.cc) beside app/<folder>/<unit>.cc; platform/,
# linux/, helper/, assets/, scripts/ and bench/ keep their prefix, and fakes/
# stands for tests/fakes/.
kept_prefixes = ('platform', 'linux', 'helper', 'assets', 'scripts', 'bench')
labels = ('unit', 'integration', 'engine', 'ui')
for label in labels:
    for d, _, names in os.walk(os.path.join(root, 'tests', label)):
        for n in sorted(names):
            if not n.endswith('_test.cc'):
                continue
            path = os.path.join(d, n)
            rel = os.path.relpath(path, root)
            inner = os.path.relpath(path, os.path.join(root, 'tests', label))
            if '/programs/' in '/' + inner:
                continue
            folder, stem = os.path.split(inner[:-len('_test.cc')])
            if folder.split('/')[0] in kept_prefixes:
                source_dir = folder
            elif folder.split('/')[0] == 'fakes':
                source_dir = os.path.join('tests', folder)
            else:
                source_dir = os.path.join('app', folder)
            full = os.path.join(root, source_dir)
            stems = set()
            if os.path.isdir(full):
                stems = {os.path.splitext(f)[0] for f in os.listdir(full)
                         if f.endswith(('.cc', '.h', '.c', '.sh', '.svg'))}
            if any(stem == s or stem.startswith(s + '_') for s in stems):
                continue
            if not allow(rel + ':mirror'):
                offences.append('%s: a test that mirrors no source (looked in %s/)' % (rel, source_dir))

for key in sorted(allowed - used_allowances):
    offences.append('scripts/check_layers.allow: %s no longer occurs; remove the line' % key)

for o in offences:
    print(o)
if offences:
    print('check_layers: %d offence(s)' % len(offences), file=sys.stderr)
    sys.exit(1)
PY
