// The folder of the running program. Every file dialog notes it before it opens and makes it
// the current directory afterwards, so relative paths never depend on where the user browsed.
#pragma once

#include <QString>

namespace sortwell::ui {

// The directory that holds the program file; empty when it cannot be told.
QString GetProgramDir();

}  // namespace sortwell::ui
