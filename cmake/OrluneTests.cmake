# SPDX-License-Identifier: GPL-3.0-or-later
# How a test program is built and registered with ctest (orlune_add_test), and how a program's
# test functions become ctest tests found at ctest time (orlune_discover_tests).

# orlune_add_test(NAME
#     [PROGRAM target] [SOURCES file...] [LIBS lib...] [DEFINES def...] [DEPENDS target...]
#     [COMMAND arg...] [ARGS arg...] [ENV var=value...] [TIMEOUT seconds]
#     [SKIP_RETURN_CODE code] [LABELS label...] [NEEDS variable...] [DISCOVER])
# With SOURCES, builds PROGRAM from them (moc'd, linked with LIBS and Qt Test, built after
# DEPENDS; a .qrc among them is compiled in uncompressed). Registers the ctest test NAME: COMMAND
# when given (a script, or PROGRAM through another program), else PROGRAM with ARGS. A PROGRAM
# built by an earlier call is run again by naming it without SOURCES. A test whose NEEDS are not
# all true (find_program's and find_package's results) is left out, and configuring says so.
# With DISCOVER, NAME is a prefix: the program's test functions are found when ctest starts and
# registered under it as its first source groups them (orlune_discover_tests below).
function(orlune_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISCOVER" "PROGRAM;TIMEOUT;SKIP_RETURN_CODE"
                          "SOURCES;LIBS;DEFINES;DEPENDS;COMMAND;ARGS;ENV;LABELS;NEEDS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "orlune_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(missing "")
    foreach(need IN LISTS arg_NEEDS)
        if(NOT ${need})
            list(APPEND missing ${need})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        message(STATUS "${name} left out: not found: ${missing}")
        return()
    endif()
    if(arg_SOURCES)
        if(NOT arg_PROGRAM)
            message(FATAL_ERROR "orlune_add_test(${name}): SOURCES without a PROGRAM to build")
        endif()
        add_executable(${arg_PROGRAM} ${arg_SOURCES})
        set_target_properties(${arg_PROGRAM} PROPERTIES AUTOMOC ON)
        if(arg_SOURCES MATCHES "\\.qrc(;|$)")
            set_target_properties(${arg_PROGRAM} PROPERTIES AUTORCC ON AUTORCC_OPTIONS "-no-compress")
        endif()
        if(arg_DEFINES)
            target_compile_definitions(${arg_PROGRAM} PRIVATE ${arg_DEFINES})
        endif()
        target_link_libraries(${arg_PROGRAM} PRIVATE ${arg_LIBS} Qt${QT_VERSION_MAJOR}::Test)
        if(arg_DEPENDS)
            add_dependencies(${arg_PROGRAM} ${arg_DEPENDS})
        endif()
    elseif(arg_LIBS OR arg_DEFINES OR arg_DEPENDS)
        message(FATAL_ERROR "orlune_add_test(${name}): LIBS, DEFINES and DEPENDS need SOURCES")
    endif()
    if(arg_DISCOVER)
        if(NOT arg_SOURCES OR arg_COMMAND OR arg_ARGS OR arg_ENV OR arg_SKIP_RETURN_CODE OR arg_LABELS)
            message(FATAL_ERROR "orlune_add_test(${name} DISCOVER): SOURCES and TIMEOUT only")
        endif()
        list(GET arg_SOURCES 0 source)
        orlune_discover_tests(${arg_PROGRAM} PREFIX ${name} SOURCE ${source} TIMEOUT "${arg_TIMEOUT}")
        return()
    endif()
    if(arg_COMMAND)
        set(command ${arg_COMMAND})
    elseif(arg_PROGRAM)
        set(command ${arg_PROGRAM} ${arg_ARGS})
    else()
        message(FATAL_ERROR "orlune_add_test(${name}): neither a PROGRAM nor a COMMAND")
    endif()
    add_test(NAME ${name} COMMAND ${command})
    if(arg_ENV)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENV}")
    endif()
    foreach(property TIMEOUT SKIP_RETURN_CODE LABELS)
        if(DEFINED arg_${property})
            set_tests_properties(${name} PROPERTIES ${property} "${arg_${property}}")
        endif()
    endforeach()
endfunction()

# orlune_discover_tests(PROGRAM PREFIX prefix SOURCE file [TIMEOUT seconds])
# Registers PROGRAM's Qt Test functions, as it lists them itself when ctest starts (and again
# whenever it is rebuilt), under PREFIX. The class declaration in SOURCE groups them: a comment
# line "// ctest group: NAME" makes the functions declared under it, to the next blank line, one
# test PREFIX+NAME, run side by side with the other tests; "// ctest rows: NAME" makes each data
# row of the functions under it a process of its own, PREFIX+NAME_ and the last word of the row's
# tag (split at spaces and at an "x": "8192x4320" is 4320). A function in no group is a test of
# its own, PREFIX and its name. A cross-built program is listed through the cross emulator.
set(ORLUNE_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrluneDiscoverTests.cmake)
function(orlune_discover_tests program)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;SOURCE;TIMEOUT" "")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_PREFIX OR NOT arg_SOURCE)
        message(FATAL_ERROR "orlune_discover_tests(${program} PREFIX prefix SOURCE file [TIMEOUT s])")
    endif()
    get_filename_component(source ${arg_SOURCE} ABSOLUTE)
    set(emulator "")
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    endif()
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(program [==[$<TARGET_FILE:${program}>]==])
set(emulator [==[${emulator}]==])
set(source [==[${source}]==])
set(prefix [==[${arg_PREFIX}]==])
set(timeout [==[${arg_TIMEOUT}]==])
set(tests_file [==[${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.cmake]==])
include([==[${ORLUNE_DISCOVER_SCRIPT}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
