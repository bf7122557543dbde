// Arbitrary text as the station's Veltora.ini, through the whole start-up
// load (offered items, every key with its conversions, the menus, the
// status bars and the files handed to the download library), then a
// profile load of the same file, then a save: what the station saved must
// load without error and save again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ini_file.h"
#include "config/settings_io.h"
#include "fuzz_files.h"

namespace {

using namespace veltora;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Loads succeed for paths of odd length, so both outcomes of every load
// follow from the text; nothing is read from disk.
struct TFuzzLibrary final : TNullDownloadLibrary {
  static std::uint32_t By(const std::string& path) { return path.size() % 2 ? 0 : kDlNotLoaded; }
  std::uint32_t DlLoadDa(DlHandle, const std::string& path) override { return By(path); }
  std::uint32_t DlLoadScatter(DlHandle, const std::string& path) override { return By(path); }
  std::uint32_t DlLoadRom(DlHandle, int, const std::string& path) override { return By(path); }
};

TLibraryState FreshLibraryState(const fuzz::TFuzzFolder& folder) {
  TLibraryState s;
  s.FDaHandle = 11;
  s.FRomHandle = 22;
  s.FCusRomHandle = 33;
  s.ScatterFile = folder.Path("scat.txt");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::TFuzzFolder folder;
  const std::string path = folder.Write("Veltora.ini", data, size);
  TFuzzLibrary library;

  TSettingsStore store;
  TSettingsHostState host;
  TLibraryState state = FreshLibraryState(folder);
  const TSettingsLoadResult startup = LoadStartupSettings(path, store, host, library, state);
  Check(startup.Ok || !startup.Message.empty());

  // "Load Profile" of the same file: checked first, then taken whole or not at all.
  TIniFile ini;
  ini.LoadText(std::string(reinterpret_cast<const char*>(data), size));
  const TSettingsLoadResult checked = CheckSettingsText(ini);
  TSettingsStore profileStore;
  TSettingsHostState profileHost;
  TLibraryState profileState = FreshLibraryState(folder);
  const auto before = profileStore.Get();
  const TSettingsLoadResult profile =
      LoadSettings(path, profileStore, profileHost, library, profileState, TLoadFailure::KeepOldSettings);
  if (!profile.Ok) Check(profileStore.Get()->Version_KVZ == before->Version_KVZ);

  // What the station writes, it reads back and writes again the same way.
  const ItemMask offered = store.Get()->Offered_Items;
  const std::string saved = folder.Path("saved.ini"), again = folder.Path("again.ini");
  std::remove(saved.c_str());
  std::remove(again.c_str());
  Check(SaveSettings(saved, store, host, offered));
  TSettingsStore reloaded;
  TSettingsHostState reloadedHost;
  TLibraryState reloadedState = FreshLibraryState(folder);
  Check(LoadSettings(saved, reloaded, reloadedHost, library, reloadedState).Ok);
  Check(SaveSettings(again, reloaded, reloadedHost, offered));
  TIniFile a, b;
  Check(a.LoadFile(saved) == TIniLoadStatus::Loaded && b.LoadFile(again) == TIniLoadStatus::Loaded);
  Check(a.Text() == b.Text());
  static std::size_t observed;
  observed += checked.Message.size();
  asm volatile("" : : "r"(observed));
  return 0;
}
