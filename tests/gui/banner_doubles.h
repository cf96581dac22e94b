// Helpers for the banner's tests: a sink that records what the banner reports, and environment
// variables set for the length of a scope.
#pragma once

#include <QByteArray>
#include <QStringList>

#include "banner_sink.h"

namespace sortwell::testing {

// Records each report as "command:TEXT", "loaded:URL:ID", "right:X,Y" or "open:URL:ID".
class RecordingBannerSink final : public IBannerSink {
  public:
    QStringList calls;

    void OnBannerCommand(const QString& text) override {
        calls.append(QStringLiteral("command:") + text);
    }
    void OnBannerLoaded(const QString& url, unsigned id) override {
        calls.append(QStringLiteral("loaded:%1:%2").arg(url).arg(id));
    }
    void OnBannerRightClick(int x, int y) override {
        calls.append(QStringLiteral("right:%1,%2").arg(x).arg(y));
    }
    void OnBannerOpenUrl(const QString& url, unsigned id) override {
        calls.append(QStringLiteral("open:%1:%2").arg(url).arg(id));
    }
};

// Sets (or, given a null value, clears) an environment variable until the end of the scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~ScopedEnvironment() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

}  // namespace sortwell::testing
