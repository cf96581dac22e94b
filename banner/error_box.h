// The banner's one message box, replaceable so that tests can record it instead.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace sortwell::banner {

using ErrorBox = std::function<void(QWidget* owner, const QString& caption, const QString& text)>;

// A box with only an OK button and no icon, modal to `owner`. Returns without waiting for it.
void ShowErrorBox(QWidget* owner, const QString& caption, const QString& text);
// Replaces the box; an empty function puts the real one back.
void SetErrorBox(ErrorBox box);

}  // namespace sortwell::banner
