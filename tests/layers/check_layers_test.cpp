// The layer check itself: a tree that breaks the one-way rule fails the
// check however the include or the link is written, and a tree that keeps
// it passes. Each case is a small source tree of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Writes small source trees to disk and runs a bash script over each, judging it by exit status
// alone: 0 for a kept rule, 1 for a broken one. Check lays a case's own files over a base tree of
// kernel, stdlib and runtime, so a case states only what differs. The failing cases have kernel
// reach into stdlib or runtime, or stdlib into runtime, by include, link or include folder.
struct Tree {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root, text
};

// A tree with the three layers and their include folders, plus `extra`.
int Check(const z8test::TempDir& dir, const Tree& tree) {
  const fs::path root = fs::path(dir.file(tree.name));
  std::vector<std::pair<std::string, std::string>> files = {
      {"kernel/include/z8/machine.h", "#pragma once\n"},
      {"kernel/src/machine.cpp", "#include \"z8/machine.h\"\n"},
      {"kernel/CMakeLists.txt", "add_library(z8kernel STATIC src/machine.cpp)\n"
                                "target_link_libraries(z8kernel PUBLIC platform_log)\n"},
      {"stdlib/include/z8std/library.h", "#pragma once\n"},
      {"stdlib/src/heap.h", "#pragma once\n"},
      {"stdlib/CMakeLists.txt", "add_library(z8stdlib STATIC src/a.cpp)\n"
                                "target_link_libraries(z8stdlib PUBLIC z8kernel)\n"},
      {"runtime/include/rt/tasks.h", "#pragma once\n"},
      {"runtime/CMakeLists.txt", "add_library(rt_tasks STATIC tasks.cpp)\n"},
  };
  for (const auto& f : tree.files) {
    bool replaced = false;
    for (auto& g : files) {
      // A path already in the base tree takes the case's text, so "link_next_line" swaps the
      // kernel's CMakeLists.txt for its own; other paths are added.
      if (g.first == f.first) {
        g.second = f.second;
        replaced = true;
      }
    }
    if (!replaced) files.push_back(f);
  }
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    z8test::WriteFileText((root / path).string(), text);
  }
  // The root goes into the shell command unquoted, so tree names must be free of spaces and shell
  // characters.
  const std::string command = std::string("bash ") + CORVANE_CHECK_LAYERS + " " + root.string() + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // A script that a signal ended gives -1, and one that bash cannot find gives 127. Neither equals
  // the 0 or 1 the tests expect, so a check that did not run cannot pass for a verdict.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CheckLayers, AKeptRulePasses) {
  z8test::TempDir dir{false};
  // The stdlib file includes a kernel header, which is the permitted direction, and the forbidden
  // include in the kernel file is only comment text.
  EXPECT_EQ(Check(dir, {"clean", {{"stdlib/src/a.cpp", "#include \"z8/machine.h\"\n#include <vector>\n"},
                                  {"kernel/src/b.cpp", "// #include <z8std/library.h> in a comment\n"}}}),
            0);
}

// Every spelling of a forbidden include or link is caught.
TEST(CheckLayers, EverySpellingOfABrokenRuleFails) {
  // Some spellings rest on C++ rules: "%:" is another way to write "#", and a backslash at the end
  // of a line joins it to the next.
  const std::vector<Tree> broken = {
      {"plain", {{"kernel/src/b.cpp", "#include <z8std/library.h>\n"}}},
      {"relative", {{"kernel/src/b.cpp", "#include \"../../stdlib/src/heap.h\"\n"}}},
      {"spaced", {{"kernel/src/b.cpp", "  #  include\t\"rt/tasks.h\"\n"}}},
      {"digraph", {{"kernel/src/b.cpp", "%:include <z8std/library.h>\n"}}},
      {"continued", {{"kernel/src/b.cpp", "#include \\\n  <z8std/library.h>\n"}}},
      {"hpp", {{"kernel/src/b.hpp", "#include <z8std/library.h>\n"}}},
      {"cc", {{"kernel/src/b.cc", "#include <rt/tasks.h>\n"}}},
      {"inc", {{"stdlib/src/b.inc", "#include <rt/tasks.h>\n"}}},
      {"link_next_line",
       {{"kernel/CMakeLists.txt", "add_library(z8kernel STATIC src/machine.cpp)\n"
                                  "target_link_libraries(z8kernel PUBLIC\n  platform_log\n  z8stdlib)\n"}}},
      {"link_runtime_next_line",
       {{"stdlib/CMakeLists.txt", "target_link_libraries(\n  z8stdlib PUBLIC z8kernel\n  rt_tasks)\n"}}},
      {"include_folder",
       {{"kernel/CMakeLists.txt", "add_library(z8kernel STATIC src/machine.cpp)\n"
                                  "target_include_directories(z8kernel PRIVATE ${CMAKE_SOURCE_DIR}/stdlib/src)\n"}}},
      {"include_folder_relative",
       {{"stdlib/CMakeLists.txt", "include_directories(\n  ../runtime/include)\n"}}},
      {"nested_cmake", {{"kernel/src/CMakeLists.txt", "target_link_libraries(z8kernel PRIVATE z8stdlib)\n"}}},
  };
  z8test::TempDir dir{false};
  // The trees share one temporary folder and are kept apart by name, so names must differ or files
  // of an earlier case would remain in a later tree.
  for (const Tree& t : broken) EXPECT_EQ(Check(dir, t), 1) << t.name;
}

}  // namespace
