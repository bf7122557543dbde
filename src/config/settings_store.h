// Publishes the settings record to the workers as immutable snapshots, so a
// worker always reads whole texts and numbers while a dialog edits them.
//
// Thread-safety: Get() from any thread; Set()/Update() from the window thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "config/test_settings.h"

namespace veltora {

class TSettingsStore {
 public:
  TSettingsStore() : FCurrent(std::make_shared<const TestSettings>()) {}

  std::shared_ptr<const TestSettings> Get() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FCurrent;
  }

  void Set(TestSettings settings) {
    auto next = std::make_shared<const TestSettings>(std::move(settings));
    std::lock_guard<std::mutex> lock(FMutex);
    FCurrent = std::move(next);
  }

  // Copy, change, publish. Writers are serialised among themselves.
  void Update(const std::function<void(TestSettings&)>& change) {
    std::lock_guard<std::mutex> writer(FWriteMutex);
    TestSettings copy = *Get();
    change(copy);
    Set(std::move(copy));
  }

 private:
  mutable std::mutex FMutex;
  std::mutex FWriteMutex;
  std::shared_ptr<const TestSettings> FCurrent;
};

}  // namespace veltora
