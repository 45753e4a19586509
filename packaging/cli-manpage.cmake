# Writes the manual page of pictavo-cli from its --help, so that the page lists exactly the
# commands and options of the program it is installed with.
#   cmake -DCLI=path/to/pictavo-cli -DVERSION=x.y -DOUT=pictavo-cli.1 -P cli-manpage.cmake
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed: ${result}")
endif()

# roff: a backslash is written \e; a line starting with "." or "'" would be read as a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
# The first line is the one-line description, "Usage:" starts the synopsis.
string(REGEX REPLACE "\n\nUsage:\n" "\n" help "${help}")
string(FIND "${help}" "\n" first_end)
string(SUBSTRING "${help}" 0 ${first_end} description)
math(EXPR rest_start "${first_end} + 1")
string(SUBSTRING "${help}" ${rest_start} -1 usage)
string(REGEX REPLACE "^pictavo-cli[^:]*: *" "" description "${description}")

file(WRITE ${OUT} ".TH PICTAVO-CLI 1 \"\" \"Pictavo ${VERSION}\" \"User Commands\"
.SH NAME
pictavo-cli \\- ${description}
.SH SYNOPSIS
.B pictavo-cli
.I COMMAND
.RI [ OPTIONS ]
.I FILES
.SH DESCRIPTION
.B pictavo-cli
runs Pictavo's effects and editing tools on picture files, without the window.
Each command and its options:
.PP
.nf
${usage}.fi
.SH FILES
pictavo-cli reads no configuration file and keeps no cache: it writes only the files it is
asked to write.
.SH SEE ALSO
.BR pictavo (1)
")
