# The example host reads OBJ lines of any length: a convex 1500-corner polygon,
# a half disc of radius 1 (the arc from (0, -1) through (1, 0) to (0, 1), in
# one "f" line of about 6,900 bytes), is remeshed, and the result must reach
# y = 1. A reader that cut the line at 4 KB would keep only the first thousand
# or so corners, and its result would stop near y = 0.7.
#   cmake -DREMESH=path/to/remesh -DWORK=dir -P long_lines.cmake

# A value in millionths as a decimal text with six decimals.
function(micro_text value out)
  set(sign "")
  if(value LESS 0)
    set(sign "-")
    math(EXPR value "-(${value})")
  endif()
  math(EXPR whole "${value} / 1000000")
  math(EXPR part "${value} % 1000000")
  string(LENGTH "${part}" digits)
  math(EXPR pad "6 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(${out} "${sign}${whole}.${zeros}${part}" PARENT_SCOPE)
endfunction()

set(corners 1500)
math(EXPR last "${corners} - 1")
math(EXPR d2 "${last} * ${last}")
set(obj "")
set(face "f")
foreach(i RANGE ${last})
  # the rational parametrisation of the circle, t = (2i - last) / last in [-1, 1]
  math(EXPR t "2 * ${i} - ${last}")
  math(EXPR t2 "${t} * ${t}")
  math(EXPR x "((${d2} - ${t2}) * 1000000) / (${d2} + ${t2})")
  math(EXPR y "(2 * ${t} * ${last} * 1000000) / (${d2} + ${t2})")
  micro_text(${x} xs)
  micro_text(${y} ys)
  string(APPEND obj "v ${xs} ${ys} 0\n")
  math(EXPR one_based "${i} + 1")
  string(APPEND face " ${one_based}")
endforeach()
string(LENGTH "${face}" face_bytes)
if(face_bytes LESS 4096)
  message(FATAL_ERROR "the face line is only ${face_bytes} bytes")
endif()
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/long_face.obj" "${obj}${face}\n")
execute_process(
  COMMAND "${REMESH}" "${WORK}/long_face.obj" "" "method = triangles\nquads = 200\nadaptivity = 0\nquads_around = 0"
          "${WORK}/long_face_out.obj"
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example host failed (${status}): ${errors}")
endif()
file(STRINGS "${WORK}/long_face_out.obj" vertices REGEX "^v ")
set(largest -2)
foreach(line IN LISTS vertices)
  string(REGEX MATCH "^v [-+0-9.eE]+ ([-+0-9.eE]+)" _ "${line}")
  if(CMAKE_MATCH_1 GREATER largest)
    set(largest "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(largest LESS 0.99)
  message(FATAL_ERROR "the result reaches only y = ${largest}: the long face line was not read whole")
endif()
message(STATUS "the result reaches y = ${largest}")
