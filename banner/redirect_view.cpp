#include "redirect_view.h"

#include "browser_module.h"
#include "link_opener.h"

CRedirectView::CRedirectView(ILinkOpener* opener, QObject* parent)
    : QObject(parent), m_pOpener(opener) {}

CRedirectView::~CRedirectView() = default;

bool CRedirectView::Create() {
    m_browser.reset(sortwell::banner::CreateBrowserControl(nullptr, this));
    return m_browser != nullptr;
}

bool CRedirectView::BeforeNavigate(const QUrl& url) {
    const bool first = m_nNavigations == 0;
    ++m_nNavigations;
    if (!first) return true;
    const QString address = url.toString();
    m_pOpener->OpenLink(address);
    emit linkHandedOn(address);
    return false;
}
