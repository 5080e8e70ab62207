#!/usr/bin/env bash
# The JUCE tree that scripts/setup.sh prepares (scripts/juce-tree.sh), on a small source package
# of its own: a tree is unpacked afresh when a patch changes and is left alone when nothing did;
# a patch that fails half-way leaves the good tree as it was; the build refuses a tree whose
# mark differs from the patches (cmake/CheckJucePatches.cmake, and the project's configure).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/juce-tree.sh"

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
check() {   # check <what> <command...>
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
refuses() { ! "$@"; }

# --- a source package like JUCE's: a tree with a CMakeLists.txt and two files to patch --------
pkg="$work/pkg/fakejuce-1.0"
mkdir -p "$pkg/debian/source" "$pkg/modules"
echo '3.0 (native)' > "$pkg/debian/source/format"
printf 'Source: fakejuce\nMaintainer: Test <test@example.org>\n\nPackage: fakejuce\nArchitecture: all\nDescription: test\n test\n' \
    > "$pkg/debian/control"
printf 'fakejuce (1.0) unstable; urgency=medium\n\n  * Test.\n\n -- Test <test@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
    > "$pkg/debian/changelog"
echo 'project(fake)' > "$pkg/CMakeLists.txt"
printf 'one\ntwo\nthree\n' > "$pkg/modules/a.txt"
printf 'alpha\nbeta\ngamma\n' > "$pkg/modules/b.txt"
(cd "$work/pkg" && dpkg-source -b fakejuce-1.0 > /dev/null 2>&1)
dsc="$work/pkg/fakejuce_1.0.dsc"

# make_patch <name> <file> <from line> <to line>
patches="$work/patches"
mkdir -p "$patches"
make_patch() {
    printf -- '--- a/modules/%s\n+++ b/modules/%s\n@@ -2 +2 @@\n-%s\n+%s\n' "$2" "$2" "$3" "$4" > "$patches/$1"
}
tree="$work/cache/juce"
prepare() { juce_tree_prepare "$dsc" "$patches" "$tree" 2> "$work/prepare.log"; }
line2() { sed -n 2p "$tree/modules/$1"; }
cmake_check() { cmake -DQUENZA_JUCE_DIR="$tree" -DQUENZA_PATCHES_DIR="$patches" -P "$root/cmake/CheckJucePatches.cmake" > "$work/cmake.log" 2>&1; }
no_leftovers() { [ -z "$(find "$work/cache" -maxdepth 1 -name 'juce.new.*' -print -quit)" ]; }

# --- first run: unpacked and patched, with a mark CMake agrees with -------------------------
make_patch 10-a.patch a.txt two TWO
make_patch 20-b.patch b.txt beta BETA
check "first run prepares the tree" prepare
check "every patch applied" test "$(line2 a.txt) $(line2 b.txt)" = "TWO BETA"
check "the tree is current" juce_tree_current "$patches" "$tree"
check "CMake accepts the tree (same hash as the shell's)" cmake_check

# --- nothing changed: the tree is left alone ------------------------------------------------
touch "$tree/kept"
check "a second run succeeds" prepare
check "a second run leaves the tree alone" test -f "$tree/kept"

# --- a patch gains a change: JUCE is unpacked afresh and all patches applied again ----------
printf -- '--- a/modules/a.txt\n+++ b/modules/a.txt\n@@ -2,2 +2,2 @@\n-two\n-three\n+TWO\n+THREE\n' > "$patches/10-a.patch"
check "CMake refuses the tree once a patch changed" refuses cmake_check
check "CMake's message names scripts/setup.sh" grep -q 'scripts/setup.sh' "$work/cmake.log"
check "the tree is no longer current" refuses juce_tree_current "$patches" "$tree"
check "a run after the change succeeds" prepare
check "the tree was unpacked afresh" test ! -e "$tree/kept"
check "the changed patch applied whole" test "$(sed -n 2,3p "$tree/modules/a.txt" | tr '\n' ' ')" = "TWO THREE "
check "the other patch applied again" test "$(line2 b.txt)" = "BETA"
check "CMake accepts the new tree" cmake_check

# --- a patch that fails half-way: the good tree stays as it was ------------------------------
touch "$tree/kept"
good_stamp=$(cat "$tree/$juce_tree_stamp")
# A new patch whose first file applies and whose second does not.
{ printf -- '--- a/CMakeLists.txt\n+++ b/CMakeLists.txt\n@@ -1 +1 @@\n-project(fake)\n+project(patched)\n'
  printf -- '--- a/modules/b.txt\n+++ b/modules/b.txt\n@@ -3 +3 @@\n-no such line\n+x\n'; } > "$patches/30-half.patch"
check "a run with a failing patch fails" refuses prepare
check "it names the patch" grep -q '30-half.patch' "$work/prepare.log"
check "the good tree is still there, untouched" test -f "$tree/kept"
check "its first file was not patched" test "$(cat "$tree/CMakeLists.txt")" = "project(fake)"
check "its mark is unchanged" test "$(cat "$tree/$juce_tree_stamp")" = "$good_stamp"
check "no half-patched tree is left behind" no_leftovers
check "the next run does not take the tree as current" refuses juce_tree_current "$patches" "$tree"
check "and fails again" refuses prepare
check "CMake refuses the tree" refuses cmake_check

# --- the project's own configure refuses a tree that lacks its patches ----------------------
check "the project's configure refuses the stale tree" refuses \
    cmake -S "$root" -B "$work/build" -G Ninja -DQUENZA_JUCE_DIR="$tree" -DQUENZA_BUILD_PLUGIN=OFF \
          -DQUENZA_BUILD_TESTS=OFF -DQUENZA_BUILD_BENCH=OFF > "$work/configure.log" 2>&1
check "with the message naming scripts/setup.sh" grep -q 'scripts/setup.sh' "$work/configure.log"

# --- with the failing patch mended, the next run succeeds -----------------------------------
printf -- '--- a/CMakeLists.txt\n+++ b/CMakeLists.txt\n@@ -1 +1 @@\n-project(fake)\n+project(patched)\n' > "$patches/30-half.patch"
check "a run with the mended patch succeeds" prepare
check "all three patches applied" test "$(cat "$tree/CMakeLists.txt") $(line2 b.txt)" = "project(patched) BETA"
check "no leftovers" no_leftovers

# --- patches apply in the version order of their names: one numbered 10 after one numbered 9 --
# (a second patch to a.txt that needs the first: in byte order "x-10" would come before "x-9")
printf -- '--- a/modules/a.txt\n+++ b/modules/a.txt\n@@ -1 +1 @@\n-one\n+ONE\n' > "$patches/x-9-first.patch"
printf -- '--- a/modules/a.txt\n+++ b/modules/a.txt\n@@ -1 +1 @@\n-ONE\n+ONE AGAIN\n' > "$patches/x-10-after.patch"
check "patches numbered 9 and 10 apply in that order" prepare
check "both applied" test "$(sed -n 1p "$tree/modules/a.txt")" = "ONE AGAIN"
check "CMake takes them in the same order" cmake_check
rm "$patches/x-9-first.patch" "$patches/x-10-after.patch"
check "a run without them succeeds" prepare

# --- a tree that was never marked (made by an earlier set-up) is not current ----------------
rm "$tree/$juce_tree_stamp"
check "an unmarked tree is not current" refuses juce_tree_current "$patches" "$tree"
check "CMake refuses an unmarked tree" refuses cmake_check

if [ $failures -gt 0 ]; then
    echo "juce tree tests: $failures failed" >&2
    exit 1
fi
echo "juce tree tests: all passed"
