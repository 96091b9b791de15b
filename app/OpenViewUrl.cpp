/*
 * Lets only absolute http or https addresses with a host reach the desktop's default handler,
 * trimmed of surrounding spaces.
 */
#include "app/OpenViewUrl.h"

#include <QDesktopServices>
#include <QUrl>

bool IsWebAddress(const QString& url)
{
    // StrictMode makes a malformed address invalid rather than repaired.
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    return u.isValid() && !u.host().isEmpty()
        && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"));
}

bool OpenInBrowser(const QString& url, QString* refusal)
{
    if (!IsWebAddress(url)) {
        if (refusal)
            *refusal = QStringLiteral("Not opened (only http and https addresses are opened): %1").arg(url);
        return false;
    }
    return QDesktopServices::openUrl(QUrl(url.trimmed()));
}
