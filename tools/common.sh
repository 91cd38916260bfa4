# What ./run and ./test share: the packages, the builds, and a Wine that is ours alone.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Now and then Linux puts a new process's heap where Wine needs its fixed pages, and the program then ends without a
# word before it has begun. So the script runs itself again with the addresses fixed, where the system allows that.
if [[ -z ${FIXED_ADDRESSES:-} ]] && setarch --addr-no-randomize true 2>/dev/null; then
    FIXED_ADDRESSES=1 exec setarch --addr-no-randomize bash "$0" "$@"
fi

# Wine's programs answer Ctrl-C with a status of 0.
trap 'exit 130' INT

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

# build PRESET [TARGET...]: a second build of the same preset waits for the first.
build() (
    local preset=$1 lock
    shift
    mkdir -p "$root/build"
    exec {lock}>"$root/build/$preset.lock"
    flock --nonblock "$lock" || {
        say "Waiting for another build ($preset)"
        flock "$lock"
    }
    [[ -f $root/build/$preset/build.ninja ]] || {
        say "Building for the first time ($preset), which takes a minute or two"
        quietly "$preset" cmake -S "$root" --preset "$preset"
    }
    quietly "$preset" ninja -C "$root/build/$preset" "$@"
)

# The display ends with the script, even if that is killed. Ctrl-C must not end it before Wine.
start_display() {
    [[ -z ${DISPLAY:-} ]] || return 0
    local number
    exec {xvfb_output}< <(exec setsid setpriv --pdeathsig TERM \
        Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null {prefix_lock}>&-)
    xvfb=$!
    read -r -u "$xvfb_output" number
    export DISPLAY=:$number
}

stop_wineserver() {
    wineserver --kill 2>/dev/null || true
    wineserver --wait
}

stop_wine() {
    stop_wineserver
    if [[ -n ${xvfb:-} ]]; then
        kill "$xvfb"
        wait "$xvfb" 2>/dev/null || true
    fi
}

# A script ends its prefix's programs and their display, so one that runs beside it takes build/wine2, and so on.
claim_prefix() {
    local number=
    mkdir -p "$root/build"
    until exec {prefix_lock}>"$root/build/wine$number.lock" && flock --nonblock "$prefix_lock"; do
        number=$((${number:-1} + 1))
    done
    export WINEPREFIX=$root/build/wine$number
    mkdir -p "$WINEPREFIX"
}

# Whatever this starts ends with the script. Within a script that has started Wine it does nothing.
start_wine() {
    [[ ${WINEPREFIX:-} != "$root"/build/wine* ]] || return 0
    export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe,winedbg.exe='
    claim_prefix
    trap stop_wine EXIT
    # A script that was killed may have left a server whose display has gone, or half a prefix.
    stop_wineserver
    [[ -f $WINEPREFIX/ready ]] || {
        say "Setting up Wine"
        find "$WINEPREFIX" -mindepth 1 -delete
    }
    start_display
    # Wine's own services start here, so that they inherit neither the lock nor a pipe on which a caller would wait.
    {
        wineserver --persistent=60 >/dev/null 2>&1 || true
        quietly "${WINEPREFIX##*/}" wine wineboot
    } </dev/null {prefix_lock}>&-
    touch "$WINEPREFIX/ready"
}
