#include "page_document.h"

bool CPageDocument::SetDocument(const std::optional<PageDocumentInfo>& document) {
    if (!document) {
        SetError(QStringLiteral("NULL pointer"));
        return false;
    }
    m_pDocument.reset();
    if (!document->isHtml) {
        SetError(QStringLiteral("Failed to get HTML document COM object"));
        return false;
    }
    m_pDocument = document;
    return true;
}

void CPageDocument::SetError(const QString& reason) {
    m_strError = QStringLiteral("JSCall Error:\n") + reason;
}
