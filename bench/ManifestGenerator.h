#pragma once
// Generates large synthetic Presentation 2 manifests for benchmarks.
#include <QByteArray>
#include <QString>

struct TManifestShape {
    int canvases = 10000;
    // The image services' context; any context other than Image API 2 means no
    // information document is fetched while the picture table is filled.
    QString serviceContext = QStringLiteral("http://iiif.io/api/image/1/context.json");
    QString imageServer = QStringLiteral("http://images.example.org/iiif");
    // The compliance profile the manifest declares for each image service.
    QString serviceProfile = QStringLiteral("http://library.stanford.edu/iiif/image-api/1.1/compliance.html#level2");
};

QByteArray GenerateManifest(const TManifestShape& shape);
