/*
 * Replaces the set of Qt translators in use. The previous set is removed and freed, the catalogues
 * for the locale are loaded, with Simplified Chinese as the fallback, and the result is installed.
 * The list behind Installed() owns the translators between calls, because Qt keeps only pointers
 * to them.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace sortwell::ui {
namespace {

// Qt's catalogues: the widgets' and dialogs' texts, and the browser engine's (the banner).
constexpr const char* kCatalogues[] = {"qtbase", "qtwebengine"};

std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> installed;
    return installed;
}

bool NeedsChinese(const QLocale& locale) {
    return locale.language() == QLocale::C || locale.language() == QLocale::English;
}

}  // namespace

QString InstallQtTranslations(const QLocale& locale) {
    // Each translator leaves the application before clear() frees it; the other order would leave
    // Qt with dangling pointers.
    for (const auto& translator : Installed()) QCoreApplication::removeTranslator(translator.get());
    Installed().clear();

    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The widgets' catalogue decides: without it the dialogs would stay English.
    const auto load = [&](const QLocale& wanted) {
        std::vector<std::unique_ptr<QTranslator>> loaded;
        for (const char* catalogue : kCatalogues) {
            auto translator = std::make_unique<QTranslator>();
            // If the first catalogue fails, the list is still empty and the locale is given up. If
            // only the second fails, the first is kept.
            if (translator->load(wanted, QLatin1String(catalogue), QStringLiteral("_"), dir))
                loaded.push_back(std::move(translator));
            else if (loaded.empty())
                return loaded;
        }
        return loaded;
    };

    std::vector<std::unique_ptr<QTranslator>> loaded;
    if (!NeedsChinese(locale)) loaded = load(locale);
    // An English locale arrives here with nothing loaded and so takes the same path as one without
    // a catalogue.
    if (loaded.empty())
        loaded = load(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    QString language;
    for (auto& translator : loaded) {
        // Takes the first name that is not empty, so the widgets' catalogue goes before the
        // browser engine's.
        if (language.isEmpty()) language = translator->language();
        QCoreApplication::installTranslator(translator.get());
        Installed().push_back(std::move(translator));
    }
    return language;
}

}  // namespace sortwell::ui
