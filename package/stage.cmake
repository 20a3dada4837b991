# Run by cpack on the staged files before it packs them: what Debian's helpers (dh_strip,
# dh_compress, dh_installdocs) would do, and the dates and modes that make two builds of one
# commit identical.
set(root ${CPACK_TEMPORARY_DIRECTORY})

# The archive's dates are the release's, unless the caller chose others.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TOUCHCAL_EPOCH})
endif()

file(GLOB programs ${root}/usr/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_TOUCHCAL_STRIP} --remove-section=.comment
    --remove-section=.note ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(doc ${root}/usr/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_TOUCHCAL_DOC}/copyright ${CPACK_TOUCHCAL_DOC}/changelog DESTINATION ${doc})

# gzip -n leaves out the name and date of the file; -9 as Debian wants.
file(GLOB_RECURSE pages ${root}/usr/share/man/*)
foreach(file ${pages} ${doc}/changelog)
  execute_process(COMMAND ${CPACK_TOUCHCAL_GZIP} -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Modes as Debian's, whatever the umask of the build.
file(GLOB_RECURSE files ${root}/*)
file(CHMOD ${files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB programs ${root}/usr/bin/*)
file(CHMOD ${programs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(GLOB_RECURSE dirs LIST_DIRECTORIES true ${root}/*)
list(REMOVE_ITEM dirs ${files})
file(CHMOD ${root} ${dirs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
