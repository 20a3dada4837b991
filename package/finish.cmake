# Run by cpack on the package it made: cpack gives the ar members (debian-binary,
# control.tar.gz, data.tar.gz) the modes of its work files, which follow the umask of the
# build; dpkg-deb gives them 644 whatever the umask, and so do we. An ar header is 60 bytes,
# its mode 8 bytes at 40, its member's size 10 bytes at 48; a member is padded to an even size.
set(mode_field ${CPACK_TOPLEVEL_DIRECTORY}/ar-mode)
file(WRITE ${mode_field} "100644  ")
foreach(deb ${CPACK_PACKAGE_FILES})
  file(SIZE ${deb} size)
  set(offset 8) # past the global header, "!<arch>\n"
  while(offset LESS size)
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(LENGTH "${header}" length)
    if(NOT length EQUAL 60 OR NOT header MATCHES "`\n$")
      message(FATAL_ERROR "${deb}: no ar header at ${offset}")
    endif()
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${offset} + 40")
    execute_process(COMMAND dd of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
      INPUT_FILE ${mode_field} COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
