# ember_check(NAME PROGRAM EXPECTED [ARGS option...])
#   A process test: runs `vanesim --disable-gui --max-frames=2` with PROGRAM loaded as the
#   module "check" under /ember, on a temporary AV_HOME of its own, and compares the lines the
#   program prints with the file EXPECTED (blank lines and lines starting with "#" there are
#   ignored, so the file can keep the command that made its values). ARGS are further
#   options of the program (--airport=CYVR).
set(EMBER_CHECK_RUNNER ${CMAKE_CURRENT_LIST_DIR}/ember_check_run.cmake)

function(ember_check name program expected)
  cmake_parse_arguments(EC "" "" "ARGS" ${ARGN})
  if(NOT VANESIM_TESTS)
    return()
  endif()
  get_filename_component(program ${program} ABSOLUTE)
  get_filename_component(expected ${expected} ABSOLUTE)
  add_test(NAME ember_check.${name}
           COMMAND ${CMAKE_COMMAND} -DVANESIM=$<TARGET_FILE:vanesim> -DPROGRAM=${program}
                   "-DARGS=${EC_ARGS}" -DSOURCE_ROOT=${PROJECT_SOURCE_DIR} -DEXPECTED=${expected} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/ember-check/${name}
                   -P ${EMBER_CHECK_RUNNER})
endfunction()
