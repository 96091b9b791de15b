/*
 * Shows the manifest text read-only and unwrapped; Reset clears it and drops the filled flag, and
 * FillIfShown, run from Reset and showEvent, fetches the text once per reset.
 */
#include "app/ManifestView.h"
#include "app/UiHelpers.h"
#include "document/Document.h"

TManifestView::TManifestView(TDocument* document, QWidget* parent) : QPlainTextEdit(parent), FDocument(document)
{
    MakeReadOnlyMemo(this, "wwMemoEdit_JSONView", 0);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TManifestView::Reset()
{
    clear();
    FFilled = false;
    FillIfShown();
}

void TManifestView::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    FillIfShown();
}

void TManifestView::FillIfShown()
{
    // Hidden views wait here until showEvent calls again.
    if (FFilled || !isVisible() || !FDocument->HasManifest())
        return;
    FFilled = true;
    setPlainText(QString::fromUtf8(FDocument->currentIIIFJsonText()));
}
