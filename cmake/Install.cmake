# Installation and the Debian package.
#
# `cmake --install <build> --prefix P` lays out a prefix that works on its own:
#   P/lib/corvana/<Name>.app/...        the three bundles, whole (Helpers, Resources)
#   P/bin/corvana                       starts the user's installed launcher, else lib/corvana's
#   P/bin/corvana-setup,                relative links to the bundle executables;
#         corvana-uninstall             a program finds its bundle through /proc/self/exe
#   P/bin/corvana-diskimage, corvana-update-server, corvana-sign, corvana-publish
#   P/share/applications/*.desktop      menu entries for the three programs
#   P/share/icons/hicolor/...           their icons, scalable and 48 to 256 px
# Components: "programs" (bundles and launch commands), "tools", "desktop".
# `cpack -G DEB` in the build folder packs the same files below /usr.
# Neither builds anything: build first. (So that packing, which runs the install
# target, never rebuilds the tree, the install target does not depend on "all".)

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CORVANA_INSTALL_BINDIR "bin")
set(CORVANA_INSTALL_BUNDLEDIR "lib/corvana")
set(CORVANA_INSTALL_DATADIR "share")
set(CORVANA_DESKTOP_DIR "${CMAKE_SOURCE_DIR}/desktop")
set(CORVANA_ICON_SIZES 48 64 128 256)

# Command name, bundle name; the command's desktop entry and icon share its name.
set(CORVANA_INSTALLED_PROGRAMS
  corvana Corvana
  corvana-setup SetupCorvana
  corvana-uninstall UninstallCorvana)

# The links are made here once and installed as links; in the build folder they
# point at nothing, below a prefix at the installed bundles.
set(links_dir "${CMAKE_BINARY_DIR}/install-links")
file(MAKE_DIRECTORY "${links_dir}")
file(RELATIVE_PATH bin_to_bundles "/prefix/${CORVANA_INSTALL_BINDIR}" "/prefix/${CORVANA_INSTALL_BUNDLEDIR}")

list(LENGTH CORVANA_INSTALLED_PROGRAMS program_fields)
math(EXPR last_program "${program_fields} - 1")
foreach(index RANGE 0 ${last_program} 2)
  math(EXPR bundle_index "${index} + 1")
  list(GET CORVANA_INSTALLED_PROGRAMS ${index} command)
  list(GET CORVANA_INSTALLED_PROGRAMS ${bundle_index} bundle)

  install(DIRECTORY "${CORVANA_DIST_DIR}/${bundle}.app"
    DESTINATION "${CORVANA_INSTALL_BUNDLEDIR}"
    USE_SOURCE_PERMISSIONS
    COMPONENT programs
    # an image that is still being written
    PATTERN "*.part" EXCLUDE)

  # The launcher's command chooses between the user's copy and this one.
  if(NOT command STREQUAL "corvana")
    file(CREATE_LINK "${bin_to_bundles}/${bundle}.app/Contents/MacOS/${bundle}" "${links_dir}/${command}" SYMBOLIC)
    install(FILES "${links_dir}/${command}" DESTINATION "${CORVANA_INSTALL_BINDIR}" COMPONENT programs)
  endif()

  install(FILES "${CORVANA_DESKTOP_DIR}/${command}.desktop"
    DESTINATION "${CORVANA_INSTALL_DATADIR}/applications" COMPONENT desktop)
  install(FILES "${CORVANA_DESKTOP_DIR}/icons/scalable/${command}.svg"
    DESTINATION "${CORVANA_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT desktop)
  foreach(size IN LISTS CORVANA_ICON_SIZES)
    install(FILES "${CORVANA_DESKTOP_DIR}/icons/${size}x${size}/${command}.png"
      DESTINATION "${CORVANA_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" COMPONENT desktop)
  endforeach()
endforeach()

install(TARGETS corvana_command RUNTIME DESTINATION "${CORVANA_INSTALL_BINDIR}" COMPONENT programs)
install(TARGETS corvana_diskimage corvana_update_server corvana_sign corvana_publish
  RUNTIME DESTINATION "${CORVANA_INSTALL_BINDIR}" COMPONENT tools)

# Stripped when asked for (--strip, and always in the Debian package): the
# bundles' programs and the launcher inside the installer's archive; debug
# information is left out of the package.
find_program(CORVANA_STRIP_PROGRAM NAMES strip)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    set(CORVANA_STRIP \"${CORVANA_STRIP_PROGRAM}\")
    set(CORVANA_BUNDLES_ROOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CORVANA_INSTALL_BUNDLEDIR}\")
    set(CORVANA_COMMANDS_ROOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CORVANA_INSTALL_BINDIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/StripInstalled.cmake\")
  endif()" COMPONENT programs)

# What Debian expects of a package: its copyright, its changelog, a manual page
# for each command and the application's AppStream description.
string(REPLACE "." ";" vendor_labels "${CORVANA_VENDOR_PREFIX}")
list(REVERSE vendor_labels)
list(JOIN vendor_labels "." CORVANA_VENDOR_DOMAIN)
set(CPACK_PACKAGE_VENDOR "Kelvra")
set(CPACK_PACKAGE_CONTACT "Kelvra Corvana Team <corvana@${CORVANA_VENDOR_DOMAIN}>")
string(TIMESTAMP CORVANA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP CORVANA_RELEASE_DAY "%Y-%m-%d" UTC)
set(debian_dir "${CMAKE_BINARY_DIR}/debian")
configure_file("${CORVANA_DESKTOP_DIR}/debian/copyright.in" "${debian_dir}/copyright" @ONLY)
configure_file("${CORVANA_DESKTOP_DIR}/debian/changelog.in" "${debian_dir}/changelog" @ONLY)
configure_file("${CORVANA_DESKTOP_DIR}/debian/metainfo.xml.in"
  "${debian_dir}/${CORVANA_VENDOR_PREFIX}.Corvana.metainfo.xml" @ONLY)
set(CORVANA_MANUAL_PAGES corvana corvana-setup corvana-uninstall corvana-diskimage corvana-update-server
  corvana-sign corvana-publish)
foreach(page IN LISTS CORVANA_MANUAL_PAGES)
  configure_file("${CORVANA_DESKTOP_DIR}/man/${page}.1" "${debian_dir}/man/${page}.1" @ONLY)
endforeach()
install(FILES "${debian_dir}/copyright" DESTINATION "${CORVANA_INSTALL_DATADIR}/doc/corvana" COMPONENT desktop)
install(FILES "${debian_dir}/${CORVANA_VENDOR_PREFIX}.Corvana.metainfo.xml"
  DESTINATION "${CORVANA_INSTALL_DATADIR}/metainfo" COMPONENT desktop)
# Compressed as Debian keeps them (gzip -9n: no name, no time stamp).
install(CODE "
  set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CORVANA_INSTALL_DATADIR}/doc/corvana\")
  set(man \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CORVANA_INSTALL_DATADIR}/man/man1\")
  file(MAKE_DIRECTORY \"\${doc}\" \"\${man}\")
  execute_process(COMMAND gzip -9n -c \"${debian_dir}/changelog\" OUTPUT_FILE \"\${doc}/changelog.gz\")
  foreach(page ${CORVANA_MANUAL_PAGES})
    execute_process(COMMAND gzip -9n -c \"${debian_dir}/man/\${page}.1\" OUTPUT_FILE \"\${man}/\${page}.1.gz\")
  endforeach()" COMPONENT desktop)

# The Debian package: one package with every component, below /usr (the
# generator's default prefix).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvana")
set(CPACK_PACKAGE_VERSION "${CORVANA_PRODUCT_VERSION}")
# (The vendor and its contact are set above: the vendor's mail domain is its
# identifier prefix read backwards, com.kelvra: kelvra.com.)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote support launcher, with its installer and uninstaller")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_NAME "corvana")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The control file's first description line is the summary above; these lines follow it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Corvana lets a support agent help a customer on this computer, only while the\n"
  "customer allows it. The launcher (corvana) downloads, installs and starts the\n"
  "remote support program in the home folder and keeps itself up to date.\n"
  "corvana-setup installs the launcher for a user, and corvana-uninstall removes\n"
  "it again. Also included are corvana-diskimage, which makes and opens the disk\n"
  "images that the programs are delivered in, corvana-update-server, a loopback\n"
  "server for trying updates, and corvana-sign and corvana-publish, which make a\n"
  "vendor's keys and turn a folder of release files into a signed update feed.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Run-time needs that are not shared libraries: the Qt platform plugins, the
# opener for links (xdg-open); the file tools the installer calls (chown, touch)
# are in coreutils, which every Debian system has.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils")
# The shared libraries' packages are read from the programs themselves when
# dpkg-shlibdeps (Debian package dpkg-dev) and file are there.
find_program(CORVANA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(CORVANA_FILE_TOOL file)
if(CORVANA_DPKG_SHLIBDEPS AND CORVANA_FILE_TOOL)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps or file not found (Debian packages dpkg-dev, file): the "
                 "Debian package names its library dependencies from a fixed list")
  string(PREPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libqt6core6, libqt6gui6, libqt6widgets6, "
    "libplist3, libcurl4, libuuid1, libarchive13, libcpp-httplib0.11, ")
endif()

# `make package_source`: the source tree without the repository and build folders.
set(CPACK_SOURCE_GENERATOR "TGZ")
# (The patterns are written into CPack's configuration file and read again:
# each backslash is doubled twice.)
set(CPACK_SOURCE_IGNORE_FILES
  "^${CMAKE_SOURCE_DIR}/\\\\.git/"
  "^${CMAKE_SOURCE_DIR}/build[^/]*/"
  "^${CMAKE_SOURCE_DIR}/\\\\.cache/"
  "\\\\.swp$")

include(CPack)
