# Signatures of what the update feeds serve.
#
# CORVANA_SIGNING_KEY names the vendor's secret key file (made by
# `corvana-sign keygen`). Without one, a demo key pair is made once in
# <build>/signing/ and kept there; it belongs to that build folder only and goes
# into no bundle, image or package. The public key that belongs to the secret key
# is CORVANA_PACKAGE_PUBLIC_KEY, which the launcher's "Settings" carry as
# "PackagePublicKey".
#
# The secret key must be known before the launcher's resources are written, so
# corvana-sign is built once at configure time as well, from its own sources.

set(CORVANA_SIGNING_KEY "" CACHE FILEPATH
  "Secret key file that signs the images of the update feeds; empty: a demo key in the build folder")

# A build meant for release (CORVANA_RELEASE=ON) must name the vendor's key: a
# demo key made afresh in a clean build folder would strand every launcher
# installed from the last release, which knows only the vendor's key.
option(CORVANA_RELEASE "A build meant for release: CORVANA_SIGNING_KEY must name the vendor's key" OFF)
if(CORVANA_RELEASE AND NOT CORVANA_SIGNING_KEY)
  message(FATAL_ERROR "CORVANA_RELEASE is ON but CORVANA_SIGNING_KEY is not set: a release signed with a "
    "demo key made in this build folder would be refused by every launcher already installed. Set "
    "-DCORVANA_SIGNING_KEY=<the vendor's secret key file> (made once with `corvana-sign keygen`).")
endif()

set(signing_dir "${CMAKE_BINARY_DIR}/signing")
if(CORVANA_SIGNING_KEY)
  get_filename_component(CORVANA_SIGNING_KEY_FILE "${CORVANA_SIGNING_KEY}" ABSOLUTE)
  if(NOT EXISTS "${CORVANA_SIGNING_KEY_FILE}")
    message(FATAL_ERROR "CORVANA_SIGNING_KEY: no file ${CORVANA_SIGNING_KEY_FILE}")
  endif()
else()
  set(CORVANA_SIGNING_KEY_FILE "${signing_dir}/demo.key")
endif()

set(signing_tool_compiled
  "${CMAKE_SOURCE_DIR}/tools/sign/main.cpp"
  "${CMAKE_SOURCE_DIR}/platform/Signature.cpp"
  "${CMAKE_SOURCE_DIR}/platform/PieceDigests.cpp"
  "${CMAKE_SOURCE_DIR}/platform/Exception.cpp"
  "${CMAKE_SOURCE_DIR}/platform/FileIo.cpp"
  "${CMAKE_SOURCE_DIR}/platform/StandardOptions.cpp")
set(signing_tool_sources ${signing_tool_compiled}
  "${CMAKE_SOURCE_DIR}/platform/StandardOptions.h"
  "${CMAKE_SOURCE_DIR}/platform/Signature.h"
  "${CMAKE_SOURCE_DIR}/platform/PieceDigests.h"
  "${CMAKE_SOURCE_DIR}/platform/Exception.h"
  "${CMAKE_SOURCE_DIR}/platform/Expected.h"
  "${CMAKE_SOURCE_DIR}/platform/FileIo.h"
  "${CMAKE_SOURCE_DIR}/platform/UniqueFd.h"
  "${CMAKE_SOURCE_DIR}/platform/RetryAfterInterruption.h")
set(signing_tool "${signing_dir}/corvana-sign-configure")
set(signing_tool_stale FALSE)
foreach(source IN LISTS signing_tool_sources)
  if(NOT EXISTS "${signing_tool}" OR "${source}" IS_NEWER_THAN "${signing_tool}")
    set(signing_tool_stale TRUE)
  endif()
endforeach()
if(signing_tool_stale)
  file(MAKE_DIRECTORY "${signing_dir}")
  try_compile(signing_tool_built
    SOURCES ${signing_tool_compiled}
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}"
    COMPILE_DEFINITIONS "-DCORVANA_PRODUCT_VERSION_TEXT=\"${CORVANA_PRODUCT_VERSION}\""
    LINK_LIBRARIES PkgConfig::SODIUM
    CXX_STANDARD 20
    OUTPUT_VARIABLE signing_tool_log
    COPY_FILE "${signing_tool}")
  if(NOT signing_tool_built)
    message(FATAL_ERROR "corvana-sign could not be built for the configure step:\n${signing_tool_log}")
  endif()
endif()

if(NOT CORVANA_SIGNING_KEY AND NOT EXISTS "${CORVANA_SIGNING_KEY_FILE}")
  execute_process(COMMAND "${signing_tool}" keygen "${CORVANA_SIGNING_KEY_FILE}" "${signing_dir}/demo.pub"
    RESULT_VARIABLE keygen_result OUTPUT_QUIET ERROR_VARIABLE keygen_error)
  if(NOT keygen_result EQUAL 0)
    message(FATAL_ERROR "The demo signing key could not be made: ${keygen_error}")
  endif()
  message(STATUS "Made a demo signing key: ${CORVANA_SIGNING_KEY_FILE}")
endif()

execute_process(COMMAND "${signing_tool}" public-key "${CORVANA_SIGNING_KEY_FILE}"
  RESULT_VARIABLE public_key_result OUTPUT_VARIABLE CORVANA_PACKAGE_PUBLIC_KEY ERROR_VARIABLE public_key_error
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT public_key_result EQUAL 0)
  message(FATAL_ERROR "CORVANA_SIGNING_KEY: ${public_key_error}")
endif()
# A rotation of keys: launchers built with the old and the new public key accept
# a release signed by either, so the release after them may be signed by the new
# key alone.
set(CORVANA_EXTRA_PUBLIC_KEYS "" CACHE STRING
  "Public keys (base64, separated by spaces) that the launcher accepts besides that of CORVANA_SIGNING_KEY")
if(CORVANA_EXTRA_PUBLIC_KEYS)
  string(STRIP "${CORVANA_EXTRA_PUBLIC_KEYS}" extra_keys)
  string(REGEX REPLACE "[ \t\r\n,]+" " " extra_keys "${extra_keys}")
  string(APPEND CORVANA_PACKAGE_PUBLIC_KEY " ${extra_keys}")
endif()
# Another key file, or new content in it, is a new public key in the settings.
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CORVANA_SIGNING_KEY_FILE}")

# corvana_publish_feed(<target> <feed folder> IMAGES <names> ... VERSION <version>
#   [DEPENDS <targets or files> ...]): corvana-publish signs the images of the
# feed folder, writes its release manifest and its version file whenever an
# image or the key changes. <target> is part of ALL.
function(corvana_publish_feed target feed)
  cmake_parse_arguments(ARG "" "VERSION" "IMAGES;DEPENDS" ${ARGN})
  set(images "")
  set(signatures "")
  foreach(image IN LISTS ARG_IMAGES)
    list(APPEND images "${feed}/${image}")
    list(APPEND signatures "${feed}/${image}.sig")
  endforeach()
  add_custom_command(OUTPUT "${feed}/CorvanaManifest.plist" "${feed}/CorvanaVersion.txt" ${signatures}
    COMMAND corvana_publish "${feed}" "${CORVANA_SIGNING_KEY_FILE}"
    DEPENDS corvana_publish ${images} "${CORVANA_SIGNING_KEY_FILE}" ${ARG_DEPENDS}
    COMMENT "Publishing the feed ${feed} (version ${ARG_VERSION})"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${feed}/CorvanaManifest.plist")
endfunction()
