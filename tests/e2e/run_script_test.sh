#!/usr/bin/env bash
# scripts/run.sh and scripts/test.sh as a table of calls, each compared by
# its status and both of its streams. They run in a small copy of the
# repository whose "programs" say where they run, what arguments they got
# and what they read, so that a call shows what run.sh handed over; its
# setup.sh finds nothing missing, and its build is a real CMake build of a
# few seconds. What is checked: --help and refusals answer before any
# build; a job's arguments reach the program as they are and -C chooses
# (and makes) its folder; the first build says so in one line and an
# up-to-date one says nothing; a failing build shows its output and starts
# nothing.
#
#   run_script_test.sh REPOSITORY
set -euo pipefail
repository="$1"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fixture="$work/repository"
mkdir -p "$fixture/scripts" "$work/here"
cp "$repository/scripts/run.sh" "$repository/scripts/build.sh" "$repository/scripts/test.sh" "$fixture/scripts/"
printf '#!/usr/bin/env bash\n# Nothing is missing here.\n' >"$fixture/scripts/setup.sh"
chmod +x "$fixture/scripts/"*.sh
cat >"$fixture/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(run_script_fixture CXX)
option(BUILD_TESTING "unused here" OFF)
add_executable(prvosito stand_in.cpp)
add_executable(prvosito-kontrola stand_in.cpp)
EOF
cat >"$fixture/stand_in.cpp" <<'EOF'
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return 3;
    std::printf("v %s\n", folder);
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    for (int c = std::getchar(); c != EOF; c = std::getchar()) std::putchar(c);
    return 0;
}
EOF

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect SCRIPT STATUS STDOUT STDERR ANSWERS [ARG...]: runs the copy's
# SCRIPT with ARGs from $work/here, ANSWERS on its standard input.
expect() {
    local script=$1 status=$2 out=$3 err=$4 answers=$5 got=0
    shift 5
    (cd "$work/here" && printf '%s' "$answers" | "$fixture/scripts/$script" "$@" >"$work/out" 2>"$work/err") || got=$?
    local call="$script $*"
    ((got == status)) || fail "$call: status $got, not $status"
    [[ $(<"$work/out") == "$out" ]] || fail "$call: standard output '$(<"$work/out")', not '$out'"
    [[ $(<"$work/err") == "$err" ]] || fail "$call: standard error '$(<"$work/err")', not '$err'"
}

here=$(cd "$work/here" && pwd -P)
run_usage="Pouzitie: scripts/run.sh [-C PRIECINOK] [--fsync] [POCET [PERCENTO]]
          scripts/run.sh -h | --help"
test_usage="Pouzitie: scripts/test.sh
          scripts/test.sh -h | --help"
# The copy's, so that a test.sh that took --help for a run would build and
# test only the copy.
run_help=$(bash "$fixture/scripts/run.sh" --help)
test_help=$(bash "$fixture/scripts/test.sh" --help)
[[ $run_help == "$run_usage"$'\n\n'* ]] || fail "run.sh --help begins '$run_help'"
[[ $test_help == "$test_usage"$'\n\n'* ]] || fail "test.sh --help begins '$test_help'"

# Answered before any build: nothing is built and no folder is made.
expect run.sh 0 "$run_help" "" "" --help
expect run.sh 0 "$run_help" "" "" -h
expect run.sh 1 "" "Chyba: neznamy argument '--bogus'."$'\n'"$run_usage" "" --bogus
expect run.sh 1 "" "Chyba: neznamy argument '--version'."$'\n'"$run_usage" "" 10 --version
expect run.sh 1 "" "Chyba: -C potrebuje nazov priecinka."$'\n'"$run_usage" "" 10 -C
expect test.sh 0 "$test_help" "" "" --help
expect test.sh 0 "$test_help" "" "" -h
expect test.sh 1 "" "Chyba: neznamy argument '--bogus'."$'\n'"$test_usage" "" --bogus
expect test.sh 1 "" "Chyba: neznamy argument 'unit'."$'\n'"$test_usage" "" unit
[[ ! -e $fixture/build ]] || fail "an answer before the build built $(ls "$fixture/build")"
[[ -z $(ls -A "$work/here") ]] || fail "an answer before the build made $(ls -A "$work/here")"

# The first build says so; after it, an up-to-date build says nothing.
expect run.sh 0 "v $here"$'\n[1e6]' "Zostavujem build/prvosito a build/prvosito-kontrola..." "" 1e6
expect run.sh 0 "v $here"$'\n[1e6]' "" "" 1e6
expect run.sh 0 "v $here"$'\n10\n100' "" $'10\n100\n'
expect run.sh 0 "v $here"$'\n[--fsync]\n[1e6]\n[50]' "" "" --fsync 1e6 50
expect run.sh 0 "v $here"$'\n[-5]\n[]' "" "" -5 ""
expect run.sh 0 "v $here/out/run 1"$'\n[10]' "" "" -C "out/run 1" 10
expect run.sh 0 "v $here/out/run 1"$'\n[10]' "" "" 10 -C "out/run 1"
expect run.sh 0 "v /"$'\n10\n100' "" $'10\n100\n' -C /

# A failing build shows why, and the program is not started.
echo "this does not compile" >>"$fixture/stand_in.cpp"
status=0
(cd "$work/here" && "$fixture/scripts/run.sh" 10 </dev/null >"$work/out" 2>"$work/err") || status=$?
((status == 1)) || fail "a failing build: status $status, not 1"
[[ ! -s $work/out ]] || fail "a failing build started the program: '$(<"$work/out")'"
[[ $(<"$work/err") == *"this does not compile"* ]] || fail "a failing build hid its output: '$(<"$work/err")'"
[[ $(<"$work/err") == *$'\nChyba: zostavenie zlyhalo (stav '[0-9]*').' ]] ||
    fail "a failing build ended with '$(tail -n 1 "$work/err")'"

((failures == 0)) || exit 1
echo "run.sh and test.sh: ok"
