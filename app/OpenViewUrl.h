#pragma once
#include <QString>

// Hands an http or https address to the desktop's default handler. Anything
// else (a file, a program, another scheme) is refused: links come from
// documents and the service and must not start programs. Returns false when
// refused or when the desktop could not open it; refusal gives the reason.
bool OpenInBrowser(const QString& url, QString* refusal = nullptr);
// True for an absolute http:// or https:// address with a host.
bool IsWebAddress(const QString& url);
