# One static library per layer of the client. Every layer names the layers it may include; the build
# checks each source against that list before compiling the layer, so a header that points the wrong
# way (core including a feature, one feature including another's screens) stops the build.
set(VOVORURI_LAYER_ROOTS core domain account vpn_engine ui features app)
set(VOVORURI_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

# The heavy headers nearly every file of ours includes, parsed once per target. A header of this size costs
# more to precompile than it saves in a target of a handful of files, so small targets parse as they go.
function(vu_precompile_common_headers target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS 8)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE
        <QObject> <QString> <QList> <QHash> <QTimer> <QPointer> <QUrl> <QLoggingCategory>
        <memory> <optional> <functional> <chrono>
        <nlohmann/json.hpp> <qcoro/qcorotask.h>)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(libs MATCHES "Qt6::Widgets|vovoruri_ui")
        target_precompile_headers(${target} PRIVATE <QWidget> <QPainter> <QLabel>)
    endif()
endfunction()

# vu_add_layer(<target> DIR <folder under src> [EXCLUDE <regex>] MAY_INCLUDE <prefixes...>
#              [PUBLIC <libs...>] [PRIVATE <libs...>])
function(vu_add_layer target)
    cmake_parse_arguments(L "" "DIR;EXCLUDE" "MAY_INCLUDE;PUBLIC;PRIVATE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${VOVORURI_SOURCE_ROOT}/${L_DIR}/*.cpp ${VOVORURI_SOURCE_ROOT}/${L_DIR}/*.h)
    if(L_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${VOVORURI_SOURCE_ROOT})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
    vu_precompile_common_headers(${target})

    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/layer_checks/${target}.files)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_checks/${target}.stamp)
    list(JOIN sources "\n" source_lines)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${source_lines}\n")
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} "-DLAYER=${target}" "-DALLOWED=${L_MAY_INCLUDE}"
                "-DLAYERS=${VOVORURI_LAYER_ROOTS}" -DFILES_LIST=${list_file} -DSTAMP=${stamp}
                -P ${VOVORURI_LAYER_CHECK_SCRIPT}
        DEPENDS ${sources} ${list_file} ${VOVORURI_LAYER_CHECK_SCRIPT}
        COMMENT "Checking the includes of ${target}"
        VERBATIM)
    add_custom_target(${target}_layer_check DEPENDS ${stamp})
    add_dependencies(${target} ${target}_layer_check)
endfunction()
