// Every download helper and the IIIF JSON client against servers that never
// end, bomb, trickle, lie about lengths or say nothing: each ends within its
// deadline, holds no more than its cap, and says why.
#include "iiif/BlockingHttp.h"
#include "iiif/CanvasObject.h"
#include "iiif/DocumentInfo.h"
#include "iiif/Inflate.h"
#include "iiif/JsonUtils.h"
#include "iiif/RestClient.h"
#include "iiif/Validator.h"
#include "support/HostileServer.h"
#include "support/ProcessMemory.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <functional>

namespace {

void ResetPeakRss() { processmemory::ResetPeak(); }
qint64 PeakRssMb() { return processmemory::PeakMb(); }
qint64 RssMb() { return processmemory::NowMb(); }

// Runs work on a thread with a small stack, as some systems give their threads.
void OnSmallStack(std::function<void()> work)
{
    QThread* thread = QThread::create(std::move(work));
    thread->setStackSize(512 * 1024);
    thread->start();
    QVERIFY(thread->wait(120000));
    delete thread;
}

QByteArray Manifest(const QByteArray& canvasExtra = {}, const QByteArray& topExtra = {})
{
    return R"({"@context":"http://iiif.io/api/presentation/2/context.json","@id":"http://x/m","@type":"sc:Manifest",)"
           R"("label":"L",)" + topExtra + R"("sequences":[{"canvases":[{"@id":"c0","label":"p. 1","width":100,"height":50)"
        + canvasExtra + R"(,"images":[{"resource":{"@id":"http://x/i.jpg"}}]}]}]})";
}

QByteArray Nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT
    THostileServer server;
    THttpSettings saved;

    static constexpr int DeadlineMs = 4000;
    static constexpr int IdleMs = 1500;

private slots:
    void initTestCase()
    {
        THostileServer::GzipBomb(); // made once, before anything is measured
        server.SetTrickleIntervalMs(200);
        server.SetBody(Manifest());
    }
    void init()
    {
        saved = HttpSettings();
        THttpSettings& s = HttpSettings();
        for (TTransferKind kind : {TTransferKind::Manifest, TTransferKind::InfoDoc, TTransferKind::Image,
                                   TTransferKind::Service, TTransferKind::Probe})
            s.Limit(kind) = {8 * transferlimits::MB, DeadlineMs};
        s.ResponseTimeoutMs = IdleMs;
        s.DownloadConnectTimeoutMs = 3000;
        s.ProbeConnectTimeoutMs = 3000;
    }
    void cleanup() { HttpSettings() = saved; }

    void replies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason"); // empty: the body arrives as announced
        QTest::addColumn<bool>("reachable");

        QTest::newRow("endless chunked body") << "/endless" << "the reply is larger than 8 MB" << true;
        QTest::newRow("one chunk of 2^63-1 bytes") << "/huge-chunk" << "the reply is larger than 8 MB" << true;
        QTest::newRow("gzip bomb") << "/bomb" << "the reply is larger than 8 MB" << true;
        QTest::newRow("one byte at a time") << "/trickle" << "no complete reply within 4 s" << true;
        QTest::newRow("length longer than the body, held") << "/held" << "no data for 1.5 s" << true;
        QTest::newRow("accepts, never answers") << "/silent" << "no data for 1.5 s" << false;
        QTest::newRow("2 GB announced, tiny body") << "/huge-length" << "the reply is larger than 8 MB" << true;
        QTest::newRow("redirect loop") << "/loop" << "redirect" << true;
        QTest::newRow("length shorter than the body") << "/short-length" << "" << true;
    }

    void replies()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QFETCH(bool, reachable);
        TScriptedPrompt prompt;
        const qint64 before = RssMb();
        ResetPeakRss();
        const int bound = DeadlineMs + 3000;

        QElapsedTimer t;
        t.start();
        QByteArray body;
        QString error;
        const bool downloaded = DownloadToStream(server.Url(path), body, false, error);
        QVERIFY2(t.elapsed() < bound, qPrintable(QString::number(t.elapsed())));
        if (reason.isEmpty()) {
            QVERIFY(downloaded);
            QCOMPARE(body, Manifest());
        } else {
            QVERIFY(!downloaded);
            QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
            QVERIFY(body.isEmpty());
        }

        t.restart();
        TSimpleRestClient client(server.Url(path));
        client.Execute();
        QVERIFY2(t.elapsed() < bound, qPrintable(QString::number(t.elapsed())));
        if (reason.isEmpty()) {
            QCOMPARE(client.at_type(), QStringLiteral("sc:Manifest"));
        } else {
            QCOMPARE(client.JSONTextUtf8(), TSimpleRestClient::SyntheticErrorReply(QString()));
            QVERIFY2(client.LastFailure().contains(reason, Qt::CaseInsensitive), qPrintable(client.LastFailure()));
        }

        t.restart();
        QString probeError;
        QCOMPARE(IsUrlReachable(server.Url(path), false, probeError), reachable);
        QVERIFY2(t.elapsed() < bound, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(probeError.isEmpty(), reachable);

        QVERIFY(prompt.Messages().isEmpty());
        const qint64 peak = PeakRssMb();
        if (peak >= 0 && before >= 0)
            QVERIFY2(peak - before < 80 + processmemory::kFreedButHeldMb, qPrintable(QStringLiteral("peak grew by %1 MB").arg(peak - before)));
    }

    // One chunk announced as 2^63-1 bytes and sent as fast as it is read: the
    // body is counted as it arrives, and the process holds no more than the
    // cap and 16 MB at any time (none of it piles up in the network layer).
    // When the data comes in whole blocks of 64 KB, the count lands on the cap
    // itself before it passes it.
    void endlessChunk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("capMb");
        const qint64 manifestMb = transferlimits::Manifest.maxBytes / transferlimits::MB;
        QTest::newRow("small cap") << "/huge-chunk" << qint64(8);
        QTest::newRow("a manifest's cap") << "/huge-chunk" << manifestMb;
        QTest::newRow("a manifest's cap, whole blocks") << "/huge-chunk-even" << manifestMb;
    }
    void endlessChunk()
    {
        QFETCH(QString, path);
        QFETCH(qint64, capMb);
        HttpSettings().Manifest.maxBytes = capMb * transferlimits::MB;
        HttpSettings().Manifest.deadlineMs = 60000;
        const qint64 before = RssMb();
        ResetPeakRss();
        QElapsedTimer t;
        t.start();
        QByteArray body;
        QString error;
        QVERIFY(!DownloadToStream(server.Url(path), body, false, error));
        QCOMPARE(error, transfertext::TooLarge(capMb * transferlimits::MB));
        QVERIFY(body.isEmpty());
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        const qint64 peak = PeakRssMb();
        QVERIFY(peak >= 0 && before >= 0);
        QVERIFY2(peak - before <= capMb + 16 + processmemory::kFreedButHeldMb,
                 qPrintable(QStringLiteral("peak grew by %1 MB, cap %2 MB").arg(peak - before).arg(capMb)));
    }

    // A body that announces no length and comes to the cap exactly is whole,
    // one byte more is too large; neither holds more than the cap and 16 MB
    // while it grows.
    void bodyAtTheCap_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<qint64>("size");
        const qint64 manifest = transferlimits::Manifest.maxBytes;
        QTest::newRow("a manifest's cap, exactly") << manifest << manifest;
        QTest::newRow("a manifest's cap and a byte") << manifest << manifest + 1;
    }
    void bodyAtTheCap()
    {
        QFETCH(qint64, cap);
        QFETCH(qint64, size);
        HttpSettings().Manifest.maxBytes = cap;
        HttpSettings().Manifest.deadlineMs = 60000;
        const qint64 before = RssMb();
        ResetPeakRss();
        QByteArray body;
        QString error;
        const bool downloaded = DownloadToStream(server.Url(QStringLiteral("/chunked/%1").arg(size)), body, false, error);
        const qint64 peak = PeakRssMb();
        if (size <= cap) {
            QVERIFY2(downloaded, qPrintable(error));
            QCOMPARE(qint64(body.size()), size);
            QVERIFY(body.startsWith('[') && body.endsWith('['));
        } else {
            QVERIFY(!downloaded);
            QCOMPARE(error, transfertext::TooLarge(cap));
            QVERIFY(body.isEmpty());
        }
        QVERIFY(peak >= 0 && before >= 0);
        QVERIFY2(peak - before <= cap / transferlimits::MB + 16 + processmemory::kFreedButHeldMb,
                 qPrintable(QStringLiteral("peak grew by %1 MB, cap %2 bytes").arg(peak - before).arg(cap)));
    }

    // A body decoded from gzip or deflate never passes the cap, however it is fed.
    void inflaterCap()
    {
        QByteArray out;
        QCOMPARE(TInflater::DecodeAll("gzip", THostileServer::GzipBomb(), 4 * transferlimits::MB, out),
                 TInflater::TResult::TooLarge);
        QVERIFY(out.size() <= 4 * transferlimits::MB);

        // Bytes that are not in the announced encoding pass through as sent.
        out.clear();
        QCOMPARE(TInflater::DecodeAll("gzip", "{\"a\":1}", 100, out), TInflater::TResult::Ok);
        QCOMPARE(out, QByteArray("{\"a\":1}"));
        // A stream cut short after it produced output is damaged.
        QByteArray cut = THostileServer::GzipBomb().left(4096);
        out.clear();
        QCOMPARE(TInflater::DecodeAll("gzip", cut, 64 * transferlimits::MB, out), TInflater::TResult::Damaged);
    }

    // Texts that real servers send and that are still JSON to a reader.
    void oddButReadable_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + Manifest() << "L";
        QTest::newRow("lone high surrogate")
            << Manifest({}, R"("description":"a\ud800b",)") << "L";
        QTest::newRow("lone low surrogate, then a pair")
            << Manifest({}, R"("description":"\udc00 \ud83d\ude00",)") << "L";
        QTest::newRow("escaped backslash before u") << Manifest({}, R"("description":"\\ud800",)") << "L";
    }
    void oddButReadable()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, label);
        const auto v = jsonutil::TryParse(std::string_view(text.constData(), size_t(text.size())));
        QVERIFY(v && v->is_object());
        QCOMPARE(jsonutil::ReadText(v->get_object(), "label"), label);
        const QString description = jsonutil::ReadText(v->get_object(), "description");
        if (text.contains(R"(\\ud800)"))
            QCOMPARE(description, QStringLiteral("\\ud800"));
        else if (text.contains("a\\ud800b"))
            QCOMPARE(description, QStringLiteral("a\uFFFDb"));
        else if (text.contains("\\udc00"))
            QCOMPARE(description, QStringLiteral("\uFFFD ") + QString::fromUcs4(U"\U0001F600"));
        QList<TValidatorErrorMsg> messages;
        QVERIFY(ValidateManifest(text, messages));
    }

    // Sizes no canvas can have are missing sizes: the validator warns, the
    // canvas maps with size 0, and the document still opens.
    void impossibleCanvasSizes_data()
    {
        QTest::addColumn<QByteArray>("width");
        QTest::newRow("1e12") << QByteArray("1e12");
        QTest::newRow("negative") << QByteArray("-5");
        QTest::newRow("past 32 bits") << QByteArray("4294967296");
        QTest::newRow("text past 32 bits") << QByteArray("\"99999999999\"");
    }
    void impossibleCanvasSizes()
    {
        QFETCH(QByteArray, width);
        QByteArray text = Manifest();
        text.replace("\"width\":100", "\"width\":" + width);
        QList<TValidatorErrorMsg> messages;
        QVERIFY(ValidateManifest(text, messages));
        QStringList lines;
        for (const auto& m : messages)
            lines << MessageLine(m);
        QVERIFY(lines.contains(QStringLiteral("WARNING:  Missing dimensions in the canvas property. - width Canvas number:  0")));
        const json::object manifest = jsonutil::ParseObject(std::string_view(text.constData(), size_t(text.size())));
        const json::object& canvas = manifest.at("sequences").as_array()[0].as_object().at("canvases").as_array()[0].as_object();
        TCanvasObject model;
        model.SetCanvasJson(canvas, {});
        QCOMPARE(model.Width(), 0);
        QCOMPARE(model.Height(), 50);
    }

    // Deep nesting in a member nobody reads: read as valid, kept as text of
    // a size in proportion to the reply, on a small thread stack.
    void deepNesting()
    {
        QByteArray unknown;
        for (int i = 0; i < 40; ++i)
            unknown += (i ? "," : "") + Nested(4000);
        const QByteArray text = Manifest({}, "\"x-deep\":[" + unknown + "],\"x-deeper\":" + Nested(4090) + ",");
        server.SetBody(text);
        const QString url = server.Url("/deep.json");
        ResetPeakRss();
        const qint64 before = RssMb();
        bool valid = false;
        qsizetype indented = 0;
        QString type;
        QStringList basic;
        OnSmallStack([&] {
            QList<TValidatorErrorMsg> messages;
            valid = ValidateManifest(text, messages);
            TSimpleRestClient client(url);
            client.Execute();
            indented = client.JSONTextUtf8().size();
            type = client.at_type();
            FillBasicInfoLines(client.JSONText(), &basic);
        });
        server.SetBody(Manifest());
        QVERIFY(valid);
        QCOMPARE(type, QStringLiteral("sc:Manifest"));
        QVERIFY(!basic.isEmpty());
        QVERIFY2(indented < 64 * text.size(), qPrintable(QString::number(indented)));
        const qint64 peak = PeakRssMb();
        if (peak >= 0 && before >= 0)
            QVERIFY2(peak - before < 200 + processmemory::kFreedButHeldMb, qPrintable(QStringLiteral("peak grew by %1 MB").arg(peak - before)));
    }
};

FOLIANNE_TEST(TestHostile)
#include "tst_hostile.moc"
