# Shared by the CPU benches (sourced): a temporary folder and the processes started into
# pids, both gone at exit; a free loopback port, the process tree of a pid, the CPU ticks of a
# set of pids, and a private HOME/XDG tree so a bench touches nothing of the user.

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    sleep 1
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# Every process of a tree: the pid and its descendants. From ps, not a glob over /proc: a
# process that ends between the listing and the read must not lose the whole tree.
tree_of() {
    ps -e -o pid=,ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END { keep[root] = 1; changed = 1
              while (changed) { changed = 0; for (c in parent) if (!(c in keep) && (parent[c] in keep)) { keep[c] = 1; changed = 1 } }
              for (k in keep) print k }'
}

# utime + stime of a set of pids, in clock ticks.
ticks_of() {
    local total=0 pid line
    for pid in "$@"; do
        line=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
        line=${line##*) }
        set -- $line
        total=$(( total + ${12} + ${13} ))
    done
    echo "$total"
}

# The Conflict Guard looks at an empty process list: on the real one it would close other
# OpenRGB programs of the machine (a test's stand-in server among them). Its cost at a real
# process count is measured by backend_idle_cpu.sh, inside a pid namespace of its own.
private_env() {
    local dir=$1
    mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache" "$dir/empty-proc"
    mkdir -p -m 700 "$dir/runtime"
    # Its own runtime folder and no session bus: programs run side by side (and the user's own
    # Halvex) never find each other as the Halvex that already runs.
    echo HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
        APPDATA="$dir/config" LOCALAPPDATA="$dir/data" HALVEX_SYSTEMCTL=/bin/true HALVEX_SIDECAR_PORT="$(free_port)" \
        HALVEX_PROC_ROOT="$dir/empty-proc" XDG_RUNTIME_DIR="$dir/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/no-bus"
}

# Starts a private Xvfb display and waits until its number is in the file $1 (left empty when it
# did not come up). Its pid goes into pids, so the clean-up ends it: call it in this shell, never
# in a command substitution.
start_private_display() {
    local file=$1
    Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$file" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$file" ] && break; sleep 0.1; done
}
