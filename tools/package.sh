#!/usr/bin/env bash
# Builds the two Debian packages (the command line alone, and the window beside it) and the
# program-folder archive in Release, in build-package/ (or $PACKAGE_BUILD_DIR), checks both packages
# with lintian and prints where the three files are.
# Installs from Debian's packages what building and packaging need, when missing.
#
# The same commit gives the same bytes, in any build folder: every time stamp in both packages is
# SOURCE_DATE_EPOCH (taken from the last commit when it is not set), the build folder's path is
# mapped away from the binaries as the source folder's is, and moc's files include the headers by
# name rather than by a path from the build folder (which would reach the debug information, and
# through it the build ID that stripping keeps).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PACKAGE_BUILD_DIR:-$root/build-package}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

bash "$root/tools/install-deps.sh" package
# package.txt names the files once lintian has passed them (tools/ci-playbook.sh takes the
# package from there), so it goes before anything is rebuilt.
rm -f "$build/package.txt" "$build/lintian.log"

# Debian's hardening flags, as a Debian build would use them (lintian checks for them). CMake reads
# no CPPFLAGS, so they go with the compiler's flags; the source path is mapped away from the binary.
cd "$root"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# The last commit's time, or the changelog's in a tree without its history.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || dpkg-parsechangelog -l packaging/changelog -STimestamp)"
fi
export SOURCE_DATE_EPOCH
# The menu entry is checked before anything is built.
desktop-file-validate "$root/packaging/olbra-patch-nh0108.desktop"
# Only what goes into the packages is built (the two programs, the man page, the changelog and the
# icons): no tests or benchmark, and cpack must not build everything first. The compiler runs under
# ccache when it is there, as in build.sh: with the paths mapped as above, an object is the same
# bytes whichever folder compiled it, so the package is the same with ccache or without.
launcher="${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}"
# A build folder configured before moc included the headers by name keeps its moc files through a
# new configure: they are made again.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_AUTOMOC_PATH_PREFIX:' "$build/CMakeCache.txt"; then
  find "$build" -type d -name '*_autogen' -prune -exec rm -rf {} +
fi
# ccache matches an object by the preprocessed text with ".." resolved in its paths, while the debug
# information, and through it the build ID, keeps the path as the compiler met it: objects cached
# before moc included the headers by name would differ. The package's objects are kept apart.
export CCACHE_NAMESPACE="${CCACHE_NAMESPACE:-olbra-package-automoc-by-name}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DOLBRA_SANITIZE=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_AUTOMOC_PATH_PREFIX=ON \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS -ffile-prefix-map=$build=." -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target OLBRADURADIRURI olbra-patch-nh0108 olbra_manpage olbra_changelog olbra_icons

cpack_log="$build/cpack.log"
(cd "$build" && cpack) > "$cpack_log" 2>&1 || { cat "$cpack_log" >&2; exit 1; }
deb="$(sed -n 's/^CPack: - package: \(.*\/olbra-patch-nh0108_[^/]*\.deb\) generated\.$/\1/p' "$cpack_log")"
window_deb="$(sed -n 's/^CPack: - package: \(.*\/olbra-patch-nh0108-window_[^/]*\.deb\) generated\.$/\1/p' "$cpack_log")"
archive="$(sed -n 's/^CPack: - package: \(.*\.tar\.gz\) generated\.$/\1/p' "$cpack_log")"
if [ ! -f "$deb" ] || [ ! -f "$window_deb" ] || [ ! -f "$archive" ]; then
  cat "$cpack_log" >&2
  echo "package.sh: cpack did not make the two .debs and the .tar.gz" >&2
  exit 1
fi

# Every tag lintian knows, down to the pedantic and experimental ones, is printed with its
# explanation for whoever packages to read, and kept in lintian.log; errors fail the build
# (tools/ci-package.sh fails on any tag it has no reason for). lintian leaves files in its
# temporary folder, so it gets one of its own.
lintian_tmp="$(mktemp -d)"
trap 'rm -rf "$lintian_tmp"' EXIT
TMPDIR="$lintian_tmp" lintian -EviIL +pedantic --fail-on error "$deb" "$window_deb" | tee "$build/lintian.log"

printf 'Debian package: %s\nWindow package: %s\nProgram folder archive: %s\n' "$deb" "$window_deb" "$archive" \
  | tee "$build/package.txt"
