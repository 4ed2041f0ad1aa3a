# Shared build settings and helpers for every Tintara target.

set(TINTARA_WARNINGS -Wall -Wextra)

# Precompiled headers: the standard and Qt headers that most of our sources
# include, parsed once per target instead of once per source. Parsing them is
# most of the time a source takes to compile: a test that includes <QtTest>
# spends seconds in Qt's headers and a fraction of a second in its own code.
# On by default with clang, whose precompiled files are read lazily. With gcc
# they are off by default: measured on a busy 8-core machine, a source
# compiled with them spends about half the user time but two to three seconds
# of system time mapping the ~190 MB precompiled file, which leaves a cold
# build about as slow as before.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(tintara_pch_default ON)
else()
  set(tintara_pch_default OFF)
endif()
option(TINTARA_PRECOMPILED_HEADERS "Precompile the common standard and Qt headers" ${tintara_pch_default})

set(TINTARA_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <deque> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <string> <unordered_map> <utility> <vector>)
set(TINTARA_PCH_CORE_HEADERS
  <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap> <QMutex> <QObject> <QPointer>
  <QSet> <QSettings> <QStandardPaths> <QString> <QStringList> <QTemporaryDir> <QThread>
  <QThreadPool> <QTimer> <QUuid> <QVariant> <QJsonValue> <QPointF> <QRectF>)
set(TINTARA_PCH_GUI_HEADERS
  <QColor> <QIcon> <QImage> <QMatrix4x4> <QMouseEvent> <QPainter> <QPainterPath> <QPixmap>
  <QSurfaceFormat>)
set(TINTARA_PCH_WIDGETS_HEADERS
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDoubleSpinBox> <QFileDialog>
  <QHBoxLayout> <QLabel> <QLineEdit> <QMainWindow> <QMenu> <QMenuBar> <QMessageBox> <QPushButton>
  <QScrollArea> <QSlider> <QSpinBox> <QVBoxLayout> <QWidget>)
# Every test includes Qt Test whole.
set(TINTARA_PCH_TEST_HEADERS <QtTest> <QSignalSpy>)

# tintara_precompile_headers(<target> [TEST]): precompiles the common headers
# of the Qt modules <target> links (call it once the target's libraries are
# linked). TEST adds the Qt Test headers.
function(tintara_precompile_headers target)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  if(NOT TINTARA_PRECOMPILED_HEADERS)
    return()
  endif()
  tintara_linked_qt_modules(${target} modules)
  set(headers ${TINTARA_PCH_STD_HEADERS} ${TINTARA_PCH_CORE_HEADERS})
  if("Gui" IN_LIST modules OR "Widgets" IN_LIST modules)
    list(APPEND headers ${TINTARA_PCH_GUI_HEADERS})
  endif()
  if("Widgets" IN_LIST modules)
    list(APPEND headers ${TINTARA_PCH_WIDGETS_HEADERS})
  endif()
  if(P_TEST)
    list(APPEND headers ${TINTARA_PCH_TEST_HEADERS})
  endif()
  list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without the time stamp ccache can cache what includes the headers.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# Sets <out> to every target that <target> links, directly or through the
# libraries it links, <target> itself included.
function(tintara_linked_targets target out)
  set(queue ${target})
  set(seen)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen OR item MATCHES "^::@" OR NOT TARGET "${item}")
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(NOT imported)
      get_target_property(libs ${item} LINK_LIBRARIES)
      if(libs)
        list(APPEND queue ${libs})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Sets <out> to the Qt modules (Widgets, Network, ...) that <target> links,
# directly or through the libraries it links.
function(tintara_linked_qt_modules target out)
  tintara_linked_targets(${target} linked)
  set(modules)
  foreach(item IN LISTS linked)
    if(item MATCHES "^Qt6?::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# tintara_add_pch_holder(<name> <libs...>): a stub program, never built itself,
# that makes precompiled headers for the targets compiled the way it is (the
# caller gives it their compile options and headers). Other targets take them
# with target_precompile_headers(<target> REUSE_FROM <name>): one set instead
# of one per program.
function(tintara_add_pch_holder name)
  set(stub ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "int main() { return 0; }\n")
  add_executable(${name} EXCLUDE_FROM_ALL ${stub})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# tintara_compile_in_batches(<target>): compiles the target's sources a few
# at a time in one compiler run: most of a source's compile time goes to the
# headers it shares with its neighbours. A file-local name must then be unique
# among the target's sources.
function(tintara_compile_in_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# Applies the project's warning flags to a target.
function(tintara_warnings target)
  target_compile_options(${target} PRIVATE ${TINTARA_WARNINGS})
endfunction()

# tintara_test_compile_options(<target> [OPTIMIZED]): the compile options of
# a test's own code.
function(tintara_test_compile_options target)
  cmake_parse_arguments(O "OPTIMIZED" "" "" ${ARGN})
  tintara_warnings(${target})
  # A test's own code mostly runs once and briefly; optimising it costs more
  # compile time than it saves (with clang, a test compiles in a third to a
  # half of the time at -O0 that it takes at -O1). The code under test keeps
  # the build's optimisation, and so do tests marked OPTIMIZED, whose own
  # checks sort and walk millions of triangles.
  if(NOT O_OPTIMIZED AND (CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release"))
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # Line tables are all a failing test's stack needs; describing every type
  # and variable of the test's code makes it compile and link about a tenth
  # slower. The code under test keeps the build's debug information.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -gline-tables-only)
  endif()
  # Qt Test names each test's folders in two macros, which differ from one
  # folder to the next and would keep the tests from sharing precompiled
  # headers. They only serve QFINDTESTDATA, which no test uses: the tests
  # find their data through TINTARA_TEST_DATA.
  target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
endfunction()

# tintara_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [OPTIMIZED] [WAITS] [TIMEOUT <s>])
# Builds a Qt Test executable and registers it with CTest. Every test runs in a
# fresh temporary HOME and XDG folders (see tests/run-isolated.sh) so that no
# test reads or writes a real user's settings; the pictures tests take go to
# the build's screenshot folder (tests/support/ScreenshotFolder.h). GUI tests use the xcb platform
# (the suite runs under xvfb-run); others use offscreen. OPTIMIZED compiles
# the test's own code with the build's optimisation (see
# tintara_test_compile_options). WAITS marks a test that mostly waits on
# real intervals.
function(tintara_add_test name)
  cmake_parse_arguments(T "GUI;OPTIMIZED;WAITS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  if(T_OPTIMIZED)
    tintara_test_compile_options(${name} OPTIMIZED)
  else()
    tintara_test_compile_options(${name})
  endif()
  # Marks the target for the steps that run once every test is known
  # (cmake/TintaraTestLinking.cmake); the shared precompiled headers are
  # made for unoptimised test code.
  set_target_properties(${name} PROPERTIES TINTARA_TEST TRUE TINTARA_TEST_OPTIMIZED "${T_OPTIMIZED}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Signed like the program, so that a test sees the program's own signer.
  tintara_sign_target(${name})
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${name}>)
  if(T_GUI)
    set(platform xcb)
  else()
    set(platform offscreen)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A test takes four of the run's slots (scripts/test.sh gives ctest four
  # per core and three more); one that spends its time waiting on real
  # intervals (a device's timing, animations) takes one, so that a few run
  # beside the others instead of leaving a core idle.
  if(T_WAITS)
    set(slots 1)
  else()
    set(slots 4)
  endif()
  set(environment "QT_QPA_PLATFORM=${platform};TINTARA_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};TINTARA_BUILD_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/tests/screenshots")
  if(TINTARA_BUILD_FUZZERS)
    # Under the sanitizers: what the system's libraries keep until the
    # program ends is not reported as leaked, a fault names its calls, and
    # the checked code runs several times slower.
    list(APPEND environment
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer-leaks.supp:print_suppressions=0"
         "UBSAN_OPTIONS=print_stacktrace=1")
    # The software GL driver is unloaded when the display closes, before the
    # leak check at exit: what it keeps would be reported from an unnamed
    # module that no suppression can name. Loaded from the start, it stays.
    find_file(TINTARA_GL_DRIVER swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
    find_file(TINTARA_GLX_VENDOR libGLX_mesa.so.0 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
    if(TINTARA_GL_DRIVER AND TINTARA_GLX_VENDOR)
      list(APPEND environment "LD_PRELOAD=${TINTARA_GLX_VENDOR} ${TINTARA_GL_DRIVER}")
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  # One limit for the test: the toolkit's own watchdog, which times each test
  # function (all its data rows together), gets the test's limit instead of
  # its fixed five minutes.
  math(EXPR function_timeout_ms "${T_TIMEOUT} * 1000")
  list(APPEND environment "QTEST_FUNCTION_TIMEOUT=${function_timeout_ms}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    PROCESSORS ${slots}
    ENVIRONMENT "${environment}")
endfunction()

# tintara_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>] [NO_MAIN | QT_APP])
# A Google Benchmark program: links benchmark::benchmark_main, or with QT_APP
# runs inside a QApplication (bench/QtBenchmarkMain.cpp), or with NO_MAIN the
# sources define their own main.
function(tintara_add_benchmark name)
  cmake_parse_arguments(B "NO_MAIN;QT_APP" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  if(B_QT_APP)
    # Benchmarks of the program's own code start the way the program does.
    if("TintaraApp" IN_LIST B_LIBS)
      _tintara_benchmark_main(TintaraProgramBenchmarkMain TINTARA_BENCH_STARTS_AS_PROGRAM TintaraApp)
      target_link_libraries(${name} PRIVATE TintaraProgramBenchmarkMain)
    else()
      _tintara_benchmark_main(TintaraQtBenchmarkMain "" Qt6::Widgets)
      target_link_libraries(${name} PRIVATE TintaraQtBenchmarkMain)
    endif()
  endif()
  if(B_NO_MAIN OR B_QT_APP)
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  else()
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main ${B_LIBS})
  endif()
  tintara_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# The entry of the QT_APP benchmarks, compiled once for all of them in each of
# its two forms.
function(_tintara_benchmark_main name definition)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/bench/QtBenchmarkMain.cpp)
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARGN})
  if(definition)
    target_compile_definitions(${name} PRIVATE ${definition})
  endif()
  tintara_warnings(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()
