# Sourced by scripts/windows: the Windows libraries Tavimor needs, cross-built with MinGW-w64 from
# Debian's own source packages into a cache outside the checkout. Every library has a folder of its
# own there, named by its source version and a digest of its recipe and of what it is built with,
# so a second run finds them ready and a changed recipe or a new Debian version builds anew.
#
#   WIN_CACHE   the cache (scripts/windows: TAVIMOR_WINDOWS_CACHE, else ~/.cache/tavimor-windows)
#   WIN_JOBS    parallel compile jobs
#   WIN_TOOLCHAIN  the project's toolchain file

WIN_TRIPLE=x86_64-w64-mingw32
WIN_CC=$WIN_TRIPLE-gcc-posix
WIN_CXX=$WIN_TRIPLE-g++-posix

win_log() { echo "== $*"; }

# deb-src entries for the suites the machine already uses, when it lists binary packages only.
win_enable_deb_src() {
    if apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
        return 0
    fi
    local list=/etc/apt/sources.list.d/tavimor-deb-src.sources sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    win_log "Adding deb-src entries ($list)"
    local entries
    entries=$(awk '
        /^Types:/ { types = $0 }
        /^URIs:/ { uris = $0 }
        /^Suites:/ { suites = $0 }
        /^Components:/ { comps = $0 }
        /^Signed-By:/ { signed = $0 }
        /^$/ { if (types ~ /deb/ && uris != "") print "Types: deb-src\n" uris "\n" suites "\n" comps "\n" signed "\n"; types = uris = suites = comps = signed = "" }
        END { if (types ~ /deb/ && uris != "") print "Types: deb-src\n" uris "\n" suites "\n" comps "\n" signed "\n" }
    ' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v '^Signed-By: *$' || true)
    if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
        entries=$(sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list)
        list=/etc/apt/sources.list.d/tavimor-deb-src.list
    fi
    [ -n "$entries" ] || { echo "scripts/windows: no apt source entry to copy for deb-src" >&2; return 1; }
    printf '%s\n' "$entries" | $sudo tee "$list" >/dev/null
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    apt-cache showsrc qt6-base | grep -q '^Package: qt6-base' ||
        { echo "scripts/windows: apt-get finds no source of qt6-base even with $list" >&2; return 1; }
}

# The newest version of a source package that apt knows.
win_source_version() {
    local best="" v
    for v in $(apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2 }'); do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then
            best=$v
        fi
    done
    [ -n "$best" ] || { echo "scripts/windows: no source package $1" >&2; return 1; }
    echo "$best"
}

# Unpacks the source package (Debian's patches applied) once into the cache; prints its folder.
win_fetch_source() {
    local pkg=$1 version=$2
    local dir=$WIN_CACHE/src/${pkg}_$version
    if [ ! -f "$dir/.unpacked" ]; then
        win_log "Fetching the source of $pkg $version" >&2
        local tmp
        tmp=$(mktemp -d "$WIN_CACHE/src/.fetch.XXXXXX")
        (cd "$tmp" && apt-get source -qq --only-source "$pkg=$version" >/dev/null 2>"$tmp.log") ||
            { cat "$tmp.log" >&2; rm -rf "$tmp" "$tmp.log"; return 1; }
        rm -rf "$dir" "$tmp.log"
        local unpacked
        unpacked=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)
        mv "$unpacked" "$dir"
        rm -rf "$tmp"
        touch "$dir/.unpacked"
    fi
    echo "$dir"
}

# A digest of the text given: the recipe and what it builds on.
win_digest() { printf '%s' "$*" | sha256sum | cut -c1-10; }

# Runs recipe function $2 for library $1 into its cache folder unless it is there already; sets
# WIN_PREFIX_<name> to the folder. $3: what else the key holds (versions of what it builds on).
win_stage() {
    local name=$1 recipe=$2 inputs=$3 version=$4
    local key
    key=$(win_digest "$(declare -f "$recipe")" "$inputs" "$($WIN_CXX -dumpfullversion)" "$(cat "$WIN_TOOLCHAIN")")
    local prefix=$WIN_CACHE/$name-$version-$key
    if [ -f "$prefix/.built" ]; then
        win_log "$name $version: ready in the cache"
    else
        win_log "$name $version: building (log in $prefix.log)"
        rm -rf "$prefix" "$prefix.work"
        mkdir -p "$prefix.work"
        local started=$SECONDS rc=0
        # In the background so that the recipe stops at its first failing command (set -e does
        # not hold inside a condition).
        ("$recipe" "$prefix" "$prefix.work") >"$prefix.log" 2>&1 &
        wait $! || rc=$?
        if [ $rc -ne 0 ]; then
            tail -40 "$prefix.log" >&2
            echo "scripts/windows: building $name failed; the whole log is $prefix.log" >&2
            return 1
        fi
        rm -rf "$prefix.work"
        touch "$prefix/.built"
        win_log "$name $version: built in $((SECONDS - started)) s"
    fi
    printf -v "WIN_PREFIX_$name" '%s' "$prefix"
}

# OpenSSL, for libpq's encrypted connections (sslmode=require): libcrypto-3-x64.dll, libssl-3-x64.dll.
win_recipe_openssl() {
    local prefix=$1 work=$2
    cp -a "$WIN_SRC_openssl/." "$work/"
    cd "$work"
    ./Configure mingw64 --prefix="$prefix" --libdir=lib shared no-tests no-module \
        CC=$WIN_CC AR=$WIN_TRIPLE-ar RANLIB=$WIN_TRIPLE-ranlib RC=$WIN_TRIPLE-windres
    make -j "$WIN_JOBS" build_libs
    make install_dev install_runtime_libs
}

# SQLite for Qt's SQLite driver. Debian's qtbase carries none, so the amalgamation is made from
# Debian's sqlite3 source with the build machine's tools and compiled into a static library that
# the driver takes in.
win_recipe_sqlite() {
    local prefix=$1 work=$2
    mkdir -p "$work/host" "$prefix/include" "$prefix/lib"
    cd "$work/host"
    "$WIN_SRC_sqlite3/configure" --disable-tcl >/dev/null
    make sqlite3.c
    $WIN_CC -O2 -c sqlite3.c -o sqlite3.o \
        -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE \
        -DSQLITE_DQS=0 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_OMIT_LOAD_EXTENSION
    $WIN_TRIPLE-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
    cp sqlite3.h sqlite3ext.h "$prefix/include/"
}

# libpq, the PostgreSQL client library for Qt's PostgreSQL driver, from Debian's PostgreSQL
# source, with OpenSSL: libpq.dll.
win_recipe_libpq() {
    local prefix=$1 work=$2
    cd "$work"
    CC=$WIN_CC AR=$WIN_TRIPLE-ar RANLIB=$WIN_TRIPLE-ranlib DLLTOOL=$WIN_TRIPLE-dlltool DLLWRAP=$WIN_TRIPLE-dllwrap \
        WINDRES=$WIN_TRIPLE-windres \
        CPPFLAGS="-I$WIN_PREFIX_openssl/include" LDFLAGS="-L$WIN_PREFIX_openssl/lib" \
        "$WIN_SRC_postgresql/configure" --host=$WIN_TRIPLE --prefix="$prefix" \
        --with-openssl --without-readline --without-zlib --without-icu --without-ldap --without-gssapi
    make -C src/include -j "$WIN_JOBS"
    make -C src/interfaces/libpq -j "$WIN_JOBS"
    make -C src/include install
    make -C src/interfaces/libpq install
}

# Qt: qtbase with what Tavimor uses (Core, Gui, Widgets, Sql with the SQLite and PostgreSQL
# drivers, Test), and qtserialport, in one prefix. Qt's tools that run while building (moc, rcc,
# uic) are Debian's own Qt of the same version.
win_recipe_qt() {
    local prefix=$1 work=$2
    local host_cmake=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
    # MinGW-w64 runs a thread's thread_local destructors after it has freed the thread's storage,
    # so QRegularExpression's per-thread JIT stack (a thread_local unique_ptr) crashes every
    # thread that matched a pattern when it ends. A plain pointer has no destructor; a thread
    # that needed a larger JIT stack leaves it behind when it ends.
    local re=$WIN_SRC_qtbase/src/corelib/text/qregularexpression.cpp
    sed -i -e 's/^static thread_local std::unique_ptr<pcre2_jit_stack_16, PcreJitStackFree> jitStacks;$/static thread_local pcre2_jit_stack_16 *jitStacks = nullptr;/' \
        -e 's/^    return jitStacks\.get();$/    return jitStacks;/' \
        -e 's/^        jitStacks\.reset(\(pcre2_jit_stack_create_16(.*)\));$/        jitStacks = \1;/' "$re"
    grep -q '^static thread_local pcre2_jit_stack_16 \*jitStacks = nullptr;$' "$re" && ! grep -q 'jitStacks\.' "$re" ||
        { echo "qregularexpression.cpp is not as expected: its JIT stack is still a thread_local object" >&2; return 1; }
    cmake -S "$WIN_SRC_qtbase" -B "$work/qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN_COPY" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_tabletevent=OFF -DINPUT_opengl=dynamic -DFEATURE_vulkan=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_xml=OFF -DFEATURE_opengl_widgets=OFF \
        -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
        -DSQLite3_INCLUDE_DIR="$WIN_PREFIX_sqlite/include" -DSQLite3_LIBRARY="$WIN_PREFIX_sqlite/lib/libsqlite3.a" \
        -DFEATURE_sql_psql=ON -DPostgreSQL_INCLUDE_DIR="$WIN_PREFIX_libpq/include" \
        -DPostgreSQL_LIBRARY="$WIN_PREFIX_libpq/lib/libpq.a" \
        -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF \
        -DFEATURE_sql_db2=OFF
    grep -q '^QT_FEATURE_sql_psql:INTERNAL=ON' "$work/qtbase/CMakeCache.txt" ||
        { echo "Qt's PostgreSQL driver is not part of this configuration" >&2; return 1; }
    grep -q '^QT_FEATURE_sql_sqlite:INTERNAL=ON' "$work/qtbase/CMakeCache.txt" ||
        { echo "Qt's SQLite driver is not part of this configuration" >&2; return 1; }
    cmake --build "$work/qtbase" -j "$WIN_JOBS"
    cmake --install "$work/qtbase"
    "$prefix/bin/qt-cmake" -S "$WIN_SRC_qtserialport" -B "$work/qtserialport" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    cmake --build "$work/qtserialport" -j "$WIN_JOBS"
    cmake --install "$work/qtserialport"
}

# Builds (or finds) every library; sets WIN_PREFIX_openssl, _sqlite, _libpq, _qt and WIN_DEPS_SECONDS.
win_build_deps() {
    mkdir -p "$WIN_CACHE/src"
    local started=$SECONDS
    win_enable_deb_src
    local v_openssl v_sqlite v_pg v_qtbase v_serial
    v_openssl=$(win_source_version openssl)
    v_sqlite=$(win_source_version sqlite3)
    v_pg=$(win_source_version postgresql-15)
    v_qtbase=$(win_source_version qt6-base)
    v_serial=$(win_source_version qt6-serialport)
    WIN_SRC_openssl=$(win_fetch_source openssl "$v_openssl")
    WIN_SRC_sqlite3=$(win_fetch_source sqlite3 "$v_sqlite")
    WIN_SRC_postgresql=$(win_fetch_source postgresql-15 "$v_pg")
    WIN_SRC_qtbase=$(win_fetch_source qt6-base "$v_qtbase")
    WIN_SRC_qtserialport=$(win_fetch_source qt6-serialport "$v_serial")
    # Qt keeps the path of the toolchain file it was built with: a copy of its own in the cache
    # outlives any checkout.
    WIN_TOOLCHAIN_COPY=$WIN_CACHE/toolchain-$(win_digest "$(cat "$WIN_TOOLCHAIN")").cmake
    cp "$WIN_TOOLCHAIN" "$WIN_TOOLCHAIN_COPY"

    win_stage openssl win_recipe_openssl "" "$v_openssl"
    win_stage sqlite win_recipe_sqlite "" "$v_sqlite"
    win_stage libpq win_recipe_libpq "$WIN_PREFIX_openssl" "$v_pg"
    win_stage qt win_recipe_qt "$WIN_PREFIX_sqlite $WIN_PREFIX_libpq $v_serial" "$v_qtbase"
    WIN_DEPS_SECONDS=$((SECONDS - started))
}
