# Shared by scripts/run and scripts/test: install the Debian packages that are missing.
ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; return 1; }
        sudo="sudo"
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The journal uses Qt's SQLite driver, and its PostgreSQL driver for a company server.
BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev libgl-dev libqt6sql6-sqlite libqt6sql6-psql
                fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n)
# Only the test run needs these: MinGW-w64 compiles the Windows branches (syntax only); pdftotext
# reads the exported reports back; the install-tree test validates the desktop entry and metainfo;
# the journal server's tests start a PostgreSQL server of their own (initdb, pg_ctl) and read back
# what its client library was given (libpq-dev).
TEST_PACKAGES=(g++-mingw-w64-x86-64-posix poppler-utils desktop-file-utils appstream file postgresql libpq-dev)
# What the package checks of scripts/package use.
PACKAGE_PACKAGES=(desktop-file-utils appstream file dpkg-dev)
# scripts/windows: the cross compiler, Debian's source packages (dpkg-dev unpacks them; tcl and
# perl run while SQLite and Qt build), the installer maker and Wine; its --test also runs the window
# on Xvfb and takes its picture, reads the programs' version resources (pefile), reads the report
# suite's PDF files (pdftotext), starts a PostgreSQL server of its own with a certificate and gives
# the Wine prefix DejaVu Sans in place of Windows' UI fonts.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix dpkg-dev tcl perl nsis wine wine64)
WINDOWS_TEST_PACKAGES=(xvfb x11-utils xdotool imagemagick python3-pefile postgresql poppler-utils openssl
                       fonts-dejavu-core)
