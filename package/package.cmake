# What is installed, and the Debian package and tarball made of it:
#   cmake --build build --target package
# writes build/forkcheck_<version>_amd64.deb and .tar.gz of the same tree.

# Debian wants manual pages and changelogs compressed, without a name or a
# time stamp in the gzip header, so that the bytes depend on the text alone.
function(forkcheck_gzip source output)
	add_custom_command(OUTPUT ${output}
		COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" gzip ${source} ${output}
		DEPENDS ${source} VERBATIM)
endfunction()
set(man_gz ${CMAKE_CURRENT_BINARY_DIR}/forkcheck.1.gz)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
forkcheck_gzip(${CMAKE_CURRENT_SOURCE_DIR}/forkcheck.1 ${man_gz})
forkcheck_gzip(${CMAKE_CURRENT_SOURCE_DIR}/package/changelog ${changelog_gz})
add_custom_target(compressed-docs ALL DEPENDS ${man_gz} ${changelog_gz})

# The copyright file in Debian's machine-readable form, with the licence text
# taken from LICENSE (its first line, the copyright, has a field of its own).
file(STRINGS LICENSE license_lines)
list(REMOVE_AT license_lines 0)
set(LICENSE_BODY "")
foreach(l IN LISTS license_lines)
	if(l STREQUAL "")
		set(l ".")
	endif()
	string(APPEND LICENSE_BODY " ${l}\n")
endforeach()
string(REGEX REPLACE "^ \\.\n" "" LICENSE_BODY "${LICENSE_BODY}")
string(REGEX REPLACE "\n$" "" LICENSE_BODY "${LICENSE_BODY}")
configure_file(package/copyright.in copyright @ONLY)

set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/forkcheck)
install(TARGETS forkcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog_gz} DESTINATION ${docdir})
install(FILES package/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
	RENAME forkcheck)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME forkcheck)
set(CPACK_PACKAGE_VENDOR "The forkcheck authors")
set(CPACK_PACKAGE_CONTACT "The forkcheck authors <forkcheck@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_FILE_NAME forkcheck_${PROJECT_VERSION}_amd64)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "forkcheck creates one child process, lets it end at once with status 0,
waits for it, and answers through its exit status alone: 0 and silence when
all of that worked, 1 and one line on standard error naming the failed step
when any of it failed.
.
It is meant for container and sandbox test suites, health checks, kernel CI,
and checks of seccomp profiles and resource limits. It is one statically
linked executable that takes no options and reads nothing, so it runs where
there is nothing else: in an image that holds only the probe.")
# Time stamps in the package come from here, not from the clock, so that the
# same tree packs to the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
	set(FORKCHECK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
	set(FORKCHECK_SOURCE_DATE_EPOCH 1797292800) # the date of the last changelog entry
endif()
configure_file(package/cpack-settings.cmake.in cpack-settings.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-settings.cmake)
include(CPack)

# The image that holds the probe alone, for docker load or podman load:
#   cmake --build build --target image
# writes build/forkcheck-<version>-image.tar. Its time stamps come from the
# same SOURCE_DATE_EPOCH as the package's, so the same probe gives the same
# image id.
set(FORKCHECK_IMAGE ${CMAKE_BINARY_DIR}/forkcheck-${PROJECT_VERSION}-image.tar)
add_custom_target(image
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/image.sh $<TARGET_FILE:forkcheck> ${PROJECT_VERSION}
		${FORKCHECK_SOURCE_DATE_EPOCH} ${FORKCHECK_IMAGE}
	DEPENDS forkcheck ${CMAKE_CURRENT_SOURCE_DIR}/package/image.sh ${CMAKE_CURRENT_SOURCE_DIR}/package/Containerfile
	COMMENT "Building the image forkcheck:${PROJECT_VERSION} with podman"
	VERBATIM)
