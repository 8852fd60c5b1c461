#!/usr/bin/env bash
# Makes the signed update package of an installation folder, as the update feed offers it:
#   OUT/tabulo-VERSION-linux-MACHINE.tar.gz   the gzip-compressed tar of the folder's contents
#   OUT/tabulo-VERSION-linux-MACHINE.tar.gz.minisig
#                                             its minisign signature; the trusted comment names the
#                                             version and the package's file name
#                                             ("version:V<TAB>file:NAME"), and the updater installs
#                                             the package only when both match what the feed offers
#   OUT/latest.json                           the feed, when --base-url names where the package will be
#
#   scripts/release-package.sh --version 2.26.0 --secret-key KEY [--base-url URL] [--notes TEXT] FOLDER OUT
#
# KEY is a minisign secret key (minisign asks for its password when it has one). The folder holds
# the whole installation, the program at its top.
set -euo pipefail

version="" key="" base_url="" notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --secret-key) key="$2"; shift 2 ;;
    --base-url) base_url="${2%/}"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "release-package: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ] || [ -z "$version" ] || [ -z "$key" ]; then
  echo "usage: $0 --version V --secret-key KEY [--base-url URL] [--notes TEXT] FOLDER OUT" >&2
  exit 2
fi
folder="$1" out="$2"
case "$version" in
  *[!0-9A-Za-z.+-]* | "") echo "release-package: the version must be a semantic version: $version" >&2; exit 2 ;;
esac
[ -d "$folder" ] || { echo "release-package: no folder $folder" >&2; exit 2; }

name="tabulo-$version-linux-$(uname -m).tar.gz"
mkdir -p "$out"
tar --create --gzip --file "$out/$name" --owner=0 --group=0 --numeric-owner -C "$folder" .
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "$(printf 'version:%s\tfile:%s' "$version" "$name")" >/dev/null

if [ -n "$base_url" ]; then
  python3 - "$out/latest.json" "$version" "$notes" "linux-$(uname -m)" "$base_url/$name" "$out/$name.minisig" <<'PY'
import base64, datetime, json, sys
path, version, notes, platform, url, sig = sys.argv[1:]
with open(sig, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
feed = {"version": version, "notes": notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {platform: {"url": url, "signature": signature}}}
with open(path, "w") as f:
    json.dump(feed, f, indent=2)
    f.write("\n")
PY
fi
echo "$out/$name"
