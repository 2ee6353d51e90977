# The property lists of the macOS bundles, written on every platform so that the
# tests read them everywhere.

# velk_xml_text(<out> <text>): <text> with XML's special characters escaped.
function(velk_xml_text out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# velk_write_clap_plist(<file> EXECUTABLE <name> BUNDLE_ID <id> NAME <name>
#     VERSION <version>)
#
# Writes a CLAP bundle's Info.plist: <name>.clap/Contents/Info.plist, next to the
# binary Contents/MacOS/<EXECUTABLE>.
function(velk_write_clap_plist file)
    cmake_parse_arguments(ARG "" "EXECUTABLE;BUNDLE_ID;NAME;VERSION" "" ${ARGN})
    foreach(field EXECUTABLE BUNDLE_ID NAME VERSION)
        string(TOLOWER "plist_${field}" variable)
        velk_xml_text(${variable} "${ARG_${field}}")
    endforeach()
    configure_file("${VELK_CLAP_CMAKE_DIR}/Info.plist.in" "${file}" @ONLY)
endfunction()

# velk_add_plist_test(<name> PLIST <file> EXECUTABLE <name> BUNDLE_ID <id>
#     VERSION <major.minor.patch> [CLAP_MODULE <target>]
#     [AU_TYPE <code> AU_SUBTYPE <code> AU_MANUFACTURER <code> AU_NAME <text>
#      AU_FACTORY <symbol> [AU_MODULE <target>]])
#
# Registers the test BundlePlist.<name>: tests/bundles/check_plist.py reads the
# property list with Python's parser and checks it against the identity given; the
# Audio Unit's version integer must encode VERSION.
# Outside sanitizer builds it also loads the modules: the CLAP module's descriptor
# must carry the bundle's identifier and version, the Audio Unit module must export
# the factory the plist names.
function(velk_add_plist_test name)
    cmake_parse_arguments(ARG ""
        "PLIST;EXECUTABLE;BUNDLE_ID;VERSION;CLAP_MODULE;AU_TYPE;AU_SUBTYPE;AU_MANUFACTURER;AU_NAME;AU_FACTORY;AU_MODULE"
        "" ${ARGN})
    set(command "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tests/bundles/check_plist.py"
        "${ARG_PLIST}" --executable "${ARG_EXECUTABLE}" --identifier "${ARG_BUNDLE_ID}"
        --version "${ARG_VERSION}")
    if(ARG_AU_TYPE)
        list(APPEND command --au-type "${ARG_AU_TYPE}" --au-subtype "${ARG_AU_SUBTYPE}"
            --au-manufacturer "${ARG_AU_MANUFACTURER}" --au-name "${ARG_AU_NAME}"
            --au-factory "${ARG_AU_FACTORY}")
    endif()
    # A sanitized module does not load into an interpreter built without the sanitizer.
    if(NOT VELK_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
        if(ARG_CLAP_MODULE)
            list(APPEND command --clap-module "$<TARGET_FILE:${ARG_CLAP_MODULE}>")
        endif()
        if(ARG_AU_MODULE)
            list(APPEND command --au-module "$<TARGET_FILE:${ARG_AU_MODULE}>")
        endif()
    endif()
    add_test(NAME BundlePlist.${name} COMMAND ${command})
endfunction()
