# SPDX-License-Identifier: GPL-3.0-or-later
# orlune_discover_tests' ctest-time part (cmake/OrluneDiscoverTests.cmake) on a made-up program
# and class declaration, in a folder of its own under WORK: the groups the declaration names,
# each data row of a "rows" group as a test of its own, a function under no group (or declared
# after a group's blank line) still a test, _data and init functions left out, the emulator put
# first, and a second look reusing what the first found until the program changes.
# Run as: cmake -DSCRIPT=cmake/OrluneDiscoverTests.cmake -DWORK=folder -P discover.cmake
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

file(WRITE "${WORK}/tst_made_up.cpp" "class MadeUp : public QObject {
    Q_OBJECT

private slots:
    void init();
    void initTestCase();

    // ctest group: first
    void alpha_data();
    void alpha();
    void beta();

    void afterTheBlankLine();
    // ctest group: second
    void gamma();
    // ctest rows: each
    void rowed_data();
    void rowed();
    void unrowed();
    void added();
};
")
# What Qt Test's -functions and -datatags print (a cross-built program's lines end in CR LF).
file(WRITE "${WORK}/program" "#!/bin/sh
echo \"$@\" >>\"${WORK}/asked\"
case \"$1\" in
-functions) printf 'alpha()\\r\\nbeta()\\r\\nafterTheBlankLine()\\r\\ngamma()\\r\\nrowed()\\r\\nunrowed()\\r\\nadded()\\r\\nunnamed()\\r\\n' ;;
-datatags) printf 'MadeUp alpha one\\nMadeUp rowed 8192x4320\\nMadeUp rowed 8192x8192 png\\nMadeUp unrowed\\n' ;;
*) exit 1 ;;
esac
")
file(CHMOD "${WORK}/program" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# ctest's own add_test and set_tests_properties, recorded.
set(found "")
function(add_test name)
    string(REPLACE ";" " " command "${ARGN}")
    set(found "${found}${name}: ${command}\n" PARENT_SCOPE)
endfunction()
function(set_tests_properties name properties)
    string(REPLACE ";" " " rest "${ARGN}")
    set(found "${found}${name} ${rest}\n" PARENT_SCOPE)
endfunction()

set(program "${WORK}/program")
set(emulator "sh;-e")
set(source "${WORK}/tst_made_up.cpp")
set(prefix "made_")
set(timeout 300)
set(tests_file "${WORK}/tests.cmake")
include("${SCRIPT}")

set(want "made_first: sh -e ${program} alpha beta
made_first TIMEOUT 300
made_second: sh -e ${program} gamma
made_second TIMEOUT 300
made_each_4320: sh -e ${program} rowed:8192x4320
made_each_4320 TIMEOUT 300
made_each_png: sh -e ${program} rowed:8192x8192 png
made_each_png TIMEOUT 300
made_each_unrowed: sh -e ${program} unrowed
made_each_unrowed TIMEOUT 300
made_each_added: sh -e ${program} added
made_each_added TIMEOUT 300
made_afterTheBlankLine: sh -e ${program} afterTheBlankLine
made_afterTheBlankLine TIMEOUT 300
made_unnamed: sh -e ${program} unnamed
made_unnamed TIMEOUT 300
")
if(NOT found STREQUAL want)
    message(FATAL_ERROR "registered:\n${found}\nexpected:\n${want}")
endif()

# Looked at again with the program unchanged: what was found is read back, the program not run.
file(READ "${WORK}/asked" asked_before)
set(found "")
include("${SCRIPT}")
file(READ "${WORK}/asked" asked_after)
if(NOT found STREQUAL want OR NOT asked_after STREQUAL asked_before)
    message(FATAL_ERROR "the second look gave:\n${found}\nasking the program:\n${asked_after}")
endif()

# A program not built yet: one test that fails, named for it.
set(found "")
set(program "${WORK}/not-built")
include("${SCRIPT}")
if(NOT found STREQUAL "made_NOT_BUILT: ${WORK}/not-built\n")
    message(FATAL_ERROR "with no program:\n${found}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "discovered as expected")
