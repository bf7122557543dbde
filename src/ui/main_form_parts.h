// What the files of TMainForm (main_form*.cpp) share; included by them
// alone.
#pragma once

#include <QString>

#include <string>

namespace veltora::ui {
namespace {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace
}  // namespace veltora::ui
