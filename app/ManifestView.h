#pragma once
// The manifest's text, indented, in the reader view. The document makes the
// text only when asked; the view asks for it only once it is on the screen.
#include <QPlainTextEdit>

class TDocument;

class TManifestView : public QPlainTextEdit {
    Q_OBJECT
public:
    TManifestView(TDocument* document, QWidget* parent = nullptr);

    // The document's manifest changed (opened or closed): the text is made
    // again when the view is next shown.
    void Reset();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillIfShown();

    TDocument* FDocument;
    bool FFilled = false;
};
