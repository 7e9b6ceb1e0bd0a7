# Reads the machine table (machines.txt, beside this file).
#   forkcheck_other_machines(OUT): the processors it lists but this build's
#   forkcheck_machine(PROCESSOR [PREFIX]): sets, for that processor,
#     PREFIX_TRIPLET, PREFIX_DEBIAN_ARCH, PREFIX_OCI_PLATFORM, PREFIX_QEMU,
#     PREFIX_ELF_MACHINE and PREFIX_CLONE_ORDER (a list); PREFIX is
#     FORKCHECK unless given. Fails where the table does not list it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/machines.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/machines.txt forkcheck_machine_rows REGEX "^[^# ]")

function(forkcheck_other_machines out)
	set(processors)
	foreach(row IN LISTS forkcheck_machine_rows)
		string(REGEX REPLACE " .*" "" processor "${row}")
		if(NOT processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
			list(APPEND processors ${processor})
		endif()
	endforeach()
	set(${out} ${processors} PARENT_SCOPE)
endfunction()

function(forkcheck_machine processor)
	set(prefix FORKCHECK)
	if(ARGC GREATER 1)
		set(prefix ${ARGV1})
	endif()
	foreach(row IN LISTS forkcheck_machine_rows)
		string(REPLACE " " ";" fields "${row}")
		list(GET fields 0 name)
		if(name STREQUAL processor)
			list(GET fields 1 FORKCHECK_TRIPLET)
			list(GET fields 2 FORKCHECK_DEBIAN_ARCH)
			list(GET fields 3 FORKCHECK_OCI_PLATFORM)
			list(GET fields 4 FORKCHECK_QEMU)
			list(GET fields 5 FORKCHECK_ELF_MACHINE)
			list(GET fields 6 order)
			string(REPLACE "," ";" FORKCHECK_CLONE_ORDER "${order}")
			foreach(v TRIPLET DEBIAN_ARCH OCI_PLATFORM QEMU ELF_MACHINE CLONE_ORDER)
				set(${prefix}_${v} ${FORKCHECK_${v}} PARENT_SCOPE)
			endforeach()
			return()
		endif()
	endforeach()
	message(FATAL_ERROR "The probe is built for the machines that cmake/machines.txt lists, and "
		"${processor} is not one of them.")
endfunction()
