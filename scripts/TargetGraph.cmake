# Writes the project's own target graph for scripts/check-layers.py, so that
# the layer check reads the links from CMake instead of keeping a copy of them.
#
#   pr4eye_write_target_graph(FILE)
#
# Call it from anywhere below the top-level CMakeLists.txt: the file is
# written when the top-level directory is done, so it holds every target,
# those of folders added later included. One line per target made by this
# project, fields separated by tabs, lists by semicolons:
#   name  type  source folder  sources  links (direct, private ones too)
# Links name our own targets or imported ones such as Qt6::Widgets.

function(pr4eye_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    pr4eye_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(pr4eye_target_graph_now file)
  pr4eye_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  set(text "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()   # custom targets: nothing compiled, nothing linked
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    set(sources "")
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(sources ${t} SOURCES)
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(v sources links interface)
      if(NOT ${v})
        set(${v} "")
      endif()
    endforeach()
    list(APPEND links ${interface})
    string(APPEND text "${t}\t${type}\t${dir}\t${sources}\t${links}\n")
  endforeach()
  file(WRITE "${file}" "${text}")
endfunction()

function(pr4eye_write_target_graph file)
  # A deferred call's arguments are expanded when it runs, in the top-level
  # scope: pass the name as it is now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL pr4eye_target_graph_now [[${file}]])")
endfunction()
