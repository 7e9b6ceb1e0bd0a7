# Run by cpack once it has packed (CPACK_POST_BUILD_SCRIPTS). The probe is
# linked statically, so the C library is inside it, and Debian's policy asks
# the package to say which one: each .deb gets a Built-Using field. CPack has
# no setting for that field, so the package is unpacked, the field added, and
# packed again, with every time stamp at SOURCE_DATE_EPOCH as before. The
# field is what the link took (linked.cmake, after each link).
file(STRINGS ${CPACK_FORKCHECK_BUILT_USING_FILE} CPACK_FORKCHECK_BUILT_USING LIMIT_COUNT 1)
if(NOT CPACK_FORKCHECK_BUILT_USING)
	return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
	if(NOT deb MATCHES "\\.deb$")
		continue()
	endif()
	set(tree ${deb}.tree)
	file(REMOVE_RECURSE ${tree})
	execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} RESULT_VARIABLE failed)
	if(failed)
		message(FATAL_ERROR "cannot unpack ${deb} to add Built-Using")
	endif()
	# CPack ends the paragraph with a blank line, which would start another.
	file(READ ${tree}/DEBIAN/control control)
	string(REGEX REPLACE "\n+$" "\n" control "${control}")
	file(WRITE ${tree}/DEBIAN/control "${control}Built-Using: ${CPACK_FORKCHECK_BUILT_USING}\n")
	execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
		COMMAND_ERROR_IS_FATAL ANY)
	execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${deb}
		OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE_RECURSE ${tree})
endforeach()
