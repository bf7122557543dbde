// Arbitrary bytes as a file the station reads: through the bounded reader
// (at a bound the input may pass) and the INI file's own load, which must
// agree with reading the same text from memory; and as text from outside
// shown on a terminal, in the CSV or on the page, where no control and no
// direction or line control may survive.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ini_file.h"
#include "platform/bounded_read.h"
#include "platform/shown_text.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const std::string& Path() {
  static const std::string path = [] {
    char name[] = "/tmp/veltora-fuzz-file.XXXXXX";
    const int fd = ::mkstemp(name);
    Check(fd >= 0);
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

bool Has(const std::string& text, const char* bytes) { return text.find(bytes) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltora;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int fd = ::open(Path().c_str(), O_WRONLY | O_TRUNC);
  Check(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  ::close(fd);

  const std::size_t bound = size > 0 ? data[0] : 0;
  std::string read, error;
  const bool ok = ReadFileBounded(Path(), bound, read, error);
  Check(ok == (size <= bound));
  Check(ok ? read == text : read.empty() && !error.empty());

  TIniFile fromFile, fromText;
  Check(fromFile.LoadFile(Path()) == TIniLoadStatus::Loaded);
  fromText.LoadText(text);
  Check(fromFile.Text() == fromText.Text());

  const std::string shown = ShownText(text);
  for (char c : shown) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? true : c == '\t');
  for (const char* hidden : {"\xE2\x80\xAE", "\xE2\x80\xAA", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x81\xA6",
                             "\xE2\x81\xA9", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C", "\xC2\x9B"})
    Check(!Has(shown, hidden));
  return 0;
}
