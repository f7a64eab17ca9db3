# SPDX-License-Identifier: MIT
# The packages of a tree without git are timed at the date of NEWS.md's newest
# version: that date becomes the right second on every day of the year. The
# seconds are those `date -u -d DATE +%s` gives.
#
# usage: cmake -P news-date-epochs.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/reproducible/date-epoch.cmake")

set(table
  "1970-01-01 0"
  "1972-02-29 68169600"
  "2000-02-29 951782400"    # a leap year that a century ends
  "2000-03-01 951868800"
  "2023-01-01 1672531200"
  "2023-02-28 1677542400"
  "2023-03-01 1677628800"
  "2024-01-01 1704067200"
  "2024-01-31 1706659200"
  "2024-02-28 1709078400"
  "2024-02-29 1709164800"
  "2024-03-01 1709251200"
  "2024-12-31 1735603200"
  "2026-12-31 1798675200"
  "2027-01-01 1798761600"
  "2100-02-28 4107456000"   # a century that is no leap year
  "2100-03-01 4107542400")

set(wrong "")
foreach(row IN LISTS table)
  separate_arguments(row UNIX_COMMAND "${row}")
  list(GET row 0 date)
  list(GET row 1 want)
  selvmend_date_epoch(${date} got)
  if(NOT got STREQUAL want)
    string(APPEND wrong "\n  ${date} gives ${got}, not ${want}")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "dates converted wrong:${wrong}")
endif()
list(LENGTH table count)
message(STATUS "${count} dates converted right")
