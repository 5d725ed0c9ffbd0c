#!/usr/bin/env bash
# The Windows build tried under Wine (scripts/windows --test runs it): the installer installs
# silently into a fresh Wine prefix that reaches no Linux folder (no Z: drive), so everything the
# programs load must come from their own folder. Then, from the installed files:
#   - the version resources, the Start-menu entry and the uninstall entry;
#   - the port selector's field as the fonts of a prefix that Wine made draw it (shown, not
#     counted); then Windows' UI fonts are stood in for (see "Fonts" below);
#   - the suites that need no pseudo-terminal, built for Windows ("N passed, N failed");
#   - tavimor-cli.exe: --version and plan --json byte for byte as on Linux;
#   - read and write through COM5, which points at the simulator on a pseudo-terminal (with
#     modem_lines.so answering the modem-line requests that a real adapter answers);
#   - journal --csv of the journal those wrote in %LOCALAPPDATA%\Tavimor;
#   - the company server: a PostgreSQL server of this test's own on 127.0.0.1, TLS only;
#   - the window: it starts, paints the home page (a picture under Xvfb) and closes when asked;
#     the demo reads SIM1;
#   - the uninstaller removes the program and keeps the journal.
#
#   tests/windows/check_wine.sh <setup.exe> <version> <build machine's build> <suites folder>
# The pictures are left in build/windows/wine-*.png.
set -uo pipefail

# Wine's GDI describes a colour-bitmap font (Noto Color Emoji) with names that Qt's Windows font
# engine cannot read, and the program crashes on the first emoji; a Windows system has no such
# font. As root the checks run in a mount namespace of their own in which such fonts are empty
# files, so Wine does without them (the emoji then show as boxes).
if [ -z "${TAVIMOR_WINE_NAMESPACE:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
    export TAVIMOR_WINE_NAMESPACE=1
    exec unshare --mount --propagation private -- bash "$0" "$@"
fi
if [ -n "${TAVIMOR_WINE_NAMESPACE:-}" ]; then
    for font in $(fc-list ':color=true' file | sed 's/: *$//'); do
        mount --bind /dev/null "$font"
    done
fi

setup=$(realpath "$1") version=$2 host=$(realpath "$3") suites=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
pictures=$(realpath "$(dirname "$setup")")

passed=0
failed=0
ok() { echo "✅ $*"; passed=$((passed + 1)); }
bad() { echo "❌ $*"; failed=$((failed + 1)); }

work=$(mktemp -d /tmp/tavimor-wine.XXXXXX)
pids=()
pg_stop=""
cleanup() {
    [ -n "$pg_stop" ] && eval "$pg_stop" >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset QT_QPA_PLATFORM QT_PLUGIN_PATH WINEPATH
for n in $(seq 90 120); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
done
Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:$n
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

echo "== A fresh Wine prefix ($WINEPREFIX)"
cd "$work"
wine wineboot --init >"$work/wineboot.log" 2>&1
wineserver -w
# Windows sees no Linux folder: no Z: drive, and the user's folders (Documents, Desktop, …) are
# folders of the prefix rather than links to the Linux home.
rm -f "$WINEPREFIX/dosdevices/z:"
user_dir=$WINEPREFIX/drive_c/users/$(id -un)
for link in "$user_dir"/*; do
    if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
    fi
done
cd "$WINEPREFIX/drive_c"
local_data=$user_dir/AppData/Local
program_dir="$WINEPREFIX/drive_c/Program Files/Tavimor"
win_program='C:\Program Files\Tavimor'
cli="$win_program\\tavimor-cli.exe"

echo "== Installing silently"
cp "$setup" "$WINEPREFIX/drive_c/tavimor-setup.exe"
if wine 'C:\tavimor-setup.exe' /S && wineserver -w && [ -f "$program_dir/tavimor.exe" ]; then
    ok "the installer installed into C:\\Program Files\\Tavimor"
else
    bad "the installer did not install"
    echo "$passed passed, $failed failed"
    exit 1
fi
for f in tavimor.exe tavimor-cli.exe tavimor-demo.exe uninstall.exe qt.conf translations/qtbase_zh_TW.qm \
         plugins/platforms/qwindows.dll plugins/sqldrivers/qsqlite.dll plugins/sqldrivers/qsqlpsql.dll \
         libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
    [ -f "$program_dir/$f" ] || bad "not installed: $f"
done
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavimor.lnk"
if [ -f "$shortcut" ] && grep -qa 'tavimor.exe' "$shortcut"; then
    ok "Start-menu entry Tavimor.lnk to tavimor.exe"
else
    bad "no Start-menu entry Tavimor.lnk"
fi
if grep -q 'Uninstall\\\\Tavimor\]' "$WINEPREFIX/system.reg" &&
    grep -A12 'Uninstall\\\\Tavimor\]' "$WINEPREFIX/system.reg" | grep -q "\"DisplayVersion\"=\"$version\""; then
    ok "uninstall entry with version $version"
else
    bad "no uninstall entry for Tavimor $version"
fi

# Version resources: program, version and maker of every program file and of the installer.
if /usr/bin/python3 - "$version" "$setup" "$program_dir"/tavimor.exe "$program_dir"/tavimor-cli.exe "$program_dir"/tavimor-demo.exe <<'EOF'
import sys, pefile
version, files = sys.argv[1], sys.argv[2:]
bad = []
for path in files:
    pe = pefile.PE(path)
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    want = {"ProductName": "Tavimor", "CompanyName": "HOLVERN", "ProductVersion": version}
    for key, value in want.items():
        if strings.get(key) != value:
            bad.append(f"{path.rsplit('/', 1)[-1]}: {key} is {strings.get(key)!r}, not {value!r}")
    icons = [e for e in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries if e.id == 14] if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    if not icons:
        bad.append(f"{path.rsplit('/', 1)[-1]}: no icon")
print("\n".join(bad))
sys.exit(1 if bad else 0)
EOF
then
    ok "version resources (Tavimor $version, HOLVERN) and icons of the installer and the three programs"
else
    bad "version resources"
fi

# The suites built for Windows, with the installed program's Qt. run_suite <suite> [test function]
# leaves its result in $work/<suite>.log.
mkdir -p "$WINEPREFIX/drive_c/tavimor-suites"
cp "$suites"/* "$WINEPREFIX/drive_c/tavimor-suites/"
printf '[Paths]\nPrefix = C:/Program Files/Tavimor\nPlugins = plugins\nTranslations = translations\n' \
    >"$WINEPREFIX/drive_c/tavimor-suites/qt.conf"
run_suite() {
    local name=$1 rc
    shift
    # QtTest writes to the debugger's output when there is no console: the result goes to a file.
    WINEPATH="$win_program;T:\\" timeout 600 wine "C:\\tavimor-suites\\$name.exe" "$@" -o "C:\\tavimor-suites\\$name.txt,txt" \
        >"$work/$name.out" 2>&1
    rc=$?
    { tr -d '\r' <"$WINEPREFIX/drive_c/tavimor-suites/$name.txt" >"$work/$name.log"; } 2>/dev/null ||
        tr -d '\r' <"$work/$name.out" >"$work/$name.log"
    rm -f "$WINEPREFIX/drive_c/tavimor-suites/$name.txt"
    return $rc
}

echo "== Fonts"
# A prefix as Wine makes it has no font for its message font, "MS Shell Dlg" (Tahoma: Debian's
# fonts-wine has one, which Wine 8 does not load into a prefix either), and Qt's font matching falls
# back to DejaVu Math TeX Gyre for every text that is given no family of its own. In that maths font
# the GDI line (usWinAscent + usWinDescent: 60 px at 14 px) is four times the line Qt lays text out
# on; Qt's Windows font engine gives a text's bounding box the GDI height, and a text field centres
# that box on itself, so the port selector's text lands above the field and is not drawn (its
# Chinese placeholder, drawn from a CJK font, is). The field's own test shows it here, not counted:
# a Windows has the font its message font names.
run_suite tst_app_look port_field_shows_its_text
if ! grep -q '^Totals: ' "$work/tst_app_look.log"; then
    echo "ℹ the port selector's field test gave no result with the fonts of a prefix as Wine makes it"
    tail -5 "$work/tst_app_look.log"
elif grep -q '^Totals: [0-9]* passed, 0 failed' "$work/tst_app_look.log"; then
    echo "ℹ with the fonts of a prefix as Wine makes it, the port selector shows its text too"
else
    echo "ℹ with the fonts of a prefix as Wine makes it, the port selector's field (Wine's, not counted):"
    sed -n 's/^FAIL!  : TestAppLook::port_field_shows_its_text(\([^)]*\)) .* returned FALSE\. (\(.*\))$/   \1: \2/p' \
        "$work/tst_app_look.log"
fi
# Windows 10 and 11 draw with their UI fonts: the message font Segoe UI 9 pt, and Segoe UI Emoji
# and Segoe UI Symbol, which Qt's Windows font database puts into the fallback of every font. The
# prefix gets DejaVu Sans as its message font (Wine names it by the font it finds) and under the
# name Segoe UI Symbol; the emoji font stays missing (see above).
python3 - "$work/fonts.reg" <<'EOF'
import struct, sys
face = "DejaVu Sans".encode("utf-16-le").ljust(64, b"\0")
logfont = struct.pack("<5l8B", -12, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0) + face  # 9 pt at 96 dpi
with open(sys.argv[1], "w") as reg:
    reg.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n")
    reg.write('"Segoe UI Symbol"="DejaVu Sans"\n\n')
    reg.write("[HKEY_CURRENT_USER\\Control Panel\\Desktop\\WindowMetrics]\n")
    reg.write('"MessageFont"=hex:' + ",".join(f"{b:02x}" for b in logfont) + "\n")
EOF
cp "$work/fonts.reg" "$WINEPREFIX/drive_c/fonts.reg"
if wine regedit /S 'C:\fonts.reg' && wineserver -w && grep -q '^"Segoe UI Symbol"="DejaVu Sans"' "$WINEPREFIX/user.reg"; then
    ok "Windows' UI fonts stood in for: DejaVu Sans as the message font and as Segoe UI Symbol"
else
    bad "the prefix's UI fonts were not set"
fi

echo "== The suites that need no pseudo-terminal, built for Windows"
# The report suite reads its PDF files with pdftotext: T:\pdftotext.exe relays to the Linux one.
tools=$work/tools
mkdir -p "$tools/spool"
x86_64-w64-mingw32-gcc-posix -O2 -o "$tools/pdftotext.exe" "$here/pdftotext_relay.c"
ln -sfn "$tools" "$WINEPREFIX/dosdevices/t:"
relay_pdftotext() {
    local request id arg args
    while :; do
        for request in "$tools"/spool/*.args; do
            [ -e "$request" ] || continue
            id=${request%.args}
            args=()
            while IFS= read -r arg && [ -n "$arg" ]; do
                case "$arg" in
                    [Cc]:[\\/]*) arg="$WINEPREFIX/drive_c/$(printf '%s' "${arg#??}" | tr '\\' '/')" ;;
                esac
                args+=("$arg")
            done <"$request"
            pdftotext "${args[@]}" >"$id.out" 2>/dev/null
            echo $? >"$id.rc.part"
            mv "$id.rc.part" "$id.rc"
            rm -f "$request"
        done
        sleep 0.05
    done
}
relay_pdftotext &
pids+=($!)
suite_pass=0
suite_fail=0
for exe in "$suites"/*.exe; do
    name=$(basename "$exe" .exe)
    log=$work/$name.log
    run_suite "$name"
    rc=$?
    totals=$(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p' "$log" | tail -1)
    if [ -z "$totals" ]; then
        echo "   $name: no result (exit $rc)"
        tail -20 "$log"
        suite_fail=$((suite_fail + 1))
        # Once more, shown and not counted, with what the program wrote to the debugger's output
        # (QtTest's own words when it has no console): a second result tells a start that went
        # wrong under Wine from a suite that cannot run.
        WINEDEBUG=-all,+debugstr run_suite "$name"
        rc=$?
        again=$(sed -n 's/^Totals: \(.*\), [0-9]*ms$/\1/p' "$log" | tail -1)
        echo "   ℹ $name run again, not counted: ${again:-no result either} (exit $rc)"
        [ -n "$again" ] || tail -20 "$log"
        continue
    fi
    set -- $totals
    suite_pass=$((suite_pass + $1))
    suite_fail=$((suite_fail + $2))
    echo "   $name: $1 passed, $2 failed"
    [ "$2" -eq 0 ] || grep -E '^(FAIL!|   Loc:|   Actual|   Expected)' "$log" | head -20
done
rm -f "$WINEPREFIX/dosdevices/t:" # the programs' checks again see no Linux folder
echo "Windows suites: $suite_pass passed, $suite_fail failed"
if [ $suite_fail -eq 0 ] && [ $suite_pass -gt 0 ]; then
    ok "Windows suites: $suite_pass passed, $suite_fail failed"
else
    bad "Windows suites: $suite_pass passed, $suite_fail failed"
fi

echo "== The installed command line"
run_cli() { wine "$cli" "$@"; }
linux_cli=$host/src/cli/tavimor-cli
if [ "$(run_cli --version)" = "$("$linux_cli" --version)" ]; then
    ok "tavimor-cli.exe --version: $(run_cli --version)"
else
    bad "tavimor-cli.exe --version says '$(run_cli --version)', Linux '$("$linux_cli" --version)'"
fi
plans=("--scenario p2p --channel 1 --code 3 --distance std --json"
       "--scenario p2mp --channel 2 --code 12 --distance far --encrypt --json"
       "--scenario relay --channel 3 --code 58 --distance xfar --relays 2 --json"
       "--scenario p2p --channel 2 --code 80 --distance far")
for args in "${plans[@]}"; do
    run_cli plan $args >"$work/plan.win" 2>&1
    "$linux_cli" plan $args >"$work/plan.linux" 2>&1
    if cmp -s "$work/plan.win" "$work/plan.linux" && [ -s "$work/plan.linux" ]; then
        ok "plan $args: byte for byte the Linux output"
    else
        bad "plan $args differs from Linux"
        diff <(od -c "$work/plan.linux") <(od -c "$work/plan.win") | head -10
    fi
done

echo "== Through COM5 to the simulator on a pseudo-terminal"
gcc -shared -fPIC -O2 -o "$work/modem_lines.so" "$here/modem_lines.c" -ldl
"$host/sim/tavimor-sim" --baud 19200 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$work/sim.out" ] && break
    sleep 0.1
done
pty=$(head -1 "$work/sim.out")
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com5"
com() { LD_PRELOAD=$work/modem_lines.so wine "$cli" "$@"; }
flows=0
if com read --port COM5 --json >"$work/read.json" 2>"$work/read.err" &&
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); sys.exit(0 if r.get("buad") == 4 and r.get("tfrq") == 920 else 1)' \
        "$work/read.json"; then
    ok "tavimor-cli.exe read --port COM5: the simulator on $pty, factory values at 19200 bps (BUAD 4)"
else
    bad "read --port COM5"
    tail -5 "$work/read.err"
fi
flows=$((flows + 1))
write_args=(--scenario p2p --node A --channel 1 --code 3 --distance std)
if com write --port COM5 "${write_args[@]}" --json >"$work/write.json" 2>"$work/write.err"; then
    ok "tavimor-cli.exe write --port COM5 ${write_args[*]}"
else
    bad "write --port COM5"
    tail -5 "$work/write.err"
fi
flows=$((flows + 1))
# What the module holds now is what the Linux plan gives node A (its own serial rate kept).
"$linux_cli" plan --scenario p2p --channel 1 --code 3 --distance std --json >"$work/plan_a.json"
com read --port COM5 --json >"$work/read2.json" 2>"$work/read2.err"
flows=$((flows + 1))
if python3 - "$work/plan_a.json" "$work/read2.json" <<'EOF'
import json, sys
plan = json.load(open(sys.argv[1]))
read = json.load(open(sys.argv[2]))
def find(tree, test):
    if isinstance(tree, dict):
        if test(tree):
            return tree
        tree = list(tree.values())
    if isinstance(tree, list):
        for item in tree:
            hit = find(item, test)
            if hit is not None:
                return hit
    return None
node = find(plan, lambda d: d.get("key") == "A" and isinstance(d.get("params"), dict))
params = node["params"]
held = find(read, lambda d: "addr" in d and "ntid" in d)
diff = {k: (v, held.get(k)) for k, v in params.items() if k != "buad" and held.get(k) != v}
print(diff or "same")
sys.exit(1 if diff else 0)
EOF
then
    ok "read back through COM5: the module holds node A of the Linux plan"
else
    bad "the module through COM5 does not hold node A's values"
fi

echo "== The journal in the Windows data folder"
journal="$local_data/Tavimor/journal.sqlite"
run_cli journal --csv >"$work/journal.csv" 2>"$work/journal.err"
run_cli journal --json --local >"$work/journal.json" 2>>"$work/journal.err"
if [ -f "$journal" ] && python3 - "$work/journal.csv" "$work/journal.json" "$flows" <<'EOF'
import csv, io, json, sys
raw = open(sys.argv[1], "rb").read()
records = json.load(open(sys.argv[2]))
flows = int(sys.argv[3])
assert raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
rows = list(csv.reader(io.StringIO(raw[3:].decode("utf-8"))))
header, rows = rows[0], rows[1:]
assert len(records) == flows, f"{len(records)} records in the journal, {flows} flows run"
assert len(rows) == flows, f"{len(rows)} CSV rows, {flows} flows run"
assert all("COM5" in ",".join(r) for r in rows), "a row without COM5"
print(f"{len(rows)} rows")
EOF
then
    ok "journal --csv: the $flows flows, from %LOCALAPPDATA%\\Tavimor\\journal.sqlite"
else
    bad "journal --csv (journal file: $journal)"
    head -c 600 "$work/journal.csv"; cat "$work/journal.err"
fi

echo "== The company server from Windows (PostgreSQL on 127.0.0.1, TLS only)"
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
pg=$work/pg
mkdir -p "$pg"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
# Under root the server runs as Debian's postgres user, which must reach its folder.
as_pg() { (cd "$pg" && if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi); }
if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$work"
    chown postgres: "$pg"
fi
as_pg "$pg_bin/initdb" -D "$pg/data" -U admin --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --no-locale \
    >"$work/initdb.log" 2>&1
sed -i 's/^host\b/hostssl/' "$pg/data/pg_hba.conf"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout "$pg/data/server.key" \
    -out "$pg/data/server.crt" >/dev/null 2>&1
chmod 600 "$pg/data/server.key"
[ "$(id -u)" -eq 0 ] && chown postgres: "$pg/data/server.key" "$pg/data/server.crt"
as_pg "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/log" -w start \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $pg -c ssl=on -c fsync=off" >"$work/pg_ctl.log" 2>&1
pg_stop="as_pg '$pg_bin/pg_ctl' -D '$pg/data' -m fast -w stop"
psql_admin() { as_pg "$pg_bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h "$pg" -p "$port" -U admin "$@"; }
psql_admin -d postgres -c "CREATE ROLE installer LOGIN PASSWORD '$password'" &&
    psql_admin -d postgres -c "CREATE DATABASE tavimor OWNER installer" >/dev/null
mkdir -p "$user_dir/AppData/Roaming/postgresql"
printf '127.0.0.1:%s:tavimor:installer:%s\n' "$port" "$password" >"$user_dir/AppData/Roaming/postgresql/pgpass.conf"
server="postgresql://installer@127.0.0.1:$port/tavimor?sslmode=require"
com write --port COM5 --scenario p2p --node B --channel 1 --code 3 --distance std --force --server "$server" \
    >"$work/send.out" 2>"$work/send.err"
flows=$((flows + 1))
com read --port COM5 --server "$server" >"$work/send2.out" 2>"$work/send2.err"
flows=$((flows + 1))
run_cli journal --json --local >"$work/local.json" 2>/dev/null
psql_admin -d tavimor -c "SELECT uid FROM record ORDER BY uid" >"$work/server_uids" 2>&1
psql_admin -d tavimor -c "SELECT count(*) - count(DISTINCT uid) FROM record" >"$work/server_doubles" 2>&1
psql_admin -d postgres -c "SELECT count(*) FROM pg_stat_ssl WHERE ssl" >/dev/null 2>&1
if python3 -c 'import json,sys; print("\n".join(sorted(r["uid"] for r in json.load(open(sys.argv[1])))))' \
        "$work/local.json" >"$work/local_uids" &&
    [ "$(wc -l <"$work/local_uids")" -eq "$flows" ] && cmp -s "$work/local_uids" "$work/server_uids" &&
    [ "$(cat "$work/server_doubles")" = "0" ] && grep -q '公司紀錄伺服器' "$work/send2.err"; then
    ok "company server over TLS on 127.0.0.1:$port: all $flows records, each once"
else
    bad "company server: local $(wc -l <"$work/local_uids") records, server $(wc -l <"$work/server_uids")"
    cat "$work/send.err" "$work/send2.err" | tail -6
    head -5 "$work/server_uids"
fi
run_cli journal --json --server "$server" >"$work/company.json" 2>"$work/company.err"
if python3 -c 'import json,sys; sys.exit(0 if len(json.load(open(sys.argv[1]))) == int(sys.argv[2]) else 1)' \
        "$work/company.json" "$flows"; then
    ok "journal --server lists the company's $flows records from Windows"
else
    bad "journal --server"
    tail -3 "$work/company.err"
fi

echo "== The window"
window_of() { xdotool search --name "$1" 2>/dev/null | head -1; }
start_program() { # program title-pattern: sets win and started_ms
    local program=$1 title=$2 t0
    t0=$(date +%s%N)
    wine "$win_program\\$program" >"$work/$program.log" 2>&1 &
    program_pid=$!
    win=""
    for _ in $(seq 300); do
        win=$(window_of "$title")
        [ -n "$win" ] && break
        sleep 0.1
    done
    started_ms=$((($(date +%s%N) - t0) / 1000000))
}
start_program tavimor.exe "^Tavimor  v$version"
if [ -n "$win" ]; then
    sleep 3
    eval "$(xdotool getwindowgeometry --shell "$win")"
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$pictures/wine-home.png" 2>/dev/null
    colours=$(convert "$pictures/wine-home.png" -format %k info: 2>/dev/null || echo 0)
    geometry=${WIDTH}x$HEIGHT
    if [ "${colours:-0}" -gt 200 ]; then
        ok "tavimor.exe: its window after $started_ms ms, $geometry, home page painted ($colours colours, wine-home.png)"
    else
        bad "tavimor.exe painted nothing ($colours colours)"
    fi
    # Closing asks the window to close (WM_CLOSE, as its close button does); the event loop must
    # return and the process end.
    closed_at=$(date +%s%N)
    wine taskkill /im tavimor.exe >/dev/null 2>&1
    ended=0
    for _ in $(seq 300); do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            ended=1
            break
        fi
        sleep 0.1
    done
    close_ms=$((($(date +%s%N) - closed_at) / 1000000))
    if [ $ended -eq 1 ]; then
        ok "tavimor.exe closes when asked: its process ended $close_ms ms later"
    else
        bad "tavimor.exe did not end within 30 s of being closed"
        tail -5 "$work/tavimor.exe.log"
    fi
else
    bad "tavimor.exe showed no window within 30 s"
    tail -5 "$work/tavimor.exe.log"
fi
wineserver -k >/dev/null 2>&1

echo "== The demo reads SIM1"
# Pixels of the colour that marks a success ("✅ 讀取完成" and "完成" in the log).
green_pixels() {
    convert "$1" -fuzz 12% -fill black +opaque '#0a8f08' -fill white -opaque '#0a8f08' -format '%[fx:int(mean*w*h)]' info:
}
start_program tavimor-demo.exe "^Tavimor  v$version.*示範"
if [ -n "$win" ]; then
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$win")"
    shot() { import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$1" 2>/dev/null; }
    # The card "檢查這台／救援" (third row, right), then "讀出檢查（白話說明）" with SIM1 selected.
    xdotool mousemove $((X + 676)) $((Y + 376)) click 1
    sleep 1
    shot "$work/demo-before.png"
    xdotool mousemove $((X + 125)) $((Y + 145)) click 1
    read_ok=0
    for _ in $(seq 30); do
        sleep 0.5
        shot "$pictures/wine-demo-read.png"
        if [ "$(green_pixels "$pictures/wine-demo-read.png")" -gt 50 ]; then
            read_ok=1
            break
        fi
    done
    if [ "$(green_pixels "$work/demo-before.png")" -eq 0 ] && [ $read_ok -eq 1 ]; then
        ok "tavimor-demo.exe read SIM1 on its check page (wine-demo-read.png)"
    else
        bad "the demo did not read SIM1 (wine-demo-read.png)"
    fi
else
    bad "tavimor-demo.exe showed no window within 30 s"
fi
# The demo runs until it is killed; the shell reaps it without a "Killed" notice.
{ wineserver -k; wait "$program_pid"; } >/dev/null 2>&1

echo "== Uninstalling"
wine "$win_program\\uninstall.exe" /S
wineserver -w
sleep 1
wineserver -w
if [ ! -e "$program_dir/tavimor.exe" ] && [ ! -e "$shortcut" ] && [ -f "$journal" ]; then
    ok "the uninstaller removed the program and the Start-menu entry and kept the journal"
else
    bad "after uninstalling: $(ls "$program_dir" 2>/dev/null | head -5 | tr '\n' ' ') journal $( [ -f "$journal" ] && echo kept || echo GONE)"
fi

echo "Wine checks: $passed passed, $failed failed"
[ $failed -eq 0 ]
