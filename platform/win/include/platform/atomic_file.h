// Files written whole (code images, ".hot" and ".ret" images, configuration
// and variable images): the new content goes to a fresh temporary file
// beside the target, is synced, and replaces the target by one rename; the
// folder is synced so that the new name survives a power loss. A reader sees
// the old file or the new one, never a part, and a failed save leaves the
// old file as it was.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class AtomicFile {
 public:
  // Creates the temporary (a new name that nothing else holds: a file or
  // link planted beside the target is never opened).
  explicit AtomicFile(const std::string& path);
  // Without a successful Commit the temporary is removed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // False once anything failed (also when the temporary could not be made).
  bool ok() const { return fd_ >= 0 && ok_; }
  // Appends bytes, in pieces of at most `block` bytes each.
  bool Write(const void* data, size_t bytes, size_t block = 1 << 20);
  // Syncs, renames over the target and syncs the folder; true when the new
  // file is in place.
  bool Commit();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool ok_ = true;
  bool committed_ = false;
};

// One whole file in one call; true on success.
bool SaveFileAtomic(const std::string& path, const void* data, size_t bytes, size_t block = 1 << 20);

// Removes the temporaries that saves of `names` (file names in `folder`)
// left behind when the process ended during the save: regular files named
// exactly a name + ".tmp" + the six letters or digits a temporary gets.
// Nothing else is touched. Call it only while nothing saves these files.
// Answers how many were removed.
size_t RemoveStaleTemporaries(const std::string& folder, const std::vector<std::string>& names);

}  // namespace platform
