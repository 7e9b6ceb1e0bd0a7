# The bill of materials of one machine's probe, in SPDX 2.3's JSON: the
# probe with its SHA-256, and what its static link took (the C library and
# the GCC runtime, as linked.cmake read them from the link), each with the
# exact Debian source version and a STATIC_LINK relationship.
#   cmake -DPROBE=FILE -DVERSION=V -DARCH=DEBIAN-ARCH -DGLIBC=FILE -DGCC=FILE -DEPOCH=S
#         -DLICENSE_OWN=X -DLICENSE_GLIBC=X -DLICENSE_GCC=X -DOUT=FILE -P sbom.cmake
# Nothing in it comes from the clock or the folder: the same probe gives the
# same bytes.
file(SHA256 ${PROBE} sha256)
# string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH where that is set.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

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
	purl(refs "pkg:deb/debian/${name}@${purl_version}?arch=source")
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
purl(refs "pkg:deb/debian/forkcheck@${VERSION}?arch=${ARCH}")

file(WRITE ${OUT} "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"forkcheck_${VERSION}_${ARCH}\",
  \"documentNamespace\": \"https://forkcheck.example.org/spdx/forkcheck_${VERSION}_${ARCH}-${sha256}\",
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [
      \"Tool: forkcheck-release-${VERSION}\"
    ]
  },
  \"packages\": [
    {
      \"SPDXID\": \"SPDXRef-forkcheck\",
      \"name\": \"forkcheck\",
      \"versionInfo\": \"${VERSION}\",
      \"primaryPackagePurpose\": \"APPLICATION\",
      \"downloadLocation\": \"NOASSERTION\",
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
