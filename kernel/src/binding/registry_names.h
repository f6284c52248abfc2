// The registry's class names: one process-wide block that the databases see
// as their registry region, so that table 12 can point at the names.
#pragma once

#include "z8/registry.h"

namespace z8plug {

struct RegistryNames {
  char builtin[kFbBuiltinCount][kFbNameLength];
  char named[Z8_NAMED_FUNCTION_MAX][kFbNameLength];
  char plugin[kFbPluginNameMax][kFbNameLength];
};

struct PluginBlock {
  void* module;
  BlockHandler handler;  // the export of the name, or null
};

// The names block; the built-in and named-function names are those of the
// installed library.
RegistryNames& Names();
// Copies the names of an installed library's built-ins and named functions.
void StoreLibraryNames(const Z8Library& library);
PluginBlock* PluginBlocks();  // kFbPluginNameMax entries
unsigned& PluginBlockCount();

// Copies a name (at most 31 characters) into a slot of the block.
void StoreName(char* slot, const char* name);

// Forgets every handler tag handed out so far.
void ResetHandlerTags();

}  // namespace z8plug
