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
  "${CMAKE_SOURCE_DIR}/platform/StandardOptions.cpp")
set(signing_tool_sources ${signing_tool_compiled}
  "${CMAKE_SOURCE_DIR}/platform/StandardOptions.h"
  "${CMAKE_SOURCE_DIR}/platform/Signature.h"
  "${CMAKE_SOURCE_DIR}/platform/PieceDigests.h")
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
# Another key file, or new content in it, is a new public key in the settings.
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CORVANA_SIGNING_KEY_FILE}")

# corvana_sign_feed_file(<target> <file> [DEPENDS <targets or files> ...]):
# writes <file>.sig, the detached signature of <file>, whenever <file> or the key
# changes. <target> is part of ALL.
function(corvana_sign_feed_file target file)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_custom_command(OUTPUT "${file}.sig"
    COMMAND corvana_sign sign "${CORVANA_SIGNING_KEY_FILE}" "${file}" "${file}.sig"
    DEPENDS corvana_sign "${file}" "${CORVANA_SIGNING_KEY_FILE}" ${ARG_DEPENDS}
    COMMENT "Signing ${file}"
    VERBATIM)
  # A target named in DEPENDS is built first: add_custom_command makes that a
  # target-level dependency of ${target}.
  add_custom_target(${target} ALL DEPENDS "${file}.sig")
endfunction()
