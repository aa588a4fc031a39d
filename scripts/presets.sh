# Configuring a CMake preset, shared by ./test, ./run and ./bench.

# The compiler cache, when installed, keeps every object it compiled in its own folder (~/.cache/ccache),
# so a removed build folder or another clone of the tree on this machine is built again from it. Paths are
# hashed relative to the tree, so clones at other places share it too.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# Python by its own path: a pyenv shim on PATH is a bash script that costs about 0.4 s of CPU at every start,
# against 0.03 s for the interpreter it finds, and the tests start Python over a thousand times. The
# interpreter is the one the shim picks, so nothing else changes.
if torva_python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [ -x "$torva_python" ]; then
  [[ "$PATH" == "${torva_python%/*}:"* ]] || export PATH="${torva_python%/*}:$PATH"
fi

# Configures build/PRESET, through the compiler cache when there is one. A build folder another generator
# made (the presets used Makefiles before Ninja) is configured afresh: CMake refuses to switch in place.
configure_preset() {
  local cache=build/$1/CMakeCache.txt options=()
  command -v ccache >/dev/null && options=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "$cache" "build/$1/CMakeFiles"
  fi
  command -v python3 >/dev/null && options+=(--no-warn-unused-cli -DPython3_EXECUTABLE="$(command -v python3)")
  cmake --preset "$1" "${options[@]}" >/dev/null
}
