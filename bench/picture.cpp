// The picture of where a run's time goes: horizontal stacked bars, one a
// subject.
#include "picture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

struct Part {
	const char *label, *colour;
};
// The order matters: svg() colours and names values[i] with parts[i], so a bar may hold at most
// four values, in this order.
Part const parts[] = {
    {"exec", "#8da0cb"},
    {"CPU identification (CPUID, estimate)", "#e78ac3"},
    {"rest of start-up and exit", "#a6d854"},
    {"fork to reap", "#fc8d62"},
};

// Horizontal stacked bars, one a subject, parts in the order above.
std::string svg(std::vector<std::pair<std::string, std::vector<double>>> const &bars, std::string const &title,
		std::string const &subtitle)
{
	// The longest bar sets the scale for all of them. Negative parts, which differences of noisy
	// timings can give, count as zero here as they do when drawn, so no bar outgrows the width.
	double widest = 0;
	for (auto const &[label, values] : bars) {
		double sum = 0;
		for (double v : values)
			sum += std::max(v, 0.0);
		widest = std::max(widest, sum);
	}
	int const left = 130, width = 600, bar = 34, gap = 18, top = 60;
	int height = top + int(bars.size()) * (bar + gap) + 70;
	std::ostringstream o;
	char buf[512];
	snprintf(buf, sizeof buf,
		 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
		 "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
		 "<text x=\"10\" y=\"22\" font-size=\"14\" font-weight=\"bold\">%s</text>\n"
		 "<text x=\"10\" y=\"40\">%s</text>\n",
		 left + width + 110, height, title.c_str(), subtitle.c_str());
	o << buf;
	int y = top;
	for (auto const &[label, values] : bars) {
		double sum = 0;
		snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8,
			 y + bar / 2 + 4, label.c_str());
		o << buf;
		for (size_t i = 0; i < values.size(); i++) {
			// Lengths are shares of the widest bar: if that is 1200 us, a 300 us part after 600 us
			// of others starts at 130 + 300 = 430 and is 150 wide.
			double v = std::max(values[i], 0.0), x = left + sum / widest * width, w = v / widest * width;
			if (v > 0) {
				snprintf(buf, sizeof buf,
					 "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\">"
					 "<title>%s: %.0f us</title></rect>\n",
					 x, y, w, bar, parts[i].colour, parts[i].label, v);
				o << buf;
				if (w > 34) {
					snprintf(buf, sizeof buf,
						 "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%.0f</text>\n",
						 x + w / 2, y + bar / 2 + 4, v);
					o << buf;
				}
			}
			// Adds the clamped value, so that the next part starts where this one ends and the
			// total beside the bar is that of the parts drawn.
			sum += v;
		}
		snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%d\">%.0f us</text>\n", left + sum / widest * width + 6,
			 y + bar / 2 + 4, sum);
		o << buf;
		y += bar + gap;
	}
	int x = left;
	for (auto const &p : parts) {
		snprintf(buf, sizeof buf,
			 "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/>"
			 "<text x=\"%d\" y=\"%d\">%s</text>\n",
			 x, y + 8, p.colour, x + 16, y + 18, p.label);
		o << buf;
		// Allows 7 units a character: "exec" takes 24 + 28 = 52, so the next entry starts at 182.
		x += 24 + int(strlen(p.label)) * 7;
	}
	o << "</svg>\n";
	return o.str();
}

} // namespace

bool write_svg(Report const &r, Attribution const &a, std::string const &file)
{
	char title[256];
	snprintf(title, sizeof title, "Where a run's time goes (median us), %s, %d rounds", processor().c_str(),
		 r.rounds);
	char subtitle[256];
	snprintf(subtitle, sizeof subtitle,
		 "forkcheck: %ld CPUID at %.2f us each, %.0f us; fork to reap %.0f us, the floor's %.0f us", a.cpuid,
		 a.each, a.identification, a.fork, r.diff(floor_, exec_only));
	std::ofstream out(file);
	// The return 0 bar comes to exec plus the paired difference, because a.rest already had
	// a.return0_identification taken from it. The forkcheck bar comes to the probe's median as
	// long as no part is negative.
	out << svg(
	    {
		{"floor", {a.exec, 0, 0, r.diff(floor_, exec_only)}},
		{"static return 0", {a.exec, a.return0_identification, a.rest, 0}},
		{"forkcheck", {a.exec, a.identification, a.rest, a.fork}},
	    },
	    title, subtitle);
	// Closing flushes what is still buffered, so a write that fails only then is caught by the
	// test below.
	out.close();
	if (!out) {
		fprintf(stderr, "forkcheck-bench: cannot write %s\n", file.c_str());
		return false;
	}
	printf("\nwrote %s\n", file.c_str());
	return true;
}

} // namespace bench
