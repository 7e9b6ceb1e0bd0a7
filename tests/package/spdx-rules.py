#!/usr/bin/env python3
"""Checks SPDX 2.3 JSON documents against the rules of SPDX 2.3 that need
nothing but the document: the fields it requires and their forms, SPDXIDs
that are unique and that every reference resolves to, relationships of
known types between elements that exist, and checksums of the length their
algorithm gives. The published JSON schema checks the fields' types too
(docs/release.md, "Bills of materials"); this is what a test can check with no network.
  spdx-rules.py FILE...
Prints "FAILED: FILE: what" for each rule broken and exits 1 then; prints
"ok: FILE" for a document that breaks none."""
import json
import re
import sys

SPDXID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
EXTERNAL_ID = re.compile(r"^DocumentRef-([A-Za-z0-9.-]+):SPDXRef-[A-Za-z0-9.-]+$")
CREATED = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
CREATOR = re.compile(r"^(Person|Organization|Tool): \S.*$")
ACTOR = re.compile(r"^(NOASSERTION|(Person|Organization): \S.*)$")
# A URL with its scheme, or a version control system's form (git+https://...@REV).
LOCATION = re.compile(r"^(NONE|NOASSERTION|(git|hg|svn|bzr)\+[a-z]+://\S+|[a-z][a-z0-9+.-]*://\S+)$")
PURL = re.compile(r"^pkg:[a-z.+-][a-z0-9.+-]*/\S+$")
HEX_LENGTH = {
    "SHA1": 40, "SHA224": 56, "SHA256": 64, "SHA384": 96, "SHA512": 128,
    "SHA3-256": 64, "SHA3-384": 96, "SHA3-512": 128,
    "BLAKE2b-256": 64, "BLAKE2b-384": 96, "BLAKE2b-512": 128, "BLAKE3": None,
    "MD2": 32, "MD4": 32, "MD5": 32, "MD6": None, "ADLER32": 8,
}
PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER", "OPERATING-SYSTEM", "DEVICE",
            "FIRMWARE", "SOURCE", "ARCHIVE", "FILE", "INSTALL", "OTHER"}
# The JSON schema takes both spellings of the two categories with a dash.
CATEGORIES = {"SECURITY", "PACKAGE-MANAGER", "PACKAGE_MANAGER", "PERSISTENT-ID", "PERSISTENT_ID", "OTHER"}
RELATIONSHIPS = {
    "DESCRIBES", "DESCRIBED_BY", "CONTAINS", "CONTAINED_BY", "DEPENDS_ON", "DEPENDENCY_OF",
    "DEPENDENCY_MANIFEST_OF", "BUILD_DEPENDENCY_OF", "DEV_DEPENDENCY_OF", "OPTIONAL_DEPENDENCY_OF",
    "PROVIDED_DEPENDENCY_OF", "TEST_DEPENDENCY_OF", "RUNTIME_DEPENDENCY_OF", "EXAMPLE_OF", "GENERATES",
    "GENERATED_FROM", "ANCESTOR_OF", "DESCENDANT_OF", "VARIANT_OF", "DISTRIBUTION_ARTIFACT", "PATCH_FOR",
    "PATCH_APPLIED", "COPY_OF", "FILE_ADDED", "FILE_DELETED", "FILE_MODIFIED", "EXPANDED_FROM_ARCHIVE",
    "DYNAMIC_LINK", "STATIC_LINK", "DATA_FILE_OF", "TEST_CASE_OF", "BUILD_TOOL_OF", "DEV_TOOL_OF", "TEST_OF",
    "TEST_TOOL_OF", "DOCUMENTATION_OF", "OPTIONAL_COMPONENT_OF", "METAFILE_OF", "PACKAGE_OF", "AMENDS",
    "PREREQUISITE_FOR", "HAS_PREREQUISITE", "REQUIREMENT_DESCRIPTION_FOR", "SPECIFICATION_FOR", "OTHER",
}


def problems(doc):
    if not isinstance(doc, dict):
        yield "the document is not a JSON object"
        return

    def text(where, value, name):
        if not isinstance(value, str) or value == "":
            yield f"{where}: no {name}" if value is None else f"{where}: {name} is not a string: {value!r}"

    def exact(name, want):
        if doc.get(name) != want:
            yield f"{name} is {doc.get(name)!r}, not {want!r}"

    yield from exact("spdxVersion", "SPDX-2.3")
    yield from exact("dataLicense", "CC0-1.0")
    yield from exact("SPDXID", "SPDXRef-DOCUMENT")
    yield from text("document", doc.get("name"), "name")
    namespace = doc.get("documentNamespace")
    if not isinstance(namespace, str) or not re.match(r"^[a-z][a-z0-9+.-]*://[^#\s]+$", namespace):
        yield f"documentNamespace is not a URI without '#': {namespace!r}"
    info = doc.get("creationInfo")
    if not isinstance(info, dict):
        yield "no creationInfo"
        info = {}
    if not CREATED.match(str(info.get("created"))):
        yield f"creationInfo.created is not YYYY-MM-DDThh:mm:ssZ: {info.get('created')!r}"
    creators = info.get("creators")
    if not isinstance(creators, list) or not creators:
        yield "creationInfo.creators names no creator"
        creators = []
    for creator in creators:
        if not isinstance(creator, str) or not CREATOR.match(creator):
            yield f"creator not in the form Person:, Organization: or Tool: {creator!r}"

    external = set()
    for ref in doc.get("externalDocumentRefs", []):
        ref_id = ref.get("externalDocumentId", "")
        if not re.match(r"^DocumentRef-[A-Za-z0-9.-]+$", ref_id):
            yield f"externalDocumentId is not DocumentRef-...: {ref_id!r}"
        external.add(ref_id[len("DocumentRef-"):])

    ids = {"SPDXRef-DOCUMENT"}
    elements = [(kind, element) for kind in ("packages", "files", "snippets") for element in doc.get(kind, [])]
    for kind, element in elements:
        element_id = element.get("SPDXID")
        if not isinstance(element_id, str) or not SPDXID.match(element_id):
            yield f"{kind}: SPDXID is not SPDXRef- and letters, digits, '.' or '-': {element_id!r}"
        elif element_id in ids:
            yield f"{kind}: SPDXID {element_id} is not unique"
        ids.add(element_id)

    for package in doc.get("packages", []):
        where = f"package {package.get('SPDXID')}"
        yield from text(where, package.get("name"), "name")
        location = package.get("downloadLocation")
        if not isinstance(location, str) or not LOCATION.match(location):
            yield f"{where}: downloadLocation is not NONE, NOASSERTION or a URL: {location!r}"
        for actor in ("supplier", "originator"):
            if actor in package and not ACTOR.match(str(package[actor])):
                yield f"{where}: {actor} not in the form Person: or Organization:, nor NOASSERTION: {package[actor]!r}"
        if package.get("filesAnalyzed", True) is not False:
            code = package.get("packageVerificationCode", {}).get("packageVerificationCodeValue", "")
            if not re.match(r"^[0-9a-f]{40}$", str(code)):
                yield f"{where}: files analyzed (filesAnalyzed is not false) and no packageVerificationCode"
        if "primaryPackagePurpose" in package and package["primaryPackagePurpose"] not in PURPOSES:
            yield f"{where}: primaryPackagePurpose {package['primaryPackagePurpose']!r} is none of SPDX 2.3's"
        for checksum in package.get("checksums", []):
            algorithm, value = checksum.get("algorithm"), str(checksum.get("checksumValue"))
            if algorithm not in HEX_LENGTH:
                yield f"{where}: checksum algorithm {algorithm!r} is none of SPDX 2.3's"
            elif not re.match(r"^[0-9a-f]+$", value) or HEX_LENGTH[algorithm] not in (None, len(value)):
                yield f"{where}: {algorithm} checksum is not {HEX_LENGTH[algorithm] or 'some'} lowercase hex digits: {value!r}"
        for ref in package.get("externalRefs", []):
            category, kind, locator = ref.get("referenceCategory"), ref.get("referenceType"), ref.get("referenceLocator")
            if category not in CATEGORIES:
                yield f"{where}: referenceCategory {category!r} is none of SPDX 2.3's"
            yield from text(where, kind, "referenceType")
            if not isinstance(locator, str) or not re.match(r"^\S+$", locator):
                yield f"{where}: referenceLocator is empty or holds a space: {locator!r}"
            elif kind == "purl" and not PURL.match(locator):
                yield f"{where}: purl is not pkg:TYPE/...: {locator!r}"

    def resolves(element_id, what):
        if element_id in ids:
            return
        match = EXTERNAL_ID.match(str(element_id))
        if match and match.group(1) in external:
            return
        yield f"{what} {element_id!r} is no element of the document"

    for described in doc.get("documentDescribes", []):
        yield from resolves(described, "documentDescribes")
    describes = bool(doc.get("documentDescribes"))
    for relationship in doc.get("relationships", []):
        kind = relationship.get("relationshipType")
        if kind not in RELATIONSHIPS:
            yield f"relationshipType {kind!r} is none of SPDX 2.3's"
        yield from resolves(relationship.get("spdxElementId"), f"{kind}: spdxElementId")
        related = relationship.get("relatedSpdxElement")
        if related not in ("NONE", "NOASSERTION"):
            yield from resolves(related, f"{kind}: relatedSpdxElement")
        describes = describes or (kind == "DESCRIBES" and relationship.get("spdxElementId") == "SPDXRef-DOCUMENT") \
            or (kind == "DESCRIBED_BY" and related == "SPDXRef-DOCUMENT")
    if not describes:
        yield "the document describes nothing: no documentDescribes, no DESCRIBES relationship"


failed = False
for name in sys.argv[1:]:
    try:
        with open(name, encoding="utf-8") as f:
            found = list(problems(json.load(f)))
    except (OSError, ValueError) as e:
        found = [f"not JSON: {e}"]
    for problem in found:
        print(f"FAILED: {name}: {problem}")
    if not found:
        print(f"ok: {name}")
    failed = failed or bool(found)
sys.exit(1 if failed else 0)
