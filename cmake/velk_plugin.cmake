# velk_add_plugin(<name> SOURCES <files...>
#     HEADER <header> DECLARATION <object>
#     DISPLAY_NAME <name> VERSION <major.minor.patch> DESCRIPTION <text>
#     CLAP_ID <id>
#     AU_BUNDLE_ID <id> AU_TYPE <code> AU_SUBTYPE <code> AU_MANUFACTURER <code>
#     AU_NAME <text> AU_FACTORY <symbol> [AU_TAGS <tag...>])
#
# A plug-in declared for the graph language: the static library <name> from SOURCES,
# with its public headers in include/, whose <header> declares the `velk::Declaration`
# <object>, and both its deliverables:
#   <name>_clap   <name>.clap, exporting only clap_entry (velk/clap/export/entry.cpp);
#   <name>_au     the Audio Unit module, exporting only AU_FACTORY; on macOS the
#                 .component bundle with the Info.plist velk_write_au_plist writes.
# Both take the generic entry and factory code of their adapter and a generated
# binding (<name>_binding) to the declaration; cmake --install puts the .clap in
# VELK_CLAP_INSTALL_DIR and, on macOS, the bundle in VELK_AU_INSTALL_DIR. The identity arguments are what the
# bundles' registrations say; the generic suites check them against the declaration.
# With tests on, it also builds <name>_clap_shared (the CLAP module with the shared C++
# runtime, whose allocations a test executable counts) and registers the generic
# host-level suites (<name>_clap_suite, and off macOS <name>_au_suite).
set(VELK_PLUGIN_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}/plugin")

# Where cmake --install puts the deliverables: the places hosts look for plug-ins of
# the current user. A relative path is taken below CMAKE_INSTALL_PREFIX. The Audio Unit
# is installed on macOS only: elsewhere it needs the stand-in CoreFoundation of the
# build and no host loads it.
if(APPLE)
    set(velk_clap_default_dir "$ENV{HOME}/Library/Audio/Plug-Ins/CLAP")
    set(VELK_AU_INSTALL_DIR "$ENV{HOME}/Library/Audio/Plug-Ins/Components" CACHE STRING
        "Where cmake --install puts the Audio Unit bundles (relative: below CMAKE_INSTALL_PREFIX)")
else()
    set(velk_clap_default_dir "$ENV{HOME}/.clap")
endif()
# STRINGs, not PATHs: CMake would make a relative PATH given on the command line
# absolute against the folder cmake runs in.
set(VELK_CLAP_INSTALL_DIR "${velk_clap_default_dir}" CACHE STRING
    "Where cmake --install puts the .clap deliverables (relative: below CMAKE_INSTALL_PREFIX)")

# velk_write_au_plist(<file> EXECUTABLE <name> BUNDLE_ID <id> BUNDLE_NAME <name>
#     VERSION <major.minor.patch> TYPE <code> SUBTYPE <code> MANUFACTURER <code>
#     NAME <text> DESCRIPTION <text> FACTORY <symbol> [TAGS <tag...>])
#
# Writes an Audio Unit component's Info.plist, on every platform. Stops configuring
# when a code is not four characters or the version not three numbers of 0 to 255.
function(velk_write_au_plist file)
    cmake_parse_arguments(ARG ""
        "EXECUTABLE;BUNDLE_ID;BUNDLE_NAME;VERSION;TYPE;SUBTYPE;MANUFACTURER;NAME;DESCRIPTION;FACTORY"
        "TAGS" ${ARGN})
    foreach(code TYPE SUBTYPE MANUFACTURER)
        string(LENGTH "${ARG_${code}}" length)
        if(NOT length EQUAL 4)
            message(FATAL_ERROR "${file}: the ${code} code '${ARG_${code}}' is not four characters")
        endif()
    endforeach()
    if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
       OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 255)
        message(FATAL_ERROR "${file}: the version '${ARG_VERSION}' is not major.minor.patch")
    endif()
    # major << 16 | minor << 8 | patch
    math(EXPR plist_version_number
        "(${CMAKE_MATCH_1} << 16) | (${CMAKE_MATCH_2} << 8) | ${CMAKE_MATCH_3}")
    foreach(field EXECUTABLE BUNDLE_ID BUNDLE_NAME VERSION TYPE SUBTYPE MANUFACTURER NAME
            DESCRIPTION FACTORY)
        string(TOLOWER "plist_${field}" variable)
        velk_xml_text(${variable} "${ARG_${field}}")
    endforeach()
    set(plist_tags "")
    foreach(tag IN LISTS ARG_TAGS)
        velk_xml_text(tag "${tag}")
        string(APPEND plist_tags "\t\t\t\t<string>${tag}</string>\n")
    endforeach()
    configure_file("${VELK_PLUGIN_CMAKE_DIR}/Info.plist.in" "${file}" @ONLY)
endfunction()

function(velk_add_plugin name)
    cmake_parse_arguments(ARG ""
        "HEADER;DECLARATION;DISPLAY_NAME;VERSION;DESCRIPTION;CLAP_ID;AU_BUNDLE_ID;AU_TYPE;AU_SUBTYPE;AU_MANUFACTURER;AU_NAME;AU_FACTORY"
        "SOURCES;AU_TAGS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC include)
    target_link_libraries(${name} PUBLIC velk_graph velk_core PRIVATE velk_options)

    set(VELK_PLUGIN_NAME ${name})
    set(VELK_PLUGIN_HEADER "${ARG_HEADER}")
    set(VELK_PLUGIN_DECLARATION "${ARG_DECLARATION}")
    set(VELK_AU_FACTORY "${ARG_AU_FACTORY}")
    set(generated "${CMAKE_CURRENT_BINARY_DIR}/${name}_plugin")

    configure_file("${VELK_PLUGIN_CMAKE_DIR}/binding.cpp.in" "${generated}/binding.cpp" @ONLY)
    add_library(${name}_binding STATIC "${generated}/binding.cpp")
    target_link_libraries(${name}_binding PUBLIC ${name} velk_graph PRIVATE velk_options)

    set(clap_entry "${PROJECT_SOURCE_DIR}/velk/clap/export/entry.cpp")
    velk_add_clap_module(${name}_clap OUTPUT_NAME ${name}
        SOURCES "${clap_entry}" LIBS velk_clap ${name}_binding
        STATIC_RUNTIME BUNDLE_ID "${ARG_CLAP_ID}" VERSION "${ARG_VERSION}")
    install(TARGETS ${name}_clap LIBRARY DESTINATION "${VELK_CLAP_INSTALL_DIR}"
        BUNDLE DESTINATION "${VELK_CLAP_INSTALL_DIR}")

    configure_file("${VELK_PLUGIN_CMAKE_DIR}/au_factory.cpp.in" "${generated}/au_factory.cpp"
        @ONLY)
    velk_au_module(${name}_au SOURCES "${generated}/au_factory.cpp"
        EXPORTS ${ARG_AU_FACTORY} LIBS ${name}_binding)
    set(plist "${generated}/Info.plist")
    velk_write_au_plist("${plist}"
        EXECUTABLE "${ARG_DISPLAY_NAME}" BUNDLE_ID "${ARG_AU_BUNDLE_ID}"
        BUNDLE_NAME "${ARG_DISPLAY_NAME}" VERSION "${ARG_VERSION}"
        TYPE "${ARG_AU_TYPE}" SUBTYPE "${ARG_AU_SUBTYPE}" MANUFACTURER "${ARG_AU_MANUFACTURER}"
        NAME "${ARG_AU_NAME}" DESCRIPTION "${ARG_DESCRIPTION}" FACTORY "${ARG_AU_FACTORY}"
        TAGS ${ARG_AU_TAGS})
    set_target_properties(${name}_au PROPERTIES VELK_AU_PLIST "${plist}")
    if(APPLE)
        # A .component bundle, found by the system's component manager through Info.plist.
        set_target_properties(${name}_au PROPERTIES
            BUNDLE TRUE
            BUNDLE_EXTENSION component
            OUTPUT_NAME "${ARG_DISPLAY_NAME}"
            MACOSX_BUNDLE_INFO_PLIST "${plist}")
        install(TARGETS ${name}_au LIBRARY DESTINATION "${VELK_AU_INSTALL_DIR}"
            BUNDLE DESTINATION "${VELK_AU_INSTALL_DIR}")
    endif()

    if(VELK_BUILD_TESTS)
        velk_add_clap_module(${name}_clap_shared OUTPUT_NAME ${name}_shared_runtime
            SOURCES "${clap_entry}" LIBS velk_clap ${name}_binding)
        velk_add_plugin_suites(${name})

        # Both bundles' property lists, read with Python's parser. The Audio Unit's
        # binary takes the bundle's name only on macOS.
        velk_add_plist_test(${name}_clap PLIST "$<TARGET_PROPERTY:${name}_clap,VELK_BUNDLE_PLIST>"
            EXECUTABLE "$<TARGET_FILE_BASE_NAME:${name}_clap>" BUNDLE_ID "${ARG_CLAP_ID}"
            VERSION "${ARG_VERSION}" CLAP_MODULE ${name}_clap)
        if(APPLE)
            set(au_binary "$<TARGET_FILE_BASE_NAME:${name}_au>")
        else()
            set(au_binary "${ARG_DISPLAY_NAME}")
        endif()
        velk_add_plist_test(${name}_au PLIST "${plist}" EXECUTABLE "${au_binary}"
            BUNDLE_ID "${ARG_AU_BUNDLE_ID}" VERSION "${ARG_VERSION}"
            AU_TYPE "${ARG_AU_TYPE}" AU_SUBTYPE "${ARG_AU_SUBTYPE}"
            AU_MANUFACTURER "${ARG_AU_MANUFACTURER}" AU_NAME "${ARG_AU_NAME}"
            AU_FACTORY "${ARG_AU_FACTORY}" AU_MODULE ${name}_au)
    endif()
endfunction()

# The generic host-level suites of one plug-in: tests/plugins/clap/*_test.cpp against
# its CLAP modules and, off macOS, tests/plugins/au/*_test.cpp against its Audio Unit
# module, each with the plug-in's declaration linked in. Test names start with <name>.
function(velk_add_plugin_suites name)
    set(suites "${PROJECT_SOURCE_DIR}/tests/plugins")
    if(VELK_SANITIZE)
        set(static_runtime 0)
    else()
        set(static_runtime 1)
    endif()
    file(GLOB clap_sources CONFIGURE_DEPENDS "${suites}/clap/*_test.cpp")
    add_executable(${name}_clap_suite ${clap_sources})
    target_include_directories(${name}_clap_suite PRIVATE "${suites}")
    target_link_libraries(${name}_clap_suite PRIVATE ${name}_binding velk_clap_test_host
        velk_test_support velk_options GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_clap_suite PRIVATE
        VELK_PLUGIN_CLAP_PATH="$<TARGET_FILE:${name}_clap>"
        VELK_PLUGIN_SHARED_CLAP_PATH="$<TARGET_FILE:${name}_clap_shared>"
        VELK_PLUGIN_STATIC_RUNTIME=${static_runtime})
    add_dependencies(${name}_clap_suite ${name}_clap ${name}_clap_shared)
    gtest_discover_tests(${name}_clap_suite TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)

    if(NOT APPLE)
        file(GLOB au_sources CONFIGURE_DEPENDS "${suites}/au/*_test.cpp")
        add_executable(${name}_au_suite ${au_sources})
        target_include_directories(${name}_au_suite PRIVATE "${suites}")
        target_link_libraries(${name}_au_suite PRIVATE ${name}_binding velk_au_host
            velk_test_support velk_options GTest::gmock GTest::gtest_main)
        target_compile_definitions(${name}_au_suite PRIVATE
            VELK_PLUGIN_AU_PATH="$<TARGET_FILE:${name}_au>"
            VELK_PLUGIN_AU_PLIST="$<TARGET_PROPERTY:${name}_au,VELK_AU_PLIST>")
        add_dependencies(${name}_au_suite ${name}_au)
        gtest_discover_tests(${name}_au_suite TEST_PREFIX "${name}."
            DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
    endif()
endfunction()
