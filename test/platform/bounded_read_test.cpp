// Whole-file reads with a bound: a device, a FIFO, a folder or an oversized
// file ends with a message naming it, never with the memory exhausted or a
// read that waits forever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/temp_dir.h"
#include "platform/bounded_read.h"

namespace veltora {
namespace {

TEST(BoundedRead, ReadsUpToItsBoundAndRefusesWhatIsBeyond) {
  testing::TTempDir dir;
  auto file = [&](const std::string& name, std::size_t size) {
    const std::string path = dir.Path(name);
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  };
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    bool ok;
    const char* says;
  } cases[] = {
      {"empty", file("empty", 0), true, ""},
      {"one below the bound", file("below", kMiB - 1), true, ""},
      {"at the bound", file("at", kMiB), true, ""},
      {"one beyond", file("beyond", kMiB + 1), false, "larger than 1 MiB"},
      {"a device without end", "/dev/zero", false, "cannot read /dev/zero: it is a device, not a file"},
      {"missing", dir.Path("missing"), false, "cannot read"},
      {"a folder", dir.Dir(), false, "it is a directory"},
      // No writer ever comes: the open must not wait for one.
      {"a FIFO", fifo, false, "it is a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale", error;
    EXPECT_EQ(ReadFileBounded(c.path, kMiB, out, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(out.size(), std::ifstream(c.path, std::ios::ate | std::ios::binary).tellg());
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace veltora
