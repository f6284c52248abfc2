// Drive-rooted Windows paths on Linux: a root folder stands for the drive.
//
// Paths and names that come from outside (application code, the workbench,
// set-up files) never leave their folder: every file user maps them through
// MapWindowsPath or PathInFolder, which drop "." parts, resolve ".." and
// refuse a path that would climb above its folder or follow a symbolic link
// out of it. A refused path maps to "", which callers treat as a file that
// cannot be opened.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The root folder: $CORVANE_ROOT when set, else the running program's folder.
std::string RootFolder();

// The folder of the running program.
std::string ProgramFolder();

// Maps "C:\a\b.txt" (any drive letter, '\' or '/'; a path that starts with a
// separator means the drive too) below the root folder, matching each
// existing folder and file name case-insensitively; parts that do not exist
// yet keep the case given. A relative path stays relative to the working
// folder, with '/' separators. "" when the path would leave its folder.
std::string MapWindowsPath(const std::string& windowsPath);

// The same rule for a path ('\' or '/' separators) below a given folder
// ("" for the working folder). "" when the path would leave the folder.
std::string PathInFolder(const std::string& folder, const std::string& path);

// Finds `name` in `folder` case-insensitively; answers the full path of the
// entry as it exists, or "" when there is none.
std::string FindCaseInsensitive(const std::string& folder, const std::string& name);

// Creates every missing folder of `path` (a folder path); true on success.
bool MakeFolders(const std::string& path);

// The name rule of plug-ins and drivers: 1 to `maxLength` characters, each
// a letter, a digit or '_'.
bool IsPlainName(const std::string& name, size_t maxLength);

}  // namespace platform
