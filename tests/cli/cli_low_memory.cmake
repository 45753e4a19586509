# Under a low address-space limit, an effect whose working pictures cannot be allocated ends with
# "Not enough memory" and exit 1; the existing output file is left as it was.
# Arguments: CLI (the program), PHOTO (a JPEG), WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# A 48-megapixel picture: about 190 MB a copy once decoded.
execute_process(COMMAND "${CLI}" resize --size 8000x6000 "${PHOTO}" "${WORK}/big.jpg" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not make the large picture")
endif()
file(WRITE "${WORK}/out.png" "keep me")

execute_process(
  COMMAND sh -c "ulimit -v 900000 && exec \"$0\" apply --effect 101 \"$1\" \"$2\""
          "${CLI}" "${WORK}/big.jpg" "${WORK}/out.png"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "apply under a low memory limit: exit ${rc}, expected 1\n${err}")
endif()
string(FIND "${err}" "Not enough memory" said)
if(said LESS 0)
  message(FATAL_ERROR "apply under a low memory limit does not say why:\n${err}")
endif()
file(READ "${WORK}/out.png" kept)
if(NOT kept STREQUAL "keep me")
  message(FATAL_ERROR "the failed run changed the existing output file")
endif()
