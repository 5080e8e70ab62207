#!/usr/bin/env bash
# Checks the built deliverables with real clients: Steinberg's VST3 validator runs every test on
# "Halvane Quenza.vst3", and the standalone program shows its console page at 1120 x 860, 720 x 520
# and 1400 x 1075 (screenshots in tests/host/output/), takes a click at a window scale of 1.25,
# takes a user's road through the console (the demo room, linear phase at each FIR length, the
# amount, a speaker delay, bypass on and off), quits cleanly with that state in its settings file
# and, started again, shows the same console; with its web view's helper killed, it shows the
# console again and quits cleanly (by SIGINT and by its window), its state kept. Uses the build in
# $root/build (QUENZA_BUILD_DIR overrides it), on a virtual display of its own with a window
# manager.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ -z "${QUENZA_OWN_DISPLAY:-}" ]; then
    exec "$root/scripts/with-window-manager.sh" "${BASH_SOURCE[0]}" "$@"
fi

build="${QUENZA_BUILD_DIR:-$root/build}"
out="$root/tests/host/output"
mkdir -p "$out"

fail() { echo "FAILED: $*" >&2; exit 1; }

bundle=$(find "$build" -type d -path '*/VST3/*' -name 'Halvane Quenza.vst3' 2>/dev/null | head -n 1)
app=$(standalone_app "$build")
[ -n "$bundle" ] || fail "no Halvane Quenza.vst3 under $build"
[ -n "$app" ] || fail "no standalone program under $build"

# --- Steinberg's VST3 validator ------------------------------------------------------------
validator="$cache/vst3sdk-build/bin/Release/validator"
[ -x "$validator" ] || fail "no VST3 validator at $validator (scripts/setup.sh builds it)"

status=0
"$validator" "$bundle" > "$out/validator.log" 2>&1 || status=$?
result=$(grep -E '^Result: ' "$out/validator.log" | tail -n 1 || true)
echo "VST3 validator: ${result:-no result line}"
if [ "$status" -ne 0 ] || ! [[ "$result" =~ ^Result:\ [1-9][0-9]*\ tests\ passed,\ 0\ tests\ failed ]]; then
    grep -E '\[Failed\]|ERROR' -B 3 "$out/validator.log" >&2 || cat "$out/validator.log" >&2
    fail "VST3 validator (exit status $status), log in $out/validator.log"
fi

# --- Where the road's clicks land: the same page laid out in WebKitGTK's MiniBrowser -------
# (the engine and fonts of the program's web view), each click taken there in turn.
node "$root/tests/host/page-layout.js" "$out/page-layout.json" --road=settings 1120x860 \
    || fail "could not lay the page out in MiniBrowser"

# --- The standalone program: its page, at three window sizes, then quit ---------------------
# The window holds JUCE's title bar and its muted-input notice above the plug-in's window; the
# offsets of the console inside it come from its first size, 1120 x 860.
trap standalone_cleanup EXIT
geometry() { xwininfo -id "$window" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                                            /^  Width/ { w = $NF } /^  Height/ { h = $NF } END { print x + 0, y + 0, w + 0, h + 0 }'; }

# window_on_screen <log>: waits for the standalone program's window and then for JUCE to lay it
# out: it maps its window at 128 x 128 and gives it its size and place a moment later (on a busy
# machine, seconds later), and a move or resize asked for before then is undone. Once the window
# has its size and holds still, it is moved to the screen's corner. Each wait here ends as soon as
# what it waits for holds, and gives up only after a minute, which only a hang takes.
window_on_screen() {
    local still=0 last="" now deadline
    window=$(standalone_window 20) || { cat "$1" >&2; fail "the standalone program showed no window (its threads' stacks are in $1)"; }
    deadline=$(( SECONDS + 60 ))
    while [ "$SECONDS" -lt "$deadline" ]; do
        now=$(geometry)
        read -r wx wy ww wh <<< "$now"
        if [ "$ww" -ge 1120 ] && [ "$wh" -ge 860 ] && [ "$now" = "$last" ]; then still=$(( still + 1 )); else still=0; fi
        last=$now
        [ "$still" -ge 2 ] && break
        sleep 0.1
    done
    [ "$still" -ge 2 ] || fail "the standalone window did not take its size (${ww}x${wh})"
    timeout 10 xdotool windowmove --sync "$window" 0 0 || true
}

standalone_start "$app" "$out/standalone.log"
window_on_screen "$out/standalone.log"
side=$(( (ww - 1120) / 2 ))
top=$(( wh - 860 - side ))
extra_w=$(( ww - 1120 ))
extra_h=$(( wh - 860 ))
[ "$side" -ge 0 ] && [ "$top" -ge 0 ] || fail "the standalone window is ${ww}x${wh}, too small for a 1120 x 860 console"

crop() {   # crop <width> <height> <x> <y> <file>: that part of the screen
    import -silent -window root -crop "$1x$2+$3+$4" +repage "$5"
}
colours() { identify -format '%k' "$1"; }
pixels() { convert "$1" rgb:- | md5sum | cut -d' ' -f1; }

# console <width> <height> <name>: resizes the window so that the console gets that size, waits
# until the page has drawn itself at it, and keeps a screenshot. The page is drawn once it shows
# its plot's axes and the rail (thousands of colours: a page in the middle of its first paint, its
# title bar alone, has a few dozen) and the picture holds still. A window that holds still at
# another size has had its size taken back (JUCE laying it out from a late answer of the window
# manager's): it is asked again. Up to a minute, however busy the machine.
console() {
    local w=$1 h=$2 file="$out/$3.png" previous="" now="" geometry_now last="" still=0 count=0
    local want_w=$(( w + extra_w )) want_h=$(( h + extra_h )) deadline=$(( SECONDS + 60 ))
    xdotool windowsize "$window" "$want_w" "$want_h"
    while [ "$SECONDS" -lt "$deadline" ]; do
        geometry_now=$(geometry)
        read -r wx wy ww wh <<< "$geometry_now"
        if [ "$ww" -eq "$want_w" ] && [ "$wh" -eq "$want_h" ]; then
            crop "$w" "$h" $(( wx + side )) $(( wy + top )) "$file"
            now=$(pixels "$file")
            count=$(colours "$file")
            [ "$count" -gt 1000 ] && [ "$now" = "$previous" ] && break
            previous=$now
        else
            previous=""
            if [ "$geometry_now" = "$last" ]; then still=$(( still + 1 )); else still=0; fi
            if [ "$still" -ge 5 ]; then xdotool windowsize "$window" "$want_w" "$want_h"; still=0; fi
        fi
        last=$geometry_now
        sleep 0.2
    done
    [ "$ww" -eq "$want_w" ] && [ "$wh" -eq "$want_h" ] || fail "the window did not take the size for a ${w}x${h} console (it is ${ww}x${wh})"
    [ "$count" -gt 1000 ] || fail "the console at ${w}x${h} is blank or half drawn, $count colours (screenshot $file)"
    [ "$now" = "$previous" ] || fail "the console at ${w}x${h} did not settle (screenshot $file)"
    echo "console at ${w}x${h}: $count colours, screenshot in $file"
}

console 1120 860 console-1120x860
console 720 520 console-720x520

# At 1400 x 1075 the page fits the console at a scale of 1.25. A click on its Bypass button (at
# the right end of the top bar) switches the button, and a second click switches it back.
console 1400 1075 console-1400x1075
scale_num=5; scale_den=4
bx=$(( wx + side + 1400 - 67 * scale_num / scale_den ))
by=$(( wy + top + 29 * scale_num / scale_den ))
region=( $(( 86 * scale_num / scale_den )) $(( 30 * scale_num / scale_den ))
         $(( wx + side + 1400 - 110 * scale_num / scale_den )) $(( wy + top + 14 * scale_num / scale_den )) )
xdotool mousemove "$bx" "$by"
sleep 0.5
crop "${region[@]}" "$out/bypass-off.png"
xdotool click 1
sleep 1
crop "${region[@]}" "$out/bypass-on.png"
crop 1400 1075 $(( wx + side )) $(( wy + top )) "$out/console-1400x1075-bypassed.png"
xdotool click 1
sleep 1
crop "${region[@]}" "$out/bypass-off-again.png"
[ "$(pixels "$out/bypass-off.png")" != "$(pixels "$out/bypass-on.png")" ] \
    || fail "a click at a window scale of 1.25 did not switch the Bypass button (see $out/bypass-*.png)"
[ "$(pixels "$out/bypass-off.png")" = "$(pixels "$out/bypass-off-again.png")" ] \
    || fail "a second click did not switch the Bypass button back (see $out/bypass-*.png)"
echo "scale 1.25: a click on Bypass switches it on and a second one off"

# --- A user's road through the console at 1120 x 860 ----------------------------------------
# Each click lands where MiniBrowser put its control; the next waits until the picture holds still.
settled() {   # settled <file>: a screenshot of the console once two in a row are the same
    local previous="" now deadline=$(( SECONDS + 60 ))
    while [ "$SECONDS" -lt "$deadline" ]; do
        crop 1120 860 $(( wx + side )) $(( wy + top )) "$1"
        now=$(pixels "$1")
        [ "$now" = "$previous" ] && return 0
        previous=$now
        sleep 0.2
    done
    fail "the console did not settle (screenshot $1)"
}
mapfile -t clicks < <(node -e '
    const l = require(process.argv[1])["1120x860"];
    console.log("demo room", Math.round(l.demo.x), Math.round(l.demo.y));
    for (const s of l.road) console.log(s.name, s.x, s.y);' "$out/page-layout.json")

# JUCE's standalone program quits through its normal shutdown on SIGINT and saves its settings.
quit_cleanly() {
    local status=0
    standalone_quit || status=$?
    [ "$status" -ne 124 ] || fail "the standalone program did not quit within a minute"
    [ "$status" -eq 0 ] || { cat "$out/standalone.log" >&2; fail "the standalone program exited with status $status"; }
    [ -f "$standalone_home/.config/Halvane Quenza.settings" ] || fail "the standalone program saved no settings on the way out"
}
quit_cleanly
echo "standalone program: quit cleanly"

# A user closes its window: JUCE's standalone program keeps the plug-in's state in its settings
# file then (a quit by signal keeps only its window and audio settings), and quits.
standalone_start "$app" "$out/standalone-road.log" "$standalone_home"
window_on_screen "$out/standalone-road.log"
console 1120 860 console-1120x860-before-road
# The page is up once it has drawn its plot's axes and the rail (thousands of colours, not a bare
# frame of a few dozen).
deadline=$(( SECONDS + 60 ))
while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(colours "$out/console-1120x860-before-road.png")" -gt 1000 ] && break
    sleep 0.2
    crop 1120 860 $(( wx + side )) $(( wy + top )) "$out/console-1120x860-before-road.png"
done
[ "$(colours "$out/console-1120x860-before-road.png")" -gt 1000 ] || fail "the console did not come up (see $out/console-1120x860-before-road.png)"
for c in "${clicks[@]}"; do
    read -r -a f <<< "$c"
    n=${#f[@]}
    xdotool mousemove $(( wx + side + f[n-2] )) $(( wy + top + f[n-1] )) click 1
    sleep 0.1
    settled "$out/standalone-road-step.png"
done
rm -f "$out/standalone-road-step.png"
xdotool mousemove 1590 1190
settled "$out/standalone-road.png"
echo "standalone program: the road's ${#clicks[@]} clicks taken (screenshot in $out/standalone-road.png)"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 1 600); do standalone_runs || break; sleep 0.1; done
! standalone_runs || fail "the standalone program did not quit within a minute of its window's close button"
wait "$standalone_pid" || fail "the standalone program exited with status $? after its window was closed"
standalone_pid=""
echo "standalone program: closed by its window's close button"

# settings_keep_the_road [bypass]: its settings file holds the state the road left, as
# MiniBrowser's page sent it (with bypass switched on, when asked).
settings_keep_the_road() {
    node "$root/tests/host/standalone-state.js" "$standalone_home/.config/Halvane Quenza.settings" > "$out/standalone-state.json" \
        || { head -c 400 "$standalone_home/.config/Halvane Quenza.settings" >&2; fail "no state in the standalone program's settings file"; }
    node -e '
        const fs = require("node:fs");
        const steps = JSON.parse(fs.readFileSync(process.argv[1], "utf8"))["1120x860"].road.filter((s) => s.state);
        const want = { ...steps[steps.length - 1].state, ...(process.argv[3] === "bypass" ? { bypass: true } : {}) };
        const { state, parameters } = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
        const keys = ["profileName", "phaseMode", "firQuality", "correctionPct", "delayLeftMs", "delayRightMs", "bypass", "outputDb"];
        const wrong = keys.filter((k) => state[k] !== want[k]);
        const bands = (list) => JSON.stringify(list.map((b) => ["id", "freqHz", "gainDb", "q", "type", "stereo", "on"].map((k) => b[k])));
        if (bands(state.bands) !== bands(want.bands)) wrong.push("bands");
        if (parameters.correction !== want.correctionPct || Math.abs(parameters.delayL - want.delayLeftMs) > 1e-3) wrong.push("parameters");
        if ((parameters.bypass > 0.5) !== want.bypass) wrong.push("bypass parameter");
        if (wrong.length) { console.error("settings file differs in", wrong.join(", "), JSON.stringify(state)); process.exit(1); }
        ' "$out/page-layout.json" "$out/standalone-state.json" "${1:-}" || fail "the settings file does not keep the road's state"
}
settings_keep_the_road
echo "standalone program: its settings file keeps the room and the road's settings"

# Started again, it shows the same console.
standalone_start "$app" "$out/standalone-again.log" "$standalone_home"
window_on_screen "$out/standalone-again.log"
console 1120 860 standalone-restarted
xdotool mousemove 1590 1190
settled "$out/standalone-restarted.png"
differing=$(compare -metric AE -fuzz 2% "$out/standalone-road.png" "$out/standalone-restarted.png" "$out/standalone-restarted-difference.png" 2>&1 >/dev/null || true)
differing=${differing%% *}
[ "${differing%.*}" -lt $(( 1120 * 860 / 200 )) ] \
    || fail "started again, the console differs in $differing pixels (see $out/standalone-restarted-difference.png)"
echo "standalone program: started again, it shows the same console ($differing pixels differ)"

# Its web view's helper ends (killed, as an out-of-memory killer or a crash in WebKit would end
# it): the program goes on, a new helper brings the same console back into its window, and it
# quits cleanly, its state kept.
helper_of_standalone() {
    standalone_runs && pgrep -P "$standalone_pid" -f -- '--juce-gtkwebkitfork-child' | head -n 1 || true
}

kill_helper_and_wait_for_the_page() {   # kill_helper_and_wait_for_the_page <screenshot name>
    local helper helper_id new="" start
    helper=$(helper_of_standalone)
    [ -n "$helper" ] || fail "no web view helper found for the standalone program"
    # Only while it is still the program's helper: its parent is the program, which is still ours.
    helper_id=$(identity_of "$helper")
    [ "${helper_id%% *}" = "$standalone_pid" ] && standalone_runs || fail "the standalone program's helper ended by itself"
    start=$(date +%s%N)
    signal_if_still KILL "$helper" "$helper_id" || fail "the standalone program's helper ended by itself"
    for _ in $(seq 1 600); do
        standalone_runs || fail "the standalone program ended when its helper was killed"
        new=$(helper_of_standalone)
        [ -n "$new" ] && [ "$new" != "$helper" ] && break
        sleep 0.1
    done
    [ -n "$new" ] && [ "$new" != "$helper" ] || fail "the standalone program started no new helper"
    # The old page's picture may stay on screen until the new helper's window covers it: the
    # console is back once its Bypass button has been blank and then drawn again (or drawn, when
    # no blank picture was caught within 10 s).
    local blank=false count=0 waited deadline=$(( SECONDS + 60 ))
    while [ "$SECONDS" -lt "$deadline" ]; do
        crop 86 30 $(( wx + side + 1120 - 110 )) $(( wy + top + 14 )) "$out/$1-bypass.png"
        count=$(colours "$out/$1-bypass.png")
        [ "$count" -le 2 ] && blank=true
        waited=$(( ($(date +%s%N) - start) / 1000000 ))
        if [ "$count" -gt 8 ] && { $blank || [ "$waited" -gt 10000 ]; }; then break; fi
        sleep 0.05
    done
    [ "$count" -gt 8 ] || fail "the console did not come back after its helper was killed (see $out/$1-bypass.png)"
    echo "standalone program: helper killed, a new one brought the console back after $(( ($(date +%s%N) - start) / 1000000 )) ms"
    xdotool mousemove 1590 1190
    settled "$out/$1.png"
}

kill_helper_and_wait_for_the_page standalone-helper-killed
differing=$(compare -metric AE -fuzz 2% "$out/standalone-road.png" "$out/standalone-helper-killed.png" "$out/standalone-helper-killed-difference.png" 2>&1 >/dev/null || true)
differing=${differing%% *}
[ "${differing%.*}" -lt $(( 1120 * 860 / 200 )) ] \
    || fail "after its helper was killed, the console differs in $differing pixels (see $out/standalone-helper-killed-difference.png)"
quit_cleanly
settings_keep_the_road
echo "standalone program: quit cleanly by SIGINT after its helper was killed, its state kept"

# Once more, closed by its window's close button this time, after a click on the Bypass button of
# the console that came back: that reaches the settings file too.
standalone_start "$app" "$out/standalone-helper-killed.log" "$standalone_home"
window_on_screen "$out/standalone-helper-killed.log"
console 1120 860 standalone-before-helper-killed
kill_helper_and_wait_for_the_page standalone-helper-killed-again
xdotool mousemove $(( wx + side + 1120 - 67 )) $(( wy + top + 29 )) click 1
sleep 1
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 1 600); do standalone_runs || break; sleep 0.1; done
! standalone_runs || fail "the standalone program did not quit within a minute of its window's close button"
wait "$standalone_pid" || fail "the standalone program exited with status $? after its window was closed"
standalone_pid=""
settings_keep_the_road bypass
echo "standalone program: closed by its window after its helper was killed, the page's last edit kept"
