# The libraries that the build uses, each with the oldest version that has what
# the code calls; an older one stops the configuration with the reason, rather
# than failing later in the compiler or at run time.

include(CheckSymbolExists)

find_package(PkgConfig REQUIRED)

# corvana_require_package(<prefix> <pkg-config module> <minimum version> <what needs it>):
# imports PkgConfig::<prefix>.
function(corvana_require_package prefix module minimum reason)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  if(${prefix}_VERSION VERSION_LESS minimum)
    message(FATAL_ERROR "${module} ${${prefix}_VERSION} is too old: Corvana needs ${minimum} or newer "
                        "(${reason}). Debian 12's development package has a new enough one.")
  endif()
endfunction()

corvana_require_package(PLIST libplist-2.0 2.2 "plist_get_data_ptr and plist_get_string_ptr")
corvana_require_package(CURL libcurl 7.85 "CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR")
corvana_require_package(ARCHIVE libarchive 3.0 "archive_read_free, archive_write_free and the ISO 9660 writer's options")
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# The desktop's proxy settings, PAC files and WPAD.
pkg_check_modules(PROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
corvana_require_package(SODIUM libsodium 1.0.14 "crypto_sign_init/update/final (Ed25519ph) and sodium_bin2base64")
# The loopback update server and the tests' HTTP servers.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)
# The oldest long-term release of Qt 6; the code uses nothing newer.
find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets Network Test)

# A child process must not inherit the parent's descriptors: the task service
# closes them all in the child with glibc's posix_spawn file action (glibc 2.34).
set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
check_symbol_exists(posix_spawn_file_actions_addclosefrom_np "spawn.h" CORVANA_HAVE_ADDCLOSEFROM)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT CORVANA_HAVE_ADDCLOSEFROM)
  message(FATAL_ERROR "The C library has no posix_spawn_file_actions_addclosefrom_np: Corvana needs "
                      "glibc 2.34 or newer (Debian 12 has 2.36).")
endif()
