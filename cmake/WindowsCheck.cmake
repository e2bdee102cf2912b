# Compile check of every translation unit for Windows with the mingw-w64 cross compiler
# (scripts/windows-check.py). The files and their flags come from compile_commands.json; this module
# adds what that file cannot say, as <build>/windows-check/targets.json:
#   - per target: whether it is built for Windows at all, and whether it is to be linked for Windows;
#   - files that show which Debian packages provide headers found only through the compiler's
#     built-in search path (SQLite, OpenSSL, nlohmann json: their include directory is /usr/include,
#     which CMake leaves out of the compile commands and the cross compiler does not search);
#   - for targets to be linked: their in-project libraries and their outside libraries.
#
# Target properties, set where the target is defined:
#   VOVORURI_NOT_ON_WINDOWS  "<reason>"  the target is not part of the Windows build; its files are
#                                        reported as not checkable with that reason.
#   VOVORURI_WINDOWS_LINK    ON          a tool without Qt: compiled and linked into a Windows
#                                        executable where mingw-w64 builds of its libraries exist.
#
# The check is registered as the CTest test `windows_check` (label `windows`) by vu_add_windows_check().

define_property(TARGET PROPERTY VOVORURI_NOT_ON_WINDOWS
    BRIEF_DOCS "Why this target is not part of the Windows build"
    FULL_DOCS "Its translation units are listed by the Windows compile check as not checkable, with this reason.")
define_property(TARGET PROPERTY VOVORURI_WINDOWS_LINK
    BRIEF_DOCS "Link this Qt-free target for Windows in the Windows compile check"
    FULL_DOCS "The Windows compile check compiles and links it with mingw-w64 where its libraries exist for mingw-w64.")

function(_vu_wc_targets_in dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        _vu_wc_targets_in(${sub} sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Link items of a target as written (generator expressions of the usual $<LINK_ONLY:x> kind unwrapped,
# other generator expressions dropped: none of ours depends on the configuration).
function(_vu_wc_link_items target property out)
    get_target_property(items ${target} ${property})
    set(result)
    if(items)
        foreach(item ${items})
            if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
                set(item ${CMAKE_MATCH_1})
            endif()
            if(item MATCHES "^\\$<" OR item MATCHES "^-")
                continue()
            endif()
            list(APPEND result ${item})
        endforeach()
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The file an imported library is linked from, or empty (header-only interface targets).
function(_vu_wc_imported_file target out)
    set(file "")
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(file ${target} IMPORTED_LOCATION)
        if(NOT file)
            get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
            foreach(config ${configs})
                get_target_property(file ${target} IMPORTED_LOCATION_${config})
                if(file)
                    break()
                endif()
            endforeach()
        endif()
    endif()
    if(NOT file)
        set(file "")
    endif()
    set(${out} "${file}" PARENT_SCOPE)
endfunction()

# Walks the link graph from `target`: in-project libraries, outside libraries, and the imported
# targets met on the way.
function(_vu_wc_walk target project_out external_out imported_out)
    set(queue ${target})
    set(seen)
    set(project_libs)
    set(external)
    set(imported)
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        if(TARGET ${current})
            get_target_property(aliased ${current} ALIASED_TARGET)
            if(aliased)
                list(APPEND queue ${aliased})
                continue()
            endif()
            get_target_property(is_imported ${current} IMPORTED)
            get_target_property(type ${current} TYPE)
            if(is_imported)
                list(APPEND imported ${current})
                _vu_wc_imported_file(${current} file)
                if(file)
                    list(APPEND external "${current}=${file}")
                endif()
                _vu_wc_link_items(${current} INTERFACE_LINK_LIBRARIES next)
                list(APPEND queue ${next})
            else()
                if(NOT current STREQUAL target AND type MATCHES "^(STATIC|OBJECT|SHARED)_LIBRARY$")
                    list(APPEND project_libs ${current})
                endif()
                if(NOT type STREQUAL "INTERFACE_LIBRARY")
                    _vu_wc_link_items(${current} LINK_LIBRARIES next)
                    list(APPEND queue ${next})
                endif()
                _vu_wc_link_items(${current} INTERFACE_LINK_LIBRARIES next)
                list(APPEND queue ${next})
            endif()
        elseif(IS_ABSOLUTE "${current}")
            list(APPEND external "${current}=${current}")
        elseif(NOT current STREQUAL "")
            # A plain library name such as "dl".
            list(APPEND external "${current}=")
        endif()
    endwhile()
    set(${project_out} ${project_libs} PARENT_SCOPE)
    set(${external_out} ${external} PARENT_SCOPE)
    set(${imported_out} ${imported} PARENT_SCOPE)
endfunction()

function(_vu_wc_json_list out)
    set(json "[")
    set(sep "")
    foreach(item ${ARGN})
        string(REPLACE "\\" "\\\\" item "${item}")
        string(REPLACE "\"" "\\\"" item "${item}")
        string(APPEND json "${sep}\"${item}\"")
        set(sep ", ")
    endforeach()
    string(APPEND json "]")
    set(${out} "${json}" PARENT_SCOPE)
endfunction()

# Writes the target description and registers the CTest test. Call once, after every target exists.
function(vu_add_windows_check)
    _vu_wc_targets_in(${CMAKE_SOURCE_DIR} all_targets)
    set(implicit_dirs ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} ${CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES})
    list(REMOVE_DUPLICATES implicit_dirs)

    set(target_entries)
    set(all_imported)
    foreach(target ${all_targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY)$")
            continue()
        endif()
        get_target_property(not_on_windows ${target} VOVORURI_NOT_ON_WINDOWS)
        if(NOT not_on_windows)
            set(not_on_windows "")
        endif()
        get_target_property(link ${target} VOVORURI_WINDOWS_LINK)
        _vu_wc_walk(${target} project_libs external imported)
        list(APPEND all_imported ${imported})
        string(REPLACE "\"" "\\\"" not_on_windows "${not_on_windows}")
        set(entry "    \"${target}\": {\"type\": \"${type}\", \"notOnWindows\": \"${not_on_windows}\"")
        if(link)
            _vu_wc_json_list(libs_json ${project_libs})
            _vu_wc_json_list(external_json ${external})
            string(APPEND entry ", \"link\": true, \"projectLibraries\": ${libs_json}, \"externalLibraries\": ${external_json}")
        endif()
        string(APPEND entry "}")
        list(APPEND target_entries "${entry}")
    endforeach()

    # Files owned by the Debian packages whose headers sit only in the compiler's built-in search path.
    set(header_witnesses)
    if(all_imported)
        list(REMOVE_DUPLICATES all_imported)
    endif()
    foreach(imported ${all_imported})
        get_target_property(include_dirs ${imported} INTERFACE_INCLUDE_DIRECTORIES)
        set(own_dir FALSE)
        if(include_dirs)
            foreach(dir ${include_dirs})
                if(NOT dir IN_LIST implicit_dirs)
                    set(own_dir TRUE)
                endif()
            endforeach()
        endif()
        if(own_dir)
            continue() # Qt, QCoro: their own folders are in the compile commands already.
        endif()
        _vu_wc_imported_file(${imported} file)
        if(file)
            list(APPEND header_witnesses "${file}")
        else()
            _vu_wc_link_items(${imported} INTERFACE_LINK_LIBRARIES items)
            set(found FALSE)
            foreach(item ${items})
                if(IS_ABSOLUTE "${item}")
                    list(APPEND header_witnesses "${item}")
                    set(found TRUE)
                endif()
            endforeach()
            # A header-only package: the folder its CMake package configuration was found in.
            string(REGEX REPLACE "::.*" "" package "${imported}")
            if(NOT found AND DEFINED ${package}_DIR AND IS_DIRECTORY "${${package}_DIR}")
                list(APPEND header_witnesses "${${package}_DIR}")
            endif()
        endif()
    endforeach()
    if(header_witnesses)
        list(REMOVE_DUPLICATES header_witnesses)
    endif()

    list(JOIN target_entries ",\n" targets_json)
    _vu_wc_json_list(implicit_json ${implicit_dirs})
    _vu_wc_json_list(witness_json ${header_witnesses})
    file(WRITE ${CMAKE_BINARY_DIR}/windows-check/targets.json
"{
  \"sourceDir\": \"${CMAKE_SOURCE_DIR}\",
  \"implicitIncludeDirectories\": ${implicit_json},
  \"headerPackageFiles\": ${witness_json},
  \"targets\": {
${targets_json}
  }
}
")

    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME windows_check
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/windows-check.py --build-dir ${CMAKE_BINARY_DIR})
    # Several minutes on two cores with the whole machine to itself: it runs alone so that the
    # timed tests around it do not starve.
    set_tests_properties(windows_check PROPERTIES LABELS windows TIMEOUT 900 RUN_SERIAL TRUE)
endfunction()
