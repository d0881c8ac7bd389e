#!/usr/bin/env bash
# The networked state machines as two processes over UDP on 127.0.0.1: a server on a port of its own choosing and
# one client, each with the conditioner at 10 % loss on its own socket. Each stops by itself (bounded by
# --seconds); past the deadline the test kills only the children it started, by pid. Both must print the same state
# sequences, by state name.
set -u
GAME="$1"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
"$GAME" --machines --server 0 --seconds 20 --loss 10 --seed 7 > "$DIR/server.txt" 2>&1 &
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
"$GAME" --machines --client "$PORT" --seconds 20 --loss 10 --seed 8 > "$DIR/client.txt" 2>&1 &
CLIENT=$!
FAILED=0
wait "$CLIENT" || FAILED=1
for _ in $(seq 1 100); do
	kill -0 "$SERVER" 2>/dev/null || break
	sleep 0.1
done
if kill -0 "$SERVER" 2>/dev/null; then
	kill "$SERVER"; FAILED=1
fi
wait "$SERVER" || FAILED=1
sed -n 's/^server sequence //p' "$DIR/server.txt" > "$DIR/server.seq"
sed -n 's/^client sequence //p' "$DIR/client.txt" > "$DIR/client.seq"
if [ "$FAILED" != 0 ] || [ ! -s "$DIR/server.seq" ] || ! cmp -s "$DIR/server.seq" "$DIR/client.seq"; then
	for F in server client; do echo "--- $F"; cat "$DIR/$F.txt"; done
	exit 1
fi
cat "$DIR/server.seq"
