# For every mend of every mended unit: the distribution's source is mended;
# a copy changed outside the mended parts is mended too; a copy whose text
# changed inside one part stops with a message naming the unit and the part,
# and writes no mended unit.
#   cmake -DMENDS_DIR=<pas2jslib> -DPACKAGES=<fpc packages> -DWORK=<scratch> -P mends_test.cmake
set(units fcl-js/src/jswriter.pp pastojs/src/pas2jsfilecache.pp pastojs/src/pas2jscompiler.pp
          pastojs/src/fppas2js.pp)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)

# check(<message> <condition...>): counts a failure when the condition is false.
function(check what)
  if(NOT (${ARGN}))
    message(SEND_ERROR "${what}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

# Mends the source into the output; sets code and message.
function(run_mend source list output)
  file(REMOVE ${output})
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DMENDS=${list} -DOUTPUT=${output}
                          -P ${MENDS_DIR}/mend_unit.cmake
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(code ${code} PARENT_SCOPE)
  # CMake wraps the lines of its messages: compared with blanks made one.
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")
  set(message "${text}" PARENT_SCOPE)
endfunction()

foreach(source ${units})
  get_filename_component(unit ${source} NAME)
  get_filename_component(base ${source} NAME_WE)
  set(list ${MENDS_DIR}/${base}.mends.cmake)
  file(READ ${PACKAGES}/${source} original)
  # The parts the list mends, as the list names them.
  set(parts "")
  set(firsts "")
  function(mend what first next sha256 replacement_file)
    set(parts ${parts} "${what}" PARENT_SCOPE)
    set(firsts_${what} "${first}" PARENT_SCOPE)
  endfunction()
  include(${list})
  list(LENGTH parts count)
  check("${unit}: the list mends nothing" count GREATER 0)

  run_mend(${PACKAGES}/${source} ${list} ${WORK}/${unit})
  check("${unit}: the distribution's source is not mended: ${message}" code EQUAL 0)
  check("${unit}: no mended copy was written" EXISTS ${WORK}/${unit})

  set(outside ${WORK}/outside/${unit})
  file(WRITE ${outside} "${original}\n{ a comment added at the end }\n")
  run_mend(${outside} ${list} ${WORK}/outside-mended-${unit})
  check("${unit}: a change outside the mended parts stops the mend: ${message}" code EQUAL 0)

  foreach(what ${parts})
    # One character more just behind the part's first marker, inside the part.
    set(first "${firsts_${what}}")
    string(FIND "${original}" "${first}" at)
    string(LENGTH "${first}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${original}" 0 ${at} head)
    string(SUBSTRING "${original}" ${at} -1 tail)
    set(changed ${WORK}/changed/${unit})
    file(WRITE ${changed} "${head} ${tail}")
    run_mend(${changed} ${list} ${WORK}/changed-mended-${unit})
    check("${unit}, ${what}: a changed text is mended" NOT code EQUAL 0)
    string(FIND "${message}" "${unit}: ${what} is not the text our mend replaces" named)
    check("${unit}, ${what}: the message does not name the unit and the part: ${message}" named GREATER -1)
    check("${unit}, ${what}: a mended copy was written" NOT EXISTS ${WORK}/changed-mended-${unit})
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
