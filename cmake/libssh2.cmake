# libssh2 1.11 or later: older releases sign only with SHA-1 RSA, which current
# OpenSSH servers refuse, and cannot read the login banner. The system library
# is used when it is new enough; otherwise the static build that
# scripts/build-libssh2 puts in a private prefix (the newest one found there,
# or VT_LIBSSH2_PREFIX when given).
pkg_check_modules(LIBSSH2 QUIET IMPORTED_TARGET libssh2>=1.11)
if(LIBSSH2_FOUND)
  set(VT_LIBSSH2 PkgConfig::LIBSSH2)
  message(STATUS "libssh2: system ${LIBSSH2_VERSION}")
  return()
endif()

set(VT_LIBSSH2_PREFIX "" CACHE PATH "Prefix of a libssh2 1.11 or later build (default: the newest one built)")
set(prefix "${VT_LIBSSH2_PREFIX}")
if(NOT prefix)
  if(DEFINED ENV{VT_LIBSSH2_CACHE})
    set(cache $ENV{VT_LIBSSH2_CACHE})
  else()
    set(cache /var/cache/vintrel)
  endif()
  file(GLOB done LIST_DIRECTORIES false "${cache}/libssh2-*/.complete")
  list(SORT done COMPARE NATURAL ORDER DESCENDING)
  if(done)
    list(GET done 0 newest)
    get_filename_component(prefix "${newest}" DIRECTORY)
  endif()
endif()
# Searched afresh each time, so a newer build is picked up.
unset(libssh2_DIR CACHE)
find_package(libssh2 1.11 CONFIG PATHS "${prefix}" NO_DEFAULT_PATH)
if(NOT TARGET libssh2::libssh2_static)
  message(FATAL_ERROR "libssh2 1.11 or later not found: the system has an older one and "
                      "scripts/build-libssh2 has not built it yet (run `make deps`)")
endif()
set(VT_LIBSSH2 libssh2::libssh2_static)
message(STATUS "libssh2: ${libssh2_VERSION} from ${prefix}")
