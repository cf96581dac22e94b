// Dialog units: positions and sizes given relative to the dialog font, so a layout keeps its
// proportions whatever font and resolution the desktop has. A horizontal unit is a quarter of
// the font's average character width, a vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace sortwell::ui {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseWidth, int baseHeight) : baseWidth_(baseWidth), baseHeight_(baseHeight) {}

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int BaseWidth() const { return baseWidth_; }
    int BaseHeight() const { return baseHeight_; }

  private:
    int baseWidth_;
    int baseHeight_;
};

// The font of the windows: 9 points, a face that holds the Chinese texts.
QFont DialogFont();

}  // namespace sortwell::ui
