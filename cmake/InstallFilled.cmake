# Included by the install (cmake --install, cpack) for each file that names
# where Tovanel's files are installed:
#
#   tovanel_install_filled_file(KIND SOURCE DESTINATION NAME=FOLDER...)
#
# fills those paths in from this install's own prefix, which `cmake --install
# --prefix DIR` and cpack (/usr) choose only now, and installs the file as
# file(INSTALL) would: under DESTDIR, mode 0644, listed in the manifest.
#
#   KIND         TEXT; MAN, a man page: the paths are escaped for groff and
#                the page is installed gzipped; or DESKTOP, a desktop entry:
#                Exec and TryExec that name a program without its folder get
#                the folder TOVANEL_BINDIR
#   SOURCE       the file, with @NAME@ for the folders
#   DESTINATION  its folder, relative to the prefix or absolute
#   NAME=FOLDER  each folder relative to the prefix or absolute: @NAME@
#                becomes its full path

function(tovanel_full_path out path)
    if(IS_ABSOLUTE "${path}")
        set(${out} "${path}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
    endif()
endfunction()

function(tovanel_install_filled_file kind source destination)
    foreach(pair IN LISTS ARGN)
        string(FIND "${pair}" "=" at)
        string(SUBSTRING "${pair}" 0 ${at} name)
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${pair}" ${at} -1 folder)
        tovanel_full_path(folder "${folder}")
        if(kind STREQUAL "MAN")
            # A bare "-" is a hyphen to groff, and pasted from the page it
            # is no part of a path.
            string(REPLACE "-" "\\-" folder "${folder}")
        endif()
        set(${name} "${folder}")
    endforeach()

    file(READ "${source}" content)
    string(CONFIGURE "${content}" content @ONLY)
    if(kind STREQUAL "DESKTOP")
        string(REGEX REPLACE "(^|\n)(Exec|TryExec)=([^/\n])" "\\1\\2=${TOVANEL_BINDIR}/\\3" content "${content}")
    endif()

    get_filename_component(name "${source}" NAME)
    tovanel_full_path(folder "${destination}")
    set(file "$ENV{DESTDIR}${folder}/${name}")
    set(suffix "")
    if(kind STREQUAL "MAN")
        set(suffix ".gz")
    endif()
    message(STATUS "Installing: ${file}${suffix}")
    file(WRITE "${file}" "${content}")
    if(kind STREQUAL "MAN")
        # As man-db expects them: compressed, reproducibly (no name, no time).
        file(REMOVE "${file}.gz")
        execute_process(COMMAND gzip -9 -n "${file}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "gzip could not compress ${file}")
        endif()
    endif()
    file(CHMOD "${file}${suffix}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${folder}/${name}${suffix}" PARENT_SCOPE)
endfunction()
