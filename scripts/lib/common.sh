# Shared by the scripts in scripts/: where things are, and making sure the
# Debian packages a script uses are installed.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The script as the user called it (scripts/test, ./scripts/test, a full
# path), in every message: its bare name could be another command's (test).
NAME=$0
# Files compiled at a time: the processors there are, unless --jobs N.
JOBS=$(nproc 2>/dev/null || echo 2)

# Packages by purpose. wine32:i386 runs the 32-bit Windows programs;
# g++-aarch64-linux-gnu builds for Linux on 64-bit ARM, whose binutils
# (objdump, nm) read its files, and qemu-user runs its programs.
PKGS_BUILD="cmake make g++ binutils python3 googletest libcli11-dev g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu binutils-aarch64-linux-gnu"
# clang's package has clang++; libclang-rt-14-dev has libFuzzer and clang's
# sanitizer run times (the fuzz preset, built by scripts/test and scripts/fuzz).
PKGS_FUZZ="$PKGS_BUILD clang libclang-rt-14-dev"
PKGS_PLOT="gnuplot-nox"
# libxml2-utils has xmllint, which validates the FMU model descriptions;
# valgrind's callgrind counts the instruction-count tests' instructions; a
# test draws the README's pictures with scripts/plot; ngspice writes the raw
# files that simhost's tests read.
PKGS_TEST="$PKGS_FUZZ wine wine64 wine32:i386 qemu-user libxml2-utils valgrind ngspice $PKGS_PLOT"
PKGS_BENCH="$PKGS_BUILD libbenchmark-dev valgrind"

die() { echo "$NAME: $*" >&2; exit 1; }

# Options every script shares. show_help prints the comment block at the top
# of the script (its usage, after the #! line) and exits 0, or 1 when that
# cannot be written (a full disk, a closed pipe). usage_error: one line, exit 2.
# bad_argument: one line, exit 2, where the line itself says what is wrong
# and how it should be (a --block request that the build's parser refuses).
show_help() {
  sed -n '2,/^[^#]/s/^# \{0,1\}\(.*\)$/\1/p' "$0" && exit 0
  exit 1
}
bad_argument() { echo "$NAME: $*" >&2; exit 2; }
usage_error() { bad_argument "$* (see $NAME --help)"; }
# set_jobs N: the value of --jobs, a whole number from 1 to 1024.
set_jobs() {
  [[ $1 =~ ^[1-9][0-9]{0,3}$ ]] && (($1 <= 1024)) ||
    usage_error "--jobs $(printf %q "$1"): N must be a whole number from 1 to 1024"
  JOBS=$1
}

# ensure_packages PKG...: installs what is missing when run as root;
# otherwise stops with the one command that would install it.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local need_i386=0 cmd=""
  for p in "${missing[@]}"; do [[ $p == *:i386 ]] && need_i386=1; done
  if ((need_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    cmd="dpkg --add-architecture i386 && "
  fi
  cmd+="apt-get update && apt-get install -y ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    die "missing ${missing[*]}; as root run: $cmd"
  fi
  echo "$NAME: installing Debian packages with apt-get: ${missing[*]}" >&2
  if ((need_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || die "apt-get update failed"
  apt-get install -y -q "${missing[@]}" >/dev/null || die "apt-get install ${missing[*]} failed"
}

# configure_and_build PRESET [TARGET...]: configures the preset's build folder
# and builds the named targets (all when none are named).
configure_and_build() {
  local preset=$1; shift
  local dir="$ROOT/build/$preset"
  # CYCLE_RMS_CONFIGURE_ARGS: further cache settings (scripts/build --block).
  (cd "$ROOT" && cmake --preset "$preset" ${CYCLE_RMS_CONFIGURE_ARGS:-} >/dev/null) || die "configuring $preset failed"
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$dir" -j "$JOBS" "${targets[@]}" || die "building $preset failed"
}

TARGET_PRESETS="linux win32 win64 linux-aarch64"
