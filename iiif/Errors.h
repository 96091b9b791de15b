#pragma once
// The error type that model code raises: a message text for the user, and
// nothing else. Callers decide how to show it.
#include <QString>
#include <stdexcept>

class EFolianneError : public std::runtime_error {
public:
    explicit EFolianneError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};

// Message text of any exception, for showing it to the user.
inline QString ExceptionMessage(const std::exception& e)
{
    if (auto* fe = dynamic_cast<const EFolianneError*>(&e))
        return fe->Message();
    return QString::fromUtf8(e.what());
}
