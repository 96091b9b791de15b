// The IIIF JSON client against the local test server.
#include "iiif/RestClient.h"
#include "support/ScriptedPrompt.h"
#include "support/TestMain.h"
#include "support/TestServer.h"

#include <QSignalSpy>
#include <QTest>
#include <httplib.h>
#include <zlib.h>

namespace {

// Compresses into a gzip stream rather than a raw zlib one: adding 16 to the window bits 15 makes
// zlib write the gzip header and trailer. The buffer holds compressBound plus 64 bytes for that
// wrapper, so a single deflate call with Z_FINISH is expected to end the stream, and the buffer is
// then cut to total_out.
QByteArray Gzip(const QByteArray& data)
{
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(compressBound(uLong(data.size())) + 64), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A version 2 manifest built to exercise the readers. Its label uses JSON escapes for non-ASCII
// letters, attribution is an array rather than text, and the description carries a byte that is
// not valid UTF-8. It has one metadata entry and one sequence of two canvases.
const QByteArray kManifest = QByteArray(
    "{\n"
    "  \"@context\": \"http://iiif.io/api/presentation/2/context.json\",\n"
    "  \"@id\": \"http://example.org/m.json\", \"@type\": \"sc:Manifest\",\n"
    "  \"label\": \"P\\u0159\\u00edb\\u011bh\", \"license\": \"CC0\", \"attribution\": [\"not\", \"text\"],\n"
    "  \"description\": \"Description with a stray byte: \x92\",\n"
    "  \"metadata\": [{\"label\": \"Author\", \"value\": \"\\u0152uvres\"}],\n"
    "  \"sequences\": [{\"canvases\": [{\"label\": \"p1\"}, {\"label\": \"p2\"}]}]\n"
    "}");

} // namespace

// The tests share one fixture server, and each registers the paths it needs. Where a
// TScriptedPrompt is created, its Messages are checked to stay empty, so the client reports
// failures only through its reply and leaves showing them to the caller.
class TestRestClient : public QObject {
    Q_OBJECT
    TTestServer server;

private slots:
    // Each row gives the resource set on the client and the value expected in the "request" field
    // of the reply it makes up. That value is the last path segment of the resource, or nothing
    // when the resource is empty; e.g. "a/b/manifest.json" gives "manifest.json".
    void syntheticReplyOnTransportFailure_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("request");
        QTest::newRow("no resource") << "" << "";
        QTest::newRow("several segments") << "a/b/manifest.json" << "manifest.json";
        QTest::newRow("no slash") << "manifest.json" << "manifest.json";
    }
    // A host name in the reserved .invalid domain never resolves, so the transport fails before
    // any server answers. The client then builds its own error reply with code 9999. Execute
    // returns it, JSONText holds the same compact text, and CheckResponseError finds it and hands
    // back its message.
    void syntheticReplyOnTransportFailure()
    {
        QFETCH(QString, resource);
        QFETCH(QString, request);
        TScriptedPrompt prompt;
        TSimpleRestClient client("http://no-such-host.invalid");
        client.SetResource(resource);
        const QString returned = QString::fromUtf8(client.Execute());
        const QString expected = QStringLiteral(
            R"({"response":{"request":"%1","params":{},"error":{"code":9999,"msg":"Nelze navázat spojení se serverem"},"result":""}})")
                                     .arg(request);
        QCOMPARE(client.JSONText(), expected);
        QCOMPARE(returned, expected);
        QString message;
        QVERIFY(CheckResponseError(client.JSONResp(), &message));
        QCOMPARE(message, QString("Nelze navázat spojení se serverem"));
        QVERIFY(prompt.Messages().isEmpty()); // the caller shows it
    }

    // A JSON body is parsed whatever the HTTP status, and its text is stored indented, so the
    // compact 500 body gains line breaks. A body that is not JSON leaves Execute empty and
    // JSONResp null, and the response records code 510. CheckResponseError of that null reply is
    // false, so the 510 is seen only through Response.
    void repliesOfAnyStatus()
    {
        TScriptedPrompt prompt;
        server.Reply("/err.json", 500, R"({"problem":"server"})");
        TSimpleRestClient client(server.Url("/err.json"));
        client.Execute();
        auto reply = client.JSONResp();
        QVERIFY(reply);
        QCOMPARE(jsonutil::ReadText(*reply, "problem"), QString("server"));
        QVERIFY(client.JSONText().contains('\n')); // kept indented
        QVERIFY(!CheckResponseError(reply));

        server.Reply("/page.html", 404, "<html>gone</html>", "text/html");
        TSimpleRestClient html(server.Url("/page.html"));
        QCOMPARE(html.Execute(), QByteArray());
        QVERIFY(!html.JSONResp());
        QCOMPARE(html.iiif_canvases().size(), size_t(0));
        QCOMPARE(html.Response().ErrorCode(), 510);
        QCOMPARE(html.Response().ErrorMessage(), QString("Chybný formát odezvy serveru na request"));
        QVERIFY(!CheckResponseError(html.JSONResp()));
        QVERIFY(prompt.Messages().isEmpty());
    }

    // The handler sends a body it gzipped itself, with a declared Content-Encoding. The label can
    // only come out as expected if the client inflates the body before parsing it. The same
    // exchange checks the User-Agent and Accept-Encoding headers the client sends.
    void headersAndCompressedBody()
    {
        server.Handle("/gz.json", [](const httplib::Request&, httplib::Response& res) {
            const QByteArray packed = Gzip(kManifest);
            res.set_header("Content-Encoding", "gzip");
            // A type the server does not compress again on its own.
            res.set_content(packed.toStdString(), "application/ld+json");
        });
        TSimpleRestClient client(server.Url("/gz.json"));
        client.Execute();
        const auto req = server.LastRequest("/gz.json");
        QCOMPARE(req.headers.value("user-agent"), QString("Tarn Simple REST Client / v.1.0"));
        QCOMPARE(req.headers.value("accept-encoding"), QString("gzip, deflate"));
        QCOMPARE(client.iiif_label(), QString::fromUtf8("Příběh"));
    }

    // A client that has not executed answers at_id with an empty string, while iiif_metadata
    // throws EFolianneError. After a reply, an array where text is expected reads as empty, and
    // the invalid description byte becomes U+FFFD. Collections, absent from the manifest, still
    // come back as an empty array.
    void readers()
    {
        server.Reply("/m.json", 200, kManifest);
        TSimpleRestClient before;
        QCOMPARE(before.at_id(), QString()); // no reply yet

        TSimpleRestClient client(server.Url("/m.json"));
        client.Execute();
        QCOMPARE(client.at_context(), QString("http://iiif.io/api/presentation/2/context.json"));
        QCOMPARE(client.at_type(), QString("sc:Manifest"));
        QCOMPARE(client.at_id(), QString("http://example.org/m.json"));
        QCOMPARE(client.licence(), QString("CC0"));
        QCOMPARE(client.iiif_attribution(), QString()); // an array is not text
        auto description = client.iiif_description();
        QVERIFY(description && description->size() == 1);
        QCOMPARE(jsonutil::ToQ(description->at(0).as_string()), QString::fromUtf8("Description with a stray byte: \xEF\xBF\xBD"));
        auto metadata = client.iiif_metadata();
        QVERIFY(metadata && metadata->size() == 1);
        QCOMPARE(jsonutil::ReadText(metadata->at(0).as_object(), "value"), QString::fromUtf8("Œuvres"));
        QCOMPARE(client.iiif_canvases().size(), size_t(2));
        QVERIFY(client.iiif_collections() && client.iiif_collections()->empty());
        QVERIFY(client.iiif_sequences() && client.iiif_sequences()->size() == 1);

        TSimpleRestClient empty;
        QVERIFY_THROWS_EXCEPTION(EFolianneError, empty.iiif_metadata());
    }

    // An empty canvas list is not kept as a cached answer. After the base URL is switched and
    // Execute runs again, the two canvases of the second manifest are seen.
    void canvasesCacheRetriesWhenEmpty()
    {
        server.Reply("/noseq.json", 200, R"({"sequences": []})");
        TSimpleRestClient client(server.Url("/noseq.json"));
        client.Execute();
        QCOMPARE(client.iiif_canvases().size(), size_t(0));
        client.SetBaseURL(server.Url("/m.json"));
        server.Reply("/m.json", 200, kManifest);
        client.Execute();
        QCOMPARE(client.iiif_canvases().size(), size_t(2));
    }

    // The rows mark a reply as an error when response.error is an object whose code reads as a
    // nonzero integer. A numeric string counts after its spaces are trimmed, as " 7 " shows. "0",
    // "x" and an error given as plain text do not count.
    void checkResponseError_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("error");
        QTest::newRow("ordinary manifest") << R"({"@type":"sc:Manifest"})" << false;
        QTest::newRow("code text 0") << R"({"response":{"error":{"code":"0","msg":"m"}}})" << false;
        QTest::newRow("code 0") << R"({"response":{"error":{"code":0,"msg":"m"}}})" << false;
        QTest::newRow("code 1") << R"({"response":{"error":{"code":1,"msg":"m"}}})" << true;
        QTest::newRow("code text 7") << R"({"response":{"error":{"code":" 7 ","msg":"m"}}})" << true;
        QTest::newRow("code not a number") << R"({"response":{"error":{"code":"x","msg":"m"}}})" << false;
        QTest::newRow("error not an object") << R"({"response":{"error":"bad"}})" << false;
    }
    // The message is expected to be filled just when an error is found, and a null reply is not an
    // error.
    void checkResponseError()
    {
        QFETCH(QString, reply);
        QFETCH(bool, error);
        TScriptedPrompt prompt;
        const json::object o = jsonutil::ParseObject(reply);
        QString message;
        QCOMPARE(CheckResponseError(&o, &message), error);
        QCOMPARE(message, error ? QString("m") : QString());
        QVERIFY(prompt.Messages().isEmpty());
        QVERIFY(!CheckResponseError(nullptr));
    }

    // In async mode Execute returns at once with nothing, and JSONText stays empty until the
    // completion callback runs. QTRY_COMPARE spins the event loop until the callback has run once.
    // A failing request still calls the callback once, with the 9999 reply, and the 20 s timeout
    // leaves room for name resolution to fail.
    void asynchronousExecute()
    {
        server.Reply("/slow.json", 200, kManifest, "application/json", 100);
        TSimpleRestClient client(server.Url("/slow.json"));
        client.SetAsync(true);
        int calls = 0;
        client.SetOnAsyncCompl([&] { ++calls; });
        QCOMPARE(client.Execute(), QByteArray());
        QCOMPARE(client.JSONText(), QString());
        QTRY_COMPARE(calls, 1);
        QCOMPARE(client.at_type(), QString("sc:Manifest"));

        TSimpleRestClient failing("http://no-such-host.invalid");
        failing.SetAsync(true);
        int failures = 0;
        failing.SetOnAsyncCompl([&] { ++failures; });
        failing.Execute();
        QTRY_COMPARE_WITH_TIMEOUT(failures, 1, 20000);
        QVERIFY(failing.JSONText().contains("9999"));
    }

    // With a result class set before Execute, Response hands back that same object. Its
    // FJsonObject is the reply's "result" member, so {"a":1} reads 1.
    void resultClassReadsResult()
    {
        server.Reply("/r.json", 200, R"({"result":{"a":1}})");
        TRestResponseResult result;
        TSimpleRestClient client(server.Url("/r.json"));
        client.Response().SetResultClass(&result);
        client.Execute();
        QCOMPARE(client.Response().Result(), &result);
        QCOMPARE(jsonutil::ReadInt(result.FJsonObject, "a"), 1);
    }
};

FOLIANNE_TEST(TestRestClient)
#include "tst_restclient.moc"
