# One static library per subsystem folder of native/src/lib.
#
#   kvr_subsystem(NAME SOURCES a.cpp b.cpp... [DEPS kelvara-x...] [PRIVATE_DEPS lib...])
#
# makes the target kelvara-NAME from the listed sources (relative to the
# calling folder), on top of the command layer (kelvara-base). DEPS are the
# other subsystems (or libraries) whose headers this one's headers expose;
# PRIVATE_DEPS are what only its own .cpp files use (a system library, say),
# so they do not leak to the layers above. Every subsystem is recorded, and
# the application assembly links them all.
function(kvr_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "kvr_subsystem(${name}): no SOURCES")
  endif()
  add_library(kelvara-${name} STATIC ${ARG_SOURCES})
  target_link_libraries(kelvara-${name} PUBLIC kelvara-base ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kvr_own_target(kelvara-${name})
  set_property(GLOBAL APPEND PROPERTY KVR_SUBSYSTEMS kelvara-${name})
endfunction()
