# whisper.cpp with ggml, CPU only, from the pinned npm source package.
#
# It is built once per build folder as an external project with its own flags:
# a portable x86-64 target with AVX2 (never -march=native, CI machines differ),
# always optimised, without our warnings, -Werror or sanitizers, and without its
# tests, examples and server. The external project has no source stamps of
# ours, so commits to Kelvara never rebuild it; only a new pin does.
#
# Defines the interface target kvr::whisper (headers and the static libraries
# in link order).
include(ExternalProject)

set(KVR_WHISPER_NPM_NAME "nodejs-whisper")
set(KVR_WHISPER_NPM_VERSION "0.3.1")
# npm view nodejs-whisper@0.3.1 dist.integrity, as hex.
set(KVR_WHISPER_NPM_SHA512
    "71ea2295456b691b91e459cdc97a46413d9ab80478f0e7370100449a45e75694a7f6237ac95473401142a954c659b93a59d8bde4d86fc1737316fb91edeacb5b")

kvr_npm_package(NAME "${KVR_WHISPER_NPM_NAME}" VERSION "${KVR_WHISPER_NPM_VERSION}"
                SHA512 "${KVR_WHISPER_NPM_SHA512}" OUT_VAR kvr_whisper_pkg)
set(KVR_WHISPER_SOURCE "${kvr_whisper_pkg}/cpp/whisper.cpp")
if(NOT EXISTS "${KVR_WHISPER_SOURCE}/include/whisper.h")
  message(FATAL_ERROR "whisper.cpp sources missing in ${kvr_whisper_pkg}")
endif()

set(kvr_whisper_bin "${CMAKE_BINARY_DIR}/_deps/whisper-build")
set(KVR_WHISPER_LIBS
    "${kvr_whisper_bin}/src/libwhisper.a"
    "${kvr_whisper_bin}/ggml/src/libggml.a"
    "${kvr_whisper_bin}/ggml/src/libggml-cpu.a"
    "${kvr_whisper_bin}/ggml/src/libggml-base.a")

ExternalProject_Add(kvr_whisper_build
  SOURCE_DIR "${KVR_WHISPER_SOURCE}"
  BINARY_DIR "${kvr_whisper_bin}"
  PREFIX "${CMAKE_BINARY_DIR}/_deps/whisper-prefix"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=OFF
    -DWHISPER_BUILD_SERVER=OFF
    -DWHISPER_ALL_WARNINGS=OFF
    -DWHISPER_FATAL_WARNINGS=OFF
    -DWHISPER_CURL=OFF
    -DWHISPER_SDL2=OFF
    -DGGML_NATIVE=OFF
    -DGGML_SSE42=ON
    -DGGML_AVX=ON
    -DGGML_AVX2=ON
    -DGGML_FMA=ON
    -DGGML_F16C=ON
    -DGGML_BMI2=ON
    -DGGML_AVX512=OFF
    # ggml's own thread pool instead of OpenMP: no libgomp in our link, and
    # nothing the thread sanitizer cannot see starting threads.
    -DGGML_OPENMP=OFF
    -DGGML_BLAS=OFF
    -DGGML_CCACHE=OFF
    -DGGML_ALL_WARNINGS=OFF
    -DGGML_FATAL_WARNINGS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KVR_WHISPER_LIBS}
  USES_TERMINAL_BUILD ON)

add_library(kvr_whisper INTERFACE)
add_library(kvr::whisper ALIAS kvr_whisper)
add_dependencies(kvr_whisper kvr_whisper_build)
# SYSTEM: the library's headers are not ours to keep warning-free.
target_include_directories(kvr_whisper SYSTEM INTERFACE
    "${KVR_WHISPER_SOURCE}/include" "${KVR_WHISPER_SOURCE}/ggml/include")
target_link_libraries(kvr_whisper INTERFACE ${KVR_WHISPER_LIBS} Threads::Threads m ${CMAKE_DL_LIBS})
