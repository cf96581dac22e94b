/*
 * Tells command addresses from others by their prefix alone.
 */
#include "command_address.h"

std::optional<QString> BannerCommandText(const QString& address) {
    static const QString kPrefix = QStringLiteral("QZR:");
    if (!address.startsWith(kPrefix, Qt::CaseInsensitive)) return std::nullopt;
    // A bare "QZR:" gives an empty string, not nullopt.
    return address.mid(kPrefix.size());
}
