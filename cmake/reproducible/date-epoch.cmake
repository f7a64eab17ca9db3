# SPDX-License-Identifier: MIT
# selvmend_date_epoch(DATE OUT): sets OUT to the seconds from 1970-01-01
# 00:00 UTC to the start of DATE, a Gregorian date written YYYY-MM-DD (the
# form of NEWS.md's headings), as `date -u -d DATE +%s` gives them.
function(selvmend_date_epoch date out)
  if(NOT date MATCHES "^0*([0-9]+)-0*([0-9]+)-0*([0-9]+)$")
    message(FATAL_ERROR "'${date}' is not a date written YYYY-MM-DD")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  # Years counted from the first of March, so that the leap day comes last:
  # January and February belong to the year before.
  math(EXPR y "${y} - (14 - ${m}) / 12")
  math(EXPR m "(${m} + 9) % 12")
  math(EXPR days "365 * ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${d} - 1 - 719468")
  math(EXPR seconds "${days} * 86400")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
