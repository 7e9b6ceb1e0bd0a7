# Run once the probe is linked: which C library the link took, read from the
# linker's map (the members it took from a libc.a), as Debian's Built-Using
# names it, written to OUT ("glibc (= VERSION)", or nothing where no package
# is known to hold that libc.a).
#   cmake -DMAP=FILE -DOUT=FILE -P linked-glibc.cmake
# A libc.a from Debian's archive, unpacked for a cross build, has the field
# beside it (built-using, at the top of its tree: cmake/debian-glibc.sh);
# any other is looked up in dpkg's database: the glibc source version of the
# package that holds it, or for a cross compiler's, the glibc that package
# names in its own Built-Using.
file(STRINGS ${MAP} members REGEX "^[^ ]*/libc\\.a\\(" LIMIT_COUNT 1)
if(NOT members MATCHES "^([^ ]*/libc\\.a)\\(")
	message(FATAL_ERROR "${MAP}: the link took nothing from a libc.a")
endif()
file(REAL_PATH "${CMAKE_MATCH_1}" libc_a)

set(built_using "")
set(dir "${libc_a}")
while(NOT dir STREQUAL "/")
	get_filename_component(dir "${dir}" DIRECTORY)
	if(EXISTS "${dir}/built-using")
		file(STRINGS "${dir}/built-using" built_using LIMIT_COUNT 1)
		break()
	endif()
endwhile()

if(built_using STREQUAL "")
	execute_process(COMMAND dpkg-query --search ${libc_a}
		OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
	if(failed OR NOT owner MATCHES "^([^:,]+(:[a-z0-9]+)?): ")
		message(STATUS "No Built-Using in the package: dpkg does not know where ${libc_a} comes from")
	else()
		execute_process(COMMAND dpkg-query --show
			"--showformat=\${source:Package} \${source:Version}\n\${Built-Using}" ${CMAKE_MATCH_1}
			OUTPUT_VARIABLE fields)
		if(fields MATCHES "^glibc ([^ \n]+)\n")
			set(built_using "glibc (= ${CMAKE_MATCH_1})")
		elseif(fields MATCHES "(^|[ ,\n])glibc \\(= ([^)]+)\\)")
			set(built_using "glibc (= ${CMAKE_MATCH_2})")
		else()
			message(STATUS "No Built-Using in the package: ${CMAKE_MATCH_1} names no glibc version")
		endif()
	endif()
endif()
# Written only when it changes, so that what depends on it is remade only then.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${built_using}\n")
