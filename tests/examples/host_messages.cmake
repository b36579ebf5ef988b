# What the example host tells its user, beside the report:
#   - an output path in a missing folder is refused before the remesh runs:
#     nonzero exit, no stage shown, no report printed;
#   - a vertex named in an error is numbered as the OBJ numbers it (from 1);
#   - stages are plain lines when stderr is not a terminal (no escape codes);
#   - a warning the report carries (a piece left out) is said on stderr.
#   cmake -DREMESH=path/to/remesh -DWORK=dir -P host_messages.cmake

file(MAKE_DIRECTORY "${WORK}")
# Two closed cubes, [0, 1]^3 and [5, 5.1]^3: 8 vertices and 12 triangles each.
function(cube_text low high first out)
  set(text "")
  foreach(corner RANGE 7)
    set(coords "")
    foreach(bit 1 2 4)
      math(EXPR set_bit "${corner} & ${bit}")
      if(set_bit)
        list(APPEND coords "${high}")
      else()
        list(APPEND coords "${low}")
      endif()
    endforeach()
    string(REPLACE ";" " " coords "${coords}")
    string(APPEND text "v ${coords}\n")
  endforeach()
  # Faces as corner quadruples (0-based), outward.
  foreach(quad "0 2 3 1" "4 5 7 6" "0 1 5 4" "2 6 7 3" "0 4 6 2" "1 3 7 5")
    string(REPLACE " " ";" q "${quad}")
    set(ids "")
    foreach(c ${q})
      math(EXPR id "${c} + ${first}")
      list(APPEND ids ${id})
    endforeach()
    list(GET ids 0 a)
    list(GET ids 1 b)
    list(GET ids 2 c)
    list(GET ids 3 d)
    string(APPEND text "f ${a} ${b} ${c}\nf ${a} ${c} ${d}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
cube_text(0 1 1 big)
cube_text(5 5.1 9 small)
file(WRITE "${WORK}/two_cubes.obj" "${big}${small}")

# 1. A missing output folder: refused at once.
execute_process(
  COMMAND "${REMESH}" "${WORK}/two_cubes.obj" "" "quads = 100" "${WORK}/no/such/folder/out.obj"
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(status EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "a missing output folder was not refused (${status}): ${report}")
endif()
string(STRIP "${errors}" errors)
if(NOT errors MATCHES "^cannot write [^\n]*out.obj[^\n]*$")
  message(FATAL_ERROR "the remesh ran before the output path was checked, or said something else:\n${errors}")
endif()

# 2. The third vertex is not finite: the error names vertex 3.
file(WRITE "${WORK}/not_finite.obj" "v 0 0 0\nv 1 0 0\nv nan 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n")
execute_process(
  COMMAND "${REMESH}" "${WORK}/not_finite.obj" "" "method = triangles\nquads = 10"
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(status EQUAL 0 OR NOT errors MATCHES "vertex 3 is not finite")
  message(FATAL_ERROR "the non-finite vertex was not named as the file numbers it (${status}):\n${errors}")
endif()

# 3 and 4. The small cube's share is about 1 of 100 quads, under the 10 that
# skip_pieces_under asks: it is left out, and stderr says so; the stages
# are plain lines.
execute_process(
  COMMAND "${REMESH}" "${WORK}/two_cubes.obj" "" "quads = 100\nskip_pieces_under = 10" "${WORK}/two_cubes_out.obj"
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the two cubes failed (${status}): ${errors}")
endif()
if(NOT report MATCHES "\npieces_skipped = 1\n")
  message(FATAL_ERROR "the small cube was not skipped:\n${report}")
endif()
if(NOT errors MATCHES "warning: pieces_skipped = 1: ")
  message(FATAL_ERROR "the skipped piece was not said on stderr:\n${errors}")
endif()
string(ASCII 27 escape)
string(FIND "${errors}" "${escape}" at)
if(NOT at EQUAL -1 OR NOT errors MATCHES "(^|\n)[^\n]*preprocessing\n")
  message(FATAL_ERROR "the stages are not plain lines when stderr is not a terminal:\n${errors}")
endif()
