// Qt's own texts (file dialogs, message-box buttons, the fields' context menus) in the
// window's language.
#pragma once

#include <QLocale>
#include <QString>

namespace sortwell::ui {

// Installs Qt's translations for `locale`, replacing those installed before. The window is
// Chinese: a locale for which Qt has no translation, and an English one (Qt's own texts are
// English, which would mix two languages in one window), get Chinese. Returns the name of
// the language loaded ("zh_CN", "de", …), empty when no translation could be found at all.
QString InstallQtTranslations(const QLocale& locale);

}  // namespace sortwell::ui
