# How the test programs are linked and compiled.
#
# The tests link the application code as one shared library.
#
# TintaraApp is a static library: the program links it into one file. Most
# test programs reach the whole of it (the moc code refers to every QObject
# class), so linking each of them statically copies ~30 MB of code and line
# tables over a hundred times. TintaraAppShared holds every object of the
# static library once; the test programs link against it and stay small.
# The objects are the same (the whole build is position independent), so the
# tests run the code the program runs.
#
# tintara_add_shared_app_library() runs at the end of the folder that makes
# TintaraApp, where the packages it links are known.
#
# tintara_finish_tests(<dir>) is called once every test folder has been
# added: every target under <dir> that links TintaraApp, directly or through
# a helper library of the tests, links TintaraAppShared instead. Tests keep
# naming TintaraApp in tintara_add_test(... LIBS TintaraApp) and in
# target_link_libraries as they always have. It also gives the tests the
# shared precompiled headers (see _tintara_test_pch_holder_for below) and a
# moc that reads only the project's headers (cmake/MocOwnHeaders.sh.in).

function(tintara_add_shared_app_library)
  if(NOT TARGET TintaraApp OR TARGET TintaraAppShared)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/TintaraAppShared.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Every object comes from the static application library.\n")
  add_library(TintaraAppShared SHARED ${stub})
  # Every member of the archive, not only those a first user refers to: the
  # tests between them use all of it.
  target_link_libraries(TintaraAppShared PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,TintaraApp>")
  # A user gets what a user of TintaraApp gets (include folders, definitions,
  # Qt and our other libraries), without the archive itself.
  foreach(prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
               INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES
               INTERFACE_LINK_LIBRARIES INTERFACE_LINK_OPTIONS INTERFACE_LINK_DIRECTORIES)
    get_target_property(value TintaraApp ${prop})
    if(value)
      set_property(TARGET TintaraAppShared APPEND PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  # Undefined references are caught when the library is linked, not when the
  # first test that needs them is. A sanitizer build leaves the sanitizers'
  # entry points to the runtime linked into each program, so there a shared
  # library has undefined references by design.
  if(NOT TINTARA_BUILD_FUZZERS)
    target_link_options(TintaraAppShared PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(TintaraAppShared PROPERTIES
    OUTPUT_NAME tintara-app-tests
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# tintara_moc_file_without_pch(<target>): a program whose own moc output is
# included in its sources (most tests and benchmarks) still compiles the file moc would collect the output of headers into, with
# nothing in it: loading the precompiled headers for it is most of its
# compile time.
function(tintara_moc_file_without_pch target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(h|hpp)$")
      return()
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Replaces TintaraApp by TintaraAppShared in one link list property.
function(_tintara_redirect_link_property target prop)
  get_target_property(libs ${target} ${prop})
  if(NOT libs)
    return()
  endif()
  set(changed FALSE)
  set(result)
  foreach(lib IN LISTS libs)
    if(lib STREQUAL "TintaraApp")
      set(lib TintaraAppShared)
      set(changed TRUE)
    elseif(lib STREQUAL "$<LINK_ONLY:TintaraApp>")
      set(lib "$<LINK_ONLY:TintaraAppShared>")
      set(changed TRUE)
    endif()
    list(APPEND result "${lib}")
  endforeach()
  if(changed)
    set_property(TARGET ${target} PROPERTY ${prop} "${result}")
  endif()
endfunction()

# The test programs share precompiled headers, made by stub programs
# compiled exactly as the tests are. A test whose flags differ in a way that
# matters cannot use them: the compiler then reads the headers as text,
# correct but slower. The headers depend on the Qt modules a program links
# (Qt Test brings in its widget helpers only with the widgets), so there is
# one set per kind of test: with the widgets and the network (most of them),
# with the widgets alone, with the GUI module alone, and with neither.
# Each set is made only when a test uses it.
function(_tintara_test_pch_holder_for modules out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TINTARA_PRECOMPILED_HEADERS)
    return()
  endif()
  if("Widgets" IN_LIST modules AND "Network" IN_LIST modules)
    set(holder TintaraTestPch)
    set(libs Qt6::Test Qt6::Widgets Qt6::Network)
  elseif("Widgets" IN_LIST modules)
    set(holder TintaraTestWidgetsPch)
    set(libs Qt6::Test Qt6::Widgets)
  elseif("Gui" IN_LIST modules)
    set(holder TintaraTestGuiPch)
    set(libs Qt6::Test Qt6::Gui)
  else()
    set(holder TintaraTestCorePch)
    set(libs Qt6::Test)
  endif()
  if(NOT TARGET ${holder})
    tintara_add_pch_holder(${holder} ${libs})
    tintara_test_compile_options(${holder})
    tintara_precompile_headers(${holder} TEST)
  endif()
  set(${out} ${holder} PARENT_SCOPE)
endfunction()

# The moc the test targets run (see cmake/MocOwnHeaders.sh.in); empty when
# Qt's moc is not found.
function(_tintara_test_moc out)
  set(wrapper ${CMAKE_BINARY_DIR}/tests/moc-own-headers.sh)
  get_target_property(TINTARA_REAL_MOC Qt6::moc LOCATION)
  if(NOT TINTARA_REAL_MOC)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # Rewritten only when the template or the paths change.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/MocOwnHeaders.sh.in ${wrapper} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(${out} ${wrapper} PARENT_SCOPE)
endfunction()

function(tintara_finish_tests dir)
  _tintara_test_moc(test_moc)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc AND test_moc)
      # That moc reads none of Qt's or the system's headers, so the compiler's
      # predefined macros, which cost a compiler run per target, tell it
      # nothing.
      set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${test_moc}
                                                 AUTOMOC_COMPILER_PREDEFINES OFF)
    endif()
    get_target_property(is_test ${target} TINTARA_TEST)
    get_target_property(optimized ${target} TINTARA_TEST_OPTIMIZED)
    if(is_test AND NOT optimized)
      tintara_linked_qt_modules(${target} modules)
      _tintara_test_pch_holder_for("${modules}" holder)
      if(holder)
        target_precompile_headers(${target} REUSE_FROM ${holder})
        tintara_moc_file_without_pch(${target})
      endif()
    endif()
    if(NOT TARGET TintaraAppShared)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "STATIC_LIBRARY"
       OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      _tintara_redirect_link_property(${target} LINK_LIBRARIES)
    endif()
    if(NOT type STREQUAL "EXECUTABLE")
      _tintara_redirect_link_property(${target} INTERFACE_LINK_LIBRARIES)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tintara_finish_tests(${subdir})
  endforeach()
endfunction()
