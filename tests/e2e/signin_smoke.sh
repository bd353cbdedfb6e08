#!/usr/bin/env bash
# Starts the real workstation under Xvfb with a fresh home folder: it must
# start its own local server, open its window and show the sign-in screen.
# Leaves a screenshot in the folder given. Exit 77 (skipped) without Xvfb.
set -u
tessaly="$1"
shots="$2"
command -v xvfb-run >/dev/null || { echo "SKIPPED: xvfb-run is not installed"; exit 77; }
command -v xwd >/dev/null && command -v xwdtopnm >/dev/null && command -v python3 >/dev/null ||
  { echo "SKIPPED: xwd, netpbm or python3 is not installed"; exit 77; }
mkdir -p "$shots"
rm -f "$shots/seen.txt"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18765)
mkdir -p "$home/.config/Tessaly"
printf 'analysis_server_url = http://127.0.0.1:%s\nbackend_url = http://127.0.0.1:%s\n' "$port" "$port" \
  > "$home/.config/Tessaly/tessaly.ini"

# The sign-in banner is the only place with its red note (#FF5252 at 85 %)
# on screen: found in a screenshot, the gate has routed to sign-in.
banner="$home/banner.py"
cat > "$banner" <<'PY'
import subprocess, sys
data = subprocess.run(["pngtopnm", sys.argv[1]], capture_output=True).stdout
if not data:
    sys.exit(1)
fields, pos = [], 0
while len(fields) < 4:  # magic, width, height, maxval
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pixels = data[pos + 1:]
red = sum(1 for i in range(0, len(pixels) - 2, 3)
          if pixels[i] > 200 and 55 < pixels[i + 1] < 95 and 55 < pixels[i + 2] < 95)
sys.exit(0 if red > 200 else 1)
PY

# Each wait is for its event, with a generous cap for a loaded machine: the
# window, the embedded server's hand-over of its key, then the sign-in
# screen on screen.
HOME="$home" xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  "$0" > "$1/smoke.log" 2>&1 &
  pid=$!
  for i in $(seq 1 600); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"Tessaly\""; then break; fi
    sleep 0.1
  done
  for i in $(seq 1 600); do
    if grep -q "wrote the anon key" "$1/smoke.log"; then break; fi
    sleep 0.1
  done
  for i in $(seq 1 300); do
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$1/signin.png"
    if python3 "$2" "$1/signin.png"; then echo banner >> "$1/seen.txt"; break; fi
    sleep 0.2
  done
  xwininfo -root -tree > "$1/windows.txt" 2>&1
  kill -TERM $pid
  wait $pid
  echo "exit=$?" >> "$1/smoke.log"
' "$tessaly" "$shots" "$banner"

fail() { echo "FAILED: $*"; cat "$shots/smoke.log"; exit 1; }
grep -q '"Tessaly"' "$shots/windows.txt" || fail "no Tessaly window appeared"
grep -q "Started the local tessaly-server" "$shots/smoke.log" || fail "the local server was not started"
grep -q "wrote the anon key" "$shots/smoke.log" || fail "the server did not hand over its anon key"
grep -q "exit=0" "$shots/smoke.log" || fail "the workstation did not end cleanly on SIGTERM"
[ "$(stat -c %s "$shots/signin.png")" -gt 10000 ] || fail "the screenshot is empty"
grep -q banner "$shots/seen.txt" 2>/dev/null || fail "the sign-in banner is not on screen"
echo "signin screenshot: $shots/signin.png"
