#pragma once
// The validator's messages, below the document page. A large document has
// hundreds of thousands of lines: the pane keeps them in their compact form
// (iiif/ValidatorMessages.h) and makes the text of a line only when the line
// is painted or copied, so that handing it every line costs next to nothing.
// Lines can be selected; Ctrl+C copies the selected ones.
#include "iiif/ValidatorMessages.h"

#include <QListView>
#include <QStringList>

class TValidatorPane : public QListView {
    Q_OBJECT
public:
    explicit TValidatorPane(QWidget* parent = nullptr);

    // Replaces the lines.
    void SetMessages(const TValidatorMessages& messages);
    void SetLines(const QStringList& lines);
    void AppendLine(const QString& line);
    // The number of lines.
    int LineCount() const;
    // Every line, one after another with line breaks between them.
    QString Text() const;
    // The selected lines in order, as Ctrl+C copies them.
    QString SelectedText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class TModel;
    TModel* FModel = nullptr;
};
