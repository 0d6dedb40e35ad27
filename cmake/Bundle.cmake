# Application bundles keep the macOS layout:
#   dist/<Name>.app/Contents/{Info.plist, MacOS/<Name>, Resources/..., Helpers/...}

# corvana_add_bundle(<target> NAME <Name> SOURCES ... RESOURCE_DIR <dir>)
# Makes the executable inside the bundle, writes Info.plist and copies every file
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
  configure_file("${CORVANA_SOURCE_DIR}/cmake/Info.plist.in" "${bundle}/Contents/Info.plist" @ONLY)
  if(ARG_RESOURCE_DIR)
    corvana_copy_resources("${ARG_RESOURCE_DIR}" "${bundle}/Contents/Resources")
  endif()
  set_property(TARGET ${target} PROPERTY CORVANA_BUNDLE_DIR "${bundle}")
endfunction()

# Copies (and configures) a resource tree at configure time.
function(corvana_copy_resources source_dir dest_dir)
  file(GLOB_RECURSE files RELATIVE "${source_dir}" CONFIGURE_DEPENDS "${source_dir}/*")
  foreach(rel IN LISTS files)
    if(rel MATCHES "\\.in$")
      string(REGEX REPLACE "\\.in$" "" out "${rel}")
      configure_file("${source_dir}/${rel}" "${dest_dir}/${out}" @ONLY)
    else()
      configure_file("${source_dir}/${rel}" "${dest_dir}/${rel}" COPYONLY)
    endif()
  endforeach()
endfunction()

# Puts a built helper program into <bundle>/Contents/Helpers, copied again
# whenever the helper is rebuilt.
function(corvana_bundle_helper bundle_target helper_target)
  get_target_property(bundle ${bundle_target} CORVANA_BUNDLE_DIR)
  set(copy "${bundle}/Contents/Helpers/${helper_target}")
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Helpers"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${helper_target}>" "${copy}"
    DEPENDS ${helper_target}
    VERBATIM)
  add_custom_target(${bundle_target}_${helper_target} DEPENDS "${copy}")
  add_dependencies(${bundle_target} ${bundle_target}_${helper_target})
endfunction()
