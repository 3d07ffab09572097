# Writes a copy of one of the distribution's Free Pascal units with parts
# replaced by ours: the library's unit path names the copies' folder first,
# so every unit that uses the unit gets the mended one, and the
# distribution's sources stay as they are.
#   cmake -DSOURCE=<unit.pp> -DMENDS=<list.cmake> -DOUTPUT=<copy> -P mend_unit.cmake
# The list calls, once per part:
#   mend(<what> <first> <next> <sha256> <replacement file>)
# which replaces the text from <first> up to <next> (the text that follows
# the part, not replaced) with the file's content, a file named relative to
# the list. Both markers must stand exactly once in the unit, and the text
# between them must be the one our replacement was written for, whose
# SHA-256 the list records: a changed distribution source stops the build,
# naming the unit and <what> (the function replaced), instead of being
# mended in the wrong place or over code we have never read.
file(READ ${SOURCE} text)
get_filename_component(mends_dir ${MENDS} DIRECTORY)
get_filename_component(unit ${SOURCE} NAME)

function(occurs_once what where)
  string(FIND "${text}" "${what}" first)
  string(FIND "${text}" "${what}" last REVERSE)
  if(first LESS 0 OR NOT first EQUAL last)
    message(FATAL_ERROR "${SOURCE}: \"${what}\" does not stand exactly once; the mend cannot be applied")
  endif()
  set(${where} ${first} PARENT_SCOPE)
endfunction()

function(mend what first next sha256 replacement_file)
  occurs_once("${first}" begin)
  occurs_once("${next}" end)
  if(end LESS begin)
    message(FATAL_ERROR "${SOURCE}: \"${next}\" stands before \"${first}\"; the mend cannot be applied")
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${text}" ${begin} ${length} replaced)
  string(SHA256 found "${replaced}")
  if(NOT found STREQUAL sha256)
    message(FATAL_ERROR "${unit}: ${what} is not the text our mend replaces (SHA-256 ${found}, "
                        "expected ${sha256}; source ${SOURCE}). The distribution changed it: read the new text, "
                        "then bring ${replacement_file} and the recorded hash up to date.")
  endif()
  file(READ ${mends_dir}/${replacement_file} replacement)
  string(SUBSTRING "${text}" 0 ${begin} head)
  string(SUBSTRING "${text}" ${end} -1 tail)
  set(text "${head}${replacement}${tail}" PARENT_SCOPE)
endfunction()

include(${MENDS})

# Written only when it changes, so that the library is not rebuilt for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
