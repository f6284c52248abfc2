# Sourced by scripts/run.sh, scripts/monitors.sh and scripts/test.sh: how
# the test command's trees are configured, and the plain one, build/, which
# run.sh builds its programs in too (Ninja, clang, the same options). So the
# runtime's programs are built once for both, and either script run after
# the other builds only what it lacks. A tree made before with another
# generator or compiler (by an earlier run.sh, or by hand) starts afresh:
# only its cache goes, never the runtime's folder build/bin, which keeps a
# user's application, configuration and log.
#
# One script builds in build/ at a time (run.sh, monitors.sh and the plain
# stages of test.sh, from any number of terminals): two at once ran two
# Ninjas in one tree, each compiling and linking the same files, and a
# monitor started beside a first run.sh failed to link, a library the other
# was writing missing. The lock is on the folder build/ itself, taken by
# lock_plain_tree and let go by unlock_plain_tree (or the script's end)
# before any program starts: a runtime or monitor never holds it.
lock_plain_tree() {
  mkdir -p build
  exec 8<build
  if ! flock -n 8; then
    echo "$(basename "$0"): waiting for another build in build/ (scripts/run.sh, monitors.sh or test.sh) to end." >&2
    flock 8
  fi
}

unlock_plain_tree() {
  exec 8<&-
}

# Built as the test command's trees: see CORVANE_TEST_COMMAND in CMakeLists.txt.
COMMON=(-G Ninja -DCORVANE_TEST_COMMAND=ON)

# configure TREE CC CXX ARGS... : configures a tree with the given compilers;
# a tree made before with another generator or compiler starts afresh. Each
# tree names every option it depends on: a tree kept from before keeps the
# options it was made with.
configure() {
  local tree=$1 cc=$2 cxx=$3
  shift 3
  local cache=$tree/CMakeCache.txt
  if [ -f "$cache" ] && ! { grep -qx "CMAKE_GENERATOR:INTERNAL=Ninja" "$cache" &&
    grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$cxx$" "$cache"; }; then
    rm -rf "$cache" "$tree/CMakeFiles"
  fi
  CC=$cc CXX=$cxx cmake -S . -B "$tree" "${COMMON[@]}" "$@"
}

configure_plain_tree() {
  configure build clang clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=OFF \
    -DCORVANE_TSAN=OFF -DCORVANE_FUZZ=OFF -DCORVANE_BENCH=ON
}

# build_plain_targets TARGET... : builds the targets in build/ (the compilers
# on huge pages where the system gives them, as scripts/test.sh builds).
build_plain_targets() {
  env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 cmake --build build -j "$(nproc)" --target "$@"
}
