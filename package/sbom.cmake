# The bill of materials of one machine's probe, in SPDX 2.3's JSON: the
# probe with its SHA-256 and the source revision it was built from, and what
# its static link took (the C library and the GCC runtime, as linked.cmake
# read them from the link), each with the exact Debian source version and a
# STATIC_LINK relationship.
#   cmake -DPROBE=FILE -DVERSION=V -DARCH=DEBIAN-ARCH -DDISTRO=ID-VERSION -DGLIBC=FILE -DGCC=FILE
#         -DEPOCH=S -DEPOCH_FROM=changelog|environment -DVENDOR=NAME -DEMAIL=ADDRESS -DSOURCE_URL=URL
#         -DREVISION=COMMIT[-dirty]|"" -DLICENSE_OWN=X -DLICENSE_GLIBC=X -DLICENSE_GCC=X
#         -DOUT=FILE -P sbom.cmake
# DISTRO is the Debian release whose packages the link took, as purls name
# one (debian-12); REVISION is what source-revision.sh prints.
# Nothing in it comes from the clock or the folder: the same probe from the
# same source gives the same bytes.
file(SHA256 ${PROBE} sha256)
# string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH where that is set.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
if(EPOCH_FROM STREQUAL "changelog")
	set(created_from "the date of the latest entry of forkcheck's changelog (${VERSION})")
else()
	set(created_from "SOURCE_DATE_EPOCH as it was set where the release was configured")
endif()

if(REVISION MATCHES "^([0-9a-f]+)-dirty$")
	set(source_info "built from git commit ${CMAKE_MATCH_1} of ${SOURCE_URL}, with changes to its files that were not committed")
	set(download NOASSERTION)
elseif(REVISION MATCHES "^[0-9a-f]+$")
	set(source_info "built from git commit ${REVISION} of ${SOURCE_URL}")
	set(download "git+${SOURCE_URL}@${REVISION}")
else()
	set(source_info "built from a source tree that was not a git checkout: its revision is not known")
	set(download NOASSERTION)
endif()

# purl(JSON-OUT LOCATOR): a package's reference to its Debian package.
function(purl out locator)
	set(${out} "\"externalRefs\": [
        {
          \"referenceCategory\": \"PACKAGE-MANAGER\",
          \"referenceType\": \"purl\",
          \"referenceLocator\": \"${locator}\"
        }
      ]" PARENT_SCOPE)
endfunction()

# part(JSON-OUT ID LINKED-FILE LICENSE): a package for what the link took.
function(part out id linked license)
	file(STRINGS ${linked} field LIMIT_COUNT 1)
	if(NOT field MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
		message(FATAL_ERROR "${linked}: the link's record names no version (\"${field}\"), so the bill of "
			"materials of the ${ARCH} probe cannot say what it holds")
	endif()
	set(name ${CMAKE_MATCH_1})
	set(version ${CMAKE_MATCH_2})
	string(REPLACE "+" "%2B" purl_version "${version}")
	purl(refs "pkg:deb/debian/${name}@${purl_version}?arch=source&distro=${DISTRO}")
	set(${out} "    {
      \"SPDXID\": \"SPDXRef-${id}\",
      \"name\": \"${name}\",
      \"versionInfo\": \"${version}\",
      \"supplier\": \"Organization: Debian\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": false,
      \"licenseConcluded\": \"NOASSERTION\",
      \"licenseDeclared\": \"${license}\",
      \"copyrightText\": \"NOASSERTION\",
      ${refs}
    }" PARENT_SCOPE)
endfunction()
part(glibc glibc ${GLIBC} "${LICENSE_GLIBC}")
part(gcc gcc-runtime ${GCC} "${LICENSE_GCC}")
purl(refs "pkg:deb/forkcheck/forkcheck@${VERSION}?arch=${ARCH}&distro=${DISTRO}")

# The document's namespace ends in the SHA-256 of the document itself as it
# is with the namespace cut short before that hash: a document that differs
# in anything, for the same probe too, has a namespace of its own.
set(namespace "https://forkcheck.example.org/spdx/forkcheck_${VERSION}_${ARCH}-")
set(document "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"forkcheck_${VERSION}_${ARCH}\",
  \"documentNamespace\": \"%namespace%\",
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [
      \"Organization: ${VENDOR} (${EMAIL})\",
      \"Tool: forkcheck-release-${VERSION}\"
    ],
    \"comment\": \"created is SOURCE_DATE_EPOCH, ${created_from}, not the time the document was written: the same source gives the same document.\"
  },
  \"packages\": [
    {
      \"SPDXID\": \"SPDXRef-forkcheck\",
      \"name\": \"forkcheck\",
      \"versionInfo\": \"${VERSION}\",
      \"supplier\": \"Organization: ${VENDOR} (${EMAIL})\",
      \"primaryPackagePurpose\": \"APPLICATION\",
      \"downloadLocation\": \"${download}\",
      \"sourceInfo\": \"${source_info}\",
      \"filesAnalyzed\": false,
      \"checksums\": [
        {
          \"algorithm\": \"SHA256\",
          \"checksumValue\": \"${sha256}\"
        }
      ],
      \"licenseConcluded\": \"NOASSERTION\",
      \"licenseDeclared\": \"${LICENSE_OWN}\",
      \"copyrightText\": \"NOASSERTION\",
      ${refs}
    },
${glibc},
${gcc}
  ],
  \"relationships\": [
    {
      \"spdxElementId\": \"SPDXRef-DOCUMENT\",
      \"relationshipType\": \"DESCRIBES\",
      \"relatedSpdxElement\": \"SPDXRef-forkcheck\"
    },
    {
      \"spdxElementId\": \"SPDXRef-forkcheck\",
      \"relationshipType\": \"STATIC_LINK\",
      \"relatedSpdxElement\": \"SPDXRef-glibc\"
    },
    {
      \"spdxElementId\": \"SPDXRef-forkcheck\",
      \"relationshipType\": \"STATIC_LINK\",
      \"relatedSpdxElement\": \"SPDXRef-gcc-runtime\"
    }
  ]
}
")
string(REPLACE "%namespace%" "${namespace}" unnamed "${document}")
string(SHA256 content "${unnamed}")
string(REPLACE "%namespace%" "${namespace}${content}" document "${document}")
file(WRITE ${OUT} "${document}")
