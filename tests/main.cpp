#include "probe.h"

#include <gtest/gtest.h>

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Whatever a probe leaves behind comes to us, where the tests count it.
	probe::become_subreaper();
	// Made here, in the test process, so that it is also removed here.
	probe::path_for_any_user();
	return RUN_ALL_TESTS();
}
