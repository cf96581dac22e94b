// Holds what the banner knows of the document of its last loaded top-level page.
#pragma once

#include <QString>
#include <optional>

// What the page reported about its own document.
struct PageDocumentInfo {
    bool isHtml = false;
    QString url;
    QString title;
    QString contentType;
};

class PageDocument {
  public:
    PageDocument() = default;
    virtual ~PageDocument() = default;

    // Keeps `document` when it is an HTML document. A missing document leaves the held one in
    // place; a document of another kind drops it. Returns false, with the reason in the error
    // text, when nothing new is held. A success does not clear an earlier error text.
    bool SetDocument(const std::optional<PageDocumentInfo>& document);
    QString GetErrorText() const { return error_; }
    const std::optional<PageDocumentInfo>& Document() const { return document_; }

  private:
    void SetError(const QString& reason);

    std::optional<PageDocumentInfo> document_;
    QString error_;
};
