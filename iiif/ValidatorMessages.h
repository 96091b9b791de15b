#pragma once
// The validator's findings in a compact form. A large manifest gives three or
// more messages per canvas, most of them one of a dozen texts followed by the
// canvas number: each message is kept as its kind, its code, the number of a
// text in a small table of the distinct texts, and the canvas number, and its
// line is made only when it is shown or printed.
//
// Copies share the messages until one of them changes (implicit sharing).
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QStringView>

enum TmsgType { msgInfo, msgWarning, msgError, msgFatalError };

struct TValidatorErrorMsg {
    TmsgType msgType = msgInfo;
    qint32 msgCode = 0; // one number per kind of check; never shown
    QString msgText;
};

// The message as the validator pane shows it: "INFO:  ", "WARNING:  ",
// "ERROR:  " or "FATAL ERROR:  " followed by the text.
QString MessageLine(const TValidatorErrorMsg& message);

class TValidatorMessages {
public:
    TValidatorMessages();
    TValidatorMessages(const TValidatorMessages&);
    TValidatorMessages(TValidatorMessages&&) noexcept;
    TValidatorMessages& operator=(const TValidatorMessages&);
    TValidatorMessages& operator=(TValidatorMessages&&) noexcept;
    ~TValidatorMessages();

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    void clear();
    void reserve(qsizetype count);

    // A message with its text; equal texts are kept once.
    void Add(TmsgType type, qint32 code, const QString& text);
    // A message whose text is `before`, the number in decimal, then `after`
    // (the canvas number of a per-canvas message); the two texts are kept
    // once, the number per message.
    void AddNumbered(TmsgType type, qint32 code, QStringView before, quint32 number, QStringView after = {});
    // A line that is shown as it is, without a kind (the window's own lines).
    void AddLine(const QString& line);
    // Appends every message of a list.
    void Append(const QList<TValidatorErrorMsg>& messages);

    // Message i. A plain line (AddLine) reads as an information without a
    // prefix: Type() msgInfo, Code() 0, Text() the line.
    TmsgType Type(qsizetype i) const;
    qint32 Code(qsizetype i) const;
    bool IsPlainLine(qsizetype i) const;
    QString Text(qsizetype i) const;
    // Its line as the pane and folianne-validate show it (MessageLine).
    QString Line(qsizetype i) const;
    TValidatorErrorMsg Message(qsizetype i) const;

    QList<TValidatorErrorMsg> ToList() const;
    QStringList Lines() const;
    // Every line, each followed by a line break but the last.
    QString Joined() const;

    // The bytes the messages and their texts hold (an upper estimate).
    size_t HeldBytes() const;

private:
    struct TData;
    QSharedDataPointer<TData> d;
};
