# cmake -DLIST=<file> -DMANIFEST=<file> -DDESTINATION=<folder> -P SyncResources.cmake
#
# Makes DESTINATION hold the resources that LIST names, one per line as
# "<path in DESTINATION><tab><source file>": each is copied when its contents
# differ, and a resource that the previous run copied (recorded in MANIFEST) but
# LIST no longer names is removed. Files that others put into DESTINATION are
# left alone.
cmake_minimum_required(VERSION 3.25)
foreach(required LIST MANIFEST DESTINATION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "SyncResources.cmake: ${required} is not set")
  endif()
endforeach()

file(STRINGS "${LIST}" entries)
set(names "")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "\t" tab)
  if(tab LESS 1)
    message(FATAL_ERROR "SyncResources.cmake: malformed line in ${LIST}: ${entry}")
  endif()
  string(SUBSTRING "${entry}" 0 ${tab} name)
  math(EXPR source_start "${tab} + 1")
  string(SUBSTRING "${entry}" ${source_start} -1 source)
  if(name IN_LIST names)
    message(FATAL_ERROR "SyncResources.cmake: two resources named ${name}")
  endif()
  list(APPEND names "${name}")
  get_filename_component(parent "${DESTINATION}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${source}" "${DESTINATION}/${name}" ONLY_IF_DIFFERENT)
endforeach()

if(EXISTS "${MANIFEST}")
  file(STRINGS "${MANIFEST}" previous)
  foreach(name IN LISTS previous)
    if(NOT name IN_LIST names)
      file(REMOVE "${DESTINATION}/${name}")
      # Folders that held only removed resources go with them.
      get_filename_component(folder "${DESTINATION}/${name}" DIRECTORY)
      string(FIND "${folder}" "${DESTINATION}/" inside)
      while(inside EQUAL 0 AND IS_DIRECTORY "${folder}")
        file(GLOB left "${folder}/*" "${folder}/.*")
        if(left)
          break()
        endif()
        file(REMOVE_RECURSE "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
        string(FIND "${folder}" "${DESTINATION}/" inside)
      endwhile()
    endif()
  endforeach()
endif()

list(JOIN names "\n" manifest_text)
file(WRITE "${MANIFEST}" "${manifest_text}\n")
