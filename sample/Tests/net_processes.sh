#!/usr/bin/env bash
# Smoke test of the networked sample as processes: a server on a port of its own choosing and two clients (the
# second with the conditioner at 10 % loss on its socket, the server with it on its own). Each process is bounded
# in time; past the deadline the test kills only the children it started, by pid, and fails with their output.
set -u
GAME="$1"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
"$GAME" --server 0 --seconds 40 --loss 10 --seed 7 > "$DIR/server.txt" 2>&1 &
SERVER=$!
PORT=""
for _ in $(seq 1 100); do
	PORT=$(grep -o '127\.0\.0\.1:[0-9]*' "$DIR/server.txt" | head -1)
	[ -n "$PORT" ] && break
	sleep 0.1
done
if [ -z "$PORT" ]; then
	kill "$SERVER" 2>/dev/null
	echo "the server printed no port:"; cat "$DIR/server.txt"; exit 1
fi
"$GAME" --client "$PORT" --seconds 30 > "$DIR/client1.txt" 2>&1 &
CLIENT1=$!
"$GAME" --client "$PORT" --seconds 30 --loss 10 --seed 8 > "$DIR/client2.txt" 2>&1 &
CLIENT2=$!
FAILED=0
for PID in $CLIENT1 $CLIENT2; do
	wait "$PID" || FAILED=1
done
# The server stops by itself once the last client has left.
for _ in $(seq 1 100); do
	kill -0 "$SERVER" 2>/dev/null || break
	sleep 0.1
done
if kill -0 "$SERVER" 2>/dev/null; then
	kill "$SERVER"; FAILED=1
fi
wait "$SERVER" || FAILED=1
if [ "$FAILED" != 0 ]; then
	for F in server client1 client2; do echo "--- $F"; cat "$DIR/$F.txt"; done
	exit 1
fi
grep -h "^Client:\|^Server:" "$DIR/client1.txt" "$DIR/client2.txt" "$DIR/server.txt"
