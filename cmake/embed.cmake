# embed_glsl(target file...): embeds shader sources into `target` as C++ string constants.
#
# For each file, say render/particle.vert.glsl, the generated header shaders.h declares
#     extern const char* const particle_vert_glsl;
# (the file name with every character that is not a letter or digit turned into '_'), and the
# generated shaders.cpp, compiled into `target`, defines it as the file's text unchanged. The
# header's directory is a public include directory of `target`, so its users and their
# dependents write #include "shaders.h". Both files are written again at build time whenever a
# source changes; a file whose text stays the same keeps its time stamp.
#
# Relative paths are taken from the calling CMakeLists.txt's directory.

set(EMBED_GLSL_WRITER ${CMAKE_CURRENT_LIST_DIR}/embed_write.cmake)

function(embed_glsl target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
    set(sources)
    foreach(file IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND sources ${file})
    endforeach()

    add_custom_command(
        OUTPUT ${dir}/shaders.h ${dir}/shaders.cpp
        COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -P ${EMBED_GLSL_WRITER} -- ${sources}
        DEPENDS ${sources} ${EMBED_GLSL_WRITER}
        COMMENT "Embedding shaders into ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${dir}/shaders.h ${dir}/shaders.cpp)
    target_include_directories(${target} PUBLIC ${dir})
endfunction()
