# One step of the page build, run by `cmake -P` from the build:
#   -DSTEP=install  npm ci, unless node_modules already holds this lock file's tree
#   -DSTEP=build    command and event tables, type check, Vite build into OUT, entry check
# Several build folders share web/node_modules, so both steps hold one lock:
# an install never pulls the tree from under another folder's build.
cmake_minimum_required(VERSION 3.25)
foreach(v STEP WEB NODE NPM LOCK STAMP)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "npm-step: ${v} is not set")
  endif()
endforeach()

get_filename_component(_lock_dir "${LOCK}" DIRECTORY)
file(MAKE_DIRECTORY "${_lock_dir}")
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE _locked)
if(NOT _locked STREQUAL "0")
  message(FATAL_ERROR "npm-step: cannot lock ${LOCK}: ${_locked}")
endif()

if(STEP STREQUAL "install")
  file(SHA256 "${WEB}/package-lock.json" _want)
  set(_mark "${WEB}/node_modules/.kelvara-lock-sha256")
  set(_have "")
  if(EXISTS "${_mark}")
    file(READ "${_mark}" _have)
  endif()
  if(NOT _have STREQUAL _want OR NOT EXISTS "${WEB}/node_modules/vite/bin/vite.js")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed (${_rc})")
    endif()
    file(WRITE "${_mark}" "${_want}")
  endif()
elseif(STEP STREQUAL "build")
  if(NOT DEFINED OUT)
    message(FATAL_ERROR "npm-step: OUT is not set")
  endif()
  # The typed command and event tables first: the type check reads them.
  execute_process(COMMAND "${NODE}" scripts/gen-commands.mjs
                  WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot generate the command and event tables of the pages")
  endif()
  execute_process(COMMAND "${NODE}" node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
                  WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the pages do not type-check")
  endif()
  execute_process(COMMAND "${NODE}" node_modules/vite/bin/vite.js build --logLevel warn --outDir "${OUT}"
                          --emptyOutDir
                  WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "vite build failed (${_rc})")
  endif()
  # Exactly the files the program embeds, no more and no fewer.
  execute_process(COMMAND "${NODE}" scripts/dist-report.mjs "${OUT}" --quiet
                  WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the page build does not hold the embedded entries")
  endif()
else()
  message(FATAL_ERROR "npm-step: unknown STEP ${STEP}")
endif()
file(TOUCH "${STAMP}")
