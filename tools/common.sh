# What ./run and ./test share: the packages, the builds, and a Wine that is ours alone.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '== %s\n' "$*" >&2; }

install_packages() {
    local package missing=() as_root=()
    while read -r package; do
        [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done < <(grep -v '^#' "$root/packages.txt")
    ((${#missing[@]})) || return 0

    say "Installing ${missing[*]}"
    ((EUID == 0)) || as_root=(sudo)
    quietly apt "${as_root[@]}" apt-get update
    quietly apt "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install --yes --no-install-recommends "${missing[@]}"
}

# quietly LOG COMMAND...: keeps the output in build/LOG.log and shows it only if the command fails.
quietly() {
    local log=$root/build/$1.log
    shift
    mkdir -p "$root/build"
    "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        return 1
    }
}

# build PRESET [TARGET...]
build() {
    local preset=$1
    shift
    [[ -f $root/build/$preset/build.ninja ]] || {
        say "Building for the first time ($preset), which takes a minute or two"
        quietly "$preset" cmake -S "$root" --preset "$preset"
    }
    quietly "$preset" ninja -C "$root/build/$preset" "$@"
}

start_display() {
    [[ -z ${DISPLAY:-} ]] || return 0
    local number
    exec {xvfb_output}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null)
    xvfb=$!
    read -r -u "$xvfb_output" number
    export DISPLAY=:$number
}

stop_wine() {
    wineserver --kill 2>/dev/null || true
    wineserver --wait
    if [[ -n ${xvfb:-} ]]; then
        kill "$xvfb"
        wait "$xvfb" 2>/dev/null || true
    fi
}

# Whatever this starts ends with the script. Within a script that has started Wine it does nothing.
start_wine() {
    [[ ${WINEPREFIX:-} != "$root/build/wine" ]] || return 0
    export WINEPREFIX=$root/build/wine WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe,winedbg.exe='
    trap stop_wine EXIT
    start_display
    mkdir -p "$WINEPREFIX"
    [[ -f $WINEPREFIX/system.reg ]] || say "Setting up Wine"
    # Wine's own services start here, so that they inherit no pipe on which a caller would wait.
    wineserver --persistent </dev/null >/dev/null 2>&1 || true
    quietly wine wine wineboot </dev/null
}
