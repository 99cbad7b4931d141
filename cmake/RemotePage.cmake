# tolva_remote_page_source(VAR): a rule that compiles resources/remote.html into a C++ source
# (`remotePageData`, `remotePageSize`) in the current binary folder; VAR receives its path.
set(_tolva_project_root ${CMAKE_CURRENT_LIST_DIR}/..)

function(tolva_remote_page_source var)
    set(page ${_tolva_project_root}/resources/remote.html)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/RemotePage.cpp)
    add_custom_command(
        OUTPUT ${source}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${page} -DOUTPUT=${source} -DSYMBOL=remotePage
                -P ${_tolva_project_root}/cmake/EmbedFile.cmake
        DEPENDS ${page} ${_tolva_project_root}/cmake/EmbedFile.cmake
        COMMENT "Embedding the remote page")
    set(${var} ${source} PARENT_SCOPE)
endfunction()
