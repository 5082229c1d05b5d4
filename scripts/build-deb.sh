#!/usr/bin/env bash
# Builds the Debian packages (tolvo, tolvo-plugins, tolvo-dev) from this tree
# and checks them with lintian: scripts/build-deb.sh
# The build runs on a copy of the tracked and new files in build/deb/, so
# nothing is written outside the tree; the packages land in build/deb/.
# The build dependencies are those of debian/control (apt-get build-dep ./).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(dpkg-parsechangelog -S Version)
out=build/deb
src=$out/tolvo-$version
rm -rf "$out"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  xargs -0 cp --parents -t "$src"
echo "build-deb: building tolvo $version in $src" >&2
(cd "$src" && dpkg-buildpackage -us -uc -b -j"${JOBS:-$(nproc)}")
changes=$(ls "$out"/tolvo_"$version"_*.changes)
lintian --fail-on error,warning "$changes"
echo "build-deb: $(cd "$out" && ls ./*.deb | tr '\n' ' ')in $out" >&2
