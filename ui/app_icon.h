// The application's icon, from the resources built into the program.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace sortwell::ui {

// The window icon. Built from the PNG, so it needs no SVG image plugin.
QIcon ApplicationIcon();

// The icon drawn to fit `box`, keeping its proportions: the SVG when it can be read, the PNG
// otherwise.
QPixmap ApplicationPixmap(const QSize& box);

}  // namespace sortwell::ui
