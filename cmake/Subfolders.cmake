# corvana_add_subfolders([EXCEPT name...]): adds every folder below the current
# one that has a CMakeLists.txt, so that a new tool, test group or benchmark
# needs no line elsewhere.
function(corvana_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(dir IN LISTS entries)
    get_filename_component(name "${dir}" NAME)
    if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt" AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory("${dir}")
    endif()
  endforeach()
endfunction()
