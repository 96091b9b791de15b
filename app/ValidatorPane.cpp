#include "app/ValidatorPane.h"
#include "app/UiHelpers.h"

TValidatorPane::TValidatorPane(QWidget* parent) : QPlainTextEdit(parent)
{
    MakeReadOnlyMemo(this, "MemoValidator", 0);
    setToolTip(QStringLiteral("Validator Messages"));
    setPlaceholderText(QStringLiteral("Validator Messages"));
    setFixedHeight(115);
}

void TValidatorPane::SetLines(const QStringList& lines)
{
    FLines = lines;
    FFilled = false;
    clear();
    FillIfShown();
}

void TValidatorPane::AppendLine(const QString& line)
{
    if (FFilled)
        appendPlainText(line);
    else
        FLines << line;
}

QString TValidatorPane::Text() const { return FFilled ? toPlainText() : FLines.join(QLatin1Char('\n')); }

void TValidatorPane::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    FillIfShown();
}

void TValidatorPane::FillIfShown()
{
    if (FFilled || !isVisible())
        return;
    FFilled = true;
    setPlainText(FLines.join(QLatin1Char('\n')));
    FLines.clear();
}
