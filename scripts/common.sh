# Shared by ./run, ./test and the benchmark scripts: install what is missing, configure, build.
# shellcheck shell=bash

TAVONIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the project needs to build, test and run.
TAVONIX_PACKAGES=(
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  curl openssl squid apache2-utils nginx-light
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev libcpp-httplib-dev
  libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas libkf5config-bin
  dbus gnome-keyring xvfb xauth fonts-noto-cjk
  python3 chromium
  g++-mingw-w64-x86-64-posix wine64 googletest dpkg-dev xdotool imagemagick
  nsis debootstrap desktop-file-utils libasio-dev
  trayer at-spi2-core python3-pyatspi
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

# A Squid or nginx service that the distribution starts is not ours and stays as it is: every Squid
# and nginx of the project runs on a free port of its own, never on the services' default ports.
install_dependencies() {
  ensure_packages "${TAVONIX_PACKAGES[@]}"
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir="$1"; shift
  cmake -S "$TAVONIX_ROOT" -B "$TAVONIX_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$TAVONIX_ROOT/$dir" -j "$(nproc)"
}

# Where builds that do not change with our code are kept between runs (Qt for Windows, sources).
tavonix_cache_dir() {
  echo "${TAVONIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavonix}"
}

# fetch_debian_source PACKAGE VERSION DIR: unpacks the distribution's source package into DIR and
# prints the unpacked folder. It comes through a private apt configuration in the cache folder (deb-src
# entries derived from the system's deb entries), so the machine's own apt settings stay as they are.
fetch_debian_source() {
  local package="$1" version="$2" dir="$3"
  local apt_dir file
  apt_dir="$(tavonix_cache_dir)/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$dir"
  : > "$apt_dir/sources.list"
  rm -f "$apt_dir/sources.list.d/"*
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >> "$apt_dir/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" > "$apt_dir/sources.list.d/$(basename "$file")"
  done
  local options=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User="$(id -un)"
    -o Debug::NoLocking=1)
  apt-get "${options[@]}" update >&2
  (cd "$dir" && apt-get "${options[@]}" source "$package=$version") >&2
  local unpacked
  unpacked="$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  [ -n "$unpacked" ] || { echo "the source package $package did not unpack" >&2; return 1; }
  echo "$unpacked"
}
