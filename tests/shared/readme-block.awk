# Prints the README's indented code block whose first line matches the
# regular expression `want` (the `nth` such block, the first by default),
# without its indentation; blank lines within the block are kept.
#   awk -v want='^FROM scratch$' [-v nth=2] -f readme-block.awk README.md
function block_ends() {
	if (n && lines[0] ~ want && ++found == (nth ? nth : 1)) {
		while (n && lines[n - 1] == "")
			n--
		for (i = 0; i < n; i++)
			print lines[i]
		exit
	}
	n = 0
}
/^    / || (/^$/ && n) { lines[n++] = substr($0, 5); next }
{ block_ends() }
END { block_ends() }
