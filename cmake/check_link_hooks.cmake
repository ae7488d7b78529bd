# Checks the link hooks of the tree (cmake -DROOT=<tree> -DSTAMP=<file> -P check_link_hooks.cmake).
#
# A library whose objects register themselves (a subsystem type, a maker) defines an empty
# extern "C" function `av_link_...` or `ks_link_...` in the object holding the registrations,
# and names it with "LINKER:--undefined=..." so that the object is linked into every program.
# Two objects defining the same hook link only the first one the linker meets: the other's
# registrations silently go missing. A hook named by a link option and defined nowhere keeps
# nothing. Both stop the build here, with the files involved.

if(NOT ROOT)
  message(FATAL_ERROR "check_link_hooks: ROOT is not set")
endif()

set(hook_regex "(av|ks)_link_[A-Za-z0-9_]+")
set(folders src keelson tools fuzz bench)
set(sources "")
set(listfiles ${ROOT}/CMakeLists.txt)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/CMakeLists.txt)
  foreach(file IN LISTS found)
    if(file MATCHES "CMakeLists\\.txt$")
      list(APPEND listfiles ${file})
    else()
      list(APPEND sources ${file})
    endif()
  endforeach()
endforeach()

set(problems "")
foreach(file IN LISTS sources)
  file(STRINGS ${file} lines REGEX "extern \"C\" void ${hook_regex}\\(\\) *\\{")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${hook_regex}" hook "${line}")
    file(RELATIVE_PATH where ${ROOT} ${file})
    if(DEFINED "hook_${hook}")
      string(APPEND problems "\n  ${hook} is defined in ${hook_${hook}} and in ${where}")
    else()
      set("hook_${hook}" ${where})
    endif()
  endforeach()
endforeach()

foreach(file IN LISTS listfiles)
  file(STRINGS ${file} lines REGEX "--undefined=${hook_regex}")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "--undefined=${hook_regex}" named "${line}")
    foreach(option IN LISTS named)
      string(REPLACE "--undefined=" "" hook "${option}")
      if(NOT DEFINED "hook_${hook}")
        file(RELATIVE_PATH where ${ROOT} ${file})
        string(APPEND problems "\n  ${hook} is named in ${where} and defined nowhere")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "link hooks that keep nothing or only one of their objects:${problems}\n"
                      "Give each object its own hook and name it in its library's link options.")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
