# zdr_add_test(NAME tst_foo SOURCES a.cpp [LIBS zdr_core ...] [LABELS core|ui|av|road] [KEYCHAIN]
#              [WEBENGINE | OWN_SANDBOX] [NETNS])
#
# Every test runs through tests/isolate.sh: a private temporary HOME and XDG folders, the offscreen
# platform, and with KEYCHAIN a private D-Bus session with an unlocked gnome-keyring.
# Tests are labelled "core" (no widgets; also built with the address, undefined-behaviour and thread
# sanitizers) or "ui" (built in the plain build only: the sanitizers' trees build the widgets only for
# the whole-application tests, labelled "road"), or "av" (the lessons' audio and video against a Janus
# of their own: built in the plain build only, and run there, once).
# NETNS runs the test in a private network namespace with a pseudo interface holding 127.0.0.2
# (scripts/av-netns, as root); where none can be made the test runs outside it, told why in
# ZDR_AV_NETNS_UNAVAILABLE, and skips what needs Janus.
# WEBENGINE switches the web engine's sandbox off from outside. OWN_SANDBOX is for the tests of the
# application's own handling of it: neither variable reaches them, even from the caller's environment.
function(zdr_add_test)
    cmake_parse_arguments(T "KEYCHAIN;WEBENGINE;OWN_SANDBOX;NETNS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_LABELS)
        set(T_LABELS core)
    endif()
    if("ui" IN_LIST T_LABELS AND (NOT TARGET zdr_ui OR ZDR_SANITIZE OR ZDR_FUZZ OR ZDR_TSAN))
        return()
    endif()
    if("av" IN_LIST T_LABELS AND (ZDR_SANITIZE OR ZDR_FUZZ OR ZDR_TSAN))
        return()
    endif()
    if("road" IN_LIST T_LABELS AND NOT TARGET zdr_ui)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE zdr_config Qt6::Test ${T_LIBS})
    # Shared test helpers: #include "support/..."
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    set(_mode plain)
    if(T_KEYCHAIN)
        set(_mode keychain)
    endif()
    set(_netns)
    if(T_NETNS)
        set(_netns ${CMAKE_SOURCE_DIR}/scripts/av-netns --or-outside)
    endif()
    add_test(NAME ${T_NAME}
        COMMAND ${_netns} ${CMAKE_SOURCE_DIR}/tests/isolate.sh ${_mode} $<TARGET_FILE:${T_NAME}>)
    set(_env QT_QPA_PLATFORM=offscreen)
    if(ZDR_MEDIA)
        # One GStreamer plugin registry for every test of the tree: in each test's private cache
        # folder it would be built again (about a second) by every test that opens a lesson.
        list(APPEND _env GST_REGISTRY_1_0=${CMAKE_BINARY_DIR}/gstreamer-registry.bin)
    endif()
    if(ZDR_SANITIZE)
        # What the leak checker leaves out (the whole-application tests set their own list).
        list(APPEND _env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan-core.supp:print_suppressions=0")
    endif()
    if(T_WEBENGINE)
        # Tests only: QtWebEngine aborts as root with its sandbox on.
        list(APPEND _env QTWEBENGINE_DISABLE_SANDBOX=1 "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")
    endif()
    if(ZDR_TSAN)
        # Libraries outside Qt's own prefix (the keychain, the HTTP server) name Qt's libraries without
        # a path; the loader must find the instrumented ones first, or a second, uninstrumented copy
        # of them would run beside it.
        get_target_property(_qtcore Qt6::Core LOCATION)
        get_filename_component(_qtlib "${_qtcore}" DIRECTORY)
        list(APPEND _env "LD_LIBRARY_PATH=${_qtlib}")
        # Plugins: the instrumented Qt's own (SQLite, TLS) first, then those of the system's Gui
        # (the offscreen platform, image formats), which the instrumented Qt does not have.
        get_target_property(_qtgui Qt6::Gui LOCATION)
        get_filename_component(_guilib "${_qtgui}" DIRECTORY)
        set(_plugins "${_qtlib}/../plugins")
        if(NOT _guilib STREQUAL _qtlib AND EXISTS "${_guilib}/qt6/plugins")
            string(APPEND _plugins ":${_guilib}/qt6/plugins")
        endif()
        list(APPEND _env "QT_PLUGIN_PATH=${_plugins}")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${_env}" TIMEOUT 300)
    if(T_OWN_SANDBOX)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT_MODIFICATION
            "QTWEBENGINE_DISABLE_SANDBOX=unset:;QTWEBENGINE_CHROMIUM_FLAGS=unset:")
    endif()
endfunction()
