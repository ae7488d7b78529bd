# Runs one Ember check (see EmberCheck.cmake): -DVANESIM, -DPROGRAM, -DEXPECTED, -DWORK and
# -DARGS (a list of further options), -DSOURCE_ROOT (the source tree), -DMAX_FRAMES (2 unless
# given: a check whose work spans frames, a download, runs more).
if(NOT MAX_FRAMES)
  set(MAX_FRAMES 2)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/av)
get_filename_component(program_dir ${PROGRAM} DIRECTORY)
# A program of the source tree is named as the README names it: relative to the tree's root,
# from there (vanesim writes nothing into its current folder).
set(run_dir ${WORK})
set(program_arg ${PROGRAM})
file(RELATIVE_PATH relative ${SOURCE_ROOT} ${PROGRAM})
if(SOURCE_ROOT AND NOT relative MATCHES "^\\.\\.")
  set(run_dir ${SOURCE_ROOT})
  set(program_arg ${relative})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK} AV_HOME=${WORK}/av
          ${VANESIM} --disable-gui --max-frames=${MAX_FRAMES} --allow-ember-read=${program_dir}
          --prop:/ember/check/file=${program_arg} ${ARGS}
  WORKING_DIRECTORY ${run_dir}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 500)
set(log "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vanesim ended with ${rc}:\n${log}")
endif()
if(log MATCHES "Ember runtime error|Cannot load module|Cannot find Ember script|Ember parse error")
  message(FATAL_ERROR "the program failed:\n${log}")
endif()

# What print writes: "<time> [INFO]:ember <spaces> <text>"; the data folder's own start-up
# line is not the program's.
string(REPLACE ";" "\\;" log "${log}")
string(REPLACE "\n" ";" lines "${log}")
set(printed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9.]+ \\[INFO\\]:ember +(.*)$")
    set(text "${CMAKE_MATCH_1}")
    if(NOT text STREQUAL "Ember scripts loaded from the data folder")
      string(APPEND printed "${text}\n")
    endif()
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected_lines)
set(wanted "")
foreach(line IN LISTS expected_lines)
  if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
    string(APPEND wanted "${line}\n")
  endif()
endforeach()
if(NOT printed STREQUAL wanted)
  file(WRITE ${WORK}/printed.txt "${printed}")
  message(FATAL_ERROR "printed lines differ from ${EXPECTED}\n--- printed:\n${printed}--- expected:\n${wanted}")
endif()
