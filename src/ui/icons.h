// The console's own pictures, drawn in code so they stay sharp at any size:
// toolbar icons, the pass/fail verdict pictures and the station logo.
// Window thread only (QPainter on QPixmap needs the GUI thread).
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace veltora::ui {

enum class TToolIcon { DownloadAgent, Rom, Connect, Test, Stop, Clean, ReadBtMac };

QIcon ToolIcon(TToolIcon which);
// Square verdict pictures (ImgOK, ImgFail), transparent around the badge.
QImage PassPicture(int size = 256);
QImage FailPicture(int size = 256);
// The station mark: a receiver under an orbit, with the product name.
QPixmap LogoPixmap(int height);
QIcon AppIcon();

}  // namespace veltora::ui
