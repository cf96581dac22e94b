// Receives the addresses that the banner's hidden pop-up window catches.
#pragma once

#include <QString>

class ILinkOpener {
  public:
    virtual void OpenLink(const QString& url) = 0;

  protected:
    ~ILinkOpener() = default;
};
