# Shared by ./run, ./test and the benchmark scripts: install what is missing, configure, build.
# shellcheck shell=bash

TAVONIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the project needs to build, test and run.
TAVONIX_PACKAGES=(
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  curl openssl squid apache2-utils nginx-light
  clang libclang-rt-14-dev
  qt6-base-dev qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev libcpp-httplib-dev
  libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas
  dbus gnome-keyring xvfb xauth fonts-noto-cjk
  python3 chromium
  g++-mingw-w64-x86-64-posix wine64 googletest
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # The squid and nginx packages try to start system services; ours are started by the tests.
  as_root env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_dependencies() {
  ensure_packages "${TAVONIX_PACKAGES[@]}"
  # Distribution services left running by the install are not ours; they would hold default ports.
  as_root pkill -x squid 2>/dev/null || true
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir="$1"; shift
  cmake -S "$TAVONIX_ROOT" -B "$TAVONIX_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$TAVONIX_ROOT/$dir" -j "$(nproc)"
}
