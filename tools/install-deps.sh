#!/usr/bin/env bash
# Installs every Debian 12 package the client, its tests and its benchmarks
# need. Runs apt-get as root, or through sudo when started by another user.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-4-dev libwebkitgtk-6.0-dev libsecret-1-dev libsoup-3.0-dev libplist-dev
  libfontconfig-dev
  libicu-dev nlohmann-json3-dev libasio-dev libbrotli-dev libsimdjson-dev
  # msgfmt compiles the catalogs of po/, xgettext and msgmerge refresh them
  gettext
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzz targets: clang 16 is the first Debian 12 clang that compiles
  # libstdc++ 12's std::expected (conditionally trivial special members);
  # libclang-rt-16-dev has libFuzzer and the sanitizer runtimes, llvm-16 the
  # symbolizer for their reports
  clang-16 libclang-rt-16-dev llvm-16
  # the tree's checks: formatting (Debian 12's clang-format 14 is the
  # reference) and clang-tidy 16, the first that parses libstdc++ 12's C++23;
  # clang-tidy 19 for the coroutine checks, which 16 matches wrongly or lacks
  clang-format clang-tidy-16 clang-tidy-19
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools fonts-dejavu-core openssl xdotool
  # the keyring tests answer the daemon's prompts with gcr's mock prompter;
  # the e2e tests meet gcr's own prompter (gcr) on the display
  libgcr-3-dev gcr
  imagemagick python3 ca-certificates desktop-file-utils curl libglib2.0-bin
  # the desktop tests (tests/e2e/test_desktop*.py): the client's widgets read
  # over AT-SPI, a settings portal mocked on the test's bus, GNOME's colour
  # scheme through dconf, locales compiled from the system's sources
  at-spi2-core gir1.2-atspi-2.0 python3-gi python3-dbus python3-dbusmock
  gsettings-desktop-schemas dconf-gsettings-backend dconf-service locales
  # a CJK font, so the product's Chinese texts render in test screenshots
  fonts-wqy-microhei
  # renders the icon PNGs from config/icons/korvel.svg (config/icons/render.sh)
  librsvg2-bin
  # Media in the WhatsApp pane (tests/e2e/pages/wa/media/README.md says how
  # each was found):
  # - base: Web Audio, audio conversion and resampling, Opus and Vorbis
  gstreamer1.0-plugins-base
  # - good: mpg123 (decodeAudioData of MP3), isomp4 (the MP4 container a
  #   MediaRecorder writes) and autoaudiosink, which falls back to a fake
  #   sink where no sound server or card answers; without it no AudioContext
  #   starts ("Failed to start the audio device")
  gstreamer1.0-plugins-good
  # - bad: voaacenc and transcodebin, without which MediaRecorder supports no
  #   type at all; with them audio/mp4 (AAC, or Opus in MP4)
  gstreamer1.0-plugins-bad
  # - libav: an AAC decoder, so what a MediaRecorder wrote can be decoded
  #   and played back (the fixture's recorder analyses its own recording)
  gstreamer1.0-libav
  # an MP3 encoder: the media tests make their clips with a known tone
  lame
  node-typescript  # compiles the TypeScript kit for ERP pages (sdk/) in the tests
  # the linter of the shipped scripts (tools/script-lint), from its lock file
  nodejs
  # the package test: the Debian package's checkers (dpkg-shlibdeps comes
  # with build-essential's dpkg-dev, desktop-file-validate with
  # desktop-file-utils)
  lintian appstream dpkg-dev
  # spell checking in the web views (the package recommends the dictionary)
  hunspell-en-us
  # desktop notifications and the launcher badge: a notification service on
  # the test's own bus; the screen-reader check reads the AT-SPI tree
  python3-dbusmock python3-pyatspi at-spi2-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's npm is a package of its own; other builds of nodejs bring one.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The script linter at the versions of its lock file, beside it.
lint="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/script-lint"
if ! (cd "$lint" && npm ls --silent >/dev/null 2>&1); then
  (cd "$lint" && npm ci --no-audit --no-fund)
fi
