# Writes the sections help2man includes in fxhost(1) beyond the program's own --help: the help
# of each command, as preformatted text.
#     cmake -DFXHOST=path -DOUT=file -P manpage.cmake

set(text "[COMMANDS]\n")
foreach(command render play join)
    execute_process(COMMAND ${FXHOST} ${command} --help
        OUTPUT_VARIABLE help RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "manpage: ${FXHOST} ${command} --help failed")
    endif()
    # roff: a backslash is \e, a line may not start with a control character
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
    string(APPEND text ".SS \"fxhost ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT} "${text}")
