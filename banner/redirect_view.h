// The hidden browser that the banner gives the page whenever it asks for a new window. The
// first navigation after each request is handed to the opener instead of being loaded; later
// ones load unseen.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

#include "browser_control.h"

class ILinkOpener;

class RedirectView : public QObject, public IBrowserEvents {
    Q_OBJECT

  public:
    RedirectView(ILinkOpener* opener, QObject* parent);
    ~RedirectView() override;

    // Makes the hidden browser; false when there is none.
    bool Create();
    // Called at each new-window request: the next navigation is handed on.
    void Rearm() { navigations_ = 0; }
    uint32_t Navigations() const { return navigations_; }
    IBrowserControl* Browser() const { return browser_.get(); }

    bool BeforeNavigate(const QUrl& url) override;
    // A window opened from the hidden one has nowhere to go.
    IBrowserControl* NewWindow(bool) override { return nullptr; }
    void DocumentComplete(const QString&, bool) override {}
    void DocumentChecked(const QString&, const std::optional<PageDocumentInfo>&) override {}

  signals:
    // A navigation was handed to the opener.
    void linkHandedOn(const QString& url);

  private:
    ILinkOpener* opener_;
    uint32_t navigations_ = 0;
    std::unique_ptr<IBrowserControl> browser_;
};
