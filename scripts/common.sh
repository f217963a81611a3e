# Shared by run.sh and test.sh: installs missing Debian packages.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages the build, the tests and the server need.
TARVO_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config mold
  libmimalloc-dev libxxhash-dev libssl-dev zlib1g-dev
  libgtest-dev libbenchmark-dev tzdata unicode-data
  python3 openssl libxml2-utils systemd
  libxml2-dev libexpat1-dev
  libzip-dev unzip zip
  libfreexl-dev python3-openpyxl python3-xlwt
  jq nlohmann-json3-dev
  xxd
  postgresql-15 postgresql-client-15 libpq-dev
  curl tinyproxy-bin libcurl4-openssl-dev
  libkrb5-dev gss-ntlmssp
  chromium chromium-driver python3-selenium poppler-utils
  unrtf libreoffice-writer-nogui
  python3-zeep
  basex
  dovecot-imapd dovecot-pop3d python3-aiosmtpd
  python3-websockets
)

# What scripts/run.sh needs to build the program and serve the sample
# (none of the test peers); its postgres mode adds the server.
TARVO_RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config mold
  libmimalloc-dev libxxhash-dev libssl-dev zlib1g-dev libzip-dev libfreexl-dev libpq-dev
  tzdata unicode-data python3 curl iproute2
)

# Peers of the speed benchmarks (scripts/bench_speed.sh runs them; scripts/test.sh
# installs them to compile every benchmark).
TARVO_BENCH_PACKAGES=(duktape rapidjson-dev libsqlite3-dev libxapian-dev libgmime-3.0-dev)

# Packages of the fuzz build only (scripts/fuzz.sh).
TARVO_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

# Installs the given packages that are missing; TARVO_PACKAGES without any.
install_missing_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${TARVO_PACKAGES[@]}")
  local missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

setup_ccache() {
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  export CCACHE_NOHASHDIR=1
}

# The hosted .NET side: expected when `dotnet` is on PATH or DOTNET_ROOT is
# set (then its folder joins PATH so that the build finds the same SDK).
dotnet_expected() {
  if command -v dotnet >/dev/null 2>&1; then
    return 0
  fi
  if [ -n "${DOTNET_ROOT:-}" ]; then
    export PATH="$DOTNET_ROOT:$PATH"
    return 0
  fi
  return 1
}

# Where the SDK is expected it must be a 10.x one; says so and fails
# otherwise. Nothing of .NET is installed here.
require_dotnet_sdk() {
  if ! dotnet --list-sdks 2>/dev/null | grep -q '^10\.'; then
    echo "The .NET SDK is expected (dotnet on PATH or DOTNET_ROOT set) but \`dotnet --list-sdks\` names no 10.x SDK." >&2
    return 1
  fi
}
