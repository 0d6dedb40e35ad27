# Application bundles keep the macOS layout:
#   dist/<Name>.app/Contents/{Info.plist, MacOS/<Name>, Resources/..., Helpers/...}
#
# Building a bundle's target builds the whole bundle: its executable, Info.plist,
# its resources (copied at build time, so that an edited file is copied again and
# a deleted one leaves the bundle) and its helper programs. Every file that makes
# a bundle other than the executable is listed in the target's property
# CORVANA_BUNDLE_PARTS; corvana_bundle_dependencies() turns that into
# dependencies of whatever copies the bundle.

set(CORVANA_SYNC_RESOURCES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/SyncResources.cmake")

# corvana_add_bundle(<target> NAME <Name> SOURCES ... [RESOURCE_DIR <dir>] [BUNDLE_ID <id>])
# Makes the executable inside the bundle, writes Info.plist and puts every file
# below RESOURCE_DIR into Contents/Resources. Files ending in ".in" are configured
# (their @VARIABLES@ filled) and lose that suffix.
function(corvana_add_bundle target)
  cmake_parse_arguments(ARG "" "NAME;RESOURCE_DIR;BUNDLE_ID" "SOURCES" ${ARGN})
  set(bundle "${CORVANA_DIST_DIR}/${ARG_NAME}.app")
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS")
  set(CORVANA_BUNDLE_NAME "${ARG_NAME}")
  if(ARG_BUNDLE_ID)
    set(CORVANA_BUNDLE_ID "${ARG_BUNDLE_ID}")
  else()
    set(CORVANA_BUNDLE_ID "${CORVANA_VENDOR_PREFIX}.remote.app.${ARG_NAME}")
  endif()
  # Info.plist holds settings of the build only, so it is written when they change.
  configure_file("${CORVANA_SOURCE_DIR}/cmake/Info.plist.in" "${bundle}/Contents/Info.plist" @ONLY)
  set_property(TARGET ${target} PROPERTY CORVANA_BUNDLE_DIR "${bundle}")
  set_property(TARGET ${target} PROPERTY CORVANA_BUNDLE_PARTS "${bundle}/Contents/Info.plist")
  corvana_add_resource_sync(${target} "${bundle}/Contents/Resources")
  if(ARG_RESOURCE_DIR)
    corvana_bundle_resource_dir(${target} "${ARG_RESOURCE_DIR}")
  endif()
endfunction()

# corvana_bundle_resources(<target> <file> <path in Resources> [<file> <path> ...])
# Adds files to a bundle's resources.
function(corvana_bundle_resources target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "corvana_bundle_resources(${target}): needs pairs of file and path")
  endif()
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET pairs ${index} file)
    list(GET pairs ${next} name)
    set_property(TARGET ${target} APPEND PROPERTY CORVANA_RESOURCE_FILES "${file}")
    set_property(TARGET ${target} APPEND PROPERTY CORVANA_RESOURCE_ENTRIES "${name}\t${file}")
  endforeach()
endfunction()

# corvana_bundle_resource_dir(<target> <dir>): every file below <dir>, at the same
# path in Resources. The folder is listed again at each build, so an added or a
# removed file is noticed.
function(corvana_bundle_resource_dir target source_dir)
  file(GLOB_RECURSE files RELATIVE "${source_dir}" CONFIGURE_DEPENDS "${source_dir}/*")
  set(configured_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.configured-resources")
  set(pairs "")
  foreach(rel IN LISTS files)
    if(rel MATCHES "\\.in$")
      string(REGEX REPLACE "\\.in$" "" out "${rel}")
      configure_file("${source_dir}/${rel}" "${configured_dir}/${out}" @ONLY)
      list(APPEND pairs "${configured_dir}/${out}" "${out}")
    else()
      list(APPEND pairs "${source_dir}/${rel}" "${rel}")
    endif()
  endforeach()
  if(pairs)
    corvana_bundle_resources(${target} ${pairs})
  endif()
endfunction()

# The copy of a bundle's resources, part of building the bundle's target. The
# list of resources is written at generate time, so that files added to the
# target later (in any folder) are in it too; the stamp stands for the copy.
function(corvana_add_resource_sync target destination)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources.list")
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources.manifest")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.resources.stamp")
  file(GENERATE OUTPUT "${list_file}"
    CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},CORVANA_RESOURCE_ENTRIES>,\n>\n")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DMANIFEST=${manifest} -DDESTINATION=${destination}
            -P "${CORVANA_SYNC_RESOURCES_SCRIPT}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS "${CORVANA_SYNC_RESOURCES_SCRIPT}" "${list_file}"
            "$<TARGET_PROPERTY:${target},CORVANA_RESOURCE_FILES>"
    COMMENT "Copying the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${stamp}")
  set_property(TARGET ${target} APPEND PROPERTY CORVANA_BUNDLE_PARTS "${stamp}")
endfunction()

# corvana_bundle_helper(<bundle target> <helper target> <file name>): puts a built
# helper program into <bundle>/Contents/Helpers/<file name>, copied again
# whenever the helper is rebuilt.
function(corvana_bundle_helper bundle_target helper_target file_name)
  get_target_property(bundle ${bundle_target} CORVANA_BUNDLE_DIR)
  set(copy "${bundle}/Contents/Helpers/${file_name}")
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Helpers"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${helper_target}>" "${copy}"
    DEPENDS ${helper_target}
    VERBATIM)
  target_sources(${bundle_target} PRIVATE "${copy}")
  set_property(TARGET ${bundle_target} APPEND PROPERTY CORVANA_BUNDLE_PARTS "${copy}")
endfunction()

# corvana_bundle_dependencies(<variable> <bundle target>...): the dependencies of
# a command that copies these bundles: the targets and every part of them.
function(corvana_bundle_dependencies variable)
  set(dependencies "")
  foreach(target IN LISTS ARGN)
    list(APPEND dependencies ${target} "$<TARGET_PROPERTY:${target},CORVANA_BUNDLE_PARTS>")
  endforeach()
  set(${variable} ${dependencies} PARENT_SCOPE)
endfunction()

# corvana_bundle_icons(<target> <icon name>): the program's icon from desktop/icons
# at every size, as Resources/AppIcon-<size>.png (Info.plist names "AppIcon"),
# so that its windows carry it.
function(corvana_bundle_icons target icon)
  set(pairs "")
  foreach(size 48 64 128 256)
    list(APPEND pairs "${CORVANA_SOURCE_DIR}/desktop/icons/${size}x${size}/${icon}.png" "AppIcon-${size}.png")
  endforeach()
  corvana_bundle_resources(${target} ${pairs})
endfunction()
