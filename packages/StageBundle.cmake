# cmake -DSOURCE=<X.app> -DDESTINATION=<folder> -DVERSION=<a.b.c.d>
#       [-DARCHIVE=<image>] [-DINSTALL_SETTINGS=<plist>] -P StageBundle.cmake
#
# Puts a fresh copy of the bundle into DESTINATION and gives it the version:
# CFBundleShortVersionString and CFBundleVersion of its Info.plist become VERSION.
# ARCHIVE and INSTALL_SETTINGS, when given, take the place of the copy's
# Resources/Archive.dmg and Resources/install_settings.plist.
foreach(required SOURCE DESTINATION VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "StageBundle.cmake: ${required} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SOURCE}")
  message(FATAL_ERROR "StageBundle.cmake: no bundle at ${SOURCE}")
endif()

get_filename_component(name "${SOURCE}" NAME)
set(copy "${DESTINATION}/${name}")
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${DESTINATION}")
# file(COPY) keeps modes, so the programs stay executable.
file(COPY "${SOURCE}" DESTINATION "${DESTINATION}")

set(info "${copy}/Contents/Info.plist")
file(READ "${info}" text)
foreach(key CFBundleShortVersionString CFBundleVersion)
  set(pattern "(<key>${key}</key>[ \t\r\n]*<string>)[^<]*(</string>)")
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "StageBundle.cmake: ${info} has no ${key}")
  endif()
  string(REGEX REPLACE "${pattern}" "\\1${VERSION}\\2" text "${text}")
endforeach()
file(WRITE "${info}" "${text}")

set(resources "${copy}/Contents/Resources")
if(DEFINED ARCHIVE)
  file(COPY_FILE "${ARCHIVE}" "${resources}/Archive.dmg")
endif()
if(DEFINED INSTALL_SETTINGS)
  file(COPY_FILE "${INSTALL_SETTINGS}" "${resources}/install_settings.plist")
endif()
