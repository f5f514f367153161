# sherpa-onnx (the streaming speech recognizer) and ONNX Runtime, as the
# prebuilt shared libraries of the pinned npm package. Nothing of it is
# compiled or linked: the program loads libsherpa-onnx-c-api.so at run time
# with our own declarations of its C interface (lib/nemotron/sherpa_api.hpp),
# so the declarations, the pin below and the version the loader accepts are
# one decision and change together.
#
# The two libraries are copied next to the executables of the native folder
# (the program, the tests and the benchmarks), where the loader looks for
# them; sherpa-onnx finds ONNX Runtime beside itself through its own $ORIGIN
# run path.
set(KVR_SHERPA_NPM_NAME "sherpa-onnx-linux-x64")
set(KVR_SHERPA_VERSION "2.0.3")
# npm view sherpa-onnx-linux-x64@2.0.3 dist.integrity, as hex.
set(KVR_SHERPA_NPM_SHA512
    "70e46b7e585f82efef0f6d9401f5380efc028ca0ba71299518cda8d9f5e733a3bd99e37c329bb97a7a9bfda7c88be370c1ea3d792e9899a41cbe64fe2fa89ad8")

kvr_npm_package(NAME "${KVR_SHERPA_NPM_NAME}" VERSION "${KVR_SHERPA_VERSION}"
                SHA512 "${KVR_SHERPA_NPM_SHA512}" OUT_VAR kvr_sherpa_pkg)
set(KVR_SHERPA_LIBS "${kvr_sherpa_pkg}/libsherpa-onnx-c-api.so" "${kvr_sherpa_pkg}/libonnxruntime.so")
foreach(lib IN LISTS KVR_SHERPA_LIBS)
  if(NOT EXISTS "${lib}")
    message(FATAL_ERROR "${lib} missing in ${KVR_SHERPA_NPM_NAME}@${KVR_SHERPA_VERSION}")
  endif()
endforeach()

# Copies the libraries into <dir> (at configure time, again whenever the pin changes).
function(kvr_sherpa_beside dir)
  file(COPY ${KVR_SHERPA_LIBS} DESTINATION "${dir}")
endfunction()
