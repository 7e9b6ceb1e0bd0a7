/*
 * The package metadata note that systemd's tools, core dump handlers and
 * others read from an executable (type FDO_PACKAGING_METADATA, owner "FDO"):
 * a probe copied out of its package or image into another image still says
 * what it is and which version. Its JSON comes from CMake (package-note.h,
 * in the build folder). It lies among the other notes in the first page,
 * which a run reads anyway.
 */
#include "package-note.h"

#include <stdint.h>

struct package_note {
	uint32_t name_size, description_size, type;
	char name[4];
	char description[(sizeof FORKCHECK_PACKAGE_NOTE + 3) / 4 * 4];
};

__attribute__((used, section(".note.package"), aligned(4))) static const package_note note = {
    4, sizeof FORKCHECK_PACKAGE_NOTE, 0xcafe1a7e, "FDO", FORKCHECK_PACKAGE_NOTE};
