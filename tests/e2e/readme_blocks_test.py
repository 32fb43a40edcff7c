#!/usr/bin/env python3
"""Runs the runnable code blocks of the project's documents, as a reader would.

A document's fenced blocks run in order, in one fresh folder per document,
with the built programs first on PATH, so that a block may use what an
earlier block made (a reader who follows the README has the same folder).
The first word of a fence's info string says what happens to the block:

  sh           run by bash with -euo pipefail; it must end with status 0
  sh clone ANSWER...
               the same, run as a reader of a fresh clone runs it: in the
               document's folder laid out as the repository (the document's
               own scripts/run.sh, a setup.sh that finds nothing missing,
               a build.sh that puts the programs just built into build/),
               without the programs on PATH, and with each ANSWER a line
               of standard input, as typed at the dialogue; the document's
               other blocks run in that folder too
  python       run by python3 (one that has numpy when the block imports
               it); skipped, with a note, when no python3 here has numpy
  python FILE  saved as FILE and run from it, so that later sh blocks may
               run it again; when it is skipped, so are the sh blocks that
               name FILE
  cpp FILE     saved as FILE (later sh blocks may compile it), and compiled
               here with the project's warnings as errors, then run on the
               folder's tmp.bin (status 0, some output) and on a missing file
               (a status of its own from 1 to 125, an error on standard error
               that names the file: no abort, no signal)

The python3 on the sh blocks' PATH is one that has numpy, when there is one.
Any other block (console, text, none) is shown to the reader and not run.
Info strings that look runnable but are not one of these (bash, shell, py,
c++) fail the test, so that a block is never silently left unchecked.

  readme_blocks_test.py --bin-dir DIR --cxx COMPILER DOCUMENT...
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNNABLE = {"sh", "python", "cpp"}
LOOKALIKES = {"bash", "shell", "zsh", "py", "python3", "c++", "cxx", "c"}
CXX_FLAGS = ["-std=c++20", "-O1", "-Wall", "-Wextra", "-Wpedantic",
             "-Wconversion", "-Wshadow", "-Werror"]
BLOCK_TIMEOUT_S = 300
SKIPPED = "skipped: numpy is not installed"


class Block:
    def __init__(self, document, line, info, text):
        self.document = document
        self.line = line
        words = info.split()
        self.language = words[0] if words else ""
        self.arguments = words[1:]
        self.text = text

    def where(self):
        return f"{self.document}:{self.line} ({self.language})"


def fenced_blocks(document):
    """The fenced blocks of a Markdown file, fences of three or more backticks."""
    blocks = []
    with open(document, encoding="utf-8") as source:
        lines = source.read().split("\n")
    opening = None
    for number, line in enumerate(lines, start=1):
        fence = re.match(r"^ {0,3}(`{3,})(.*)$", line)
        if opening is None:
            if fence:
                opening = (number, fence.group(1), fence.group(2).strip(), [])
        elif fence and fence.group(1).startswith(opening[1]) and not fence.group(2).strip():
            blocks.append(Block(document, opening[0], opening[2], "\n".join(opening[3]) + "\n"))
            opening = None
        else:
            opening[3].append(line)
    if opening is not None:
        raise SystemExit(f"{document}:{opening[0]}: the code block is never closed")
    return blocks


def run(command, folder, environment, stdin_text=None):
    return subprocess.run(command, cwd=folder, env=environment, input=stdin_text,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=BLOCK_TIMEOUT_S, check=False)


def describe(result):
    return (f"status {result.returncode}\n--- stdout ---\n{result.stdout[-4000:]}"
            f"--- stderr ---\n{result.stderr[-4000:]}")


def interpreter_with_numpy():
    """A python3 that imports numpy: this one, or Debian's when this one
    (a pyenv or venv python, say) lacks it. None when there is none."""
    for candidate in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if candidate and subprocess.run([candidate, "-c", "import numpy"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        check=False).returncode == 0:
            return candidate
    return None


def run_sh(block, folder, environment, skipped_files):
    if any(name in block.text for name in skipped_files):
        return SKIPPED
    result = run(["bash", "-euo", "pipefail", "-s"], folder, environment, block.text)
    return None if result.returncode == 0 else describe(result)


SETUP_STAND_IN = """#!/usr/bin/env bash
# Nothing is missing here: the test installs nothing.
"""

BUILD_STAND_IN = """#!/usr/bin/env bash
# The build is done: the programs just built, linked into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
ln -sf {bin_dir}/prvosito {bin_dir}/prvosito-kontrola build/
"""


def is_clone_block(block):
    return block.language == "sh" and block.arguments[:1] == ["clone"]


def lay_out_clone(folder, repository, bin_dir):
    """Makes `folder` look like a fresh clone of `repository` to its
    scripts/run.sh, whose own setup and build are stood in for."""
    scripts = os.path.join(folder, "scripts")
    os.mkdir(scripts)
    shutil.copy2(os.path.join(repository, "scripts", "run.sh"), scripts)
    for name, text in (("setup.sh", SETUP_STAND_IN), ("build.sh", BUILD_STAND_IN.format(bin_dir=bin_dir))):
        path = os.path.join(scripts, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(path, 0o755)


def path_without_programs(path):
    """PATH without the folders that hold prvosito or prvosito-kontrola, so
    that a block finds them only where it says it puts them."""
    return os.pathsep.join(folder for folder in path.split(os.pathsep)
                           if not any(os.path.exists(os.path.join(folder, name))
                                      for name in ("prvosito", "prvosito-kontrola")))


def run_clone_sh(block, folder, environment):
    """Runs the block from a file of its own, so that its standard input
    is the answers, with PATH as a fresh shell has it."""
    script_folder = tempfile.mkdtemp(prefix="readme-blocks-clone-")
    try:
        script = os.path.join(script_folder, "block.sh")
        with open(script, "w", encoding="utf-8") as out:
            out.write(block.text)
        fresh = dict(environment, PATH=path_without_programs(os.environ.get("PATH", "")))
        answers = "".join(answer + "\n" for answer in block.arguments[1:])
        result = run(["bash", "-euo", "pipefail", script], folder, fresh, answers)
    finally:
        shutil.rmtree(script_folder, ignore_errors=True)
    return None if result.returncode == 0 else describe(result)


def run_python(block, folder, environment, numpy_python, skipped_files):
    if len(block.arguments) > 1 or (block.arguments and not block.arguments[0].endswith(".py")):
        return "a python block names at most the file it is saved as: ```python NAME.py"
    interpreter = sys.executable
    if re.search(r"^\s*(import|from)\s+numpy\b", block.text, re.MULTILINE):
        if numpy_python is None:
            skipped_files.update(block.arguments)
            return SKIPPED
        interpreter = numpy_python
    if block.arguments:
        with open(os.path.join(folder, block.arguments[0]), "w", encoding="utf-8") as out:
            out.write(block.text)
        result = run([interpreter, block.arguments[0]], folder, environment)
    else:
        result = run([interpreter, "-"], folder, environment, block.text)
    return None if result.returncode == 0 else describe(result)


def python_first_on_path(numpy_python, shim_folder):
    """A folder whose python3 is `numpy_python`, to put first on PATH."""
    os.symlink(numpy_python, os.path.join(shim_folder, "python3"))
    return shim_folder


def run_cpp(block, folder, environment, cxx):
    if len(block.arguments) != 1 or not block.arguments[0].endswith(".cpp"):
        return "a cpp block names the file it is saved as: ```cpp NAME.cpp"
    source = os.path.join(folder, block.arguments[0])
    with open(source, "w", encoding="utf-8") as out:
        out.write(block.text)
    program = os.path.join(folder, "readme-test-" + block.arguments[0][:-len(".cpp")])
    compiled = run([cxx, *CXX_FLAGS, "-o", program, source], folder, environment)
    if compiled.returncode != 0:
        return "does not compile:\n" + describe(compiled)
    if not os.path.isfile(os.path.join(folder, "tmp.bin")):
        return "no tmp.bin in the folder to read: an earlier block should make one"
    on_file = run([program, "tmp.bin"], folder, environment)
    if on_file.returncode != 0 or not on_file.stdout.strip():
        return "fails on tmp.bin:\n" + describe(on_file)
    missing = "no-such-prime-file.bin"
    on_missing = run([program, missing], folder, environment)
    if not 1 <= on_missing.returncode <= 125 or missing not in on_missing.stderr:
        return ("a missing file must give an error naming it and a status of 1 to 125:\n"
                + describe(on_missing))
    return None


def run_document(document, bin_dir, cxx, numpy_python):
    blocks = [block for block in fenced_blocks(document)]
    failures = []
    for block in blocks:
        if block.language in LOOKALIKES:
            failures.append(f"{block.where()}: write sh, python or cpp to run a block, "
                            "console or text to only show it")
    runnable = [block for block in blocks if block.language in RUNNABLE]
    if not runnable:
        failures.append(f"{document}: no runnable block at all")
    for block in blocks:
        if block.language == "sh" and block.arguments and not is_clone_block(block):
            failures.append(f"{block.where()}: an sh block takes no words but clone ANSWER...")
    folder = tempfile.mkdtemp(prefix="readme-blocks-")
    if any(is_clone_block(block) for block in blocks):
        lay_out_clone(folder, os.path.dirname(os.path.abspath(document)), bin_dir)
    shim_folder = tempfile.mkdtemp(prefix="readme-blocks-python-")
    path = [bin_dir] + ([python_first_on_path(numpy_python, shim_folder)] if numpy_python else [])
    environment = dict(os.environ, PATH=os.pathsep.join(path + [os.environ.get("PATH", "")]),
                       HOME=folder, LC_ALL="C")
    skipped_files = set()
    try:
        for block in runnable:
            if failures:
                break
            if is_clone_block(block):
                failure = run_clone_sh(block, folder, environment)
            elif block.language == "sh":
                failure = run_sh(block, folder, environment, skipped_files)
            elif block.language == "python":
                failure = run_python(block, folder, environment, numpy_python, skipped_files)
            else:
                failure = run_cpp(block, folder, environment, cxx)
            if failure == SKIPPED:
                print(f"{failure}: {block.where()}")
            elif failure:
                failures.append(f"{block.where()}:\n{block.text}{failure}")
            else:
                print(f"ok {block.where()}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(shim_folder, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="folder of prvosito and prvosito-kontrola")
    parser.add_argument("--cxx", default="g++", help="C++ compiler for the cpp blocks")
    parser.add_argument("documents", nargs="+")
    arguments = parser.parse_args()
    numpy_python = interpreter_with_numpy()
    failures = []
    for document in arguments.documents:
        failures += run_document(document, os.path.abspath(arguments.bin_dir), arguments.cxx,
                                 numpy_python)
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
