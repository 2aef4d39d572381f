# Sourced by the Wine scripts: the project's own Wine prefix and quiet Wine settings.
# ZEL_ROOT: the repository root.
ZEL_ROOT=${ZEL_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$ZEL_ROOT/build/wine}
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
