#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a terminal get from it:
# the programs, the desktop entry, the AppStream metainfo, the icon theme and the manual page.
#   check_install.sh BUILD_DIR APP_ID VERSION ICON_SIZE...
set -euo pipefail
build=$1 id=$2 version=$3
shift 3
sizes=("$@")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for program in tavimor tavimor-cli tavimor-demo tavimor-sim; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done

desktop=$prefix/share/applications/$id.desktop
[ -f "$desktop" ] || fail "no desktop entry $id.desktop"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
for line in 'Type=Application' 'Exec=tavimor' "Icon=$id" 'Terminal=false'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
for key in 'Name' 'Name\[zh_TW\]' 'Comment' 'Comment\[zh_TW\]' 'Categories'; do
    grep -q "^$key=." "$desktop" || fail "desktop entry lacks ${key//\\/}"
done

metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "no metainfo $id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli: $(appstreamcli validate --no-net "$metainfo")"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "metainfo does not name release $version"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo does not launch $id.desktop"

for size in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || fail "no ${size} px icon"
    file "$png" | grep -qF "PNG image data, $size x $size," || fail "$(file "$png")"
done

man=$prefix/share/man/man1/tavimor-cli.1
[ -s "$man" ] || fail "no manual page for tavimor-cli"
for cmd in $("$prefix/bin/tavimor-cli" --help | sed -n 's/^  \([a-z]\+\)  .*/\1/p'); do
    grep -qx ".SS $cmd" "$man" || fail "manual page lacks the command $cmd"
done

out=$("$prefix/bin/tavimor-cli" --version)
case "$out" in
    "tavimor-cli $version" | "tavimor-cli $version（開發版設定）") ;;
    *) fail "installed tavimor-cli --version said: $out" ;;
esac
echo "install tree in order: $(cd "$prefix" && find . -type f | wc -l) files"
