#pragma once
// The validator's messages, below the document page. A large document has
// thousands of lines: they are kept as a list and laid out only once the pane
// is on the screen.
#include <QPlainTextEdit>
#include <QStringList>

class TValidatorPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TValidatorPane(QWidget* parent = nullptr);

    void SetLines(const QStringList& lines);
    void AppendLine(const QString& line);
    // Every line, laid out or not.
    QString Text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FillIfShown();

    QStringList FLines; // the lines not laid out yet
    bool FFilled = true;
};
