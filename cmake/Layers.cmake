# Each folder of the source tree is included by its name ("platform/Files.h"),
# but only by the targets that link the library of that folder: a folder's
# include root is a folder of the build tree holding just a link, named like the
# folder, to it. So a file of Common/ that includes "ui/..." does not compile,
# because corvana_common does not link corvana_ui.

# corvana_include_folder(<target> <PUBLIC|PRIVATE> <folder of the source tree>)
function(corvana_include_folder target scope folder)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${folder}")
  if(NOT IS_SYMLINK "${root}/${folder}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()
