# End-to-end check of pictavo-cli: runs real commands and inspects the files they write.
# Arguments: CLI (the program), PHOTO (a JPEG), WORK (a scratch folder).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_cli expected_rc)
  execute_process(COMMAND "${CLI}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "pictavo-cli ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}\n${err}")
  endif()
  set(CLI_OUT "${out}" PARENT_SCOPE)
  set(CLI_ERR "${err}" PARENT_SCOPE)
endfunction()

run_cli(0 --help)
string(FIND "${CLI_OUT}" "--keep-background" found)
if(found LESS 0)
  message(FATAL_ERROR "--help does not document --keep-background")
endif()

run_cli(0 effects)
string(FIND "${CLI_OUT}" "100  Pencil Sketch 1" found)
if(found LESS 0)
  message(FATAL_ERROR "effects does not list Pencil Sketch 1:\n${CLI_OUT}")
endif()

# Two runs give the same picture; the PNG carries pHYs right after IHDR.
run_cli(0 apply --effect 100 "${PHOTO}" "${WORK}/a.png")
run_cli(0 apply --effect 100 --params 20,50,65,5,80 "${PHOTO}" "${WORK}/b.png")
file(SHA256 "${WORK}/a.png" ha)
file(SHA256 "${WORK}/b.png" hb)
if(NOT ha STREQUAL hb)
  message(FATAL_ERROR "two runs of effect 100 differ")
endif()
file(READ "${WORK}/a.png" phys OFFSET 33 LIMIT 21 HEX)
if(NOT phys STREQUAL "000000097048597300002e2300002e230178a53f76")
  message(FATAL_ERROR "no pHYs chunk after IHDR: ${phys}")
endif()

# A .jpg output carries the Exif block right after the JFIF segment.
run_cli(0 apply --effect 100 --seed 7 "${PHOTO}" "${WORK}/c.jpg")
file(READ "${WORK}/c.jpg" head LIMIT 40 HEX)
string(FIND "${head}" "ffe1004a457869660000" found)
if(found LESS 0)
  message(FATAL_ERROR "no Exif block in the JPEG: ${head}")
endif()

# Errors: program's own texts, non-zero exits, no partial files, existing files untouched.
file(WRITE "${WORK}/keep.png" "precious")
run_cli(1 apply --effect 100 "${WORK}/missing.jpg" "${WORK}/keep.png")
string(FIND "${CLI_ERR}" "Failed to load image: ${WORK}/missing.jpg" found)
if(found LESS 0)
  message(FATAL_ERROR "wrong load error: ${CLI_ERR}")
endif()
file(READ "${WORK}/keep.png" kept)
if(NOT kept STREQUAL "precious")
  message(FATAL_ERROR "a failed run damaged an existing file")
endif()

run_cli(1 apply --effect 100 "${PHOTO}" "${WORK}/out.bmp")
string(FIND "${CLI_ERR}" "Error saving image: Invalid extension" found)
if(found LESS 0 OR EXISTS "${WORK}/out.bmp")
  message(FATAL_ERROR "wrong extension handling: ${CLI_ERR}")
endif()

run_cli(2 apply "${PHOTO}" "${WORK}/x.png")
run_cli(2 apply --effect 100 --params 1,2,3 "${PHOTO}" "${WORK}/x.png")
run_cli(2 apply --effect 77 "${PHOTO}" "${WORK}/x.png")
run_cli(2 frobnicate)
