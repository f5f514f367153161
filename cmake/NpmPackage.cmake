# Fetches a pinned npm package tarball by name and version, checks it against
# its recorded SHA-512 before anything reads it, and unpacks it.
#
#   kvr_npm_package(NAME <name> VERSION <version> SHA512 <hex digest>
#                   [CACHE_DIR <dir>] OUT_VAR <var>)
#
# Sets <var> to the unpacked "package" folder. A tarball already in the cache
# that passes the check is used as it is: nothing is fetched again.
set(KVR_DEPS_CACHE "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Where pinned dependency tarballs are kept")

function(kvr_npm_package)
  cmake_parse_arguments(ARG "" "NAME;VERSION;SHA512;CACHE_DIR;OUT_VAR" "" ${ARGN})
  foreach(req NAME VERSION SHA512 OUT_VAR)
    if(NOT ARG_${req})
      message(FATAL_ERROR "kvr_npm_package: ${req} is required")
    endif()
  endforeach()
  if(NOT ARG_CACHE_DIR)
    set(ARG_CACHE_DIR "${KVR_DEPS_CACHE}")
  endif()
  string(TOLOWER "${ARG_SHA512}" want)
  # npm names a scoped package's tarball without the scope's "@" and with "-".
  string(REGEX REPLACE "^@" "" flat "${ARG_NAME}")
  string(REPLACE "/" "-" flat "${flat}")
  set(tgz "${ARG_CACHE_DIR}/${flat}-${ARG_VERSION}.tgz")
  set(dest "${ARG_CACHE_DIR}/${flat}-${ARG_VERSION}")
  file(MAKE_DIRECTORY "${ARG_CACHE_DIR}")

  set(have_good FALSE)
  if(EXISTS "${tgz}")
    file(SHA512 "${tgz}" got)
    if(got STREQUAL want)
      set(have_good TRUE)
    else()
      file(REMOVE "${tgz}")
      file(REMOVE_RECURSE "${dest}")
    endif()
  endif()

  if(NOT have_good)
    set(tmp "${ARG_CACHE_DIR}/.fetch-${flat}-${ARG_VERSION}")
    file(REMOVE_RECURSE "${tmp}")
    file(MAKE_DIRECTORY "${tmp}")
    find_program(KVR_NPM npm REQUIRED)
    execute_process(COMMAND "${KVR_NPM}" pack "${ARG_NAME}@${ARG_VERSION}" --silent
                            --pack-destination "${tmp}"
                    WORKING_DIRECTORY "${tmp}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(GLOB fetched "${tmp}/*.tgz")
    list(LENGTH fetched n)
    if(NOT rc EQUAL 0 OR NOT n EQUAL 1)
      file(REMOVE_RECURSE "${tmp}")
      message(FATAL_ERROR "Could not fetch ${ARG_NAME}@${ARG_VERSION} from npm: ${err}")
    endif()
    file(SHA512 "${fetched}" got)
    if(NOT got STREQUAL want)
      file(REMOVE_RECURSE "${tmp}")
      message(FATAL_ERROR "${ARG_NAME}@${ARG_VERSION}: SHA-512 ${got} does not match the pinned ${want}")
    endif()
    file(RENAME "${fetched}" "${tgz}")
    file(REMOVE_RECURSE "${tmp}" "${dest}")
  endif()

  if(NOT EXISTS "${dest}/.unpacked")
    file(REMOVE_RECURSE "${dest}")
    file(MAKE_DIRECTORY "${dest}")
    file(ARCHIVE_EXTRACT INPUT "${tgz}" DESTINATION "${dest}")
    file(TOUCH "${dest}/.unpacked")
  endif()
  set(${ARG_OUT_VAR} "${dest}/package" PARENT_SCOPE)
endfunction()
