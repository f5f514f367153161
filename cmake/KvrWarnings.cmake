# Warnings and sanitizers for targets that are our own code. Third-party code
# built in-tree never gets these flags.
function(kvr_own_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # Executables link with this list of exported symbols (top-level CMakeLists.txt).
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/executable-symbols.ver")
  if(KVR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KVR_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${KVR_SANITIZE} -fno-omit-frame-pointer
                           -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${KVR_SANITIZE})
  endif()
endfunction()
