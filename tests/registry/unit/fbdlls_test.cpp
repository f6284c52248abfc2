// Loading of block plug-ins from the plug-in folder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin_fixture.h"

namespace z8test {
namespace {

const std::string kAccess =
    "Corvane *** Error***  Failed to access runtime APIs inside DLL:\n" + std::string(30, ' ') + "\t ";

std::u16string Wide(const char16_t* s) { return std::u16string(s); }

struct LoadCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // built plug-in, file name
  int result;
  unsigned names;
  std::vector<std::string> logHas;
  std::vector<std::string> logLacks;
  std::vector<std::u16string> missing;
};

TEST(FbDlls, LoadCases) {
  const LoadCase cases[] = {
      {"empty folder", {}, 0, 0, {"No function block DLL found.\n"}, {}, {}},
      {"valid plug-in", {{"Fb_TestBlocks", ""}}, 1, 6, {}, {"Error", "No function block"}, {}},
      {"prefix in lower case", {{"Fb_TestBlocks", "fb_testblocks.so"}}, 0, 0, {}, {"Error", "No function block"}, {}},
      {"validity low byte 0", {{"Fb_Invalid", ""}}, 0, 0, {kAccess + "Fb_Invalid.so\n"}, {}, {}},
      {"no name export", {{"Fb_NoNames", ""}}, 0, 0, {kAccess + "Fb_NoNames.so\n"}, {}, {}},
      {"does not load",
       {{"Fb_NoLoad", ""}, {"Fb_TestBlocks", ""}},
       1,
       6,
       {"*** Error***  Failed to load DLL: Fb_NoLoad.so\n"},
       {"access"},
       {u"Fb_NoLoad.so"}},
      {"more than 200 names", {{"Fb_Many", ""}}, 1, 200, {}, {"Error"}, {}},
      // Fb_Many comes first: its first 200 names fill the table.
      {"201st name of all plug-ins", {{"Fb_Many", ""}, {"Fb_TestBlocks", ""}}, 1, 200, {}, {}, {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    PluginDir plugins;
    for (const auto& [built, as] : c.files) plugins.add(built, as);
    EXPECT_EQ(LoadFbDlls(), c.result);
    EXPECT_EQ(FbPluginNameCount(), c.names);
    std::string log = plugins.logText();
    for (const std::string& s : c.logHas) EXPECT_NE(log.find(s), std::string::npos) << s << "\nlog:\n" << log;
    for (const std::string& s : c.logLacks) EXPECT_EQ(log.find(s), std::string::npos) << s;
    ASSERT_EQ(g_missingDllList.count, c.missing.size());
    for (size_t i = 0; i < c.missing.size(); ++i) EXPECT_EQ(Wide(g_missingDllList.names[i]), c.missing[i]);
  }
}

// Names are kept in the plug-in's order; a name without export is listed but
// never binds; a cut-off name is not there at all.
TEST(FbDlls, NamesAndTheirExports) {
  PluginDir plugins;
  plugins.add("Fb_Many");
  plugins.add("Fb_TestBlocks");
  ASSERT_EQ(LoadFbDlls(), 1);
  EXPECT_STREQ(FbPluginName(0), "MANY_1");
  EXPECT_STREQ(FbPluginName(199), "MANY_200");
  EXPECT_EQ(FbPluginName(200), nullptr);
  EXPECT_EQ(FbClassCount(), kFbBuiltinCount + 67 + 2);  // MANY_1 and MANY_200 have exports
  struct {
    const char* name;
    bool binds;
  } binds[] = {{"MANY_1", true}, {"MANY_2", false}, {"MANY_200", true}, {"MANY_201", false}, {"TB_COUNTER", false}};
  for (auto b : binds) {
    FbWalkRecord w;
    w.name = b.name;
    FbRegistryWalk(FBW_BIND, &w, FB_PART_OTHER);
    EXPECT_EQ(w.handler != nullptr, b.binds) << b.name;
  }
}

// A block plug-in cut short (a copy or a transfer that ended early, a full
// disk), empty, no ELF object or one of another machine fails to load with
// its message and its name in the missing list, and the others load: it is
// never mapped. Mapped, a file cut inside its loadable segments faulted the
// whole runtime with SIGBUS in the dynamic loader, at every start. A file
// whose loadable segments are all there is whole (what follows them is for
// debuggers), and loads.
TEST(FbDlls, APluginCutShortOrOfAnotherMachineIsRefused) {
  const Bytes whole = ReadFileBytes(std::string(Z8_TEST_PLUGIN_DIR) + "/Fb_TestBlocks.so");
  const std::vector<FileSegment> segments = LoadableSegmentsOf(whole);
  ASSERT_GE(segments.size(), 2u);
  struct Cut {
    std::string what;
    Bytes file;
  };
  auto cutAt = [&](uint64_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
  auto edited = [&](const std::function<void(ElfW(Ehdr)*, ElfW(Phdr)*)>& edit) {
    Bytes b = whole;
    auto* h = reinterpret_cast<ElfW(Ehdr)*>(b.data());
    edit(h, reinterpret_cast<ElfW(Phdr)*>(b.data() + h->e_phoff));
    return b;
  };
  std::vector<Cut> refused = {
      {"empty", {}},
      {"its ELF header alone", cutAt(sizeof(ElfW(Ehdr)))},
      {"no ELF object", Bytes(4096, 'x')},
      {"another machine", edited([](ElfW(Ehdr)* h, ElfW(Phdr)*) { h->e_machine = h->e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64; })},
      {"another word size", edited([](ElfW(Ehdr)* h, ElfW(Phdr)*) { h->e_ident[EI_CLASS] = ELFCLASS32; })},
      {"a program, no shared object", edited([](ElfW(Ehdr)* h, ElfW(Phdr)*) { h->e_type = ET_EXEC; })},
      {"a segment that claims more than the file holds", edited([&](ElfW(Ehdr)* h, ElfW(Phdr)* p) {
         for (unsigned i = 0; i < h->e_phnum; ++i) {
           if (p[i].p_type == PT_LOAD) p[i].p_filesz = p[i].p_memsz = whole.size();
         }
       })},
  };
  for (size_t i = 0; i < segments.size(); ++i) {
    const FileSegment& seg = segments[i];
    std::string n = std::to_string(i + 1);
    refused.push_back({"inside loadable segment " + n, cutAt(seg.offset + seg.bytes / 2)});
    if (seg.offset != 0) refused.push_back({"at the start of loadable segment " + n, cutAt(seg.offset)});
    if (i + 1 < segments.size()) refused.push_back({"at the end of loadable segment " + n, cutAt(seg.offset + seg.bytes)});
  }
  for (const Cut& c : refused) {
    SCOPED_TRACE(c.what);
    PluginDir plugins;
    plugins.add("Fb_TestBlocks");
    WriteFileBytes(plugins.path() + "/Fb_Cut.so", c.file);
    EXPECT_EQ(LoadFbDlls(), 1);
    EXPECT_EQ(FbPluginNameCount(), 6u) << "the whole plug-in loads";
    EXPECT_NE(plugins.logText().find("*** Error***  Failed to load DLL: Fb_Cut.so\n"), std::string::npos)
        << plugins.logText();
    EXPECT_EQ(g_missingDllList.count, 1u);
    EXPECT_EQ(Wide(g_missingDllList.names[0]), u"Fb_Cut.so");
  }
  PluginDir plugins;
  WriteFileBytes(plugins.path() + "/Fb_Cut.so", cutAt(segments.back().offset + segments.back().bytes));
  EXPECT_EQ(LoadFbDlls(), 1);
  EXPECT_EQ(FbPluginNameCount(), 6u);
  EXPECT_EQ(g_missingDllList.count, 0u) << plugins.logText();
}

// A block plug-in whose library (one of its folder, found through
// "$ORIGIN") is cut short or no ELF object fails to load with its message
// and its name in the missing list, nothing of it mapped; with the whole
// library beside it, it loads. The loader mapped the cut library along
// with the plug-in and faulted the whole runtime with SIGBUS at its start.
TEST(FbDlls, APluginWhoseLibraryIsCutShortIsRefused) {
  const Bytes lib = ReadFileBytes(std::string(Z8_TEST_PLUGIN_DIR) + "/libz8_needed.so");
  const std::vector<FileSegment> segments = LoadableSegmentsOf(lib);
  ASSERT_GE(segments.size(), 2u);
  auto cutAt = [&](uint64_t n) { return Bytes(lib.begin(), lib.begin() + static_cast<std::ptrdiff_t>(n)); };
  std::vector<std::pair<std::string, Bytes>> refused = {{"its ELF header alone", cutAt(sizeof(ElfW(Ehdr)))},
                                                        {"no ELF object", Bytes(4096, 'x')}};
  for (size_t i = 0; i < segments.size(); ++i) {
    refused.push_back({"inside loadable segment " + std::to_string(i + 1),
                       cutAt(segments[i].offset + segments[i].bytes / 2)});
  }
  for (const auto& [what, file] : refused) {
    SCOPED_TRACE(what);
    PluginDir plugins;
    plugins.add("Fb_Needs");
    WriteFileBytes(plugins.path() + "/libz8_needed.so", file);
    EXPECT_EQ(LoadFbDlls(), 0);
    EXPECT_NE(plugins.logText().find("*** Error***  Failed to load DLL: Fb_Needs.so\n"), std::string::npos)
        << plugins.logText();
    EXPECT_EQ(g_missingDllList.count, 1u);
    EXPECT_EQ(Wide(g_missingDllList.names[0]), u"Fb_Needs.so");
    EXPECT_NE(platform::LibraryError().find(plugins.path() + "/libz8_needed.so"), std::string::npos)
        << platform::LibraryError();
  }
  PluginDir plugins;
  plugins.add("Fb_Needs");
  plugins.add("libz8_needed");
  EXPECT_EQ(LoadFbDlls(), 1);
  EXPECT_EQ(FbPluginNameCount(), 6u);
  EXPECT_EQ(g_missingDllList.count, 0u) << plugins.logText();
}

// The list of plug-ins that failed to load keeps the first 19.
TEST(FbDlls, MissingListKeepsNineteen) {
  PluginDir plugins;
  for (int i = 0; i < 21; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "Fb_NoLoad_%02d.so", i);
    plugins.add("Fb_NoLoad", name);
  }
  EXPECT_EQ(LoadFbDlls(), 0);
  EXPECT_EQ(g_missingDllList.count, 19u);
  EXPECT_EQ(Wide(g_missingDllList.names[18]), u"Fb_NoLoad_18.so");
  EXPECT_EQ(g_missingDllList.names[19][0], 0);
  std::string log = plugins.logText();
  EXPECT_NE(log.find("Failed to load DLL: Fb_NoLoad_20.so"), std::string::npos);
}

}  // namespace
}  // namespace z8test
