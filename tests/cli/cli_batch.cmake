# "run" and "batch" end to end: twenty pictures with two bad ones give eighteen outputs, the two
# listed and exit 1; outputs are named after the inputs (a repeated name gets -2) and never replace
# an input; a recipe replays the same pixels in "run", in "batch" and in batches spread over two
# GNU parallel jobs.
# Arguments: CLI (the program), PHOTO (a JPEG), WORK (a scratch folder), IDENTIFY and PARALLEL
# (ImageMagick's identify and GNU parallel; tests that need a missing one fail).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/in/a" "${WORK}/in/b")

function(run_cli expected_rc)
  execute_process(COMMAND "${CLI}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "pictavo-cli ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}\n${err}")
  endif()
  set(CLI_ERR "${err}" PARENT_SCOPE)
endfunction()

function(expect_contains text part)
  string(FIND "${text}" "${part}" found)
  if(found LESS 0)
    message(FATAL_ERROR "expected \"${part}\" in:\n${text}")
  endif()
endfunction()

# Eighteen small pictures (two of them with one base name in two folders) and two bad files.
run_cli(0 resize --size 72x54 "${PHOTO}" "${WORK}/small.png")
set(inputs "")
foreach(i RANGE 1 16)
  file(COPY_FILE "${WORK}/small.png" "${WORK}/in/a/p${i}.png")
  list(APPEND inputs "${WORK}/in/a/p${i}.png")
endforeach()
file(COPY_FILE "${WORK}/small.png" "${WORK}/in/a/same.png")
file(COPY_FILE "${WORK}/small.png" "${WORK}/in/b/same.png")
list(APPEND inputs "${WORK}/in/a/same.png" "${WORK}/in/b/same.png")
file(WRITE "${WORK}/in/a/notes.jpg" "not a picture")
file(READ "${WORK}/small.png" head LIMIT 200 HEX)
file(WRITE "${WORK}/in/a/cut.png" "${head}") # hex text: broken bytes
list(INSERT inputs 5 "${WORK}/in/a/notes.jpg")
list(INSERT inputs 12 "${WORK}/in/a/cut.png")
list(LENGTH inputs count)
if(NOT count EQUAL 20)
  message(FATAL_ERROR "the test wants 20 inputs, has ${count}")
endif()

run_cli(1 batch --effect 400 --seed 5 --jobs 2 --format jpg --out "${WORK}/out" ${inputs})
file(GLOB outputs "${WORK}/out/*")
list(LENGTH outputs written)
if(NOT written EQUAL 18)
  message(FATAL_ERROR "batch wrote ${written} outputs, expected 18:\n${CLI_ERR}")
endif()
expect_contains("${CLI_ERR}" "18 of 20 files done, 2 failed")
expect_contains("${CLI_ERR}" "Failed:")
expect_contains("${CLI_ERR}" "notes.jpg")
expect_contains("${CLI_ERR}" "cut.png")
foreach(name p1.jpg p16.jpg same.jpg same-2.jpg)
  if(NOT EXISTS "${WORK}/out/${name}")
    message(FATAL_ERROR "batch did not write ${name}")
  endif()
endforeach()
# Read by ImageMagick, not by us.
execute_process(COMMAND "${IDENTIFY}" -format "%m %wx%h\n" "${WORK}/out/same-2.jpg" RESULT_VARIABLE rc OUTPUT_VARIABLE id)
if(NOT rc EQUAL 0 OR NOT id MATCHES "^JPEG 72x54")
  message(FATAL_ERROR "identify: ${rc} ${id}")
endif()

# An output that would replace its input is refused; the input stays as it was.
file(SHA256 "${WORK}/in/a/p1.png" before)
run_cli(1 batch --effect 400 --seed 5 --out "${WORK}/in/a" "${WORK}/in/a/p1.png")
expect_contains("${CLI_ERR}" "would overwrite an input")
file(SHA256 "${WORK}/in/a/p1.png" after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "batch replaced its input")
endif()

# A recipe: Impasto with a seed and a pinned band count, then a crop. "run" on one file gives the
# bytes "batch" gives for it.
file(WRITE "${WORK}/look.json" [[
{"version": 1, "steps": [
  {"type": "effect", "effect": 303, "params": [5, 20, 30, 40, 80], "seed": 11, "bands": 3},
  {"type": "crop", "left": 0.1, "top": 0.2, "width": 0.75, "height": 0.5}
]}
]])
set(good "")
foreach(i RANGE 1 10)
  list(APPEND good "${WORK}/in/a/p${i}.png")
endforeach()
run_cli(0 batch --recipe "${WORK}/look.json" --out "${WORK}/one" ${good})
run_cli(0 run --recipe "${WORK}/look.json" "${WORK}/in/a/p3.png" "${WORK}/p3.png")
file(SHA256 "${WORK}/p3.png" single)
file(SHA256 "${WORK}/one/p3.png" batched)
if(NOT single STREQUAL batched)
  message(FATAL_ERROR "run and batch give different files for one recipe")
endif()
execute_process(COMMAND "${IDENTIFY}" -format "%wx%h" "${WORK}/p3.png" OUTPUT_VARIABLE id)
if(NOT id STREQUAL "54x27")
  message(FATAL_ERROR "the recipe's crop gives ${id}, expected 54x27")
endif()

# The same batch spread over two local GNU parallel jobs of three files each.
execute_process(COMMAND "${PARALLEL}" --will-cite -j2 -N3 "${CLI}" batch --recipe "${WORK}/look.json"
                        --out "${WORK}/spread" --jobs 1 ::: ${good}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "parallel: exit ${rc}\n${err}")
endif()
foreach(i RANGE 1 10)
  file(SHA256 "${WORK}/one/p${i}.png" a)
  file(SHA256 "${WORK}/spread/p${i}.png" b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "p${i}.png differs between one batch and two parallel jobs")
  endif()
endforeach()
