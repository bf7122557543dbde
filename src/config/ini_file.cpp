/*
 * Keeps an INI file as its lines, each with its own ending, plus any UTF-8 byte-order mark, so
 * loading and then saving writes every untouched byte back as it was. Section and key names match
 * without regard to ASCII case. A key belongs to the header above it until the next header, and
 * only the first matching section is searched. Writes change only the text after a key's '=' or
 * insert a new line. Save replaces the file through a synced temporary file and a rename, and
 * follows a symbolic link only if it is the one read at load time.
 */
#include "config/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bounded_read.h"

namespace veltora {

namespace {

// The process's umask without changing it (umask() would, for a moment, for
// every thread). Unreadable: the strictest usual one.
mode_t CurrentUmask() {
  // The "e" mode is the glibc close-on-exec flag; the Umask line gives the mask in octal.
  std::FILE* f = std::fopen("/proc/self/status", "re");
  // Used when the file cannot be opened or has no Umask line.
  mode_t mask = 077;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}


bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are trimmed; a stray '\r' inside a line would stay.
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// ASCII-only and locale-free, so name matching does not depend on the process locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Section header: "[name]" after optional blanks. Returns false otherwise.
bool SectionName(const std::string& line, std::string* name) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '[') return false;
  // Text after ']' is ignored, and an unclosed '[' takes the rest of the line: "[ Main ] ;x" names
  // "Main".
  std::size_t close = line.find(']', i + 1);
  *name = Trim(line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
  return true;
}

bool IsComment(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // Only a leading ';' or '#' makes a comment, so a value may contain either character.
  return i < line.size() && (line[i] == ';' || line[i] == '#');
}

// Key line: "key=value". Returns the position of '=' or npos.
std::size_t KeyLine(const std::string& line, std::string* key) {
  // Comments and section headers are never key lines, even when they contain '='.
  if (IsComment(line)) return std::string::npos;
  std::string section;
  if (SectionName(line, &section)) return std::string::npos;
  // The first '=' splits key from value, so the value itself may contain '='.
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return eq;
  *key = Trim(line.substr(0, eq));
  return eq;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write continues from where it stopped.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// fsync is retried while it is interrupted by a signal.
int FsyncRetry(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

// Accepts decimal, "$" hex and "0x" hex. Hex is read as a 32-bit pattern of up to 8 digits, so
// "$FFFFFFFF" gives -1.
bool ParseIniInteger(const std::string& raw, std::int32_t* out) {
  std::string text = Trim(raw);
  std::size_t i = 0;
  bool negative = false;
  // The sign comes before any hex prefix; a sign alone is rejected.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  std::uint32_t pattern = 0;
  bool hex = false;
  if (text[i] == '$') {
    hex = true;
    i += 1;
  } else if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (hex) {
    std::size_t digits = text.size() - i;
    if (digits == 0 || digits > 8) return false;
    for (; i < text.size(); ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) return false;
      pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
    }
    // A negative hex value is the two's complement of its pattern: "-$10" gives -16.
    if (negative) pattern = 0u - pattern;
    *out = static_cast<std::int32_t>(pattern);
    return true;
  }
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // Stops at 2^31 so the int64 cannot overflow, while still letting "-2147483648" through.
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  // "2147483648" passes the loop but is rejected here unless it was negative.
  if (value > 2147483647LL || value < -2147483648LL) return false;
  *out = static_cast<std::int32_t>(value);
  return true;
}

bool ParseIniFloat(const std::string& raw, float* out) {
  std::string text = Trim(raw);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars does not take a leading '+', so one is skipped by hand.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // The whole trimmed text must be the number: "1.5x" is rejected.
  if (ec != std::errc() || end != last) return false;
  // Infinities, NaN and magnitudes beyond float range are rejected rather than stored as infinite.
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX)) return false;
  *out = static_cast<float>(value);
  return true;
}

std::string FormatIniFloat(float value) {
  char buf[64];
  // Fifteen significant digits of the float's double value: 0.1f becomes "0.100000001490116",
  // which ParseIniFloat reads back to the same float.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value),
                                 std::chars_format::general, 15);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

namespace {

// Where a symbolic link at path leads now; empty when path is no link.
std::string LinkTarget(const std::string& path) {
  struct stat st {};
  // lstat examines the link itself rather than what it leads to.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  char* real = ::realpath(path.c_str(), nullptr);
  // A dangling link still returns non-empty text, so Save still treats the path as a link.
  std::string target = real ? real : "(a link that leads nowhere)";
  std::free(real);
  return target;
}

}  // namespace

TIniLoadStatus TIniFile::LoadFile(const std::string& path) {
  FLastError.clear();
  FLoadedPath = path;
  // Remembered so that Save can refuse a link that appeared or changed since this load.
  FLoadedLinkTarget = LinkTarget(path);
  std::string text;
  int errorNumber = 0;
  if (!ReadFileBounded(path, kMaxIniBytes, text, FLastError, &errorNumber)) {
    // A missing file is not an error: the object becomes empty, no error text is kept, and the
    // status is Missing.
    if (errorNumber == ENOENT) {
      FLastError.clear();
      LoadText("");
      return TIniLoadStatus::Missing;
    }
    return TIniLoadStatus::Error;
  }
  LoadText(text);
  return TIniLoadStatus::Loaded;
}

void TIniFile::LoadText(const std::string& text) {
  FLines.clear();
  FBom.clear();
  std::size_t pos = 0;
  // The mark is kept apart from the first line and written back by Text.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    FBom = text.substr(0, 3);
    pos = 3;
  }
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    TLine line;
    // A last line without a newline keeps an empty Eol, so Text reproduces the file's missing
    // final newline.
    if (nl == std::string::npos) {
      line.Text = text.substr(pos);
      pos = text.size();
    } else {
      line.Text = text.substr(pos, nl - pos);
      line.Eol = "\n";
      pos = nl + 1;
      // Endings are kept per line, so a file with mixed endings is written back mixed.
      if (!line.Text.empty() && line.Text.back() == '\r') {
        line.Text.pop_back();
        line.Eol = "\r\n";
      }
    }
    FLines.push_back(std::move(line));
  }
}

std::string TIniFile::Text() const {
  std::string out = FBom;
  for (const TLine& l : FLines) {
    out += l.Text;
    out += l.Eol;
  }
  return out;
}

int TIniFile::FindSection(const std::string& section) const {
  std::string name;
  for (std::size_t i = 0; i < FLines.size(); ++i)
    if (SectionName(FLines[i].Text, &name) && SameName(name, section)) return static_cast<int>(i);
  return -1;
}

int TIniFile::FindKey(int sectionLine, const std::string& key) const {
  if (sectionLine < 0) return -1;
  std::string name;
  for (std::size_t i = static_cast<std::size_t>(sectionLine) + 1; i < FLines.size(); ++i) {
    // The search stops at the next header, so a key is found only in its own section.
    if (SectionName(FLines[i].Text, &name)) break;
    if (KeyLine(FLines[i].Text, &name) != std::string::npos && SameName(name, key))
      return static_cast<int>(i);
  }
  return -1;
}

const std::string* TIniFile::FindValue(const std::string& section, const std::string& key) const {
  int k = FindKey(FindSection(section), key);
  // Points at the whole line, key included; callers take the value from after the first '='.
  return k < 0 ? nullptr : &FLines[static_cast<std::size_t>(k)].Text;
}

bool TIniFile::HasSection(const std::string& section) const { return FindSection(section) >= 0; }

bool TIniFile::HasKey(const std::string& section, const std::string& key) const {
  return FindValue(section, key) != nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const std::string* line = FindValue(section, key);
  if (!line) return def;
  // A present key with an empty value returns "", not def.
  return Trim(line->substr(line->find('=') + 1));
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t def) const {
  const std::string* line = FindValue(section, key);
  std::int32_t v;
  // A missing key or a value that does not parse both give def.
  if (!line || !ParseIniInteger(line->substr(line->find('=') + 1), &v)) return def;
  return v;
}

float TIniFile::ReadFloat(const std::string& section, const std::string& key, float def) const {
  const std::string* line = FindValue(section, key);
  float v;
  if (!line || !ParseIniFloat(line->substr(line->find('=') + 1), &v)) return def;
  return v;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any non-zero integer is true; a word such as "yes" does not parse and gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::string TIniFile::NewLineEnding() const {
  // New lines take the ending of the first ended line, so a CRLF file gets CRLF lines; a file with
  // no ending at all gets "\n".
  for (const TLine& l : FLines)
    if (!l.Eol.empty()) return l.Eol;
  return "\n";
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& rawValue) {
  std::string value = rawValue;
  // Line breaks become spaces, so a value can never start a new line or key.
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';

  int s = FindSection(section);
  int k = FindKey(s, key);
  if (k >= 0) {
    TLine& line = FLines[static_cast<std::size_t>(k)];
    std::size_t eq = line.Text.find('=');
    // Values are compared trimmed, so rewriting an unchanged value does not touch its spacing.
    if (Trim(line.Text.substr(eq + 1)) == Trim(value)) return;  // unchanged: keep its bytes
    std::size_t start = eq + 1;
    while (start < line.Text.size() && IsBlank(line.Text[start])) ++start;
    // The key, the '=' and the blanks after it are kept, and the rest is replaced: writing 7 into
    // "Port = 5" gives "Port = 7".
    line.Text = line.Text.substr(0, start) + value;
    return;
  }
  const std::string eol = NewLineEnding();
  TLine added{key + "=" + value, eol};
  if (s < 0) {
    // A final line without a newline gets one first, so the new header does not join it.
    if (!FLines.empty() && FLines.back().Eol.empty()) FLines.back().Eol = eol;
    // A missing section is added at the end of the file with the key under it.
    FLines.push_back(TLine{"[" + section + "]", eol});
    FLines.push_back(std::move(added));
    return;
  }
  // After the section's last non-blank line, so blank lines that separate it
  // from the next section stay where they are.
  std::size_t end = static_cast<std::size_t>(s) + 1;
  std::string name;
  while (end < FLines.size() && !SectionName(FLines[end].Text, &name)) ++end;
  std::size_t insert = end;
  while (insert > static_cast<std::size_t>(s) + 1 && Trim(FLines[insert - 1].Text).empty()) --insert;
  // insert never goes below s + 1, so insert - 1 is at least the header line and the index is
  // valid.
  if (FLines[insert - 1].Eol.empty()) FLines[insert - 1].Eol = eol;
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insert), std::move(added));
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, float value) {
  WriteString(section, key, FormatIniFloat(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::Save(const std::string& path) {
  FLastError.clear();
  // Replace the file a symbolic link points to, not the link: only the
  // link this object read through, still leading where it led.
  std::string target = path;
  if (const std::string link = LinkTarget(path); !link.empty()) {
    // The link may be followed only when both the path and the link's current target match what
    // LoadFile recorded.
    if (path != FLoadedPath || link != FLoadedLinkTarget) {
      FLastError = "not saved: " + path + " is a symbolic link (to " + link +
                   ") that was not there when the settings were read";
      return false;
    }
    target = link;
  }
  struct stat st;
  // An existing file keeps its mode (never widened); a new one gets what
  // the user's umask allows, as any file the user creates: the file may hold
  // the stored password and the line database's connection string.
  mode_t mode = 0666 & ~CurrentUmask();
  // stat follows links, so this is the mode of the real target; all 07777 bits are kept, special
  // bits included.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary file sits in the target's folder, so the rename stays on one file system:
  // "/x/Veltora.ini" uses "/x/.Veltora.ini.tmpXXXXXX".
  std::string tmp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                    base + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  // mkostemp fills in the X's and creates the file without replacing an existing one.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    FLastError = ErrnoText("cannot create a temporary file for", target);
    return false;
  }
  tmp = name.data();
  auto fail = [&](const std::string& what) {
    // The message is built before close and unlink run, so it carries the errno of the step that
    // failed.
    FLastError = ErrnoText(what, tmp);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  // The mode is set before any data is written, so the content never sits in the file under a
  // different mode.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (!WriteAll(fd, Text())) return fail("cannot write");
  // Data reaches the disk before the rename, so the target name never points at an unwritten file.
  if (FsyncRetry(fd) != 0) return fail("cannot flush");
  int rc = ::close(fd);
  // Marked closed so that fail does not close the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail("cannot close");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("cannot rename over " + target + ":");
  // Make the rename itself durable. Some file systems cannot sync a folder;
  // the new file is in place either way.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // A failed folder sync is ignored; by then the rename has already put the new file in place.
    FsyncRetry(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace veltora
