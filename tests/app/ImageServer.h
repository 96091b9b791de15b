#pragma once
// A small IIIF image service on the loopback test server for window tests:
// /iiif/<id>/<region>/<size>/<rotation>/<quality>.<format> answers a JPEG of
// the asked height (",h"; 400 otherwise) in a colour of its own per id, and
// manifests pointing at it are made on demand.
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
                if (FMissing.contains(QString::fromStdString(req.path))) {
                    res.status = 404;
                    res.set_content("<html>missing</html>", "text/html");
                    return;
                }
            }
            if (parts.size() != 6) {
                res.status = 400;
                return;
            }
            int h = 400;
            if (parts[3].startsWith(',')) {
                h = parts[3].mid(1).toInt();
            } else if (parts[3] != "full") {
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

    // A manifest of n canvases served by this image service (Image API 1 context:
    // no information documents are fetched). thumbs: canvases with a thumbnail.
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
                     "/full/full/0/default.jpg\",\"service\":{\"@context\":\"http://iiif.io/api/image/1/context.json\",\"@id\":\"" +
                     id + "\"}}}]}";
            }
            canvases << c;
        }
        return "{\"@context\":\"http://iiif.io/api/presentation/2/context.json\",\"@type\":\"sc:Manifest\","
               "\"@id\":\"http://example.org/m\",\"label\":\"Test <b>book</b>\",\"license\":\"CC0\","
               "\"description\":\"A test book\",\"metadata\":[{\"label\":\"Author\",\"value\":\"<i>Someone</i>\"}],"
               "\"sequences\":[{\"canvases\":[" +
               canvases.join(',') + "]}]}";
    }

private:
    TTestServer& FServer;
    std::mutex FLock;
    QSet<QString> FMissing;
};
