# Every numeric option of pictavo-cli refuses a value outside its documented range with a usage
# error (exit 2) that names the option, before reading any file.
# Arguments: CLI (the program), PHOTO (a JPEG), WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(IN "${PHOTO}")
set(OUT "${WORK}/out.png")

# Each case: the option the message must name, then the arguments (separated by '|').
set(cases
  "--effect|apply|--effect|-1|IN|OUT"
  "--effect|apply|--effect|1000|IN|OUT"
  "--effect|apply|--effect|ten|IN|OUT"
  "--params|apply|--effect|100|--params|500,-3,0,0,0|IN|OUT"
  "--params|apply|--effect|100|--params|0,0,0,0,101|IN|OUT"
  "--params|apply|--effect|100|--params|0,0,0,0,-1|IN|OUT"
  "--seed|apply|--effect|100|--seed|-1|IN|OUT"
  "--seed|apply|--effect|100|--seed|4294967296|IN|OUT"
  "--opacity|apply|--effect|300|--mask|IN|--opacity|101|IN|OUT"
  "--opacity|apply|--effect|300|--mask|IN|--opacity|-1|IN|OUT"
  "--opacity|apply|--effect|300|--opacity|50|IN|OUT"
  "--rect|crop|--rect|0,0,0,5|IN|OUT"
  "--size|resize|--size|0x10|IN|OUT"
  "--size|resize|--size|20001x10|IN|OUT"
  "--percent|resize|--percent|0|IN|OUT"
  "--percent|resize|--percent|1000.5|IN|OUT"
  "--dpi|print|--pdf|OUT|--dpi|9|IN"
  "--jobs|batch|--effect|400|--out|WORK|--jobs|0|IN"
  "--jobs|batch|--effect|400|--out|WORK|--jobs|65|IN"
  "--effect|batch|--effect|1000|--out|WORK|IN"
  "--seed|batch|--effect|400|--seed|4294967296|--out|WORK|IN"
  "--params|batch|--effect|400|--params|0,0,0,0,101|--out|WORK|IN"
  "--format|batch|--effect|400|--format|gif|--out|WORK|IN"
  "--dpi|print|--pdf|OUT|--dpi|2401|IN"
  "--margin|print|--pdf|OUT|--margin|101|IN"
  "--margin|print|--pdf|OUT|--margin|-1|IN"
  "--amount|combine|--with|IN|--amount|101|IN|OUT"
  "--amount|combine|--with|IN|--amount|-1|IN|OUT"
  "--strength|texture|--name|Canvas|--strength|101|IN|OUT"
  "--strength|texture|--name|Canvas|--strength|-1|IN|OUT"
  "--scale|texture|--name|Canvas|--scale|0.09|IN|OUT"
  "--scale|texture|--name|Canvas|--scale|10.5|IN|OUT"
  "--seed|texture|--name|Canvas|--seed|4294967296|IN|OUT"
  "--margin|frame|--name|Frame1|--margin|2501|IN|OUT"
  "--margin|frame|--name|Frame1|--margin|-1|IN|OUT"
  "--width|brush-frame|--width|2501|IN|OUT"
  "--width|brush-frame|--width|-1|IN|OUT"
  "--stroke|brush-frame|--stroke|0|IN|OUT"
  "--stroke|brush-frame|--stroke|1001|IN|OUT"
  "--seed|brush-frame|--seed|-1|IN|OUT"
  "--size|text|--text|Hi|--at|10,10|--size|3|IN|OUT"
  "--size|text|--text|Hi|--at|10,10|--size|501|IN|OUT"
  "--at|text|--text|Hi|--at|10|IN|OUT"
  "--at|text|--text|Hi|--at|1e300,10|IN|OUT"
)

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" words "${case}")
  list(POP_FRONT words option)
  list(TRANSFORM words REPLACE "^IN$" "${IN}")
  list(TRANSFORM words REPLACE "^OUT$" "${OUT}")
  list(TRANSFORM words REPLACE "^WORK$" "${WORK}/batch")
  execute_process(COMMAND "${CLI}" ${words} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "pictavo-cli ${words}: exit ${rc}, expected a usage error (2)\n${err}")
  endif()
  string(FIND "${err}" "${option}" named)
  if(named LESS 0)
    message(FATAL_ERROR "pictavo-cli ${words}: the message does not name ${option}:\n${err}")
  endif()
  if(EXISTS "${OUT}")
    message(FATAL_ERROR "pictavo-cli ${words}: wrote an output despite the usage error")
  endif()
endforeach()
