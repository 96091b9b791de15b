#pragma once
// Published documents whose pictures live on public hosts, served from the
// loopback test server. Rewrite() turns every absolute address of a document
// into http://127.0.0.1:PORT/h/<host>/<path> (http and https alike); the
// identifiers of the IIIF vocabulary (JSON-LD contexts, profiles, the Image
// API protocol) stay as they are, since the reader recognises documents by
// them. The server then answers under /h/ what the reader may ask of the
// addresses the document named:
//   - a picture (a path ending in .jpg, .jpeg, .png, .tif or .tiff, or an
//     Image API request {base}/{region}/{size}/{rotation}/{quality}.{format}
//     on such a base) with a small generated image;
//   - {base}/info.json of a named image service, or of the base of a named
//     Image API request, with a minimal information document of the service's
//     version (3, 2 or 1; 2 when the document does not say).
// Any other request is answered 404 and recorded in Unexpected(): a test
// checks that list at its end.
#include "support/TestServer.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <httplib.h>
#include <mutex>

class TLoopbackHosts {
public:
    static constexpr const char* Prefix = "/h/";

    explicit TLoopbackHosts(TTestServer& server)
        : FServer(server)
    {
        server.HandlePrefix(QString::fromLatin1(Prefix), [this](const httplib::Request& req, httplib::Response& res) {
            Answer(QString::fromStdString(req.path), res);
        });
    }

    // An identifier of the IIIF vocabulary or a JSON-LD context: never fetched
    // as a resource, and read by the reader as it is written.
    static bool IsIdentifier(const QString& url)
    {
        static const QRegularExpression identifier(
            QStringLiteral("^https?://(iiif\\.io/api/[^\"]*(context\\.json|level[0-2](\\.json)?)"
                           "|iiif\\.io/api/image/?"
                           "|library\\.stanford\\.edu/iiif/image-api/[^\"]*(context\\.json|compliance\\.html#level[0-2])"
                           "|www\\.w3\\.org/ns/[^\"]*)$"));
        return identifier.match(url).hasMatch();
    }

    // The loopback address that stands for url.
    QString Loopback(const QString& url) const
    {
        const qsizetype scheme = url.indexOf(QLatin1String("://"));
        return FServer.Url(QLatin1String(Prefix) + url.mid(scheme + 3));
    }

    // The document with its addresses rewritten; remembers the named
    // addresses and the Image API version of each named image service.
    QByteArray Rewrite(const QByteArray& document)
    {
        ReadServices(QJsonDocument::fromJson(document));
        // "\/" is "/" in JSON: addresses are found in their plain form.
        QString text = QString::fromUtf8(document).replace(QLatin1String("\\/"), QLatin1String("/"));
        static const QRegularExpression absolute(QStringLiteral("https?://[^\"\\s\\\\<>]+"));
        QString out;
        qsizetype last = 0;
        for (const QRegularExpressionMatch& m : absolute.globalMatch(text)) {
            out += QStringView(text).mid(last, m.capturedStart() - last);
            last = m.capturedEnd();
            const QString url = m.captured();
            if (IsIdentifier(url)) {
                out += url;
                continue;
            }
            const QString local = Loopback(url);
            {
                std::lock_guard<std::mutex> lock(FLock);
                QString path = LocalPath(local);
                FNamed.insert(path);
                while (path.endsWith(QLatin1Char('/')))
                    path.chop(1);
                FNamed.insert(path); // a service's address is used without its "/"
            }
            out += local;
        }
        out += QStringView(text).mid(last);
        return out.toUtf8();
    }

    // Absolute addresses of a document that lead elsewhere than the loopback
    // server and are no identifiers: none after Rewrite().
    QStringList ForeignAddresses(const QByteArray& document) const
    {
        static const QRegularExpression absolute(QStringLiteral("https?://[^\"\\s\\\\<>]+"));
        QStringList foreign;
        const QString base = FServer.BaseUrl() + QLatin1Char('/');
        for (const QRegularExpressionMatch& m : absolute.globalMatch(QString::fromUtf8(document)))
            if (!m.captured().startsWith(base) && !IsIdentifier(m.captured()))
                foreign.append(m.captured());
        return foreign;
    }

    QStringList Unexpected() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FUnexpected;
    }
    // Paths answered with a picture, and with an information document.
    QStringList PictureRequests() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FPictures;
    }
    QStringList InfoRequests() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FInfos;
    }

    // A small picture for the requested Image API size (",h", "w,", "!w,h",
    // "w,h", "max", "full"), at most 400 pixels a side.
    static QByteArray Picture(const QString& path, const QString& size, const char* format)
    {
        QSize s(280, 400);
        static const QRegularExpression wh(QStringLiteral("^!?(\\d*),(\\d*)$"));
        if (const QRegularExpressionMatch m = wh.match(size); m.hasMatch()) {
            const int w = m.captured(1).toInt();
            const int h = m.captured(2).toInt();
            s = QSize(w ? w : (h ? h * 7 / 10 : 280), h ? h : (w ? w * 10 / 7 : 400));
        }
        s = s.boundedTo(QSize(400, 400)).expandedTo(QSize(1, 1));
        QImage img(s, QImage::Format_RGB32);
        img.fill(QColor::fromHsv(int(qHash(path) % 360), 150, 210));
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, format);
        return bytes;
    }

private:
    // The path on the loopback server of a loopback address, decoded as the
    // server gets it (query left out).
    static QString LocalPath(const QString& local) { return QUrl(local).path(QUrl::FullyDecoded); }

    static bool IsPictureFile(const QString& path)
    {
        static const QRegularExpression picture(QStringLiteral("\\.(jpe?g|png|tiff?)$"),
                                                QRegularExpression::CaseInsensitiveOption);
        return picture.match(path).hasMatch();
    }

    // The base of an Image API request (the path without its last four
    // segments), empty when path is none.
    static QString ImageApiBase(const QString& path)
    {
        static const QRegularExpression request(
            QStringLiteral("^(.+)/(full|square|pct:[\\d.,]+|\\d+,\\d+,\\d+,\\d+)/(full|max|\\^?!?\\d*,\\d*|\\^?max|pct:[\\d.]+)"
                           "/!?\\d+(\\.\\d+)?/(default|color|gray|bitonal|native)\\.[a-z0-9]+$"));
        const QRegularExpressionMatch m = request.match(path);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    static QString ImageApiSize(const QString& path)
    {
        const QStringList parts = path.split(QLatin1Char('/'));
        return parts.size() >= 4 ? parts[parts.size() - 3] : QString();
    }

    // A base the reader may ask pictures and information of: a named image
    // service, or the base of a named Image API request.
    bool KnownBase(const QString& base) const
    {
        if (FVersions.contains(base))
            return true;
        for (const QString& named : FNamed)
            if (ImageApiBase(named) == base)
                return true;
        return false;
    }

    void Answer(const QString& path, httplib::Response& res)
    {
        std::lock_guard<std::mutex> lock(FLock);
        const QString apiBase = ImageApiBase(path);
        if (path.endsWith(QLatin1String("/info.json"))
            && KnownBase(path.chopped(int(qstrlen("/info.json"))))) {
            FInfos.append(path);
            const QString base = path.chopped(int(qstrlen("/info.json")));
            res.set_content(Info(base).toStdString(), "application/json");
            return;
        }
        if ((!apiBase.isEmpty() && KnownBase(apiBase)) || (IsPictureFile(path) && FNamed.contains(path))) {
            FPictures.append(path);
            const bool png = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
            res.set_content(Picture(path, apiBase.isEmpty() ? QString() : ImageApiSize(path), png ? "PNG" : "JPEG")
                                .toStdString(),
                            png ? "image/png" : "image/jpeg");
            return;
        }
        FUnexpected.append(path);
        res.status = 404;
        res.set_content("<html><body>Not found</body></html>", "text/html");
    }

    // A minimal information document of the service at base.
    QByteArray Info(const QString& base) const
    {
        const QString id = FServer.Url(base);
        const int version = FVersions.value(base, 2);
        QJsonObject info;
        if (version == 3) {
            info = {{"@context", "http://iiif.io/api/image/3/context.json"}, {"id", id}, {"type", "ImageService3"},
                    {"protocol", "http://iiif.io/api/image"}, {"profile", "level1"}};
        } else if (version == 1) {
            info = {{"@context", "http://library.stanford.edu/iiif/image-api/1.1/context.json"}, {"@id", id},
                    {"profile", "http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level1"}};
        } else {
            info = {{"@context", "http://iiif.io/api/image/2/context.json"}, {"@id", id},
                    {"protocol", "http://iiif.io/api/image"}, {"profile", QJsonArray{"http://iiif.io/api/image/2/level1.json"}}};
        }
        info.insert("width", 2800);
        info.insert("height", 4000);
        return QJsonDocument(info).toJson(QJsonDocument::Compact);
    }

    static int ServiceVersion(const QJsonObject& service)
    {
        const QString type = service.value("type").toString() + service.value("@type").toString();
        if (type.contains(QLatin1String("ImageService3")))
            return 3;
        if (type.contains(QLatin1String("ImageService2")))
            return 2;
        QString names = QString::fromUtf8(QJsonDocument(QJsonArray{service.value("@context"), service.value("profile")})
                                              .toJson(QJsonDocument::Compact));
        names.replace(QLatin1String("\\/"), QLatin1String("/"));
        if (names.contains(QLatin1String("iiif.io/api/image/3/")))
            return 3;
        if (names.contains(QLatin1String("iiif.io/api/image/2/")))
            return 2;
        if (names.contains(QLatin1String("library.stanford.edu/iiif/image-api/")))
            return 1;
        return 0;
    }

    // Remembers the version of every image service the document names.
    void ReadServices(const QJsonValue& value)
    {
        if (value.isArray()) {
            for (const QJsonValue& v : value.toArray())
                ReadServices(v);
            return;
        }
        if (!value.isObject())
            return;
        const QJsonObject o = value.toObject();
        const QString id = o.value("id").isString() ? o.value("id").toString() : o.value("@id").toString();
        if (const int version = ServiceVersion(o); version && id.contains(QLatin1String("://"))) {
            QString path = LocalPath(Loopback(id));
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            std::lock_guard<std::mutex> lock(FLock);
            FVersions.insert(path, version);
        }
        for (const QJsonValue& v : o)
            ReadServices(v);
    }
    void ReadServices(const QJsonDocument& doc)
    {
        ReadServices(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    }

    TTestServer& FServer;
    mutable std::mutex FLock;
    QSet<QString> FNamed;
    QHash<QString, int> FVersions;
    QStringList FUnexpected;
    QStringList FPictures;
    QStringList FInfos;
};
