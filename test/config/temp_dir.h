// A fresh folder per test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veltora::testing {

// Owns one temporary folder made by mkdtemp; copying is deleted so that only one object ever
// removes the folder.
class TTempDir {
 public:
  TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-config-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of tmpl. If
    // it fails it returns null and FPath stays empty.
    char* made = ::mkdtemp(tmpl.data());
    FPath = made ? made : "";
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the folder is already gone or
    // cannot be removed.
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string Path(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Dir() const { return FPath; }

 private:
  std::string FPath;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace veltora::testing
