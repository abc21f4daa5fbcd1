#!/usr/bin/env bash
# Builds the Debian package and the program-folder archive in Release, in build-package/ (or
# $PACKAGE_BUILD_DIR), checks the package with lintian and prints where both files are.
# Installs from Debian's packages what building and packaging need, when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PACKAGE_BUILD_DIR:-$root/build-package}"

bash "$root/tools/install-deps.sh" package
# package.txt names the two files once lintian has passed them (tools/ci-playbook.sh takes the
# package from there), so it goes before anything is rebuilt.
rm -f "$build/package.txt"

# Debian's hardening flags, as a Debian build would use them (lintian checks for them). CMake reads
# no CPPFLAGS, so they go with the compiler's flags; the source path is mapped away from the binary.
cd "$root"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Only the program and its man page go into the packages: no tests or benchmark, and cpack must
# not build everything first. The compiler runs under ccache when it is there, as in build.sh: a
# cached object is the very one the compiler made from the same command, so the package's bytes
# are the same with it or without.
launcher="${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DOLBRA_SANITIZE=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)" --target OLBRADURADIRURI olbra_manpage olbra_changelog

cpack_log="$build/cpack.log"
(cd "$build" && cpack) > "$cpack_log" 2>&1 || { cat "$cpack_log" >&2; exit 1; }
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$cpack_log")"
archive="$(sed -n 's/^CPack: - package: \(.*\.tar\.gz\) generated\.$/\1/p' "$cpack_log")"
if [ ! -f "$deb" ] || [ ! -f "$archive" ]; then
  cat "$cpack_log" >&2
  echo "package.sh: cpack did not make both the .deb and the .tar.gz" >&2
  exit 1
fi

# Errors fail the build; warnings and notes are printed for whoever packages to read. lintian
# leaves files in its temporary folder, so it gets one of its own.
lintian_tmp="$(mktemp -d)"
trap 'rm -rf "$lintian_tmp"' EXIT
TMPDIR="$lintian_tmp" lintian --fail-on error --display-info "$deb"

printf 'Debian package: %s\nProgram folder archive: %s\n' "$deb" "$archive" | tee "$build/package.txt"
