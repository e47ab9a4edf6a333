#!/usr/bin/env bash
# Downloads the privacy-filter model (the public openai/privacy-filter repository of the model
# hub) into resources/PrivacyFilter, or into the folder given as the first argument.
# Development builds only: the build and the tests never run this, and without the model the
# other detectors still run. TARNWICK_MODEL_HUB overrides the hub's address.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
hub="${TARNWICK_MODEL_HUB:-https://huggingface.co}"
repository=openai/privacy-filter
destination="${1:-$top/resources/PrivacyFilter}"
files=(onnx/model_q4.onnx onnx/model_q4.onnx_data tokenizer.json config.json)

fail() {
  echo "fetch-model: $*" >&2
  exit 1
}
command -v curl >/dev/null 2>&1 || fail "curl is needed (apt-get install curl)"

# Size and SHA-256 the hub publishes for each file (a hash only for files kept in its large-file store).
listing=$( (curl -fsSL --max-time 60 "$hub/api/models/$repository/tree/main" &&
  curl -fsSL --max-time 60 "$hub/api/models/$repository/tree/main/onnx") 2>/dev/null) ||
  fail "cannot reach $hub (no network?); the model was not downloaded. Tarnwick works without it, with fewer names found."
expected=$(printf '%s\n' "$listing" | /usr/bin/python3 -c '
import json, sys
wanted = sys.argv[1:]
found = {}
text, at, decoder = sys.stdin.read(), 0, json.JSONDecoder()
while text[at:].strip():
    entries, at = decoder.raw_decode(text, len(text) - len(text[at:].lstrip()))
    for entry in entries:
        if entry.get("path") in wanted:
            found[entry["path"]] = (entry.get("size", ""), (entry.get("lfs") or {}).get("oid", ""))
for path in wanted:
    size, digest = found.get(path, ("", ""))
    print(path, size or "-", digest or "-")
' "${files[@]}")

mkdir -p "$destination"
work=$(mktemp -d "$destination/.download.XXXXXX")
trap 'rm -rf "$work"' EXIT

while read -r path size digest; do
  name=$(basename "$path")
  echo "fetch-model: $name"
  curl -fL --progress-bar --retry 3 -o "$work/$name" "$hub/$repository/resolve/main/$path" ||
    fail "download of $path failed"
  if [ "$size" != "-" ] && [ "$(stat -c %s "$work/$name")" != "$size" ]; then
    fail "$name has $(stat -c %s "$work/$name") bytes, the hub lists $size"
  fi
  if [ "$digest" != "-" ] && ! echo "$digest  $work/$name" | sha256sum --check --status; then
    fail "$name does not match the hub's SHA-256 $digest"
  fi
done <<<"$expected"

# Every file arrived whole: put them in place, each by a rename within the folder.
for path in "${files[@]}"; do
  mv -f "$work/$(basename "$path")" "$destination/"
done
echo "fetch-model: the model is in $destination"
