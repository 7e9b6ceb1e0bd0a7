# What is installed, and the Debian package and tarball made of it:
#   cmake --build build --target package
# writes build/forkcheck_<version>_<Debian architecture>.deb and .tar.gz of the
# same tree, for the machine it is built for (cmake/machines.txt).

# Debian wants manual pages and changelogs compressed, without a name or a
# time stamp in the gzip header, so that the bytes depend on the text alone.
function(forkcheck_gzip source output)
	add_custom_command(OUTPUT ${output}
		COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" gzip ${source} ${output}
		DEPENDS ${source} VERBATIM)
endfunction()
set(man_gz ${CMAKE_CURRENT_BINARY_DIR}/forkcheck.1.gz)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
forkcheck_gzip(${CMAKE_CURRENT_SOURCE_DIR}/package/changelog ${changelog_gz})
add_custom_target(compressed-docs ALL DEPENDS ${man_gz} ${changelog_gz})
# Installing follows a build of the probe alone (--target forkcheck), which
# must leave everything that is installed.
add_dependencies(forkcheck compressed-docs)

# What the probe's executable holds, as an SPDX expression: its own code
# (ISC, LICENSE); the GNU C Library, linked statically, under the LGPL 2.1 or
# later, as its copyright file (/usr/share/doc/libc6/copyright) says of the
# library; and the few pieces of the GCC runtime that the static link takes
# (from libgcc and libgcc_eh: the GPL 3 or later with the GCC Runtime Library
# Exception 3.1, as /usr/share/doc/libgcc-s1/copyright says). The image's
# label and the package's copyright file say it, the release's bills of
# materials say it of each part; tests/shared/licenses.sh reads it again from those files.
set(FORKCHECK_LICENSE_OWN ISC)
set(FORKCHECK_LICENSE_GLIBC LGPL-2.1-or-later)
set(FORKCHECK_LICENSE_GCC "GPL-3.0-or-later WITH GCC-exception-3.1")
set(FORKCHECK_LICENSES "${FORKCHECK_LICENSE_OWN} AND ${FORKCHECK_LICENSE_GLIBC} AND ${FORKCHECK_LICENSE_GCC}")

# Who publishes forkcheck and where its source is, as the copyright file's
# header says (Upstream-Contact, Source): the package, the images'
# annotations and the bills of materials take them from there.
file(STRINGS package/copyright.in contact REGEX "^Upstream-Contact: " LIMIT_COUNT 1)
if(NOT contact MATCHES "^Upstream-Contact: (.+) <(.+)>$")
	message(FATAL_ERROR "package/copyright.in: no Upstream-Contact in the form NAME <ADDRESS>: ${contact}")
endif()
set(FORKCHECK_VENDOR ${CMAKE_MATCH_1})
set(FORKCHECK_EMAIL ${CMAKE_MATCH_2})
file(STRINGS package/copyright.in source REGEX "^Source: " LIMIT_COUNT 1)
if(NOT source MATCHES "^Source: (https://[^ ]+)$")
	message(FATAL_ERROR "package/copyright.in: no Source with the URL of forkcheck's source: ${source}")
endif()
set(FORKCHECK_SOURCE_URL ${CMAKE_MATCH_1})

# The copyright file in Debian's machine-readable form, with the copyright
# and the licence text taken from LICENSE: its first line, the copyright,
# goes in a field of its own.
file(STRINGS LICENSE license_lines)
list(GET license_lines 0 license_copyright)
if(NOT license_copyright MATCHES "^Copyright \\(c\\) (.+)$")
	message(FATAL_ERROR "LICENSE: the first line is not the copyright (Copyright (c) YEAR HOLDER): ${license_copyright}")
endif()
set(LICENSE_COPYRIGHT "${CMAKE_MATCH_1}")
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
set(CPACK_PACKAGE_VENDOR "${FORKCHECK_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${FORKCHECK_VENDOR} <${FORKCHECK_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FORKCHECK_DEBIAN_ARCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_FILE_NAME forkcheck_${PROJECT_VERSION}_${FORKCHECK_DEBIAN_ARCH})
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
# same tree packs to the same bytes: SOURCE_DATE_EPOCH at configure time, or
# else the date of the latest changelog entry, read here (configure again
# after a new entry: the changelog is a configure dependency).
function(forkcheck_changelog_epoch changelog out)
	file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
	set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
	if(NOT trailer MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
		message(FATAL_ERROR "${changelog}: the latest entry has no date in the form Debian's changelog asks for")
	endif()
	set(day ${CMAKE_MATCH_1})
	list(FIND months ${CMAKE_MATCH_2} month)
	math(EXPR month "${month} + 1")
	set(year ${CMAKE_MATCH_3})
	# Days from 1970-01-01 to the date (the civil calendar's arithmetic, with
	# years that begin in March, so that the leap day comes last).
	if(month LESS_EQUAL 2)
		math(EXPR year "${year} - 1")
		math(EXPR month "${month} + 9")
	else()
		math(EXPR month "${month} - 3")
	endif()
	math(EXPR era "${year} / 400")
	math(EXPR year_of_era "${year} - ${era} * 400")
	math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
	math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
	math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
	math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
	math(EXPR epoch "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - ${offset}")
	set(${out} ${epoch} PARENT_SCOPE)
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/package/changelog)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
	set(FORKCHECK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
	set(FORKCHECK_SOURCE_DATE_FROM environment)
else()
	forkcheck_changelog_epoch(${CMAKE_CURRENT_SOURCE_DIR}/package/changelog FORKCHECK_SOURCE_DATE_EPOCH)
	set(FORKCHECK_SOURCE_DATE_FROM changelog)
endif()
configure_file(package/cpack-settings.cmake.in cpack-settings.cmake @ONLY)

# The manual's date is the day of SOURCE_DATE_EPOCH, the latest changelog
# entry's unless set (the source says $Mdocdate$, which man shows as the day
# it is read).
set(ENV{SOURCE_DATE_EPOCH} ${FORKCHECK_SOURCE_DATE_EPOCH})
string(TIMESTAMP manual_date "%B %d, %Y" UTC)
if(FORKCHECK_SOURCE_DATE_FROM STREQUAL changelog)
	unset(ENV{SOURCE_DATE_EPOCH})
endif()
string(REGEX REPLACE " 0([1-9],)" " \\1" manual_date "${manual_date}")
set(manual ${CMAKE_CURRENT_BINARY_DIR}/forkcheck.1)
add_custom_command(OUTPUT ${manual}
	COMMAND sh -c "sed \"s/^\\\\.Dd .*/.Dd $0/\" \"$1\" >\"$2\"" ${manual_date}
		${CMAKE_CURRENT_SOURCE_DIR}/forkcheck.1 ${manual}
	DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/forkcheck.1 VERBATIM)
forkcheck_gzip(${manual} ${man_gz})

set(CPACK_FORKCHECK_BUILT_USING_FILE ${FORKCHECK_LINKED_GLIBC})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/package/modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/package/built-using.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-settings.cmake)
include(CPack)

# The image that holds the probe alone, for docker load or podman load:
#   cmake --build build --target image
# writes build/forkcheck-<version>-image.tar. Its time stamps come from the
# same SOURCE_DATE_EPOCH as the package's, so the same probe from the same
# source revision gives the same image id, that of its image in the OCI
# archive below.
set(FORKCHECK_IMAGE ${CMAKE_BINARY_DIR}/forkcheck-${PROJECT_VERSION}-image.tar)
add_custom_target(image
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/image.sh ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:forkcheck>
		${PROJECT_VERSION} ${FORKCHECK_LICENSES} ${PROJECT_DESCRIPTION} ${FORKCHECK_SOURCE_DATE_EPOCH}
		${FORKCHECK_VENDOR} ${FORKCHECK_SOURCE_URL} ${FORKCHECK_OCI_PLATFORM} ${FORKCHECK_IMAGE}
	DEPENDS forkcheck ${CMAKE_CURRENT_SOURCE_DIR}/package/image.sh ${CMAKE_CURRENT_SOURCE_DIR}/package/oci.sh
	COMMENT "Building the image forkcheck:${PROJECT_VERSION}"
	VERBATIM)

# One image for every machine, as an OCI archive with an image index:
#   cmake --build build --target oci
# writes build/forkcheck-<version>-oci.tar, with this build's probe for its
# own machine and, for each other machine of cmake/machines.txt, one built
# with Debian's cross compiler in build/cross/ (the target fails, naming it,
# where one is missing). Time stamps as the package's, so the same tree makes
# the same index digest.
set(FORKCHECK_OCI ${CMAKE_BINARY_DIR}/forkcheck-${PROJECT_VERSION}-oci.tar)
set(oci_builds)
set(oci_platforms ${FORKCHECK_OCI_PLATFORM}=$<TARGET_FILE:forkcheck>)
forkcheck_other_machines(machines)
foreach(processor IN LISTS machines)
	forkcheck_machine(${processor} other)
	set(dir ${CMAKE_BINARY_DIR}/cross/${other_DEBIAN_ARCH})
	list(APPEND oci_builds COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/cross-probe.sh ${CMAKE_COMMAND}
		${CMAKE_CURRENT_SOURCE_DIR} ${dir} ${other_TRIPLET})
	list(APPEND oci_platforms ${other_OCI_PLATFORM}=${dir}/forkcheck)
endforeach()
add_custom_target(oci
	${oci_builds}
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/oci.sh ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION}
		${FORKCHECK_LICENSES} ${PROJECT_DESCRIPTION} ${FORKCHECK_SOURCE_DATE_EPOCH} ${FORKCHECK_VENDOR}
		${FORKCHECK_SOURCE_URL} ${FORKCHECK_OCI} ${oci_platforms}
	DEPENDS forkcheck ${CMAKE_CURRENT_SOURCE_DIR}/package/oci.sh
	COMMENT "Building the image forkcheck:${PROJECT_VERSION} for every machine"
	VERBATIM)

# A release, for every machine of cmake/machines.txt, in build/release/:
#   cmake --build build --target release
# each machine's package, tarball, image and bill of materials (SPDX), the
# OCI archive of every machine's image, and SHA256SUMS, signed into
# SHA256SUMS.sig with signify's secret key FORKCHECK_SIGNIFY_KEY where it is
# given (package/release.sh says the rest). The folder is a flat apt
# repository too, whose Release is clear-signed into InRelease with the
# OpenPGP secret key FORKCHECK_APT_KEY where it is given.
set(FORKCHECK_SIGNIFY_KEY "" CACHE FILEPATH "signify's secret key, with which the release target signs SHA256SUMS")
set(FORKCHECK_APT_KEY "" CACHE FILEPATH "OpenPGP secret key, with which the release target signs its apt repository")
# A cross build that cannot reach Debian's archive links the cross compiler's
# C library, and says so in a note; the release refuses such a build, naming
# what apt could not fetch, unless this is on.
option(FORKCHECK_RELEASE_CROSS_GLIBC
	"Release other machines' probes built where Debian's archive could not be reached (the cross compiler's C library)" OFF)
add_custom_target(release
	COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/package/release.sh ${CMAKE_COMMAND} ${CMAKE_CURRENT_SOURCE_DIR}
		${CMAKE_BINARY_DIR} ${CMAKE_SYSTEM_PROCESSOR} ${PROJECT_VERSION} ${FORKCHECK_SOURCE_DATE_EPOCH}
		${FORKCHECK_SOURCE_DATE_FROM} ${PROJECT_DESCRIPTION} ${FORKCHECK_LICENSE_OWN} ${FORKCHECK_LICENSE_GLIBC}
		${FORKCHECK_LICENSE_GCC} ${FORKCHECK_VENDOR} ${FORKCHECK_EMAIL} ${FORKCHECK_SOURCE_URL}
		"${FORKCHECK_SIGNIFY_KEY}" "${FORKCHECK_APT_KEY}" ${FORKCHECK_OCI} ${FORKCHECK_RELEASE_CROSS_GLIBC}
		${CMAKE_BINARY_DIR}/release
	COMMENT "Building the release of forkcheck ${PROJECT_VERSION} for every machine"
	VERBATIM)
# The OCI archive, and with it every other machine's tree (build/cross/).
add_dependencies(release oci)
