// Shared pieces of the console tests: a station folder in a temporary
// directory, recorded message boxes and scripted file dialogs, a COM port
// fake, and a helper to answer the next modal dialog.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "ui/messages.h"

namespace veltora::test {

struct TRecordedMessages {
  QStringList Texts;
  QStringList Errors;
  QStringList FileAnswers;  // consumed by the next file dialogs; "" = cancel
  QStringList FileTitles;

  TRecordedMessages() {
    ui::SetMessageHook([this](const QString& text, bool error) { (error ? Errors : Texts) << text; });
    ui::SetFileDialogHook([this](const ui::TFileDialogRequest& r) {
      FileTitles << r.Title;
      return FileAnswers.isEmpty() ? QString() : FileAnswers.takeFirst();
    });
  }
  ~TRecordedMessages() {
    ui::SetMessageHook({});
    ui::SetFileDialogHook({});
  }
};

struct TStationDir {
  QTemporaryDir Dir;
  std::string Path() const { return Dir.path().toStdString() + "/"; }
  std::string Ini() const { return Path() + "Veltora.ini"; }
  void WriteIni(const std::string& text) const { std::ofstream(Ini()) << text; }
  std::string ReadIni() const {
    std::ifstream in(Ini());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Opens when the COM number is in Openable; reads give nothing after a
// short wait (a silent module), writes succeed.
class TQuietPort final : public IComPort {
 public:
  explicit TQuietPort(std::function<bool(int)> openable) : FOpenable(std::move(openable)) {}
  bool Open(int number, int) override {
    FOpen = FOpenable(number);
    FClosed = false;
    return FOpen;
  }
  bool IsOpen() const override { return FOpen && !FClosed; }
  std::size_t Read(char*, std::size_t) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  bool Write(const char*, std::size_t) override { return IsOpen(); }
  void Purge(unsigned) override {}
  void Close() override {
    FClosed = true;
    FOpen = false;
  }

 private:
  std::function<bool(int)> FOpenable;
  std::atomic<bool> FOpen{false};
  std::atomic<bool> FClosed{false};
};

// Runs `answer` on the next modal dialog once it is showing.
inline void AnswerNextModal(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      answer(w);
    }
  });
  timer->start();
}

}  // namespace veltora::test
