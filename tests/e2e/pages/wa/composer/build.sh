#!/usr/bin/env bash
# Rebuilds composer.bundle.js, the one self-contained file the WhatsApp
# fixture includes, from composer.js and the exact package versions in
# package-lock.json. Needs node and npm (the npm registry); the tests do not.
#   ./build.sh          rebuild the bundle and LICENSE.lexical, and paste the
#                       bundle into the fixture page (../index.html)
#   ./build.sh --check  fail when the committed bundle differs from a rebuild
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
# A clean install of exactly what the lock file names; install scripts stay
# off (esbuild's binary comes as an optional package, not from a script).
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
versions=$(node -e '
  const lock = require("./package-lock.json").packages;
  const names = Object.keys(lock).filter((p) => /^node_modules\/(lexical|@lexical\/[^/]+)$/.test(p)).sort();
  console.log(names.map((p) => p.slice("node_modules/".length) + "@" + lock[p].version).join(" "));')
banner="/* WhatsApp fixture composer (composer.js), bundled with ${versions}.
   Lexical: MIT licence, Copyright (c) Meta Platforms, Inc. and affiliates; see LICENSE.lexical.
   Rebuild with build.sh; do not edit by hand. */"
out=composer.bundle.js
[[ ${1:-} == --check ]] && out=$(mktemp --suffix=.js)
npx --no-install esbuild composer.js --bundle --format=iife --target=safari16 --minify \
  --legal-comments=none --charset=utf8 --define:process.env.NODE_ENV='"production"' \
  --conditions=production --banner:js="$banner" --log-level=warning --outfile="$out"
# The bundle is meant to be pasted into a <script> element of a fixture page.
if grep -qi '</script' "$out"; then
  echo "build.sh: the bundle contains </script and cannot be inlined" >&2
  exit 1
fi
# The WhatsApp fixture carries the bundle pasted into its one
# <script id="composer-bundle"> block; rewrite that block from the bundle.
paste_into_fixture() {
  node -e '
    const fs = require("fs");
    const [page, bundle] = process.argv.slice(1);
    const html = fs.readFileSync(page, "utf8");
    const open = "<script id=\"composer-bundle\">\n";
    const start = html.indexOf(open);
    const end = start < 0 ? -1 : html.indexOf("</script>", start);
    if (end < 0) { console.error("build.sh: no composer-bundle block in " + page); process.exit(1); }
    let text = fs.readFileSync(bundle, "utf8");
    if (!text.endsWith("\n")) text += "\n";
    fs.writeFileSync(page, html.slice(0, start + open.length) + text + html.slice(end));' ../index.html "$1"
}
if [[ ${1:-} == --check ]]; then
  cmp -s "$out" composer.bundle.js || { echo "build.sh: composer.bundle.js is out of date" >&2; rm -f "$out"; exit 1; }
  rm -f "$out"
  echo "composer.bundle.js is up to date"
else
  cp node_modules/lexical/LICENSE LICENSE.lexical
  paste_into_fixture "$out"
  echo "built $out ($(wc -c <"$out") bytes): $versions"
fi
