# Helpers shared by every subsystem folder.

# Precompiled headers. Building one costs as much as compiling several files, so they are built once
# and shared: every library reuses morva_pch_core (Qt Core) or, for a ui/ library, morva_pch_ui (Qt
# Core, Gui and Widgets). They hold Qt's whole-module headers, not only the classes most files name:
# a file that includes one header outside the set (QtPrintSupport through QCustomPlot, QFuture, the
# JSON classes) would otherwise read and instantiate those afresh, the larger part of its time. A
# user's defines must match those of the header's own build wherever the headers test them;
# -Winvalid-pch (which CMake adds) with -Werror turns a mismatch into an error.
set(MORVA_PCH_HEADERS
  <QtCore/QtCore> <string> <vector> <memory> <functional> <map> <atomic>
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash>
  <QtCore/QMap> <QtCore/QVariant> <QtCore/QMutex> <QtCore/QThread> <QtCore/QSharedPointer>
  <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir> <QtCore/QTimer> <QtCore/QDebug>)
set(MORVA_UI_PCH_HEADERS ${MORVA_PCH_HEADERS} <QtGui/QtGui> <QtWidgets/QtWidgets>
  <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QMainWindow>
  <QtWidgets/QBoxLayout> <QtWidgets/QGridLayout> <QtWidgets/QLabel> <QtWidgets/QPushButton>
  <QtWidgets/QToolButton> <QtWidgets/QLineEdit> <QtWidgets/QComboBox> <QtWidgets/QCheckBox>
  <QtWidgets/QSpinBox> <QtWidgets/QGroupBox> <QtWidgets/QMessageBox> <QtWidgets/QHeaderView>
  <QtWidgets/QTableView> <QtWidgets/QDialogButtonBox> <QtWidgets/QMenu>)

# morva_shared_pch(<target> <Qt targets> HEADERS...): an object library that only builds the
# precompiled header that other targets reuse.
function(morva_shared_pch target)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  add_library(${target} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()
morva_shared_pch(morva_pch_core LIBS Qt6::Core HEADERS ${MORVA_PCH_HEADERS})
morva_shared_pch(morva_pch_ui LIBS Qt6::Widgets HEADERS ${MORVA_UI_PCH_HEADERS})

# The libraries build in batches of files, each batch one compile (a unity build): most of a file's
# compile is the headers it shares with its neighbours, and a cold build of src/ takes about half
# the CPU time this way. It asks one thing of the code: within a library, file-local names
# (anonymous namespaces, static functions and constants) are distinct across files. Turn it off for
# work on a single file of a large library, where rebuilding only that file is quicker.
option(MORVA_UNITY_BUILD "Build the libraries in batches of files" ON)
set(MORVA_UNITY_BATCH 8 CACHE STRING "Files of one unity batch")

# morva_add_library(<name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# builds the listed sources into a static library morva_<name>. Every library shares one include
# root, src/, so includes name their folder: #include "core/cjob.h".
function(morva_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "morva_add_library(${name}): SOURCES is required")
  endif()
  add_library(morva_${name} STATIC ${ARG_SOURCES})
  target_include_directories(morva_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(MORVA_UNITY_BUILD)
    set_target_properties(morva_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MORVA_UNITY_BATCH})
  endif()
  target_link_libraries(morva_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(name MATCHES "_ui$")
    target_precompile_headers(morva_${name} REUSE_FROM morva_pch_ui)
  else()
    target_precompile_headers(morva_${name} REUSE_FROM morva_pch_core)
  endif()
endfunction()

# _morva_qt_flavour(<out> <link items...>) sets out to "widgets", "gui" or "core": the richest Qt
# module among the usage requirements the items bring (link-only dependencies bring none).
function(_morva_qt_flavour out)
  set(seen)
  set(todo ${ARGN})
  set(flavour core)
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<" OR NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(item STREQUAL "Qt6::Widgets")
      set(flavour widgets)
      break()
    elseif(item STREQUAL "Qt6::Gui")
      set(flavour gui)
    endif()
    get_target_property(_links "${item}" INTERFACE_LINK_LIBRARIES)
    if(_links)
      list(APPEND todo ${_links})
    endif()
  endwhile()
  set(${out} ${flavour} PARENT_SCOPE)
endfunction()

# morva_moc_own_headers(<target>): the target's moc runs without the system's include folders and
# without the compiler's predefined macros (cmake/moc-own-headers.sh.in); for the programs of
# tests/, tools/ and bench/, whose moc output is the same either way.
if(UNIX)
  get_target_property(MORVA_REAL_MOC Qt6::moc IMPORTED_LOCATION)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/moc-own-headers.sh.in ${CMAKE_BINARY_DIR}/moc-own-headers.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
endif()
function(morva_moc_own_headers target)
  set_target_properties(${target} PROPERTIES AUTOMOC_COMPILER_PREDEFINES OFF)
  if(UNIX)
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${CMAKE_BINARY_DIR}/moc-own-headers.sh)
  endif()
endfunction()

# _morva_test_moc(<target> <sources...>): a test declares its classes in its source and includes
# their moc output at its end (#include "tst_x.moc"). moc runs on each such source straight from
# the build, as that source's own step: CMake's automatic moc would spend a step of its own on every
# test (three CMake processes and an empty compile besides the moc run) and hold the test's compile
# until every library it links was built. The output is the same as that of the automatic moc (the
# own-headers moc, with the target's defines and include folders).
if(UNIX)
  set(MORVA_TEST_MOC ${CMAKE_BINARY_DIR}/moc-own-headers.sh)
else()
  set(MORVA_TEST_MOC $<TARGET_FILE:Qt6::moc>)
endif()
# moc writes a dependency file that Ninja reads as it is (its rule named as Ninja names the output),
# without a CMake process that rewrites it after each run.
cmake_policy(PUSH)
cmake_policy(SET CMP0116 OLD)
function(_morva_test_moc target)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  set(_outputs)
  foreach(_src ${ARGN})
    get_filename_component(_path ${_src} ABSOLUTE)
    get_filename_component(_base ${_src} NAME_WE)
    if(NOT EXISTS ${_path})
      continue()
    endif()
    file(STRINGS ${_path} _includes_moc REGEX "^[ \t]*#[ \t]*include[ \t]*\"${_base}\\.moc\"")
    if(NOT _includes_moc)
      continue()
    endif()
    set(_out ${_dir}/${_base}.moc)
    file(RELATIVE_PATH _rule ${CMAKE_BINARY_DIR} ${_out})
    file(RELATIVE_PATH _depfile ${CMAKE_BINARY_DIR} ${_out}.d)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${MORVA_TEST_MOC}
        "-D$<JOIN:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>>,;-D>"
        "-I$<JOIN:$<FILTER:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>,EXCLUDE,/${target}_moc$>,;-I>"
        --output-dep-file --dep-file-path ${_out}.d --dep-file-rule-name ${_rule} -o ${_out} ${_path}
      DEPENDS ${_path} ${MORVA_TEST_MOC}
      DEPFILE ${_depfile}
      COMMENT "moc ${_base}.cpp"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND _outputs ${_out})
  endforeach()
  # Its own step, so that the compile waits for it; the compile finds it through the include path,
  # which moc's own leaves out (it would list its output among its inputs).
  target_sources(${target} PRIVATE ${_outputs})
  target_include_directories(${target} PRIVATE ${_dir})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()
cmake_policy(POP)

# morva_reuse_shared_pch(<dir>): the programs of a folder of helpers or benchmarks reuse the
# libraries' precompiled header of their richest Qt module; each would otherwise read Qt's headers
# afresh, many seconds a file.
function(morva_reuse_shared_pch dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${_targets})
    get_target_property(_type ${t} TYPE)
    if(NOT _type STREQUAL "EXECUTABLE")
      continue()
    endif()
    morva_moc_own_headers(${t})
    get_target_property(_links ${t} LINK_LIBRARIES)
    _morva_qt_flavour(_flavour ${_links})
    if(_flavour STREQUAL "widgets")
      target_precompile_headers(${t} REUSE_FROM morva_pch_ui)
    else()
      target_precompile_headers(${t} REUSE_FROM morva_pch_core)
    endif()
  endforeach()
endfunction()

# The sanitizer's run-time options every test of a sanitizer tree runs with, for its ENVIRONMENT
# property: plain `ctest` in the tree then runs as CI does. ThreadSanitizer stops at the first race
# and reads the suppressions of the races inside Qt (tests/tsan.supp); AddressSanitizer looks for
# leaks at exit, and in a fuzz target after each input, leaving alone what Qt's own libraries keep
# until exit (tests/lsan.supp); UBSan stops at the first finding, with its stack.
set(MORVA_SANITIZER_TEST_ENV "")
if(MORVA_SANITIZE STREQUAL "thread")
  set(MORVA_SANITIZER_TEST_ENV
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
elseif(MORVA_SANITIZE STREQUAL "address")
  set(MORVA_SANITIZER_TEST_ENV "ASAN_OPTIONS=detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# morva_add_test(<name> [SOURCES <files...>] LIBS <targets...> [LABELS unit|integration|gui|slow]
#                [TIMEOUT s] [GL] [SANITIZE thread|address ...] [DEPENDS <targets...>])
# One Qt Test class, run headless by CTest as the test <name>. GL tests run under Xvfb. In a
# sanitizer build (MORVA_SANITIZE) only the tests that name that sanitizer are added, and the
# target morva_sanitize_tests builds just those.
# The tests of a folder that are built with the same Qt modules share one program
# (tests/support/testregistry.h): <name> is the object library of the test's own sources, with its
# own compile settings, and build/tests/<name> a link to the program that runs it. A test whose
# sources define main() themselves is a program <name> of its own.
function(morva_add_test name)
  cmake_parse_arguments(ARG "GL" "TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZE;DEPENDS" ${ARGN})
  if(MORVA_SANITIZE AND NOT MORVA_SANITIZE IN_LIST ARG_SANITIZE)
    return()
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cpp)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    if("slow" IN_LIST ARG_LABELS)
      set(ARG_TIMEOUT 600)
    elseif("integration" IN_LIST ARG_LABELS OR "gui" IN_LIST ARG_LABELS)
      set(ARG_TIMEOUT 180)
    else()
      set(ARG_TIMEOUT 60)
    endif()
  endif()
  # Instrumented code runs several times slower, and a loaded machine slows it further: the
  # time-out, which only ends a test that hangs, grows with it.
  if(MORVA_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # Qt Test's main macros register the test; a source without one has a main() of its own.
  set(_shared FALSE)
  foreach(_src ${ARG_SOURCES})
    get_filename_component(_path ${_src} ABSOLUTE)
    if(EXISTS ${_path})
      file(STRINGS ${_path} _main REGEX "^[ \t]*QTEST_(APPLESS_|GUILESS_)?MAIN\\(")
      if(_main)
        set(_shared TRUE)
      endif()
    endif()
  endforeach()
  # QtTest's headers change with the Qt modules a test is built with; each test reuses the
  # precompiled header of its flavour (tests/CMakeLists.txt).
  _morva_qt_flavour(_flavour ${ARG_LIBS} morva_testsupport)
  if(_shared)
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_compile_definitions(${name} PRIVATE "MORVA_TEST_NAME=\"${name}\"")
    get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(_program morva_tests_${_folder}_${_flavour})
    if(NOT TARGET ${_program})
      add_executable(${_program} $<TARGET_OBJECTS:morva_testmain>)
      set_target_properties(${_program} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endif()
    target_link_libraries(${_program} PRIVATE ${name})
    # The test's name in build/tests runs it, as a program of its own would (ln: a CMake process
    # for each link of each test cost more than the rest of the step).
    set(_link ${CMAKE_BINARY_DIR}/tests/${name})
    if(UNIX)
      add_custom_command(TARGET ${_program} POST_BUILD
        COMMAND ln -sfn $<TARGET_FILE_NAME:${_program}> ${_link} VERBATIM)
    else()
      add_custom_command(TARGET ${_program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -f ${_link}
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_NAME:${_program}> ${_link} VERBATIM)
    endif()
    set(_run ${_link})
    set(_built ${_program})
  else()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(_run $<TARGET_FILE:${name}>)
    set(_built ${name})
  endif()
  _morva_test_moc(${name} ${ARG_SOURCES})
  if(ARG_DEPENDS)
    add_dependencies(${_built} ${ARG_DEPENDS})
  endif()
  if(MORVA_SANITIZE)
    add_dependencies(morva_sanitize_tests ${_built})
    list(APPEND ARG_LABELS sanitize)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} morva_testsupport morva_qttest_${_flavour})
  target_precompile_headers(${name} REUSE_FROM morva_testpch_${_flavour})
  if(ARG_GL)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" ${_run})
    set(_env "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${_run})
    set(_env "QT_QPA_PLATFORM=offscreen")
  endif()
  list(APPEND _env "MORVA_BIN_DIR=${MORVA_BIN_DIR}" "MORVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QT_LOGGING_RULES=qt.qpa.*=false"
       ${MORVA_SANITIZER_TEST_ENV})
  if(ARG_GL)
    # Software GL is slow and each test starts a display of its own: one GL test at a time.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK gl)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${_env}")
endfunction()

if(NOT TARGET morva_sanitize_tests)
  add_custom_target(morva_sanitize_tests)
endif()

# morva_ship_folder(<target> <folder>) copies every file of resources/<folder> to <folder> beside
# the executable (build/bin), as an install has it; the custom target <target> (part of ALL)
# copies a file again only when its source changed.
function(morva_ship_folder target folder)
  file(GLOB _sources CONFIGURE_DEPENDS LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/resources/${folder}/*)
  set(_outputs)
  foreach(src ${_sources})
    get_filename_component(_name ${src} NAME)
    set(_out ${MORVA_BIN_DIR}/${folder}/${_name})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVA_BIN_DIR}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${_out}
      DEPENDS ${src} VERBATIM)
    list(APPEND _outputs ${_out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${_outputs})
endfunction()
