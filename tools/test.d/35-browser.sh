#!/usr/bin/env bash
# The station's page in a real browser: Debian's Chromium, headless (no display; as root it runs
# with --no-sandbox), driven by puppeteer-core from npm, pinned by the lock file in
# pc_apps/ZelUpdate/tests/browser and installed with `npm ci` (puppeteer-core brings no browser
# and downloads none), against a station on emulated programmers and virtual time with the page's
# server (browser_station). ZEL_SCREENSHOTS=docs/screenshots renews the docs' screenshots on the way.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$(nproc)" --target browser_station

cd pc_apps/ZelUpdate/tests/browser
npm ci --no-audit --no-fund --loglevel=error
screenshots=${ZEL_SCREENSHOTS:+$(cd "$root" && realpath -m "$ZEL_SCREENSHOTS")}
ZEL_BROWSER_STATION=$root/build/native/pc_apps/ZelUpdate/tests/browser/browser_station \
  ZEL_SCREENSHOTS=$screenshots node --test page.test.mjs
