// Files for the fuzz targets that read their input from disk as the station
// does: one private folder per process, removed at exit, in memory where the
// system offers it (a settings save syncs its file to disk every run).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace veltora::fuzz {

class TFuzzFolder {
 public:
  TFuzzFolder() {
    char shm[] = "/dev/shm/veltora-fuzz-files.XXXXXX";
    char tmp[] = "/tmp/veltora-fuzz-files.XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) std::abort();
    FPath = made;
  }
  ~TFuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string Path(const std::string& name) const { return FPath + "/" + name; }
  // Writes bytes as the file name (replacing it) and returns its path.
  std::string Write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) std::abort();
    return path;
  }

 private:
  std::string FPath;
};

}  // namespace veltora::fuzz
