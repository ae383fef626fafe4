#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the command blocks of the README and of docs/ against the source tree and a build.

In every ```sh block of README.md and docs/*.md: each command must exist (a script of the project, with the arguments it
takes; a program the build makes, executable; or a command of the system), each CMake cache
variable set must be one the build has, each target named one the build has, each build folder
used one that a block or a script makes, each option given to one of the project's programs
one that its --help lists, and each .deb named the one CPack makes. An installed program is named
bare only after the block that installs it in the same document: before it, the reader has only
the build folder. With --run, a block right
after the line `<!-- runs as written -->` is also run as it stands, in a scratch folder that
holds the source tree with the build under test as its build/.

    check_readme.py <source dir> <build dir> [--run]
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

src, build = (os.path.abspath(a) for a in sys.argv[1:3])
run_marked = "--run" in sys.argv[3:]
RUN_MARK = "<!-- runs as written -->"
SEPARATORS = {"&&", "||", ";", "&", "|", "(", ")"}
# The project's programs, as installed and in a build folder.
PROGRAMS = {"lumivane": "app/lumivane", "lumivane-phonesim": "tools/lumivane-phonesim"}
# Those an install puts on the PATH.
INSTALLED = {"lumivane"}
# Commands of a Debian system the README names that a test machine may lack.
SYSTEM = {"adduser", "systemctl", "su", "sudo", "apt", "git"}
# Build folders the scripts make.
SCRIPT_FOLDERS = {"build", "build-deb", "build-sanitize"}

problems = []


def blocks(path):
    """The README's sh blocks: (first line number, text, marked to run)."""
    found, lines = [], open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        fence = re.match(r"^(\s*)```sh\s*$", lines[i])
        if not fence:
            i += 1
            continue
        indent, start = len(fence.group(1)), i + 1
        previous = next((l.strip() for l in reversed(lines[:i]) if l.strip()), "")
        body = []
        i += 1
        while not lines[i].strip().startswith("```"):
            body.append(lines[i][indent:])
            i += 1
        found.append((start + 1, "\n".join(body), previous == RUN_MARK))
        i += 1
    return found


def commands(text):
    """The simple commands of a block, each a list of words."""
    result = []
    for line in text.replace("\\\n", " ").split("\n"):
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        lexer.commenters = "#"
        current = []
        for token in list(lexer) + [";"]:
            if token in SEPARATORS:
                if current:
                    result.append(current)
                current = []
            else:
                current.append(token)
    return result


def cache_variables():
    names = set()
    for line in open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8"):
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_.-]*):[A-Z]+=", line)
        if m:
            names.add(m.group(1))
    return names


def build_targets():
    out = subprocess.run(["cmake", "--build", build, "--target", "help"], capture_output=True,
                         text=True).stdout
    return {m.group(1) for m in re.finditer(r"^\.\.\. (\S+)", out, re.M)}


def package_file_name():
    config = open(os.path.join(build, "CPackConfig.cmake"), encoding="utf-8").read()
    value = lambda name: re.search(r'set\(%s "([^"]*)"\)' % name, config).group(1)
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                          text=True).stdout.strip()
    return "%s_%s_%s.deb" % (value("CPACK_PACKAGE_NAME"), value("CPACK_PACKAGE_VERSION"), arch)


CACHE, TARGETS, DEB = cache_variables(), build_targets(), package_file_name()
help_texts = {}


def help_of(program):
    if program not in help_texts:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        try:
            done = subprocess.run([program, "--help"], capture_output=True, text=True, env=env,
                                  timeout=20)
            help_texts[program] = done.stdout + done.stderr
        except subprocess.TimeoutExpired:
            help_texts[program] = None
    return help_texts[program]


def check_program(where, path, args):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        problems.append("%s: %s is not an executable file of the build" % (where, path))
        return
    options = [a.split("=")[0] for a in args if a.startswith("--")]
    if options:
        text = help_of(path)
        if text is None:
            problems.append("%s: %s --help did not answer" % (where, path))
            return
        for option in options:
            if not re.search(re.escape(option) + r"\b", text):
                problems.append("%s: %s has no option %s" % (where, path, option))


def check_definitions(where, args):
    for a in args:
        if a.startswith("-D"):
            name = re.split(r"[:=]", a[2:])[0]
            if name not in CACHE:
                problems.append("%s: -D%s is no cache variable of the build" % (where, name))


def check_cmake(where, args, folders):
    check_definitions(where, args)
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-B":
            folders.add(args[i + 1])
        elif a in ("--build", "--install"):
            if args[i + 1] not in folders:
                problems.append("%s: no block or script makes the build folder %s" %
                                (where, args[i + 1]))
        elif a == "--target":
            j = i + 1
            while j < len(args) and not args[j].startswith("-"):
                if args[j] not in TARGETS:
                    problems.append("%s: the build has no target %s" % (where, args[j]))
                j += 1
        i += 1


def installs(name, args):
    """Whether the command puts the program on the PATH: cmake --install or apt's .deb."""
    return ((name == "cmake" and "--install" in args) or
            (name in ("apt", "apt-get") and any(a.endswith(".deb") for a in args)))


def check_command(where, words, folders, installed):
    """Checks one command; returns whether the program is installed after it."""
    while words and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]) or
                     words[0] in ("sudo", "exec", "env")):
        words = words[1:]
    if not words:
        return installed
    name, args = words[0], words[1:]
    if name in PROGRAMS and (name not in INSTALLED or not installed):
        problems.append("%s: %s is not on the PATH here; name it in its build folder (build/%s)"
                        % (where, name, PROGRAMS[name]))
    if name == "bash":
        script = os.path.join(src, args[0])
        if not os.path.isfile(script) or not open(script).readline().startswith("#!"):
            problems.append("%s: %s is not a script of the project" % (where, args[0]))
            return installed
        if args[0] == "scripts/setup.sh" and len(args) > 1:
            if subprocess.run(["bash", script, "list", args[1]], capture_output=True).returncode:
                problems.append("%s: scripts/setup.sh does not know %s" % (where, args[1]))
        if args[0] == "scripts/run.sh":
            check_definitions(where, args[1:])
    elif name == "cmake":
        check_cmake(where, args, folders)
    elif name in PROGRAMS:
        check_program(where, os.path.join(build, PROGRAMS[name]), args)
    elif "/" in name:
        first, _, rest = name.partition("/")
        if not first.startswith("build"):
            problems.append("%s: %s is not in a build folder" % (where, name))
        elif first not in folders:
            problems.append("%s: no block or script makes the build folder %s" % (where, first))
        else:
            check_program(where, os.path.join(build, rest), args)
    elif name in ("apt", "apt-get") and any(a.endswith(".deb") for a in args):
        for deb in (a for a in args if a.endswith(".deb")):
            if os.path.basename(deb) != DEB:
                problems.append("%s: the package is %s, not %s" % (where, DEB,
                                                                   os.path.basename(deb)))
    elif name not in SYSTEM and name != "cd" and shutil.which(name) is None:
        problems.append("%s: no command %s" % (where, name))
    return installed or installs(name, args)


def run_block(where, text):
    with tempfile.TemporaryDirectory() as scratch:
        for entry in os.listdir(src):
            if not entry.startswith("build") and entry != ".git":
                os.symlink(os.path.join(src, entry), os.path.join(scratch, entry))
        os.symlink(build, os.path.join(scratch, "build"))
        done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=scratch,
                              capture_output=True, text=True, timeout=900)
        print(done.stdout + done.stderr, end="")
        if done.returncode != 0:
            problems.append("%s: the block failed with status %d" % (where, done.returncode))


documents = ["README.md"] + sorted(os.path.join("docs", f)
                                   for f in os.listdir(os.path.join(src, "docs"))
                                   if f.endswith(".md"))
found = []
for document in documents:
    folders, installed = set(SCRIPT_FOLDERS), False
    for line, text, run in blocks(os.path.join(src, document)):
        where = "%s:%d" % (document, line)
        found.append((where, text, run))
        for words in commands(text):
            installed = check_command("%s (%s)" % (where, " ".join(words)), words, folders,
                                      installed)
print("%d blocks in %d documents checked, %d commands" %
      (len(found), len(documents), sum(len(commands(t)) for _, t, _ in found)))
if run_marked and not any(run for _, _, run in found):
    problems.append("no block is marked %s: nothing was run" % RUN_MARK)
for where, text, run in found:
    if run and run_marked:
        print("running the block at %s" % where)
        run_block(where, text)
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
