# Runs in CPack before each package is built, and gives the packages the
# source's own date, so that two builds of one commit make the same bytes
# wherever and whenever they are made: CPack then dates every archive and
# every file in it so (SOURCE_DATE_EPOCH, the reproducible-builds
# convention). A date given in the environment wins; else the commit's; else,
# in a tree that is not a git checkout (a release tarball), the date of the
# changelog's top entry, as Debian's own tools take it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()

# The commit's time, where the source folder is the top of a git checkout
# (not a tarball unpacked inside some other repository).
function(commit_epoch source out)
  set(${out} "" PARENT_SCOPE)
  find_program(git git)
  if(NOT git)
    return()
  endif()
  execute_process(COMMAND "${git}" -C "${source}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${source}" source)
  file(REAL_PATH "${top}" top)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND "${git}" -C "${source}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(${out} "${epoch}" PARENT_SCOPE)
  endif()
endfunction()

# Seconds since 1970 of a changelog trailer's date ("Tue, 22 Dec 2026
# 12:00:00 +0000"), by the proleptic Gregorian calendar's day count.
function(changelog_epoch changelog out)
  set(${out} "" PARENT_SCOPE)
  file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
     ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
    return()
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  math(EXPR clock "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  if(month LESS 0)
    return()
  endif()
  # Days since 1 March of year 0, counted in 400-year eras (each 146097 days).
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR shifted "${month} + 10")
  else()
    math(EXPR shifted "${month} - 2")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400 + ${clock} - ${offset}")
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

commit_epoch("${CPACK_CORVEXAN_SOURCE_DIR}" epoch)
if(epoch STREQUAL "")
  changelog_epoch("${CPACK_CORVEXAN_CHANGELOG}" epoch)
endif()
if(epoch STREQUAL "")
  message(WARNING "No date for the package: not a git checkout, and no date in "
                  "${CPACK_CORVEXAN_CHANGELOG}; it is dated now, and will not build the same twice")
  return()
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
