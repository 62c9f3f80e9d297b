# SPDX-License-Identifier: BSD-3-Clause
# Stages and zips the Windows distribution (see windows_zip.cmake):
#   cmake -DBUILD=dir [-DCDECL_BUILD=dir] -DSTAGE=dir -DREADME=file
#         -DSOURCE=dir -DZIP=file -DEPOCH=seconds -P make_zip.cmake
# and writes SHA256SUMS beside the zip.
# Entries are sorted, every time is EPOCH and every mode one of two, so the
# zip's bytes depend on the files' contents alone.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed (${failed}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE "${STAGE}")
file(REMOVE "${ZIP}")
run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${STAGE}")
if(CDECL_BUILD)
  # Everything but the tool, which the __cdecl build does not make, and the
  # Python module, which the zip holds once.
  run("${CMAKE_COMMAND}" --install "${CDECL_BUILD}" --prefix "${STAGE}/cdecl" --component Unspecified)
endif()
file(COPY_FILE "${README}" "${STAGE}/README.txt")
# The licence, what changed, and the filter's description the header points
# to, as the repository holds them.
file(COPY_FILE "${SOURCE}/LICENSE" "${STAGE}/LICENSE.txt")
file(COPY_FILE "${SOURCE}/CHANGELOG.md" "${STAGE}/CHANGELOG.md")
file(MAKE_DIRECTORY "${STAGE}/docs")
file(COPY_FILE "${SOURCE}/docs/filter.md" "${STAGE}/docs/filter.md")
file(MAKE_DIRECTORY "${STAGE}/examples")
file(COPY_FILE "${SOURCE}/examples/windows_host.c" "${STAGE}/examples/windows_host.c")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}/.." "${STAGE}/*")
list(SORT files)
foreach(f IN LISTS files)
  if(f MATCHES "\\.(exe|dll)$")
    file(CHMOD "${STAGE}/../${f}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${STAGE}/../${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
list(JOIN files "\n" list_text)
get_filename_component(root "${STAGE}/.." ABSOLUTE)
file(WRITE "${root}/../zip-files.txt" "${list_text}\n")
run(touch -h -d "@${EPOCH}" ${files} WORKING_DIRECTORY "${root}")
# zip stores local time; -X leaves out owners and extra time fields, -D
# directory entries, and the names come from the sorted list.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC zip -q -X -D "${ZIP}" -@
  WORKING_DIRECTORY "${root}" INPUT_FILE "${root}/../zip-files.txt" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip failed (${failed})")
endif()
# In sha256sum's own form, so that `sha256sum -c SHA256SUMS` checks it.
file(SHA256 "${ZIP}" digest)
get_filename_component(zip_name "${ZIP}" NAME)
get_filename_component(zip_dir "${ZIP}" DIRECTORY)
file(WRITE "${zip_dir}/SHA256SUMS" "${digest}  ${zip_name}\n")
