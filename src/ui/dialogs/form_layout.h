// Small layout helpers shared by the two settings dialogs.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QString>

namespace veltora {

// A line edit with its form name.
inline QLineEdit* NamedEdit(const char* name, QWidget* parent, int width = 0) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (width > 0) e->setFixedWidth(width);
  return e;
}

inline QCheckBox* NamedCheck(const char* name, const QString& caption, QWidget* parent) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// label | field [| suffix] on the next row of grid.
inline void AddRow(QGridLayout* grid, const QString& label, QWidget* field, const QString& suffix = QString()) {
  int row = grid->rowCount();
  if (!label.isEmpty()) grid->addWidget(new QLabel(label), row, 0);
  grid->addWidget(field, row, 1);
  if (!suffix.isEmpty()) grid->addWidget(new QLabel(suffix), row, 2);
}

}  // namespace veltora
