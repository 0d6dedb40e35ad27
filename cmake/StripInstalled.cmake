# Run at install time when stripping is asked for (cmake --install --strip, and
# the Debian package): strips every program of the installed bundles and remakes
# the installer's Archive.dmg of stripped programs too, so that neither the
# package nor the launcher that it installs carries debug information.
# Expects CORVANA_STRIP (the strip program), CORVANA_BUNDLES_ROOT and
# CORVANA_COMMANDS_ROOT (the installed lib/corvana and bin folders, DESTDIR included).

set(strip_options --strip-unneeded --remove-section=.comment --remove-section=.note)

function(corvana_is_elf file result)
  set(${result} FALSE PARENT_SCOPE)
  if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
    return()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(corvana_strip_folder folder)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
  foreach(file IN LISTS files)
    corvana_is_elf("${file}" elf)
    if(elf)
      execute_process(COMMAND "${CORVANA_STRIP}" ${strip_options} "${file}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot strip ${file}")
      endif()
    endif()
  endforeach()
endfunction()

# The archive's programs: taken out of the image, stripped, and put into a new
# image of the same volume name in its place.
function(corvana_strip_archive archive tool)
  set(scratch "${archive}.strip")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  execute_process(COMMAND "${tool}" attach "${archive}" -mountpoint "${scratch}/volume" -nobrowse RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot attach ${archive}")
  endif()
  execute_process(COMMAND cp -a "${scratch}/volume" "${scratch}/content")
  execute_process(COMMAND "${tool}" detach "${scratch}/volume")
  execute_process(COMMAND chmod -R u+w "${scratch}/content")
  corvana_strip_folder("${scratch}/content")
  execute_process(COMMAND "${tool}" create -srcfolder "${scratch}/content" -volname Corvana "${scratch}/Archive.dmg"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot make the stripped ${archive}")
  endif()
  file(RENAME "${scratch}/Archive.dmg" "${archive}")
  file(REMOVE_RECURSE "${scratch}")
endfunction()

corvana_strip_archive("${CORVANA_BUNDLES_ROOT}/SetupCorvana.app/Contents/Resources/Archive.dmg"
                      "${CORVANA_BUNDLES_ROOT}/SetupCorvana.app/Contents/Helpers/corvana-diskimage")
corvana_strip_folder("${CORVANA_BUNDLES_ROOT}")
# The commands were stripped as installed targets; this takes their notes too.
corvana_strip_folder("${CORVANA_COMMANDS_ROOT}")
