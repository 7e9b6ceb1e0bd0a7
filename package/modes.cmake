# Run by cpack once it has installed what it packs into its staging folder
# (CPACK_PRE_BUILD_SCRIPTS). The folders it made there took their modes from
# the umask of whoever packs; every folder of the package is rwxr-xr-x, as
# Debian's policy asks, so that the package and the tarball are the same
# bytes for everyone. The files have modes of their own (install()).
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path ${CPACK_TEMPORARY_DIRECTORY} ${folders})
	if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
		file(CHMOD "${path}" DIRECTORY_PERMISSIONS
			OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	endif()
endforeach()
