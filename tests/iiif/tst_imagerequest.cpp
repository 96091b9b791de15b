// The request parts and the request URL of the Image API page.
#include "iiif/ImageRequest.h"
#include "support/TestMain.h"

#include <QTest>
#include <functional>

// Registering ImageRequest as a metatype lets QTest store it in a data column and QFETCH read it
// back in the test slots.
Q_DECLARE_METATYPE(ImageRequest)

namespace {

// The page's controls at start, with sizes and a region entered.
ImageRequest Entered(const std::function<void(ImageRequest&)>& change = {})
{
    // Only the entered numbers are set, and the entry choices, angle, flip, quality, format and
    // version keep their defaults; the "controls at start" row shows that those defaults give
    // full/full/0/default.jpg even though SizeW is 800, so a number reaches the URL only when a
    // row picks the entry that uses it.
    ImageRequest r;
    r.SizeW = 800;
    r.SizeH = 600;
    r.SizePct = 25;
    r.RegionX = 10;
    r.RegionY = 20;
    r.RegionW = 300;
    r.RegionH = 400;
    // The change runs after the entered values, so a row can overwrite them, as "size without
    // grouping" does with SizeW 10000.
    if (change)
        change(r);
    return r;
}

// A version 2 default URL whose identifier holds the encoded slash %2F; the requestUrl rows expect
// that segment to come back still encoded and counted as one segment.
const QString Base = QStringLiteral("https://iiif.example.org/iiif/2/ms1%2Ff001/full/full/0/default.jpg");

} // namespace

class TestImageRequest : public QObject {
    Q_OBJECT

private slots:
    void parts_data()
    {
        QTest::addColumn<ImageRequest>("request");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("rotation");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("format");

        // Converts each char* to QString, because QTest checks that a row's values have its
        // columns' exact types.
        const auto row = [](const char* name, const ImageRequest& r, const char* size, const char* region,
                            const char* rotation, const char* quality, const char* format) {
            QTest::newRow(name) << r << QString::fromUtf8(size) << QString::fromUtf8(region)
                                << QString::fromUtf8(rotation) << QString::fromUtf8(quality)
                                << QString::fromUtf8(format);
        };
        // Region stays "full" although RegionX to RegionH are set, for the same reason the size
        // stays "full".
        row("controls at start", Entered(), "full", "full", "0", "default", "jpg");
        row("size max", Entered([](auto& r) { r.SizeEntry = 1; }), "max", "full", "0", "default", "jpg");
        row("size w,", Entered([](auto& r) { r.SizeEntry = 2; }), "800,", "full", "0", "default", "jpg");
        row("size ,h", Entered([](auto& r) { r.SizeEntry = 3; }), ",600", "full", "0", "default", "jpg");
        row("size pct", Entered([](auto& r) { r.SizeEntry = 4; }), "pct:25", "full", "0", "default", "jpg");
        row("size w,h", Entered([](auto& r) { r.SizeEntry = 5; }), "800,600", "full", "0", "default", "jpg");
        row("size !w,h", Entered([](auto& r) { r.SizeEntry = 6; }), "!800,600", "full", "0", "default", "jpg");
        // The numbers are written without a thousands separator, giving "10000,1234" rather than a
        // grouped form.
        row("size without grouping", Entered([](auto& r) { r.SizeEntry = 5; r.SizeW = 10000; r.SizeH = 1234; }),
            "10000,1234", "full", "0", "default", "jpg");
        // With no size entry chosen, the size part is ",150", which is neither SizeW nor SizeH;
        // the requestUrl row "no entries" shows that this part still replaces the base's size.
        row("no size entry", Entered([](auto& r) { r.SizeEntry = -1; }), ",150", "full", "0", "default", "jpg");
        row("region square", Entered([](auto& r) { r.RegionEntry = 1; }), "full", "square", "0", "default", "jpg");
        row("region pixels", Entered([](auto& r) { r.RegionEntry = 2; }), "full", "10,20,300,400", "0", "default", "jpg");
        row("region percent", Entered([](auto& r) {
                r.RegionEntry = 3;
                r.RegionX = r.RegionY = 10;
                r.RegionW = r.RegionH = 50;
            }),
            "full", "pct:10,10,50,50", "0", "default", "jpg");
        // Unlike a missing size entry, a missing region entry gives an empty part, and requestUrl
        // then leaves the base's region as it was.
        row("no region entry", Entered([](auto& r) { r.RegionEntry = -1; }), "full", "", "0", "default", "jpg");
        row("flip 90", Entered([](auto& r) { r.Flip = true; r.Angle = 90; }), "full", "full", "!90", "default", "jpg");
        // The "!" of a flip is written even at angle 0.
        row("flip 0", Entered([](auto& r) { r.Flip = true; }), "full", "full", "!0", "default", "jpg");
        row("rotate 270", Entered([](auto& r) { r.Angle = 270; }), "full", "full", "270", "default", "jpg");
        row("color", Entered([](auto& r) { r.Quality = 1; }), "full", "full", "0", "color", "jpg");
        row("gray png", Entered([](auto& r) { r.Quality = 2; r.Format = "png"; }), "full", "full", "0", "gray", "png");
        row("bitonal gif", Entered([](auto& r) { r.Quality = 3; r.Format = "gif"; }), "full", "full", "0", "bitonal", "gif");
        // Empty quality and format parts make requestUrl keep the base's own quality and format.
        row("no quality, no format", Entered([](auto& r) { r.Quality = -1; r.Format.clear(); }),
            "full", "full", "0", "", "");
        // Image API 3: the whole image is "max"; the other forms are those of version 2.
        const auto v3 = [](const std::function<void(ImageRequest&)>& change) {
            return Entered([change](ImageRequest& r) {
                r.ApiVersion = 3;
                change(r);
            });
        };
        // At version 3 only the size word changes from "full" to "max"; the region keeps "full".
        row("3: controls at start", v3([](auto&) {}), "max", "full", "0", "default", "jpg");
        row("3: size max", v3([](auto& r) { r.SizeEntry = 1; }), "max", "full", "0", "default", "jpg");
        row("3: size !w,h", v3([](auto& r) { r.SizeEntry = 6; }), "!800,600", "full", "0", "default", "jpg");
        row("3: size pct", v3([](auto& r) { r.SizeEntry = 4; }), "pct:25", "full", "0", "default", "jpg");
        row("3: size ,h", v3([](auto& r) { r.SizeEntry = 3; }), ",600", "full", "0", "default", "jpg");
        row("3: region percent, flip, gray", v3([](auto& r) {
                r.SizeEntry = 5;
                r.RegionEntry = 3;
                r.RegionX = r.RegionY = 10;
                r.RegionW = r.RegionH = 50;
                r.Flip = true;
                r.Angle = 90;
                r.Quality = 2;
            }),
            "800,600", "pct:10,10,50,50", "!90", "gray", "jpg");
        // Image API 1.x: the default quality is "native" (1.0 knows no "default").
        const auto v1 = [](const std::function<void(ImageRequest&)>& change) {
            return Entered([change](ImageRequest& r) {
                r.ApiVersion = 1;
                change(r);
            });
        };
        // At version 1, the quality word is the only part that differs from the version 2 start
        // row.
        row("1: controls at start", v1([](auto&) {}), "full", "full", "0", "native", "jpg");
        row("1: size w,", v1([](auto& r) { r.SizeEntry = 2; }), "800,", "full", "0", "native", "jpg");
        row("1: color png", v1([](auto& r) { r.Quality = 1; r.Format = "png"; }), "full", "full", "0", "color", "png");
        // Quality -1 still gives an empty part at version 1 and does not fall back to "native".
        row("1: no quality", v1([](auto& r) { r.Quality = -1; }), "full", "full", "0", "", "jpg");
    }
    // Each part function is checked on its own against the same request, so a failing row names
    // the part that differs.
    void parts()
    {
        QFETCH(ImageRequest, request);
        QFETCH(QString, size);
        QFETCH(QString, region);
        QFETCH(QString, rotation);
        QFETCH(QString, quality);
        QFETCH(QString, format);
        QCOMPARE(SizePart(request), size);
        QCOMPARE(RegionPart(request), region);
        QCOMPARE(RotationPart(request), rotation);
        QCOMPARE(QualityPart(request), quality);
        QCOMPARE(FormatPart(request), format);
    }

    void requestUrl_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<ImageRequest>("request");
        QTest::addColumn<QString>("expected");

        // The base cut before its last four segments; each expected URL rebuilds those four in the
        // order region/size/rotation/quality.format, which is not the order of the parts columns.
        const QString prefix = QStringLiteral("https://iiif.example.org/iiif/2/ms1%2Ff001/");
        // With untouched controls the rebuilt URL must equal the base exactly, the encoded slash
        // included.
        QTest::newRow("controls at start keep a default URL") << Base << Entered() << Base;
        QTest::newRow("every part") << Base << Entered([](auto& r) {
            r.SizeEntry = 6;
            r.RegionEntry = 3;
            r.RegionX = r.RegionY = 10;
            r.RegionW = r.RegionH = 50;
            r.Flip = true;
            r.Angle = 90;
            r.Quality = 2;
            r.Format = "png";
        }) << prefix + "pct:10,10,50,50/!800,600/!90/gray.png";
        // The region and format come from the base, while the size becomes ",150" and the quality
        // becomes the request's "default" in place of the base's "color".
        QTest::newRow("no entries keep the base's region and format")
            << prefix + "0,0,10,10/max/0/color.png"
            << Entered([](auto& r) { r.SizeEntry = -1; r.RegionEntry = -1; r.Format.clear(); })
            << prefix + "0,0,10,10/,150/0/default.png";
        // The query and fragment stay after the rewritten path, in their original places.
        QTest::newRow("query and fragment kept") << Base + "?t=1#a" << Entered([](auto& r) { r.SizeEntry = 1; })
                                                 << prefix + "full/max/0/default.jpg?t=1#a";
        QTest::newRow("3: a version 3 default URL stays as it is")
            << prefix + "full/max/0/default.jpg" << Entered([](auto& r) { r.ApiVersion = 3; })
            << prefix + "full/max/0/default.jpg";
        // The rotation stays "0" because this row leaves Angle at its default.
        QTest::newRow("3: every part") << prefix + "full/max/0/default.jpg" << Entered([](auto& r) {
            r.ApiVersion = 3;
            r.SizeEntry = 6;
            r.RegionEntry = 2;
            r.Quality = 1;
            r.Format = "png";
        }) << prefix + "10,20,300,400/!800,600/0/color.png";
        QTest::newRow("1: a version 1 default URL stays as it is")
            << prefix + "full/full/0/native.jpg" << Entered([](auto& r) { r.ApiVersion = 1; })
            << prefix + "full/full/0/native.jpg";
        QTest::newRow("1: a size asked of a version 1 service")
            << prefix + "full/full/0/native.jpg" << Entered([](auto& r) { r.ApiVersion = 1; r.SizeEntry = 6; })
            << prefix + "full/!800,600/0/native.jpg";
        // An empty base gives an empty result rather than a URL built from parts alone.
        QTest::newRow("empty base") << QString() << Entered([](auto& r) { r.SizeEntry = 1; }) << QString();
        // With only a host and one path segment there are too few segments to replace, so the base
        // comes back unchanged.
        QTest::newRow("too few segments") << QStringLiteral("http://host/image.jpg")
                                          << Entered([](auto& r) { r.RegionEntry = 1; })
                                          << QStringLiteral("http://host/image.jpg");
    }
    void requestUrl()
    {
        QFETCH(QString, base);
        QFETCH(ImageRequest, request);
        QFETCH(QString, expected);
        QCOMPARE(ImageRequestUrl(base, request), expected);
    }

    // Only the size segment is replaced: ",1080" becomes "full" at versions 1 and 2 and "max" at
    // version 3, and the region, rotation, quality and format segments are copied as they are.
    void fullSizeRewritesOnlyTheSize_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("screen-height picture") << QStringLiteral("http://h/iiif/a/0,0,5,5/,1080/90/gray.png") << 2
                                               << QStringLiteral("http://h/iiif/a/0,0,5,5/full/90/gray.png");
        QTest::newRow("3: screen-height picture") << QStringLiteral("http://h/iiif/a/0,0,5,5/,1080/90/gray.png") << 3
                                                  << QStringLiteral("http://h/iiif/a/0,0,5,5/max/90/gray.png");
        QTest::newRow("1: screen-height picture") << QStringLiteral("http://h/iiif/a/full/,1080/0/native.jpg") << 1
                                                  << QStringLiteral("http://h/iiif/a/full/full/0/native.jpg");
        QTest::newRow("empty") << QString() << 3 << QString();
    }
    void fullSizeRewritesOnlyTheSize()
    {
        QFETCH(QString, url);
        QFETCH(int, version);
        QFETCH(QString, expected);
        QCOMPARE(FullSizeImageUrl(url, version), expected);
    }
};

FOLIANNE_TEST(TestImageRequest)
#include "tst_imagerequest.moc"
