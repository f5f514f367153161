# Embeds files into a target as read-only data through the assembler's .incbin,
# so that tens of megabytes cost no compile time. For each file NAME the target
# gets the symbols kvr_embed_NAME_begin and kvr_embed_NAME_end.
function(kvr_embed_files target)
  cmake_parse_arguments(ARG "" "" "NAMES;FILES" ${ARGN})
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}_embed.S")
  set(body "")
  foreach(name file IN ZIP_LISTS ARG_NAMES ARG_FILES)
    string(APPEND body
      "    .section .rodata.kvr_embed_${name},\"a\"\n"
      "    .balign 64\n"
      "    .global kvr_embed_${name}_begin\n"
      "    .global kvr_embed_${name}_end\n"
      "kvr_embed_${name}_begin:\n"
      "    .incbin \"${file}\"\n"
      "kvr_embed_${name}_end:\n"
      "    .byte 0\n")
  endforeach()
  string(APPEND body "    .section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT "${asm}" CONTENT "${body}" @ONLY)
  target_sources(${target} PRIVATE "${asm}")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${ARG_FILES}")
endfunction()

# Checks a file's SHA-256 against its recorded digest at configure time, and
# configures again whenever the file changes, so a changed text never builds.
function(kvr_check_sha256 file expected)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Missing ${file}. Set KVR_BIBLES_DIR to the folder that holds it.")
  endif()
  file(SHA256 "${file}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${file} has SHA-256 ${actual}, expected ${expected}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()
