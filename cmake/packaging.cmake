# A Debian package of both programs, their manual pages, the copyright file
# and the changelog: scripts/package.sh builds it (see doc/development.md).
set(NAMESMITH_MAINTAINER "Namesmith maintainers <namesmith@example.org>"
    CACHE STRING "The maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME namesmith)
set(CPACK_PACKAGE_VENDOR "The Namesmith developers")
set(CPACK_PACKAGE_CONTACT "${NAMESMITH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "restyle the callers' names in a bulletin board's user base")
# One line a paragraph line, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
"Two text-mode tools for the sysop of a bulletin-board system restyle the
letters of the Name, Location and Handle of every caller in the board's
user base file USERS.BBS, in six styles, on an 80x25 colour text screen.
stylebrowse finds the user base through RA and CONFIG.RA, lists it page by
page in the stored and a chosen style, and restyles it after a question per
field; stylebatch restyles it from the command line. Where asked, each pass
keeps an undo record, and styleundo puts the pass back, leaving what the
board changed since.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (libc, libstdc++) from the installed programs.
if(NAMESMITH_CROSS_STATIC)
  # Programs linked statically (cmake/toolchains/armv6-linux-gnueabi.cmake)
  # carry their libraries and depend on none; lintian is told why.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides-static
          DESTINATION share/lintian/overrides RENAME namesmith)
elseif(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # A cross build (cmake/toolchains) packages for the target's processor,
  # under its Debian name.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|s390x)$")
    string(REPLACE x86_64 amd64 CPACK_DEBIAN_PACKAGE_ARCHITECTURE
           ${CMAKE_SYSTEM_PROCESSOR})
  else()
    message(FATAL_ERROR "no Debian name known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  # dpkg-shlibdeps finds the target's libraries only in the cross tree, whose
  # Debian packages are named for the cross build (libc6:armhf,
  # libgcc-s1-armhf-cross) and give libstdc++ no version. The dependencies
  # are worked out when the package is made (the programs exist then) and
  # named as on the target: the processor's suffixes dropped, libstdc++6 at
  # least the compiler's own.
  string(REGEX MATCH "^[0-9]+" compiler_major ${CMAKE_CXX_COMPILER_VERSION})
  set(template [[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "@PROJECT_BINARY_DIR@/cross-shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control"
       "Source: namesmith

Package: namesmith
Architecture: any
")
  execute_process(
    COMMAND dpkg-shlibdeps -O "-l@CMAKE_FIND_ROOT_PATH@/lib"
            "$<TARGET_FILE:stylebatch>" "$<TARGET_FILE:stylebrowse>"
            "$<TARGET_FILE:styleundo>"
    WORKING_DIRECTORY "${work}" RESULT_VARIABLE code
    OUTPUT_VARIABLE found ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT code EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
  string(REPLACE ":@CPACK_DEBIAN_PACKAGE_ARCHITECTURE@" "" found "${found}")
  string(REPLACE "-@CPACK_DEBIAN_PACKAGE_ARCHITECTURE@-cross" "" found "${found}")
  string(REGEX REPLACE "libstdc\\+\\+6(,|$)" "libstdc++6 (>= @compiler_major@)\\1"
         found "${found}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${found}")
endif()
]])
  string(CONFIGURE "${template}" content @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackCrossDepends.cmake
       CONTENT "${content}")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackCrossDepends.cmake)
endif()
set(CPACK_STRIP_FILES ON)
# The Windows release: one zip of both programs, their pages as text and the
# licence, in a folder namesmith-VERSION-win64.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
include(CPack)
