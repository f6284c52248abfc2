// Drive-rooted Windows paths on Linux: a root folder stands for the drive.
#pragma once

#include <string>

namespace platform {

// The root folder: $CORVANE_ROOT when set, else the running program's folder.
std::string RootFolder();

// The folder of the running program.
std::string ProgramFolder();

// Maps "C:\a\b.txt" (any drive letter, '\' or '/') below the root folder,
// matching each existing folder and file name case-insensitively; parts that
// do not exist yet keep the case given. A relative path stays relative, with
// '\' turned into '/'.
std::string MapWindowsPath(const std::string& windowsPath);

// Finds `name` in `folder` case-insensitively; answers the full path of the
// entry as it exists, or "" when there is none.
std::string FindCaseInsensitive(const std::string& folder, const std::string& name);

// Creates every missing folder of `path` (a folder path); true on success.
bool MakeFolders(const std::string& path);

}  // namespace platform
