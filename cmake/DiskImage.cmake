# Disk images made at build time with our disk-image tool.

# corvana_add_disk_image(<target>
#   IMAGE <path of the image to make>
#   VOLNAME <volume name>
#   CONTENT <source> <path in the image> [<source> <path in the image> ...]
#   [BUNDLES <bundle targets> ...]
#   [DEPENDS <targets or files> ...])
#
# Each source (a file or a folder, folders copied whole) is put at its path in a
# fresh folder next to the image, and the image is made from that folder. The
# image is written under a temporary name and renamed, so a failed build never
# leaves a half-made image in its place. <target> is part of ALL.
# The image is made again when a file source changes, when any file of the
# BUNDLES changes (name there each bundle target whose bundle is a source), and
# when one of DEPENDS does (the files that stand for a folder source).
function(corvana_add_disk_image target)
  cmake_parse_arguments(ARG "" "IMAGE;VOLNAME" "CONTENT;BUNDLES;DEPENDS" ${ARGN})
  list(LENGTH ARG_CONTENT count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "corvana_add_disk_image(${target}): CONTENT needs pairs of source and path")
  endif()

  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}.content")
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${folder}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}")
  set(sources "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET ARG_CONTENT ${index} source)
    list(GET ARG_CONTENT ${next} destination)
    get_filename_component(parent "${folder}/${destination}" DIRECTORY)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${parent}")
    if(source MATCHES "\\.app$" OR IS_DIRECTORY "${source}")
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory "${source}" "${folder}/${destination}")
    else()
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${folder}/${destination}")
      list(APPEND sources "${source}")
    endif()
  endforeach()

  corvana_bundle_dependencies(bundle_dependencies ${ARG_BUNDLES})

  get_filename_component(image_dir "${ARG_IMAGE}" DIRECTORY)
  add_custom_command(OUTPUT "${ARG_IMAGE}"
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${image_dir}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${ARG_IMAGE}.part"
    COMMAND corvana_diskimage create -srcfolder "${folder}" -volname "${ARG_VOLNAME}" "${ARG_IMAGE}.part"
    COMMAND ${CMAKE_COMMAND} -E rename "${ARG_IMAGE}.part" "${ARG_IMAGE}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${folder}"
    DEPENDS corvana_diskimage ${sources} ${bundle_dependencies} ${ARG_DEPENDS}
    COMMENT "Making disk image ${ARG_IMAGE}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ARG_IMAGE}")
endfunction()
