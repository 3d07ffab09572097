# Writes a copy of fcl-js's jswriter.pp with TJSWriter.EscapeString replaced
# by ours (jswriter_escapestring.inc): the library's unit path names the
# copy's folder first, so every unit that uses the writer gets the mended
# one, and the distribution's sources stay as they are.
#   cmake -DSOURCE=<jswriter.pp> -DREPLACEMENT=<inc> -DOUTPUT=<copy> -P fix_jswriter.cmake
file(READ ${SOURCE} text)
file(READ ${REPLACEMENT} replacement)
set(begin_marker "function TJSWriter.EscapeString(")
set(end_marker "procedure TJSWriter.WriteValue(")
string(FIND "${text}" "${begin_marker}" begin)
string(FIND "${text}" "${end_marker}" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${SOURCE}: TJSWriter.EscapeString not found where expected; the mend cannot be applied")
endif()
string(SUBSTRING "${text}" 0 ${begin} head)
string(SUBSTRING "${text}" ${end} -1 tail)
# Written only when it changes, so that the library is not rebuilt for nothing.
set(result "${head}${replacement}${tail}")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL result)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${result}")
