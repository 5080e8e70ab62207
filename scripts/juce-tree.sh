# Sourced by scripts/setup.sh (and its test): JUCE's source tree with our patches on top.
#
# The tree is marked with what was applied to it: .quenza-patches holds a hash of the patches'
# contents and names, in the order they apply (the version order of their names, so that a
# patch numbered 10 comes after one numbered 9). When the patches
# change, JUCE is unpacked afresh and every patch applied again, in a temporary tree next to the
# real one; the temporary tree replaces the real one only once all of them applied, so a patch
# that fails leaves the tree as it was (and a build refuses that tree while its mark differs).
# cmake/CheckJucePatches.cmake computes the same hash and compares it with the mark.

juce_tree_stamp=.quenza-patches

# juce_patch_files <patch folder>: its *.patch files, NUL-separated, in the order they apply.
juce_patch_files() {
    local patch
    for patch in "$1"/*.patch; do
        [ -f "$patch" ] && printf '%s\0' "$patch"
    done | LC_ALL=C sort -z -V
}

# juce_patches_hash <patch folder>: prints the hash of the patches in it.
juce_patches_hash() {
    local list="" patch sum
    local -a patches
    mapfile -d '' patches < <(juce_patch_files "$1")
    for patch in ${patches[@]+"${patches[@]}"}; do
        sum=$(sha256sum < "$patch") || return 1
        list+="${sum%% *}  $(basename "$patch")"$'\n'
    done
    printf '%s' "$list" | sha256sum | cut -d ' ' -f 1
}

# juce_tree_current <patch folder> <tree>: true when the tree holds exactly these patches.
juce_tree_current() {
    local dir=$1 tree=$2 expected
    [ -f "$tree/CMakeLists.txt" ] && [ -f "$tree/$juce_tree_stamp" ] || return 1
    expected=$(juce_patches_hash "$dir") || return 1
    [ "$(cat "$tree/$juce_tree_stamp")" = "$expected" ]
}

# juce_tree_prepare <source package .dsc> <patch folder> <tree>: unpacks the source package
# (with Debian's own patches) and applies ours, unless the tree holds them already. Returns
# non-zero, with the tree as it was, when unpacking or any patch fails.
juce_tree_prepare() {
    local dsc=$1 dir=$2 tree=$3 hash work patch status=0
    local -a patches
    mkdir -p "$(dirname "$tree")" || return 1

    # One run at a time: another run may be preparing the same tree.
    local lock
    exec {lock}> "$tree.lock" || return 1
    command -v flock > /dev/null 2>&1 && flock "$lock"

    if juce_tree_current "$dir" "$tree"; then
        exec {lock}>&-
        return 0
    fi

    # Left by a run that was interrupted (juce.tmp: by the set-up's earlier form).
    rm -rf "$tree".new.* "$tree.tmp"

    hash=$(juce_patches_hash "$dir") && work=$(mktemp -d "$tree.new.XXXXXX") || { exec {lock}>&-; return 1; }

    if ! dpkg-source --no-check -x "$dsc" "$work/tree" > "$work/unpack.log" 2>&1; then
        cat "$work/unpack.log" >&2
        echo "could not unpack $dsc; $tree is left as it was" >&2
        status=1
    else
        mapfile -d '' patches < <(juce_patch_files "$dir")
        for patch in ${patches[@]+"${patches[@]}"}; do
            if ! patch -d "$work/tree" -p1 --batch --forward --quiet < "$patch" >&2; then
                echo "$(basename "$patch") does not apply to $(basename "$dsc"); $tree is left as it was" >&2
                status=1
                break
            fi
        done
    fi

    if [ $status -eq 0 ]; then
        printf '%s\n' "$hash" > "$work/tree/$juce_tree_stamp" \
            && { [ ! -e "$tree" ] || mv "$tree" "$work/old"; } \
            && mv "$work/tree" "$tree" \
            || status=1
    fi

    rm -rf "$work"
    exec {lock}>&-
    return $status
}
