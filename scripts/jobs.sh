# Sourced by the build scripts: how many jobs run side by side. KVR_JOBS=N
# sets it (a machine with little memory wants fewer); the default is the
# number of cores. CMAKE_BUILD_PARALLEL_LEVEL carries it into every
# `cmake --build`, the nested build of whisper.cpp included.
if [ -n "${KVR_JOBS:-}" ] && ! [[ "$KVR_JOBS" =~ ^[1-9][0-9]*$ ]]; then
  echo "KVR_JOBS must be a whole number of jobs (1 or more), not '$KVR_JOBS'" >&2
  exit 2
fi
KVR_JOBS="${KVR_JOBS:-$(nproc)}"
export KVR_JOBS
export CMAKE_BUILD_PARALLEL_LEVEL="$KVR_JOBS"
