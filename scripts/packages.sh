# Package lists and an idempotent installer shared by ./test and ./run.

# libssl-dev: OpenSSL's libcrypto, torvactl's SHA-256 on Linux (torvactl.exe takes Windows' BCrypt).
# libcpp-httplib-dev: the station's status server on Linux, found through pkg-config.
# libmosquitto-dev: publishing to the plant's MQTT broker and collecting from it, on Linux.
# libtoml11-dev: the config file of station and collect (--config), header-only, for both builds.
# g++-mingw-w64-x86-64-win32: the MinGW-w64 compiler with Win32 threads, the one the Windows program is
# built with (x86_64-w64-mingw32-g++); the package of both thread models would add 234 MB of the other.
BUILD_PACKAGES=(cmake ninja-build ccache g++ clang libclang-rt-14-dev libfuzzer-14-dev libgtest-dev
                libcli11-dev nlohmann-json3-dev libssl-dev libmosquitto-dev g++-mingw-w64-x86-64-win32
                binutils-mingw-w64-x86-64 pkg-config libcpp-httplib-dev libtoml11-dev)
# fonts-wine: Wine's own fonts (Tahoma, Marlett), which the window is drawn with; Wine only recommends them.
WINE_PACKAGES=(wine wine64 fonts-wine xvfb xdotool x11-utils imagemagick)
# x11vnc serves the virtual display; socat talks to the simulator's control socket, as the pages show.
RUN_PACKAGES=(x11vnc socat)
# The plant's broker and its clients that the publishing tests and the station bench run, and openssl for
# the TLS test's certificates.
BROKER_PACKAGES=(mosquitto mosquitto-clients openssl)
# The browser that renders torvactl report's page and the station's status page in their tests, and the
# fonts it recommends for their text.
PAGE_PACKAGES=(chromium fonts-liberation)
# promtool, which checks the station's /metrics in its test.
METRICS_PACKAGES=(prometheus)
# The Linux package's checks in ./test: Debian's package lint and the manual pages' lint; systemd for
# systemd-analyze (verify and security on the service units) and systemd-sysusers (the package's user),
# which a container may lack; strace shows the station syncing each record before its line.
CHECK_PACKAGES=(lintian mandoc systemd strace)
# strace counts the collector's syncs in its bench.
BENCH_PACKAGES=(strace)

# Installs with apt-get only the packages that are not installed yet, without what they merely recommend
# (a node exporter, printing, media codecs and video drivers come in that way): the lists above name
# everything the build, the tests and ./run use.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
