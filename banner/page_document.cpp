/*
 * Both refusals go through SetError, which overwrites the stored text, so after several failures
 * only the latest reason can be read.
 */
#include "page_document.h"

bool PageDocument::SetDocument(const std::optional<PageDocumentInfo>& document) {
    if (!document) {
        SetError(QStringLiteral("NULL pointer"));
        return false;
    }
    document_.reset();
    if (!document->isHtml) {
        SetError(QStringLiteral("Failed to get HTML document COM object"));
        return false;
    }
    document_ = document;
    return true;
}

void PageDocument::SetError(const QString& reason) {
    error_ = QStringLiteral("JSCall Error:\n") + reason;
}
