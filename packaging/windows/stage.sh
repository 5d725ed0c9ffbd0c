#!/usr/bin/env bash
# Gathers what the installer puts into the program folder: the three programs, every DLL they and
# Qt's plugins load (found by reading each file's imports, so that none is forgotten), the plugins
# Qt loads at run time, Qt's Traditional Chinese texts and a qt.conf that makes Qt look beside the
# program and nowhere else. Writes <stage>.nsh with the installer's list of files to remove.
#
#   packaging/windows/stage.sh <stage> <cross build> <Qt prefix> <OpenSSL prefix> <libpq prefix>
set -euo pipefail
stage=$1 cross=$2 qt=$3 openssl=$4 libpq=$5
triple=x86_64-w64-mingw32
cxx=$triple-g++-posix
wine_system=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wine/x86_64-windows

fail() {
    echo "packaging/windows/stage.sh: $*" >&2
    exit 1
}

for program in app/tavimor cli/tavimor-cli demo/tavimor-demo; do
    cp "$cross/src/$program.exe" "$stage/"
done

# Qt's plugins: the window system, the native style, image formats, the journal's SQL drivers.
plugin() {
    local kind=$1 name=$2
    [ -f "$qt/plugins/$kind/$name.dll" ] || fail "Qt has no plugin $kind/$name.dll"
    mkdir -p "$stage/plugins/$kind"
    cp "$qt/plugins/$kind/$name.dll" "$stage/plugins/$kind/"
}
plugin platforms qwindows
plugin styles qwindowsvistastyle
for format in qico qjpeg qgif; do
    plugin imageformats $format
done
plugin sqldrivers qsqlite
plugin sqldrivers qsqlpsql

mkdir -p "$stage/translations"
qm=/usr/share/qt6/translations/qtbase_zh_TW.qm
[ -f "$qm" ] || fail "no $qm (Debian qt6-translations-l10n)"
cp "$qm" "$stage/translations/"

cat >"$stage/qt.conf" <<'EOF'
[Paths]
Prefix = .
Plugins = plugins
Translations = translations
EOF

# Where a DLL that a file imports comes from: Qt, OpenSSL (for libpq), libpq, the MinGW-w64 runtime.
find_dll() {
    local dll=$1 dir hit
    for dir in "$qt/bin" "$openssl/bin" "$libpq/bin" "$libpq/lib"; do
        hit=$(find "$dir" -maxdepth 1 -type f -iname "$dll" -print -quit 2>/dev/null)
        if [ -n "$hit" ]; then
            echo "$hit"
            return 0
        fi
    done
    local runtime
    runtime=$($cxx -print-file-name="$dll")
    if [ "$runtime" != "$dll" ] && [ -f "$runtime" ]; then
        echo "$runtime"
        return 0
    fi
    return 1
}

imports() {
    $triple-objdump -p "$1" | awk '/DLL Name:/ { print $3 }'
}

# Until every import of every file is either in the program folder or part of Windows.
while :; do
    added=0
    while IFS= read -r file; do
        for dll in $(imports "$file"); do
            lower=${dll,,}
            if [ -n "$(find "$stage" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
                continue
            fi
            if found=$(find_dll "$dll"); then
                cp "$found" "$stage/"
                added=1
            elif [ -f "$wine_system/$lower" ] || [[ $lower == api-ms-win-* ]]; then
                continue # a DLL of Windows itself
            else
                fail "${file#"$stage"/} needs $dll, which is neither built here nor part of Windows"
            fi
        done
    done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \))
    [ $added -eq 1 ] || break
done

find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec $triple-strip --strip-unneeded {} +

# The uninstaller removes exactly these files and then the folders if they are empty; what the
# program writes elsewhere (the journal in the user's data folder) is never touched.
{
    echo "; Written by packaging/windows/stage.sh: the installed files, for the uninstaller."
    echo "!macro TAVIMOR_REMOVE_FILES"
    (cd "$stage" && find . -type f | sort) | while IFS= read -r f; do
        f=${f#./}
        echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while IFS= read -r d; do
        d=${d#./}
        echo "  RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo "!macroend"
} >"$stage.nsh"
echo "Staged $(find "$stage" -type f | wc -l) files, $(du -sk "$stage" | cut -f1) KiB"
