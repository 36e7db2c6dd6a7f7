# Runs in CPack after the packages are built. CPack gives each member of a
# .deb's outer ar archive the mode the builder's umask gave its file, so two
# people building one commit (umask 022 and 002, say) would get packages
# that differ in those bytes. This writes the mode dpkg-deb itself writes,
# 100644, into each member's header: the 8-byte octal field at byte 40 of
# the 60-byte header that precedes each member, padded to an even length.
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_file}" "100644  ")

function(fix_member_modes deb)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  file(SIZE "${deb}" size)
  set(offset 8)
  while(offset LESS size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no member length at byte ${offset}")
    endif()
    math(EXPR field "${offset} + 40")
    execute_process(COMMAND dd "of=${deb}" bs=1 seek=${field} conv=notrunc status=none
                    INPUT_FILE "${mode_file}" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    fix_member_modes("${package}")
  endif()
endforeach()
file(REMOVE "${mode_file}")
