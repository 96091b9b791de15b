#!/usr/bin/env bash
# Smoke test of the local IIIF stack: generates the sample data, starts
# scripts/iiif-server on free loopback ports and checks its answers with curl
# (image information, sized and transformed images) and the sample manifests
# with folianne-validate. Exit status 77 when a needed tool is missing.
set -euo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly REPO_ROOT

validate=""
data_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --validate) validate=$2; shift 2 ;;
    --data) data_dir=$2; shift 2 ;;
    *) echo "usage: test_stack.sh --validate FOLIANNE_VALIDATE [--data DIR]" >&2; exit 2 ;;
  esac
done
[ -x "$validate" ] || { echo "test_stack: folianne-validate not found at '$validate'" >&2; exit 2; }

# IIPSRV and LIGHTTPD, as for scripts/iiif-server, name other binaries.
IIPSRV="${IIPSRV:-/usr/lib/iipimage-server/iipsrv.fcgi}"
if [ -z "${LIGHTTPD:-}" ]; then
  LIGHTTPD="$(command -v lighttpd || echo /usr/sbin/lighttpd)"
fi
export IIPSRV LIGHTTPD
missing=()
[ -x "$IIPSRV" ] || missing+=("iipsrv (iipimage-server)")
[ -x "$LIGHTTPD" ] || missing+=("lighttpd")
command -v vips >/dev/null || missing+=("vips (libvips-tools)")
command -v vipsheader >/dev/null || missing+=("vipsheader (libvips-tools)")
[ -x /usr/bin/convert ] || command -v convert >/dev/null || missing+=("convert (imagemagick)")
command -v curl >/dev/null || missing+=("curl")
if [ ${#missing[@]} -gt 0 ]; then
  echo "test_stack: SKIP, missing: ${missing[*]} (scripts/install-deps installs them)"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/test-stack.XXXXXX")"
[ -n "$data_dir" ] || data_dir="$work/data"
server_pid=""
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ] && [ -d "$work/state" ]; then
    echo "--- server output and logs"
    cat "$work/server.out" "$work/state/lighttpd-error.log" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
ok() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
check() { # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: expected '$2', got '$3'"; fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# --- start the server on free ports (retry: a port may be taken meanwhile) ---
started=0
for attempt in 1 2 3 4 5; do
  iiif_port=$((20000 + RANDOM % 20000))
  samples_port=$((iiif_port + 1))
  if port_in_use "$iiif_port" || port_in_use "$samples_port"; then continue; fi
  "$REPO_ROOT/scripts/make-samples" --iiif-port "$iiif_port" --samples-port "$samples_port" "$data_dir" >"$work/make-samples.out" 2>&1 ||
    { cat "$work/make-samples.out"; fail "make-samples"; exit 1; }
  rm -rf "$work/state"
  "$REPO_ROOT/scripts/iiif-server" --port "$iiif_port" --samples-port "$samples_port" --data "$data_dir" \
    --state "$work/state" --wait >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do
    grep -qx ready "$work/server.out" && { started=1; break; }
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$started" -eq 1 ] && break
  echo "# attempt $attempt on ports $iiif_port/$samples_port failed: $(tail -n 2 "$work/server.out")"
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
[ "$started" -eq 1 ] || { fail "iiif-server did not become ready"; exit 1; }
ok "iiif-server ready on 127.0.0.1:$iiif_port (IIIF) and 127.0.0.1:$samples_port (samples)"

iiif="http://127.0.0.1:$iiif_port/iiif/2"
samples="http://127.0.0.1:$samples_port/samples"

# status, content type and body of a GET
get() { # get URL -> sets code, type; body in $work/body
  local line
  line="$(curl -s -o "$work/body" -w '%{http_code} %{content_type}' --max-time 20 "$1" || true)"
  code=${line%% *}
  type=${line#* }
}

# JSON string member (first occurrence) of the last body
member() {
  sed -n "s/.*\"$1\" *: *\"\\([^\"]*\\)\".*/\\1/p" "$work/body" | head -n 1
}
number() {
  sed -n "s/.*\"$1\" *: *\\([0-9][0-9]*\\).*/\\1/p" "$work/body" | head -n 1
}
image_size() { # WIDTHxHEIGHT BANDS of the last body, or "not an image"
  local w h b
  if w="$(vipsheader -f width "$work/body" 2>/dev/null)"; then
    h="$(vipsheader -f height "$work/body")"
    b="$(vipsheader -f bands "$work/body")"
    echo "${w}x$h $b"
  else
    echo "not an image"
  fi
}

# --- Image API --------------------------------------------------------------
get "$iiif/sample-page-1.tif/info.json"
check "info.json status" "200" "$code"
check "info.json type" "application/ld+json" "$type"
check "info.json @context" "http://iiif.io/api/image/2/context.json" "$(member @context)"
check "info.json @id is the public service id" "$iiif/sample-page-1.tif" "$(member @id)"
check "info.json width" "1000" "$(number width)"
check "info.json height" "1400" "$(number height)"

redirect="$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$iiif/sample-page-1.tif")"
check "bare service id redirects to info.json" "303 $iiif/sample-page-1.tif/info.json" "$redirect"

get "$iiif/sample-page-1.tif/full/,150/0/default.jpg"
check "thumbnail ,150 status and type" "200 image/jpeg" "$code $type"
check "thumbnail ,150 size" "107x150 3" "$(image_size)"

get "$iiif/sample-map.tif/1000,500,800,600/400,/90/default.jpg"
check "region, size and rotation 90" "300x400 3" "$(image_size)"

get "$iiif/sample-page-2.tif/full/!200,200/0/gray.jpg"
check "best fit !200,200 in gray" "143x200 1" "$(image_size)"

get "$iiif/sample-page-1.tif/full/,150/0/default.png"
check "PNG is refused (iipsrv serves JPEG only)" "400" "$code"

get "$iiif/no-such-image.tif/info.json"
check "unknown image" "404" "$code"

# --- sample manifests ---------------------------------------------------------
declare -A canvases=([sample-book]=8 [sample-large]=500 [sample-plain]=6 [sample-cesky]=6 [sample-map]=1 [sample-letter]=3
  [sample-shared]=6 [sample-p3]=4)
declare -A id_member=([sample-p3]=id) # version 3 documents name themselves with "id"
for name in sample-book sample-large sample-plain sample-cesky sample-map sample-letter sample-shared sample-p3; do
  url="$samples/$name.json"
  get "$url"
  check "$name.json served" "200 application/json; charset=utf-8" "$code $type"
  check "$name.json ${id_member[$name]:-@id}" "$url" "$(member "${id_member[$name]:-@id}")"
  result="$("$validate" "$url" 2>&1 | tail -n 1)" || true
  check "$name.json valid for the reader" "Result for $url: valid, ${canvases[$name]} canvases" "$result"
done

# The manifests point at the running servers.
get "$samples/sample-book.json"
service="$(sed -n 's/.*"service": {"@context": "[^"]*", "@id": "\([^"]*\)".*/\1/p' "$work/body" | head -n 1)"
get "$service/info.json"
check "sample-book's first image service answers" "200 $service" "$code $(member @id)"

# Which pages share an image: each canvas's image service id, written as the
# number of the first canvas that shows the same id. sample-large gives every
# page an id of its own; sample-shared repeats the blank leaf and the chart.
painted_ids() { # image service ids of the painted images of the last body, in order
  sed -n 's/^ *"service": {"@context": "[^"]*", "@id": "\([^"]*\)".*/\1/p' "$work/body"
}
first_users() {
  awk '{ if (!($0 in first)) first[$0] = NR; printf "%s%d", (NR > 1 ? " " : ""), first[$0] } END { print "" }'
}
declare -A sharing=([sample-book]="$(seq -s ' ' 1 8)" [sample-large]="$(seq -s ' ' 1 500)"
  [sample-shared]="1 2 3 4 2 3")
for name in sample-book sample-large sample-shared; do
  get "$samples/$name.json"
  check "$name.json: pages sharing an image" "${sharing[$name]}" "$(painted_ids | first_users)"
done

get "$samples/sample-shared.json"
labels="$(sed -n 's/^ \{10\}"label": "\([^"]*\)",$/\1/p' "$work/body")" # the canvases' labels
check "sample-shared.json canvas labels are distinct" "6 6" "$(wc -l <<<"$labels") $(sort -u <<<"$labels" | wc -l)"

# Each page id of sample-large is a link to one of the page images.
linked="$(find -L "$data_dir/images" -maxdepth 1 -name 'sample-large-*.tif' -type f | wc -l)"
check "sample-large's 500 image links resolve" "500" "$linked"
get "$iiif/sample-large-377.tif/info.json"
check "linked image id answers with its own id" "200 $iiif/sample-large-377.tif 1000x1400" \
  "$code $(member @id) $(number width)x$(number height)"
curl -s -o "$work/tile-377" --max-time 20 "$iiif/sample-large-377.tif/256,512,256,256/256,/0/default.jpg" || true
curl -s -o "$work/tile-1" --max-time 20 "$iiif/sample-page-1.tif/256,512,256,256/256,/0/default.jpg" || true
if [ -s "$work/tile-377" ] && cmp -s "$work/tile-377" "$work/tile-1"; then
  ok "page 377 of sample-large shows page image 1"
else
  fail "page 377 of sample-large shows page image 1"
fi

# The version 3 manifest: its images are served by the Image API 2 server, so
# its services say ImageService2, and each of them answers.
get "$samples/sample-p3.json"
services="$(sed -n 's/^ *"service": \[{"@id": "\([^"]*\)", "@type": "\([^"]*\)".*/\2 \1/p' "$work/body")"
check "sample-p3.json: an image service per canvas, all ImageService2" "4 4" \
  "$(wc -l <<<"$services") $(grep -c "^ImageService2 $iiif/sample-page-[5-8].tif\$" <<<"$services")"
check "sample-p3.json: label in English and Czech" \
  '"label": {"en": ["Sample book, Presentation 3"], "cs": ["Ukázková kniha, Presentation 3"]},' \
  "$(sed -n 's/^  \("label": .*\)/\1/p' "$work/body")"
service="$(head -n 1 <<<"$services")"
get "${service#* }/info.json"
check "sample-p3.json's first image service answers" "200 ${service#* } 1000x1400" \
  "$code $(member @id) $(number width)x$(number height)"

# Collections have entries instead of canvases: sample-collection (version 2)
# lists three manifests and the nested sample-collection-maps (version 3),
# which lists the map.
declare -A entries=([sample-collection]="$samples/sample-book.json $samples/sample-letter.json $samples/sample-p3.json $samples/sample-collection-maps.json"
  [sample-collection-maps]="$samples/sample-map.json")
declare -A summary=([sample-collection]="3 manifests, 1 collection" [sample-collection-maps]="1 manifest")
for name in sample-collection sample-collection-maps; do
  url="$samples/$name.json"
  get "$url"
  check "$name.json served" "200 application/json; charset=utf-8" "$code $type"
  # the entries' ids: the lines of a list, each entry on a line of its own
  listed="$(sed -n 's/^    {"@\{0,1\}id": "\([^"]*\)".*/\1/p' "$work/body" | tr '\n' ' ')"
  check "$name.json entries" "${entries[$name]} " "$listed"
  result="$("$validate" "$url" 2>&1 | tail -n 1)" || true
  check "$name.json is a collection for the reader" "Result for $url: collection, ${summary[$name]}" "$result"
  for entry in ${entries[$name]}; do
    check "$name.json: entry $entry is served" "200" "$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$entry")"
  done
done

get "$samples/sample-cesky.json"
check "non-ASCII label kept as UTF-8" "Příběh o Œuvres — ukázka" "$(member label)"

get "$samples/sample-plain.json"
if grep -q '"service"' "$work/body"; then fail "sample-plain.json has no image service"; else ok "sample-plain.json has no image service"; fi
plain="$(sed -n 's/.*"@id": "\([^"]*\.jpg\)".*/\1/p' "$work/body" | head -n 1)"
get "$plain"
check "plain image $plain" "200 image/jpeg 800x1120 3" "$code $type $(image_size)"

# --- stop ------------------------------------------------------------------------
kill -TERM "$server_pid"
stopped=0
for _ in $(seq 1 50); do
  kill -0 "$server_pid" 2>/dev/null || { stopped=1; break; }
  sleep 0.1
done
wait "$server_pid" 2>/dev/null || true
server_pid=""
check "iiif-server stops on SIGTERM" "1" "$stopped"
if port_in_use "$iiif_port" || port_in_use "$samples_port"; then
  fail "ports are free after the stop"
else
  ok "ports are free after the stop"
fi

if [ "$failures" -gt 0 ]; then
  echo "test_stack: $failures check(s) failed"
  exit 1
fi
echo "test_stack: all checks passed"
