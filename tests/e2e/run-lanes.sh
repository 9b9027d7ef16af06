#!/usr/bin/env bash
# Runs the end-to-end cases in parallel lanes. Each lane has its own X display, its own private
# D-Bus session and its own network namespace, so that lanes never meet on a port (the model
# server's fixed 11434 above all). Where no private network can be made, one lane runs them all.
#
#   tests/e2e/run-lanes.sh [LANES] [CASE FILE...]     (default: 2 lanes, every case)
set -euo pipefail
cd "$(dirname "$0")"
lanes=${1:-2}
shift || true

isolate=()
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
    isolate=(unshare -n sh -c 'ip link set lo up && exec "$@"' lane)
else
    lanes=1
fi

# Longest files first, dealt out in turn, so that the lanes end at about the same time.
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(wc -l cases/*.test.mjs | grep -v ' total$' | sort -rn | awk '{print $2}')
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < lanes; i++)); do
    mine=()
    for ((j = i; j < ${#files[@]}; j += lanes)); do mine+=("${files[j]}"); done
    [ ${#mine[@]} -gt 0 ] || continue
    "${isolate[@]}" xvfb-run -a -n $((100 + 100 * i)) -s '-screen 0 1600x1000x24' \
        dbus-run-session -- node --test --test-concurrency=1 --test-timeout=180000 "${mine[@]}" \
        >"$logs/lane$i.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
    wait "${pids[i]}" || status=1
    echo "--- end-to-end lane $((i + 1)) of ${#pids[@]}"
    cat "$logs/lane$i.log"
done
exit $status
