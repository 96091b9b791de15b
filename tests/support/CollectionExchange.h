#pragma once
// The service client's save and fetch of the collection, run to their end for
// a test: the failure text their done reported (empty when the reply was
// read), or "(no end)" when done did not run within the time.
#include "service/DlbRestClient.h"

#include <QTest>
#include <memory>
#include <optional>

namespace collectionexchange {

inline QString Await(const std::shared_ptr<std::optional<QString>>& failure, int timeoutMs)
{
    if (!QTest::qWaitFor([&failure] { return failure->has_value(); }, timeoutMs))
        return QStringLiteral("(no end)");
    return **failure;
}

inline QString Set(TDlbRestClient& client, const QString& user, const QString& password, qint32 updateCheckNum,
                   const QString& updateMode, const QString& manifest, int timeoutMs = 60000)
{
    const auto failure = std::make_shared<std::optional<QString>>();
    client.collectionSetAsync(user, password, updateCheckNum, updateMode, manifest,
                              [failure](const QString& f) { *failure = f; });
    return Await(failure, timeoutMs);
}

inline QString Get(TDlbRestClient& client, const QString& user, const QString& password, int timeoutMs = 60000)
{
    const auto failure = std::make_shared<std::optional<QString>>();
    client.collectionGetAsync(user, password, [failure](const QString& f) { *failure = f; });
    return Await(failure, timeoutMs);
}

} // namespace collectionexchange
