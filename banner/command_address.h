// Addresses of the form "QZR:<command>", which the banner page uses to talk to its host.
#pragma once

#include <QString>
#include <optional>

// The text after the "QZR:" prefix (matched in any letter case), or nothing when the address
// does not start with it.
std::optional<QString> BannerCommandText(const QString& address);
