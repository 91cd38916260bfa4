# How kernel-mode code is compiled and linked.

# Without -fcheck-new the null test after `new` is optimised away.
set(KERNEL_OPTIONS -fno-exceptions -fno-rtti -fcheck-new -fno-threadsafe-statics -Wglobal-constructors)
if(WIN32)
    # The kernel offers no stack probe, and what is never called should not be imported.
    list(APPEND KERNEL_OPTIONS -Wframe-larger-than=4000 -ffunction-sections -fdata-sections)
elseif(SANITIZE)
    # The fuzzers steer by these counters; elsewhere they cost next to nothing.
    list(APPEND KERNEL_OPTIONS -fsanitize-coverage=inline-8bit-counters,pc-table)
endif()

function(compile_for_kernel target)
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${KERNEL_OPTIONS}>")
    target_link_libraries(${target} PUBLIC kernel_headers)
endfunction()

# add_driver_library(<name> <source>...)
# Leaves out what only an image may hold, so that a test program can link the rest.
function(add_driver_library name)
    list(FILTER ARGN EXCLUDE REGEX "/(driver_entry|global_allocation)\\.cpp$")
    add_library(${name} STATIC ${ARGN})
    compile_for_kernel(${name})
endfunction()

# add_import_library(<name>): for the imports that platform/windows/<name>.def lists, which mingw-w64 lacks.
function(add_import_library name)
    set(library ${CMAKE_BINARY_DIR}/lib${name}.a)
    add_custom_command(OUTPUT ${library} DEPENDS ${PLATFORM_FOLDER}/${name}.def
                       COMMAND llvm-dlltool-19 -m i386:x86-64 -d ${PLATFORM_FOLDER}/${name}.def -l ${library})
    add_custom_target(${name}_library DEPENDS ${library})
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${library})
    add_dependencies(${name} ${name}_library)
endfunction()

# add_driver_image(<name> SOURCES <source>... [LIBRARIES <library>...] [RESOURCES <rc>...] [IMPORTS <library>...])
function(add_driver_image name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;RESOURCES;IMPORTS" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    compile_for_kernel(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    set_target_properties(${name} PROPERTIES PREFIX "")
    if(WIN32)
        set_target_properties(${name} PROPERTIES SUFFIX .sys)
        target_sources(${name} PRIVATE ${ARG_RESOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_IMPORTS} ntoskrnl hal)
        # -release writes the checksum without which Windows refuses a driver.
        target_link_options(${name} PRIVATE -nostdlib -Wl,--subsystem,native -Wl,--entry,DriverEntry
                            -Wl,--exclude-all-symbols -Wl,--gc-sections -Wl,-Xlink=-release)
    else()
        target_link_options(${name} PRIVATE -Wl,--version-script=${PLATFORM_FOLDER}/driver.map)
    endif()
endfunction()

find_sources(sources shared/*.cpp shared/kernel/*.cpp ${PLATFORM_FOLDER}/*.cpp)
add_driver_library(kernel_shared ${sources})
set(GLOBAL_ALLOCATION ${CMAKE_SOURCE_DIR}/shared/kernel/global_allocation.cpp)
