# Reads a machine table (machines.txt beside this file, tests/vm/machines.txt)
# by the names of its columns, for the scripts (POSIX sh, sourced). A table
# is rows of fields split by spaces, a machine's processor first, below
# comment lines (#), the last of which names the columns.
#   machine_processors TABLE [BUT]
#       the processor of each row, in the table's order, one a line; all
#       but BUT where given
#   machine_row TABLE PROCESSOR PREFIX
#       sets PREFIX_COLUMN to that processor's field in each column, for
#       every COLUMN the table names (PREFIX_processor too); fails, setting
#       nothing, where the table has no such row

machine_processors() {
	awk -v but="${2-}" '!/^#/ && NF && $1 != but { print $1 }' "$1"
}

machine_row() {
	machine_fields=$(awk -v processor="$2" -v prefix="$3" '
		/^#/ { if (!rows) columns = substr($0, 2); next }
		!NF { next }
		{ rows++ }
		$1 == processor {
			n = split(columns, names)
			if (n != NF) {
				print FILENAME ": the row of " processor " has " NF " fields, and the columns are " n \
				    " (" columns ")" > "/dev/stderr"
				exit 1
			}
			for (i = 1; i <= n; i++)
				print prefix "_" names[i] "=\047" $i "\047"
			exit
		}' "$1") && [ -n "$machine_fields" ] || return 1
	eval "$machine_fields"
}
