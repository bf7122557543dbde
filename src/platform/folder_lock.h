// One station process per station folder: two processes on one folder
// would hand out every counter's numbers twice. The lock is an flock on
// "Veltora.lock" in the folder, held by an open descriptor for the life of
// the process (the kernel lets go of it when the process ends, also by a
// crash); the holder's pid is written into the file so that a second
// process can name it.
//
// Thread-safety: call once at start-up, before any worker runs.
#pragma once

#include <string>

namespace veltora {

inline constexpr const char* kFolderLockName = "Veltora.lock";

class TFolderLock {
 public:
  TFolderLock() = default;
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // Takes the folder for this process, never waiting. False with *error
  // ("station folder DIR is in use by process PID") when another process
  // holds it, or naming why the lock file cannot be made.
  bool Take(const std::string& folder, std::string* error);

 private:
  int FFd = -1;
};

}  // namespace veltora
