# Sourced by scripts/windows-e2e.sh (and its clipboard test): a virtual screen (Xvfb) and the
# operator's hands on it: windows found by title, clicks, keys, and what a window copies to the
# clipboard. Every wait is bounded (scripts/wait.sh); $step names the step in the messages.
. "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

# Starts Xvfb on a free display it picks itself (its number written to FOLDER/display) and
# sets DISPLAY; xscreen_stop ends it. The screen's pixels are kept in the file
# FOLDER/Xvfb_screen0 (XWD), which the screenshots read (scripts/wait.sh).
xscreen_start() {
  xscreen_dir=$1
  mkdir -p "$xscreen_dir"
  rm -f "$xscreen_dir/display" "$xscreen_dir/Xvfb_screen0"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$xscreen_dir" -nolisten tcp 3>"$xscreen_dir/display" >"$xscreen_dir/xvfb.log" 2>&1 &
  xscreen_pid=$!
  wait_for --while "$xscreen_pid" "Xvfb to choose its display" 30 xscreen_number ||
    { cat "$xscreen_dir/xvfb.log" >&2; return 1; }
  export DISPLAY=:$xscreen_display
  wait_for --while "$xscreen_pid" "the virtual screen $DISPLAY" 30 xscreen_up
}
xscreen_number() { xscreen_display=$(head -n1 "$xscreen_dir/display" 2>/dev/null); [ -n "$xscreen_display" ]; }
xscreen_up() { timeout 10 xwininfo -root >/dev/null 2>&1; }

xscreen_stop() {
  if [ -n "${xscreen_pid:-}" ]; then
    kill "$xscreen_pid" 2>/dev/null || true
    wait_gone "Xvfb to end" 10 "$xscreen_pid" || true
  fi
  xscreen_pid=
}

# The window with this title, its id; "" when there is none.
window_id() { timeout 10 xwininfo -root -tree 2>/dev/null | grep -F " \"$1\": " | awk '{ print $1; exit }'; }
window_found() { found=$(window_id "$1"); [ -n "$found" ]; }
# Waits up to $2 s for the window titled $1, while the process $3 runs, and prints its id.
wait_window() {
  local found=
  wait_for --while "$3" "${step:+$step: }the window \"$1\"" "$2" window_found "$1" || return 1
  echo "$found"
}
window_shown() { timeout 10 xwininfo -id "$1" >/dev/null 2>&1; }
window_closed() { ! window_shown "$1"; }
# Waits up to $2 s for window $1 to go.
wait_closed() { wait_for "${step:+$step: }window $1 to close" "$2" window_closed "$1"; }

# The upper-left corner of a window on the screen: "X Y".
corner() { timeout 10 xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'; }
click() {
  local x y
  read -r x y < <(corner "$1")
  [ -n "$y" ] || return 1
  timeout 10 xdotool mousemove $((x + $2)) $((y + $3)) click 1
}
# Keys for window $1: there is no window manager, so the focus is set on the window itself
# (--sync waits for it: bounded, a window that never takes it gets the keys anyway).
keys() {
  local id=$1
  shift
  timeout 5 xdotool windowfocus --sync "$id" 2>/dev/null || true
  sleep 0.2
  timeout 10 xdotool key "$@"
}

# The clipboard cleared: owned by an xclip with no text. xclip stays behind (away from this
# shell's output: a command substitution would wait for it) until another owner takes the
# clipboard, the next clearing included, or the screen ends.
clear_clipboard() { timeout 10 xclip -selection clipboard -i </dev/null >/dev/null 2>&1; }
clipboard_text() { clip=$(timeout 5 xclip -selection clipboard -o 2>/dev/null | tr -d '\r'); [ -n "$clip" ]; }
# The keys $2... in window $1, the last of them a copy; the clipboard's text in $clip. False when
# none came within 2 s.
copy_with() {
  clip=
  clear_clipboard
  keys "$@" || return 1
  wait_for -q --every 0.05 "${step:+$step: }the clipboard" 2 clipboard_text
}
# Ctrl+C in window $1 (a box copies its title and text), the text in $clip.
copy_from() { copy_with "$1" ctrl+c; }
# The log pane's lines of window $1 in $clip: clicked into, all selected, copied.
log_text() {
  click "$1" 200 80 || return 1
  sleep 0.3
  copy_with "$1" ctrl+a ctrl+c
}
log_has() { log_text "$1" && grep -q -- "$2" <<<"$clip"; }
# Waits up to $3 s until the log of window $1 has a line matching $2 (a basic regular
# expression) and prints the log; past the bound, the last log read goes to standard error.
wait_log() {
  clip=
  if ! wait_for --every 0.3 "${step:+$step: }the log line \"$2\"" "$3" log_has "$1" "$2"; then
    [ -z "$clip" ] || printf 'the log:\n%s\n' "$clip" >&2
    return 1
  fi
  printf '%s\n' "$clip"
}
# The text of box $1 (Ctrl+C), waited for up to $2 s, printed.
box_text() {
  clip=
  wait_for --every 0.2 "${step:+$step: }the text of box $1 on the clipboard" "$2" copy_from "$1" || return 1
  printf '%s\n' "$clip"
}
