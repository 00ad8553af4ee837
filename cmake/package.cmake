# The Debian package: `cpack -G DEB` in a build tree gives
# tirvokal_VERSION_ARCH.deb holding the program, its manual page, the
# copyright file (machine-readable, from cmake/debian) and the changelog.
# Configure with -DTIRVOKAL_REPRODUCIBLE=ON for a package build, so that no
# path of the build machine ends up in the program.

option(TIRVOKAL_REPRODUCIBLE "Map the source and build directories out of the compiled program" OFF)
if(TIRVOKAL_REPRODUCIBLE)
  # Both maps give relative names, whichever of them the compiler applies
  # when the build tree lies inside the source tree.
  foreach(target tirvokal tirvokal_modules tirvokal_engine)
    target_compile_options(${target} PRIVATE
      -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
  endforeach()
endif()

# The packager names themself: -DTIRVOKAL_MAINTAINER="Name <address>", or
# Debian's DEBFULLNAME and DEBEMAIL at the first configure; the project's
# address otherwise.
set(maintainer "TIRVOKAL developers <tirvokal@example.org>")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(TIRVOKAL_MAINTAINER "${maintainer}" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tirvokal)
set(CPACK_PACKAGE_VENDOR "TIRVOKAL developers")
set(CPACK_PACKAGE_CONTACT "${TIRVOKAL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replace a string in every line of a file by its position")
# One text (no semicolons: CMake would take them for list separators).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tirvokal reads a text file line by line and replaces every occurrence of a\n"
  "search string: by one text where the occurrence begins at or before the\n"
  "first occurrence of a decision string in the line, by another text\n"
  "everywhere else. The result goes to tirvokal.out, each line ended by\n"
  "CR LF. The console shows what was found and replaced.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TIRVOKAL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies on the C and C++ runtime, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Manual pages and the changelog in a Debian package are gzip-compressed, and
# programs carry no comment or note sections; an install into a prefix keeps
# the files as written.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/prepare-package.cmake)
set(CPACK_TIRVOKAL_STRIP "${CMAKE_STRIP}")
set(CPACK_TIRVOKAL_LINTIAN_OVERRIDES "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides")

include(CPack)
