/*
 * Returns the executable's directory as Qt reports it, which needs an existing application object.
 */
#include "program_dir.h"

#include <QCoreApplication>

namespace sortwell::ui {

QString GetProgramDir() { return QCoreApplication::applicationDirPath(); }

}  // namespace sortwell::ui
