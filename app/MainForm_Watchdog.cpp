// The reachability watchdog: once a server proves unreachable, probe a public
// site on a timer until the network answers again.
#include "app/CollectionPage.h"
#include "app/Environment.h"
#include "app/MainForm.h"
#include "config/VireoConf.h"
#include "iiif/Http.h"
#include "service/CollectionSync.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTimer>

QString TMainForm::ProbeAddress() const
{
    if (!Environment().ProbeOverride.isEmpty())
        return Environment().ProbeOverride;
    return ReadVireoSettings(FState.appConfig.get()).ProbeAddress(QString::fromLatin1(TEnvironment::BuiltInProbeUrl));
}

bool TMainForm::Offline() const { return Timer1 && Timer1->isActive(); }

void TMainForm::NoInternetConnection(bool isTrue)
{
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(GlyphConnection->graphicsEffect());
    if (isTrue) {
        if (opacity)
            opacity->setOpacity(1.0);
        GlyphConnection->setToolTip(QStringLiteral("Connection lost."));
        Label_statusBar->setText(QStringLiteral("Connection lost."));
        StopThumbnailLoader();
    } else {
        if (opacity)
            opacity->setOpacity(0.0);
        GlyphConnection->setToolTip(QString()); // no hint while online
        Label_statusBar->setText(QStringLiteral("Connection restored."));
        if (isDocumentOpen)
            StartThumbnailLoader();
        // A start without the network still owes the news.
        if (std::exchange(FNewsOwed, false))
            RequestNews();
        // Changes kept while the network was away are saved now, not only with
        // the next change or sign-in.
        if (isUserLoged && CollectionPage->Changed() && !FCollectionSync->Saving())
            FCollectionSync->Save();
    }
    Label_statusBar->repaint();
    if (isTrue) {
        // A second report while offline keeps the running timer and its period.
        if (!Timer1->isActive()) {
            Timer1->setInterval(Environment().WatchdogIntervalMs);
            Timer1->start();
        }
    } else {
        Timer1->stop();
    }
}

void TMainForm::Timer1Timer()
{
    // One probe at a time; its answer comes back through the event loop, so a
    // tick never holds the window. Not ended by the overlay's Cancel: a Cancel
    // never puts the window offline.
    if (FWatchdogProbe)
        return;
    QString problem;
    FWatchdogProbe = StartGet(ProbeAddress(), TTransferOptions{TTransferKind::Probe, NotCancellable, true}, problem);
    if (!FWatchdogProbe) {
        NoInternetConnection(true);
        return;
    }
    TTransfer* probe = FWatchdogProbe.get();
    connect(probe, &TTransfer::finished, this, [this, probe] {
        FWatchdogProbe.release()->deleteLater();
        NoInternetConnection(!probe->Answered());
    });
}
