# Reads a machine table (machines.txt beside this file, tests/vm/machines.txt)
# by the names of its columns, as cmake/machines.sh does for the scripts:
# rows of fields split by spaces, a machine's processor first, below comment
# lines (#), the last of which names the columns.
#   forkcheck_table_row(TABLE PROCESSOR PREFIX): sets PREFIX_COLUMN, COLUMN
#     each column's name in capitals, to that processor's field in it, a
#     list where the field is one with commas. Fails where the table does
#     not list the processor.
#   forkcheck_table_processors(TABLE OUT): the processor of each row.
#   forkcheck_machine(PROCESSOR [PREFIX]): the row of machines.txt, PREFIX
#     FORKCHECK unless given: PREFIX_TRIPLET, PREFIX_DEBIAN_ARCH,
#     PREFIX_OCI_PLATFORM, PREFIX_QEMU, PREFIX_ELF_MACHINE and
#     PREFIX_CLONE_ORDER (a list).
#   forkcheck_other_machines(OUT): the processors of machines.txt but this
#     build's.
set(FORKCHECK_MACHINES ${CMAKE_CURRENT_LIST_DIR}/machines.txt)

function(forkcheck_table_lines table header_out rows_out)
	set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
	file(STRINGS ${table} lines)
	set(header)
	set(rows)
	foreach(line IN LISTS lines)
		if(line MATCHES "^#(.*)")
			if(NOT rows)
				set(header ${CMAKE_MATCH_1})
			endif()
		elseif(NOT line STREQUAL "")
			list(APPEND rows "${line}")
		endif()
	endforeach()
	string(STRIP "${header}" header)
	string(REGEX REPLACE " +" ";" header "${header}")
	set(${header_out} ${header} PARENT_SCOPE)
	set(${rows_out} ${rows} PARENT_SCOPE)
endfunction()

function(forkcheck_table_processors table out)
	forkcheck_table_lines(${table} columns rows)
	set(processors)
	foreach(row IN LISTS rows)
		string(REGEX REPLACE " .*" "" processor "${row}")
		list(APPEND processors ${processor})
	endforeach()
	set(${out} ${processors} PARENT_SCOPE)
endfunction()

function(forkcheck_table_row table processor prefix)
	forkcheck_table_lines(${table} columns rows)
	foreach(row IN LISTS rows)
		string(REGEX REPLACE " +" ";" fields "${row}")
		list(GET fields 0 name)
		if(NOT name STREQUAL processor)
			continue()
		endif()
		list(LENGTH fields count)
		list(LENGTH columns wanted)
		if(NOT count EQUAL wanted)
			message(FATAL_ERROR "${table}: the row of ${processor} has ${count} fields, and the columns are "
				"${wanted} (${columns})")
		endif()
		foreach(column field IN ZIP_LISTS columns fields)
			string(TOUPPER ${column} column)
			string(REPLACE "," ";" field "${field}")
			set(${prefix}_${column} "${field}" PARENT_SCOPE)
		endforeach()
		return()
	endforeach()
	message(FATAL_ERROR "${processor} is not one of the machines that ${table} lists.")
endfunction()

function(forkcheck_machine processor)
	set(prefix FORKCHECK)
	if(ARGC GREATER 1)
		set(prefix ${ARGV1})
	endif()
	forkcheck_table_processors(${FORKCHECK_MACHINES} processors)
	list(FIND processors ${processor} listed)
	if(listed EQUAL -1)
		message(FATAL_ERROR "The probe is built for the machines that cmake/machines.txt lists, and "
			"${processor} is not one of them.")
	endif()
	forkcheck_table_lines(${FORKCHECK_MACHINES} columns rows)
	forkcheck_table_row(${FORKCHECK_MACHINES} ${processor} row)
	foreach(column IN LISTS columns)
		string(TOUPPER ${column} column)
		set(${prefix}_${column} "${row_${column}}" PARENT_SCOPE)
	endforeach()
endfunction()

function(forkcheck_other_machines out)
	forkcheck_table_processors(${FORKCHECK_MACHINES} processors)
	list(REMOVE_ITEM processors ${CMAKE_SYSTEM_PROCESSOR})
	set(${out} ${processors} PARENT_SCOPE)
endfunction()
