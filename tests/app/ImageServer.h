#pragma once
// A small IIIF image service on the loopback test server for window tests:
// /iiif/<id>/<region>/<size>/<rotation>/<quality>.jpg answers a JPEG of the
// asked height (",h"; 400 pixels for "full" and "max") in a colour of its own per id;
// other sizes and formats get status 400. Manifests pointing at it are made on
// demand.
#include "support/TestServer.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QStringList>
#include <httplib.h>
#include <mutex>

class TImageServer {
public:
    explicit TImageServer(TTestServer& server)
        : FServer(server)
    {
        server.HandlePrefix("/iiif/", [this](const httplib::Request& req, httplib::Response& res) {
            const QStringList parts = QString::fromStdString(req.path).split('/', Qt::SkipEmptyParts);
            // iiif, id, region, size, rotation, file
            {
                std::lock_guard<std::mutex> lock(FLock);
                if (FMissing.contains(QString::fromStdString(req.path))
                    || (parts.size() > 1 && FMissingIds.contains(parts[1]))) {
                    res.status = 404;
                    res.set_content("<html>missing</html>", "text/html");
                    return;
                }
            }
            // JPEG is the one format made, as with many servers.
            if (parts.size() != 6 || !parts[5].endsWith(QLatin1String(".jpg"))) {
                res.status = 400;
                res.set_content("format not supported", "text/plain");
                return;
            }
            int h = 400;
            if (parts[3].startsWith(',')) {
                h = parts[3].mid(1).toInt();
            } else if (parts[3] != "full" && parts[3] != "max") {
                res.status = 400;
                return;
            }
            res.set_content(Jpeg(parts[1], qMax(1, h)).toStdString(), "image/jpeg");
        });
    }

    static QByteArray Jpeg(const QString& id, int height)
    {
        QImage img(qMax(1, height * 7 / 10), height, QImage::Format_RGB32);
        img.fill(QColor::fromHsv(int(qHash(id) % 360), 160, 200));
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPEG");
        return bytes;
    }

    QString ServiceId(int i) const { return FServer.Url(QStringLiteral("/iiif/page%1").arg(i)); }
    QString SizedPath(int i, const QString& size) const { return QStringLiteral("/iiif/page%1/full/%2/0/default.jpg").arg(i).arg(size); }
    void SetMissing(const QString& path)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FMissing.insert(path);
    }

    // Every request for the image id (such as "page1") answers 404 until found again.
    void SetMissingId(const QString& id, bool missing = true)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (missing)
            FMissingIds.insert(id);
        else
            FMissingIds.remove(id);
    }

    // A Presentation 3 manifest of n canvases whose images have Image API 3
    // services on this server, labelled in English and German.
    QByteArray Manifest3(int n) const
    {
        QByteArrayList canvases;
        for (int i = 0; i < n; ++i) {
            const QByteArray id = ServiceId(i).toUtf8();
            const QByteArray c = "http://example.org/c" + QByteArray::number(i);
            canvases << "{\"id\":\"" + c + "\",\"type\":\"Canvas\",\"width\":700,\"height\":1000,"
                        "\"label\":{\"en\":[\"Leaf " + QByteArray::number(i + 1) + "\"],\"de\":[\"Blatt " + QByteArray::number(i + 1) + "\"]},"
                        "\"items\":[{\"id\":\"" + c + "/page\",\"type\":\"AnnotationPage\",\"items\":[{\"id\":\"" + c +
                        "/anno\",\"type\":\"Annotation\",\"motivation\":\"painting\",\"target\":\"" + c +
                        "\",\"body\":{\"id\":\"" + id + "/full/max/0/default.jpg\",\"type\":\"Image\",\"format\":\"image/jpeg\","
                        "\"service\":[{\"id\":\"" + id + "\",\"type\":\"ImageService3\",\"profile\":\"level1\"}]}}]}]}";
        }
        return "{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"id\":\"http://example.org/m3\","
               "\"type\":\"Manifest\",\"label\":{\"en\":[\"A book in version 3\"]},"
               "\"summary\":{\"en\":[\"Read from items\"]},\"items\":[" + canvases.join(',') + "]}";
    }

    // A manifest of n canvases served by this image service. Each service
    // names Image API 2 by its profile, without a context: no information
    // documents are fetched while the canvases are read (WithInfoDocument
    // changes that). thumbs: canvases with a thumbnail.
    QByteArray Manifest(int n, const QSet<int>& thumbs = {}, const QSet<int>& plain = {}) const
    {
        QByteArrayList canvases;
        for (int i = 0; i < n; ++i) {
            const QByteArray id = ServiceId(i).toUtf8();
            QByteArray c = "{\"label\":\"Page " + QByteArray::number(i + 1) + "\",\"width\":700,\"height\":1000,";
            if (thumbs.contains(i))
                c += "\"thumbnail\":{\"@id\":\"" + id + "/full/,90/0/default.jpg\"},";
            if (plain.contains(i)) {
                c += "\"images\":[{\"@type\":\"oa:Annotation\",\"motivation\":\"sc:painting\",\"resource\":{\"@id\":\"" + id +
                     "/full/full/0/default.jpg\"}}]}";
            } else {
                c += "\"images\":[{\"@type\":\"oa:Annotation\",\"motivation\":\"sc:painting\",\"resource\":{\"@id\":\"" + id +
                     "/full/full/0/default.jpg\",\"service\":{\"@id\":\"" + id + "\",\"profile\":\"" + kProfile2 + "\"}}}]}";
            }
            canvases << c;
        }
        return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
               "\"@id\":\"http://example.org/m\",\"label\":\"Test <b>book</b>\",\"license\":\"CC0\","
               "\"description\":\"A test book\",\"metadata\":[{\"label\":\"Author\",\"value\":\"<i>Someone</i>\"}],"
               "\"sequences\":[{\"canvases\":[" +
               canvases.join(',') + "]}]}";
    }

    // A manifest of Manifest() whose image service of id (every one when id
    // is empty) declares the Image API 2 context: its information document is
    // fetched while its canvas is read, from newId when given.
    static QByteArray WithInfoDocument(QByteArray manifest, const QString& id = {}, const QString& newId = {})
    {
        const QByteArray context = "\"service\":{\"@context\":\"http://iiif.io/api/image/2/context.json\",\"@id\":\"";
        if (id.isEmpty())
            return manifest.replace("\"service\":{\"@id\":\"", context);
        return manifest.replace("\"service\":{\"@id\":\"" + id.toUtf8() + '"',
                                context + (newId.isEmpty() ? id : newId).toUtf8() + '"');
    }

    static constexpr const char* kProfile2 = "http://iiif.io/api/image/2/level1.json";

private:
    TTestServer& FServer;
    std::mutex FLock;
    QSet<QString> FMissing;
    QSet<QString> FMissingIds;
};
