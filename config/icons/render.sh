#!/usr/bin/env bash
# Renders the application icon's PNG sizes from korvel.svg (needs rsvg-convert,
# Debian package librsvg2-bin). Run it after changing the artwork and commit
# the PNGs with it; the build uses the committed files.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" korvel.svg --output "korvel-$size.png"
done
