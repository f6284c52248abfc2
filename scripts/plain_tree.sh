# Sourced by scripts/run.sh and scripts/monitors.sh: the build tree build/,
# configured as the test command (scripts/test.sh) configures its plain
# tree: Ninja, clang, the same options. So the runtime's programs are built
# once for both, and either script run after the other builds only what it
# lacks. A tree made before with another generator or compiler (by an
# earlier run.sh, or by hand) starts afresh, as scripts/test.sh starts it:
# only its cache goes, never the runtime's folder build/bin, which keeps a
# user's application, configuration and log.
configure_plain_tree() {
  local cache=build/CMakeCache.txt
  if [ -f "$cache" ] && ! { grep -qx "CMAKE_GENERATOR:INTERNAL=Ninja" "$cache" &&
    grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/clang++$" "$cache"; }; then
    rm -rf "$cache" build/CMakeFiles
  fi
  CC=clang CXX=clang++ cmake -S . -B build -G Ninja -DCORVANE_TEST_COMMAND=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_FUZZ=OFF -DCORVANE_BENCH=ON
}

# build_plain_targets TARGET... : builds the targets in build/ (the compilers
# on huge pages where the system gives them, as scripts/test.sh builds).
build_plain_targets() {
  env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 cmake --build build -j "$(nproc)" --target "$@"
}
