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
# leaks at exit, and in a fuzz target after each input, leaving alone only the one-time
# allocations of Qt named in tests/lsan.supp; UBSan stops at the first finding, with its stack.
set(MORVA_SANITIZER_TEST_ENV "")
if(MORVA_SANITIZE STREQUAL "thread")
  set(MORVA_SANITIZER_TEST_ENV
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
elseif(MORVA_SANITIZE STREQUAL "address")
  set(MORVA_SANITIZER_TEST_ENV "ASAN_OPTIONS=detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# Test sources compile in batches: the tests of a folder that share a program (same Qt modules)
# are included a few at a time into one generated file, each batch one compile. Most of a test's
# compile is the project headers and the templates it shares with its neighbours. Test files keep
# their helpers at file scope under short names (a `Receiver`, a `result()`), and two files with the
# same name would clash in one compile or, worse, one file's call would bind to the other's
# overload: a batch therefore only takes files whose file-scope names are distinct
# (_morva_test_scope_names). A clash the scan missed fails the batch's compile, naming the file that
# redefines the name and the file that defined it first. Set MORVA_TEST_BATCH to 0 for work on a
# single test, where rebuilding only its file is quicker.
set(MORVA_TEST_BATCH 4 CACHE STRING "Test files of one batch (0: each test compiles alone)")

# _morva_test_scope_names(<out> <file>): the names a test file declares at file scope, as our
# layout writes them (clang-format indents no namespace): classes, functions, constants, static
# variables, type aliases, names taken from a namespace and macros, each at the start of its line.
function(_morva_test_scope_names out file)
  set(_id "[A-Za-z_][A-Za-z0-9_]*")
  file(STRINGS ${file} _lines REGEX "^[A-Za-z_#]")
  set(_names)
  foreach(_line IN LISTS _lines)
    set(_name "")
    if(_line MATCHES "^(class|struct|union|enum class|enum struct|enum) (${_id})[^;]*$")
      set(_name ${CMAKE_MATCH_2})
    elseif(_line MATCHES "^#[ \t]*define[ \t]+(${_id})")
      set(_name ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^Q_DECLARE_METATYPE\\(([^)]*)\\)")
      string(REPLACE " " "" _name "metatype:${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^using (${_id}) *=")
      set(_name ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^using [A-Za-z0-9_:]*::(${_id}) *;")
      set(_name ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^(static |inline |const |constexpr |thread_local )+[^=({;]*[ *&](${_id}) *(=|\\{|\\[|;)")
      set(_name ${CMAKE_MATCH_2})
    elseif(_line MATCHES "^[^(;=]*[ *&](${_id})\\(")
      set(_name ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^(${_id})\\([^;]*$")
      # A function whose type stands on the line before, or the call of a macro (QTEST_MAIN).
      set(_name ${CMAKE_MATCH_1})
    endif()
    if(_name MATCHES "^(Q_|QTEST_)|^(return|if|else|while|for|switch|namespace|template|operator)$")
      set(_name "")
    endif()
    if(_name)
      list(APPEND _names ${_name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _names)
  set(${out} "${_names}" PARENT_SCOPE)
endfunction()

# _morva_test_batch_add(<name> <flavour> <source> <libs> <defines> <includes>): keeps a test for
# its folder's batches, which _morva_test_batches builds when the folder's CMakeLists.txt is done.
function(_morva_test_batch_add name flavour source libs defines includes)
  get_filename_component(_path ${source} ABSOLUTE)
  _morva_test_scope_names(_names ${_path})
  # The file-scope names of the test's own headers and the shared fixtures it includes: two tests
  # that include one header share them, but no other file of a batch may declare them.
  set(_header_names)
  file(STRINGS ${_path} _includes REGEX "^#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(_include IN LISTS _includes)
    string(REGEX REPLACE "^#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _header "${_include}")
    foreach(_dir ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
      if(EXISTS ${_dir}/${_header} AND NOT IS_DIRECTORY ${_dir}/${_header})
        _morva_test_scope_names(_found ${_dir}/${_header})
        list(APPEND _header_names ${_found})
        break()
      endif()
    endforeach()
  endforeach()
  set_property(DIRECTORY PROPERTY MORVA_TEST_BATCH_${name}_SOURCE ${_path})
  set_property(DIRECTORY PROPERTY MORVA_TEST_BATCH_${name}_NAMES ${_names})
  set_property(DIRECTORY PROPERTY MORVA_TEST_BATCH_${name}_HEADER_NAMES ${_header_names})
  set_property(DIRECTORY PROPERTY MORVA_TEST_BATCH_${name}_LIBS ${libs})
  set_property(DIRECTORY PROPERTY MORVA_TEST_BATCH_${name}_DEFINES ${defines})
  set_property(DIRECTORY PROPERTY MORVA_TEST_BATCH_${name}_INCLUDES ${includes})
  get_property(_flavours DIRECTORY PROPERTY MORVA_TEST_BATCH_FLAVOURS)
  if(NOT _flavours)
    cmake_language(DEFER CALL _morva_test_batches)
  endif()
  if(NOT flavour IN_LIST _flavours)
    set_property(DIRECTORY APPEND PROPERTY MORVA_TEST_BATCH_FLAVOURS ${flavour})
  endif()
  set_property(DIRECTORY APPEND PROPERTY MORVA_TEST_BATCH_${flavour} ${name})
endfunction()

# _morva_test_batches(): the batches of this folder's tests, morva_testbatch_<folder>_<flavour>_<n>,
# object libraries of the folder's program. In the order the folder names its tests, each goes to
# the first batch with room whose files declare none of its file-scope names. Each test's file is
# included with its name (MORVA_TEST_NAME, testregistry.h) and its own defines around it.
function(_morva_test_batches)
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_property(_flavours DIRECTORY PROPERTY MORVA_TEST_BATCH_FLAVOURS)
  foreach(_flavour ${_flavours})
    get_property(_tests DIRECTORY PROPERTY MORVA_TEST_BATCH_${_flavour})
    set(_batch_count 0)
    foreach(_test ${_tests})
      get_property(_names DIRECTORY PROPERTY MORVA_TEST_BATCH_${_test}_NAMES)
      get_property(_header_names DIRECTORY PROPERTY MORVA_TEST_BATCH_${_test}_HEADER_NAMES)
      set(_chosen 0)
      set(_index 0)
      while(_index LESS _batch_count AND NOT _chosen)
        math(EXPR _index "${_index} + 1")
        list(LENGTH _batch_${_index}_tests _size)
        if(_size LESS MORVA_TEST_BATCH)
          set(_taken FALSE)
          foreach(_name ${_names})
            if(_name IN_LIST _batch_${_index}_names OR _name IN_LIST _batch_${_index}_header_names)
              set(_taken TRUE)
              break()
            endif()
          endforeach()
          foreach(_name ${_header_names})
            if(_name IN_LIST _batch_${_index}_names)
              set(_taken TRUE)
              break()
            endif()
          endforeach()
          if(NOT _taken)
            set(_chosen ${_index})
          endif()
        endif()
      endwhile()
      if(NOT _chosen)
        math(EXPR _batch_count "${_batch_count} + 1")
        set(_chosen ${_batch_count})
        set(_batch_${_chosen}_tests)
        set(_batch_${_chosen}_names)
        set(_batch_${_chosen}_header_names)
      endif()
      list(APPEND _batch_${_chosen}_tests ${_test})
      list(APPEND _batch_${_chosen}_names ${_names})
      list(APPEND _batch_${_chosen}_header_names ${_header_names})
    endforeach()
    foreach(_index RANGE 1 ${_batch_count})
      set(_batch morva_testbatch_${_folder}_${_flavour}_${_index})
      set(_file ${CMAKE_CURRENT_BINARY_DIR}/${_batch}.cpp)
      set(_text "// Generated by CMake (morva_add_test): these tests compile as one file.\n")
      set(_sources)
      set(_libs)
      set(_includes)
      foreach(_test ${_batch_${_index}_tests})
        get_property(_source DIRECTORY PROPERTY MORVA_TEST_BATCH_${_test}_SOURCE)
        get_property(_test_libs DIRECTORY PROPERTY MORVA_TEST_BATCH_${_test}_LIBS)
        get_property(_defines DIRECTORY PROPERTY MORVA_TEST_BATCH_${_test}_DEFINES)
        get_property(_test_includes DIRECTORY PROPERTY MORVA_TEST_BATCH_${_test}_INCLUDES)
        list(APPEND _sources ${_source})
        list(APPEND _libs ${_test_libs})
        list(APPEND _includes ${_test_includes})
        set(_undefs "#undef MORVA_TEST_NAME\n")
        string(APPEND _text "\n#define MORVA_TEST_NAME \"${_test}\"\n")
        foreach(_define ${_defines})
          if(_define MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
            string(APPEND _text "#define ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
            string(APPEND _undefs "#undef ${CMAKE_MATCH_1}\n")
          else()
            string(APPEND _text "#define ${_define}\n")
            string(APPEND _undefs "#undef ${_define}\n")
          endif()
        endforeach()
        string(APPEND _text "#include \"${_source}\"\n${_undefs}")
      endforeach()
      file(GENERATE OUTPUT ${_file} CONTENT "${_text}")
      set_source_files_properties(${_file} PROPERTIES GENERATED TRUE)
      add_library(${_batch} OBJECT ${_file})
      list(REMOVE_DUPLICATES _libs)
      target_link_libraries(${_batch} PRIVATE ${_libs} morva_testsupport morva_qttest_${_flavour})
      if(_includes)
        list(REMOVE_DUPLICATES _includes)
        target_include_directories(${_batch} PRIVATE ${_includes})
      endif()
      target_precompile_headers(${_batch} REUSE_FROM morva_testpch_${_flavour})
      _morva_test_moc(${_batch} ${_sources})
      target_link_libraries(morva_tests_${_folder}_${_flavour} PRIVATE ${_batch})
    endforeach()
  endforeach()
endfunction()

# morva_add_test(<name> [SOURCES <files...>] LIBS <targets...> [LABELS unit|integration|gui|slow]
#                [TIMEOUT s] [GL] [SANITIZE thread|address ...] [DEPENDS <targets...>]
#                [DEFINES <NAME=value...>] [INCLUDES <folders...>] [COST s])
# One Qt Test class, run headless by CTest as the test <name>. GL tests run under Xvfb, each on a
# display of its own. In a sanitizer build (MORVA_SANITIZE) only the tests that name that sanitizer
# are added, and the target morva_sanitize_tests builds just those. COST, for the longest tests, is
# about the seconds the test takes on a busy machine (a test labelled slow: 120 unless it says):
# CTest starts the costliest tests first, and in a fresh tree, as CI builds, it has timed none yet,
# so a long test would start anywhere and end the run long after the others.
# The tests of a folder that are built with the same Qt modules share one program
# (tests/support/testregistry.h), and build/tests/<name> is a link to the program that runs it. A
# test of one source file compiles in a batch (above) and has no target of its own; one of several
# files is the object library <name>, with its own compile settings. A test whose sources define
# main() themselves is a program <name> of its own.
function(morva_add_test name)
  cmake_parse_arguments(ARG "GL" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;SANITIZE;DEPENDS;DEFINES;INCLUDES" ${ARGN})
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
  list(LENGTH ARG_SOURCES _source_count)
  # QtTest's headers change with the Qt modules a test is built with; each test reuses the
  # precompiled header of its flavour (tests/CMakeLists.txt).
  _morva_qt_flavour(_flavour ${ARG_LIBS} morva_testsupport)
  set(_target "")
  if(_shared)
    get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(_program morva_tests_${_folder}_${_flavour})
    if(NOT TARGET ${_program})
      add_executable(${_program} $<TARGET_OBJECTS:morva_testmain>)
      set_target_properties(${_program} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endif()
    if(_source_count EQUAL 1 AND MORVA_TEST_BATCH GREATER 0)
      _morva_test_batch_add(${name} ${_flavour} "${ARG_SOURCES}" "${ARG_LIBS}" "${ARG_DEFINES}" "${ARG_INCLUDES}")
    else()
      add_library(${name} OBJECT ${ARG_SOURCES})
      target_compile_definitions(${name} PRIVATE "MORVA_TEST_NAME=\"${name}\"")
      target_link_libraries(${_program} PRIVATE ${name})
      set(_target ${name})
    endif()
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
    set(_target ${name})
  endif()
  if(_target)
    _morva_test_moc(${_target} ${ARG_SOURCES})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} morva_testsupport morva_qttest_${_flavour})
    target_precompile_headers(${_target} REUSE_FROM morva_testpch_${_flavour})
    if(ARG_DEFINES)
      target_compile_definitions(${_target} PRIVATE ${ARG_DEFINES})
    endif()
    if(ARG_INCLUDES)
      target_include_directories(${_target} PRIVATE ${ARG_INCLUDES})
    endif()
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${_built} ${ARG_DEPENDS})
  endif()
  if(MORVA_SANITIZE)
    add_dependencies(morva_sanitize_tests ${_built})
    list(APPEND ARG_LABELS sanitize)
  endif()
  if(ARG_GL)
    # Each GL test on an X server of its own, whose display number the server itself picks.
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/xvfbrun.sh 1600x1000x24 ${_run})
    set(_env "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${_run})
    set(_env "QT_QPA_PLATFORM=offscreen")
  endif()
  list(APPEND _env "MORVA_BIN_DIR=${MORVA_BIN_DIR}" "MORVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QT_LOGGING_RULES=qt.qpa.*=false"
       ${MORVA_SANITIZER_TEST_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${_env}")
  if(NOT ARG_COST AND "slow" IN_LIST ARG_LABELS)
    set(ARG_COST 120)
  endif()
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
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
