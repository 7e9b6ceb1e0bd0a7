# Run once the probe is linked: which C library, and which GCC runtime, the
# link took, read from the linker's map (the members it took from libc.a and
# libgcc's archives), each as Debian's Built-Using names a source package:
# "glibc (= VERSION)" to GLIBC, "gcc-12 (= VERSION)" to GCC, or nothing
# where no package is known to hold the archive.
#   cmake -DMAP=FILE -DGLIBC=FILE -DGCC=FILE -P linked.cmake
# A libc.a from Debian's archive, unpacked for a cross build, has its field
# beside it (built-using, at the top of its tree: cmake/debian-glibc.sh);
# any other archive is looked up in dpkg's database: the source version of
# the package that holds it, or, for a cross compiler's, the version its
# package names in its own Built-Using.

# linked(ARCHIVE-REGEX SOURCE-REGEX OUT)
function(linked archive source out)
	file(STRINGS ${MAP} members REGEX "^[^ ]*/${archive}\\(" LIMIT_COUNT 1)
	if(NOT members MATCHES "^([^ ]*/${archive})\\(")
		message(FATAL_ERROR "${MAP}: the link took nothing from an archive named ${archive}")
	endif()
	file(REAL_PATH "${CMAKE_MATCH_1}" path)
	set(built_using "")
	set(dir "${path}")
	while(NOT dir STREQUAL "/")
		get_filename_component(dir "${dir}" DIRECTORY)
		if(EXISTS "${dir}/built-using")
			file(STRINGS "${dir}/built-using" built_using LIMIT_COUNT 1)
			break()
		endif()
	endwhile()
	if(built_using STREQUAL "")
		execute_process(COMMAND dpkg-query --search ${path}
			OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
		if(failed OR NOT owner MATCHES "^([^:,]+(:[a-z0-9]+)?): ")
			message(STATUS "dpkg does not know where ${path} comes from: the package names no version of it")
		else()
			set(holder ${CMAKE_MATCH_1})
			execute_process(COMMAND dpkg-query --show
				"--showformat=\${source:Package} \${source:Version}\n\${Built-Using}" ${holder}
				OUTPUT_VARIABLE fields)
			if(fields MATCHES "^(${source}) ([^ \n]+)\n")
				set(built_using "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
			elseif(fields MATCHES "\n(.*, )?(${source}) \\(= ([^)]+)\\)")
				set(built_using "${CMAKE_MATCH_2} (= ${CMAKE_MATCH_3})")
			else()
				message(STATUS "${holder}, which holds ${path}, names no version of ${source}")
			endif()
		endif()
	endif()
	# Written only when it changes, so that what depends on it is remade only then.
	file(CONFIGURE OUTPUT ${out} CONTENT "${built_using}\n")
endfunction()

linked("libc\\.a" glibc ${GLIBC})
# Some machines take only libgcc_eh's unwinder (s390x), others libgcc's own.
linked("libgcc(_eh)?\\.a" "gcc-[0-9]+" ${GCC})
