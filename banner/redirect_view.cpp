/*
 * Makes the browser with this object as its event receiver, and lets one counter decide in
 * BeforeNavigate whether an address goes to the opener or loads.
 */
#include "redirect_view.h"

#include "browser_module.h"
#include "link_opener.h"

RedirectView::RedirectView(ILinkOpener* opener, QObject* parent)
    : QObject(parent), opener_(opener) {}

RedirectView::~RedirectView() = default;

bool RedirectView::Create() {
    browser_.reset(sortwell::banner::CreateBrowserControl(nullptr, this));
    return browser_ != nullptr;
}

bool RedirectView::BeforeNavigate(const QUrl& url) {
    const bool first = navigations_ == 0;
    // Counting comes before OpenLink, so a Rearm made while the opener runs keeps its zero and the
    // next navigation is handed on too.
    ++navigations_;
    if (!first) return true;
    const QString address = url.toString();
    opener_->OpenLink(address);
    emit linkHandedOn(address);
    return false;
}
