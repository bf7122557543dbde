/*
 * Draws the console's pictures with QPainter instead of loading image files. Each toolbar picture
 * is a drawing function on a 32-unit grid; Render scales it into a transparent pixmap, and
 * ToolIcon gathers five sizes into one QIcon so Qt picks the nearest. The verdict pictures use a
 * 100-unit grid, and the logo puts the station mark beside the product name. Nothing is cached, so
 * every call draws again.
 */
#include "ui/icons.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace veltora::ui {
namespace {

// Draws one icon at size s x s, scaled from a 32-unit design grid.
QPixmap Render(int s, void (*draw)(QPainter&)) {
  QPixmap pm(s, s);
  // A new QPixmap's pixels are undefined, so it is cleared to transparent before drawing.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Scaling by s/32 lets every drawing use the same coordinates: one unit is half a pixel at 16
  // and one and a half pixels at 48.
  p.scale(s / 32.0, s / 32.0);
  draw(p);
  return pm;
}

void DrawChip(QPainter& p) {
  p.setPen(QPen(QColor(70, 70, 70), 1.6));
  for (int i = 0; i < 4; ++i) {
    // Four pins per side, 4.5 units apart from y 9 to 22.5, drawn before the body so the body
    // covers their inner ends.
    const double y = 9 + i * 4.5;
    p.drawLine(QPointF(3, y), QPointF(7, y));
    p.drawLine(QPointF(25, y), QPointF(29, y));
  }
  QLinearGradient g(0, 6, 0, 26);
  g.setColorAt(0, QColor(90, 96, 110));
  g.setColorAt(1, QColor(40, 44, 54));
  p.setBrush(g);
  p.setPen(QPen(QColor(25, 25, 30), 1));
  p.drawRoundedRect(QRectF(7, 5, 18, 22), 2, 2);
  // download arrow onto the chip
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 196, 0));
  QPainterPath a;
  // The shaft runs from x 13.5 to 18.5 down to y 15, and the head spans x 10 to 22 with its tip at
  // (16, 22).
  a.moveTo(13.5, 8);
  a.lineTo(18.5, 8);
  a.lineTo(18.5, 15);
  a.lineTo(22, 15);
  a.lineTo(16, 22);
  a.lineTo(10, 15);
  a.lineTo(13.5, 15);
  a.closeSubpath();
  p.drawPath(a);
}

void DrawRom(QPainter& p) {
  QPainterPath card;
  // A card whose top right corner is cut from (21, 3) to (27, 9).
  card.moveTo(6, 3);
  card.lineTo(21, 3);
  card.lineTo(27, 9);
  card.lineTo(27, 29);
  card.lineTo(6, 29);
  card.closeSubpath();
  QLinearGradient g(0, 3, 0, 29);
  g.setColorAt(0, QColor(66, 133, 214));
  g.setColorAt(1, QColor(28, 78, 150));
  p.setBrush(g);
  p.setPen(QPen(QColor(20, 55, 110), 1));
  p.drawPath(card);
  p.setBrush(QColor(230, 190, 60));
  p.setPen(Qt::NoPen);
  // Contacts start at x 9, 13.2, 17.4 and 21.6, each 2.6 units wide.
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(9 + i * 4.2, 5, 2.6, 6));
  QFont f("DejaVu Sans", 7, QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(6, 15, 21, 12), Qt::AlignCenter, "ROM");
}

void DrawConnect(QPainter& p) {
  p.setPen(QPen(QColor(60, 60, 60), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, 28), QPointF(10, 22));
  p.drawLine(QPointF(22, 10), QPointF(28, 4));
  p.setPen(QPen(QColor(30, 30, 30), 1));
  QLinearGradient g(0, 0, 32, 32);
  g.setColorAt(0, QColor(120, 200, 120));
  g.setColorAt(1, QColor(30, 130, 50));
  p.setBrush(g);
  // Rotated -45 degrees about the centre (16, 16) so the two bodies lie along the diagonal cable;
  // save and restore keep the rotation from reaching later drawing.
  p.save();
  p.translate(16, 16);
  p.rotate(-45);
  p.drawRoundedRect(QRectF(-9, -5, 8, 10), 1.5, 1.5);  // plug body
  p.drawRoundedRect(QRectF(2, -5, 8, 10), 1.5, 1.5);   // socket body
  p.setBrush(QColor(210, 210, 210));
  // Two pins span the gap between the plug body (ending at -1) and the socket body (starting at
  // 2).
  p.drawRect(QRectF(-1, -3.5, 3, 2));
  p.drawRect(QRectF(-1, 1.5, 3, 2));
  p.restore();
}

void DrawTest(QPainter& p) {
  // The gradient centre sits up and left of the disc centre, giving a highlight at the top left.
  QRadialGradient g(13, 12, 16);
  g.setColorAt(0, QColor(110, 220, 110));
  g.setColorAt(1, QColor(20, 140, 40));
  p.setBrush(g);
  p.setPen(QPen(QColor(15, 95, 30), 1));
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  QPainterPath t;
  t.moveTo(12, 9);
  t.lineTo(23, 16);
  t.lineTo(12, 23);
  t.closeSubpath();
  p.drawPath(t);
}

void DrawStop(QPainter& p) {
  QPainterPath oct;
  // With corners cut by 8.5, the straight sides are 30 - 2 - 2 x 8.5 = 11 units and the diagonals
  // 8.5 x 1.414, about 12.0, so the octagon is nearly regular.
  const double c = 8.5;
  oct.moveTo(2 + c, 2);
  oct.lineTo(30 - c, 2);
  oct.lineTo(30, 2 + c);
  oct.lineTo(30, 30 - c);
  oct.lineTo(30 - c, 30);
  oct.lineTo(2 + c, 30);
  oct.lineTo(2, 30 - c);
  oct.lineTo(2, 2 + c);
  oct.closeSubpath();
  QRadialGradient g(13, 12, 18);
  g.setColorAt(0, QColor(245, 90, 80));
  g.setColorAt(1, QColor(170, 20, 20));
  p.setBrush(g);
  p.setPen(QPen(QColor(120, 10, 10), 1));
  p.drawPath(oct);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(10.5, 10.5, 11, 11));
}

void DrawClean(QPainter& p) {
  // an eraser wiping a line of text
  p.setPen(QPen(QColor(150, 150, 150), 1.5, Qt::DashLine));
  // Drawn first, so the rotated eraser lies over this dashed line.
  p.drawLine(QPointF(3, 28), QPointF(29, 28));
  p.save();
  p.translate(16, 15);
  p.rotate(-35);
  p.setPen(QPen(QColor(80, 80, 80), 1));
  p.setBrush(QColor(240, 120, 140));
  // The left half spans -11 to 1 and the right half 1 to 12 in the rotated frame, joined at x 1.
  p.drawRoundedRect(QRectF(-11, -6, 12, 12), 2, 2);
  p.setBrush(QColor(90, 140, 220));
  p.drawRoundedRect(QRectF(1, -6, 11, 12), 2, 2);
  p.restore();
}

void DrawBt(QPainter& p) {
  p.setBrush(QColor(0, 110, 200));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(6, 2, 20, 28), 10, 10);
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // NoBrush keeps the open stroke below from being filled as a closed shape.
  p.setBrush(Qt::NoBrush);
  QPainterPath r;
  r.moveTo(11, 11);
  r.lineTo(21, 20);
  r.lineTo(16, 25);
  r.lineTo(16, 7);
  r.lineTo(21, 12);
  r.lineTo(11, 21);
  p.drawPath(r);
}

void DrawMark(QPainter& p) {
  // receiver dish under an orbit with a satellite
  QRadialGradient g(12, 12, 20);
  g.setColorAt(0, QColor(70, 150, 230));
  g.setColorAt(1, QColor(15, 60, 130));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(1, 1, 30, 30));
  // Alpha 200 lets the dish colour show faintly through the orbit ring.
  p.setPen(QPen(QColor(255, 255, 255, 200), 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(5, 10, 22, 11));
  p.setBrush(QColor(255, 200, 40));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(22, 9, 5, 5));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16, 16), QPointF(16, 26));
  p.drawLine(QPointF(12, 26), QPointF(20, 26));
}

QImage Verdict(int size, bool pass) {
  // A premultiplied ARGB image cleared to transparent, so only the badge is opaque.
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // This picture is drawn on a 100-unit grid, so at the default 256 one unit is 2.56 pixels.
  p.scale(size / 100.0, size / 100.0);
  const QColor light = pass ? QColor(80, 200, 90) : QColor(240, 80, 70);
  const QColor dark = pass ? QColor(16, 120, 40) : QColor(160, 20, 20);
  QRadialGradient g(38, 30, 70);
  g.setColorAt(0, light);
  g.setColorAt(1, dark);
  p.setBrush(g);
  // darker(130) divides the colour's value by 1.3 for the outline.
  p.setPen(QPen(dark.darker(130), 2));
  p.drawEllipse(QRectF(4, 4, 92, 92));
  // A 9-unit white stroke with round caps and joins draws the tick or the cross.
  p.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (pass) {
    QPainterPath c;
    c.moveTo(29, 41);
    c.lineTo(43, 55);
    c.lineTo(71, 25);
    p.drawPath(c);
  } else {
    p.drawLine(QPointF(34, 22), QPointF(66, 54));
    p.drawLine(QPointF(66, 22), QPointF(34, 54));
  }
  QFont f("DejaVu Sans", 1, QFont::Black);
  // Pixel size is in scaled units: 19 of 100 gives about 49 pixels at size 256.
  f.setPixelSize(19);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  p.setFont(f);
  p.setPen(Qt::white);
  // The word sits in the band from y 61 to 85, below the mark.
  p.drawText(QRectF(0, 61, 100, 24), Qt::AlignCenter, pass ? "PASS" : "FAIL");
  return img;
}

}  // namespace

QIcon ToolIcon(TToolIcon which) {
  void (*draw)(QPainter&) = nullptr;
  switch (which) {
    case TToolIcon::DownloadAgent: draw = DrawChip; break;
    case TToolIcon::Rom: draw = DrawRom; break;
    case TToolIcon::Connect: draw = DrawConnect; break;
    case TToolIcon::Test: draw = DrawTest; break;
    case TToolIcon::Stop: draw = DrawStop; break;
    case TToolIcon::Clean: draw = DrawClean; break;
    case TToolIcon::ReadBtMac: draw = DrawBt; break;
  }
  QIcon icon;
  // Five prepared sizes, so Qt scales the nearest one rather than a single large image.
  for (int s : {16, 20, 24, 32, 48}) icon.addPixmap(Render(s, draw));
  // Disabled buttons: Qt greys the normal pixmap itself.
  return icon;
}

QImage PassPicture(int size) { return Verdict(size, true); }
QImage FailPicture(int size) { return Verdict(size, false); }

QPixmap LogoPixmap(int height) {
  QFont f("DejaVu Sans", 1, QFont::Bold);
  // Text at 60% of the height: for 56 that is 336 / 10 = 33 pixels.
  f.setPixelSize(height * 6 / 10);
  const QFontMetrics fm(f);
  const int textW = fm.horizontalAdvance("Veltora");
  // Width is the square mark (height), an 8-pixel gap, the text and a 4-pixel margin.
  QPixmap pm(height + 8 + textW + 4, height);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // save and restore confine the 32-unit scaling to the mark, so the text is laid out in plain
  // pixels.
  p.save();
  p.scale(height / 32.0, height / 32.0);
  DrawMark(p);
  p.restore();
  p.setFont(f);
  p.setPen(QColor(20, 60, 120));
  p.drawText(QRect(height + 8, 0, textW + 4, height), Qt::AlignVCenter | Qt::AlignLeft, "Veltora");
  return pm;
}

QIcon AppIcon() {
  QIcon icon;
  // The window icon adds a 64-pixel size that the toolbar sizes lack.
  for (int s : {16, 24, 32, 48, 64}) icon.addPixmap(Render(s, DrawMark));
  return icon;
}

}  // namespace veltora::ui
