# tolva_font_sources(VAR): rules that compile the Regular, Medium and SemiBold Noto Sans faces
# into C++ sources (`BinaryData::NotoSansRegular_ttf` ... with their `...Size`, declared in
# src/ui/BinaryData.h) in the current binary folder; VAR receives their paths. The faces come
# from the system's font packages (Debian: fonts-noto-core); configuring fails without them.
set(_tolva_fonts_root ${CMAKE_CURRENT_LIST_DIR}/..)
set(TOLVA_NOTO_DIR "/usr/share/fonts/truetype/noto" CACHE PATH "Folder holding NotoSans-Regular.ttf, -Medium.ttf and -SemiBold.ttf")

function(tolva_font_sources var)
    set(sources)
    foreach(weight Regular Medium SemiBold)
        set(font ${TOLVA_NOTO_DIR}/NotoSans-${weight}.ttf)
        if(NOT EXISTS ${font})
            message(FATAL_ERROR "The font ${font} is missing. Install the Noto fonts (Debian: apt-get install "
                                "fonts-noto-core) or point TOLVA_NOTO_DIR at a folder holding NotoSans-${weight}.ttf.")
        endif()
        set(source ${CMAKE_CURRENT_BINARY_DIR}/NotoSans${weight}.cpp)
        add_custom_command(
            OUTPUT ${source}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${font} -DOUTPUT=${source} -DNAME=NotoSans${weight}_ttf
                    -DHEADER=ui/BinaryData.h -P ${_tolva_fonts_root}/cmake/EmbedBinaryData.cmake
            DEPENDS ${font} ${_tolva_fonts_root}/cmake/EmbedBinaryData.cmake
            COMMENT "Embedding NotoSans-${weight}.ttf")
        list(APPEND sources ${source})
    endforeach()
    set(${var} ${sources} PARENT_SCOPE)
endfunction()
