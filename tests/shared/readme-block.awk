# Prints the one indented code block of a Markdown file (the README, a page
# of docs/) whose first line matches the regular expression WANT and, where
# HOLDING is set, that has a line equal to it; without its indentation, blank
# lines within the block kept. Where no block is such, or more than one, it
# prints nothing, says so on standard error and fails: a test takes a block
# by what it holds, so that a page laid out anew cannot hand it another. Both
# come from the environment, which leaves their backslashes as they are.
#   WANT='^FROM scratch$' [HOLDING='COPY my-service /my-service'] awk -f readme-block.awk README.md
BEGIN {
	want = ENVIRON["WANT"]
	holding = ENVIRON["HOLDING"]
}
function block_ends(   i, holds) {
	if (n && lines[0] ~ want) {
		holds = holding == ""
		for (i = 0; i < n && !holds; i++)
			holds = lines[i] == holding
		if (holds) {
			while (n && lines[n - 1] == "")
				n--
			found = found (found == "" ? "" : ", ") start
			block = ""
			for (i = 0; i < n; i++)
				block = block lines[i] "\n"
			count++
		}
	}
	n = 0
}
/^    / || (/^$/ && n) {
	if (!n)
		start = NR
	lines[n++] = substr($0, 5)
	next
}
{ block_ends() }
END {
	block_ends()
	if (count == 1) {
		printf "%s", block
		exit
	}
	if (count == 0)
		print "FAILED: no block of " FILENAME " starts like " want \
		    (holding == "" ? "" : " and holds the line " holding) > "/dev/stderr"
	else
		print "FAILED: " count " blocks of " FILENAME " (at lines " found ") start like " want \
		    (holding == "" ? "" : " and hold the line " holding) ", where one is meant" > "/dev/stderr"
	exit 1
}
