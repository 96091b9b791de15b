/*
 * Writes a Presentation 2 manifest as JSON text. It has one sequence, and each canvas carries one
 * painting image annotation whose image service is built from the shape's server, context and
 * profile, plus an annotation list and a seeAlso link. All identifiers come from a fixed base
 * address and the page number, so the output depends on the shape alone.
 */
#include "ManifestGenerator.h"

#include <string>

QByteArray GenerateManifest(const TManifestShape& shape)
{
    const std::string base = "http://manifests.example.org/bench/book";
    const std::string images = shape.imageServer.toStdString();
    const std::string context = shape.serviceContext.toStdString();
    const std::string profile = shape.serviceProfile.toStdString();
    std::string out;
    // Reserving about 1500 bytes per canvas, plus room for the header, keeps the string from
    // growing by reallocation inside the loop.
    out.reserve(size_t(shape.canvases) * 1500 + 4096);
    out += "{\n  \"@context\": \"http://iiif.io/api/presentation/2/context.json\",\n";
    out += "  \"@id\": \"" + base + "/manifest.json\",\n  \"@type\": \"sc:Manifest\",\n";
    out += "  \"label\": \"Benchmark book of " + std::to_string(shape.canvases) + " pages\",\n";
    out += "  \"description\": \"A generated manifest for measuring the reader.\",\n";
    out += "  \"license\": \"https://creativecommons.org/publicdomain/zero/1.0/\",\n";
    out += "  \"attribution\": \"Generated\",\n";
    out += "  \"metadata\": [{\"label\": \"Title\", \"value\": \"Benchmark book\"}, {\"label\": \"Date\", \"value\": \"2026\"}],\n";
    out += "  \"sequences\": [{\n    \"@id\": \"" + base + "/sequence/normal\",\n    \"@type\": \"sc:Sequence\",\n";
    out += "    \"label\": \"Current page order\",\n    \"viewingDirection\": \"left-to-right\",\n    \"canvases\": [\n";
    for (int i = 0; i < shape.canvases; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string canvas = base + "/canvas/p" + n;
        // Each page has its own service address under the image server, and the image resource is
        // that service's full-size JPEG request.
        const std::string service = images + "/book-page-" + n + ".jp2";
        // Sizes vary with the index so that pages differ. For example, index 8 gives width 2400 +
        // 1 x 13 = 2413 and height 3200 + 3 x 11 = 3233.
        const int w = 2400 + (i % 7) * 13;
        const int h = 3200 + (i % 5) * 11;
        out += "      {\n";
        out += "        \"@id\": \"" + canvas + "\",\n        \"@type\": \"sc:Canvas\",\n";
        // Odd indexes are verso: index 0 gives "Page 1 recto" and index 1 gives "Page 2 verso".
        out += "        \"label\": \"Page " + n + (i % 2 ? " verso" : " recto") + "\",\n";
        out += "        \"width\": " + std::to_string(w) + ",\n        \"height\": " + std::to_string(h) + ",\n";
        out += "        \"images\": [{\n";
        out += "          \"@id\": \"" + base + "/annotation/p" + n + "-image\",\n";
        out += "          \"@type\": \"oa:Annotation\",\n          \"motivation\": \"sc:painting\",\n";
        out += "          \"resource\": {\n";
        out += "            \"@id\": \"" + service + "/full/full/0/default.jpg\",\n";
        out += "            \"@type\": \"dctypes:Image\",\n            \"format\": \"image/jpeg\",\n";
        out += "            \"width\": " + std::to_string(w) + ",\n            \"height\": " + std::to_string(h) + ",\n";
        out += "            \"service\": {\n              \"@context\": \"" + context + "\",\n";
        out += "              \"@id\": \"" + service + "\",\n";
        out += "              \"profile\": \"" + profile + "\"\n";
        out += "            }\n          },\n";
        out += "          \"on\": \"" + canvas + "\"\n        }],\n";
        out += "        \"otherContent\": [{\"@id\": \"" + base + "/list/p" + n + "\", \"@type\": \"sc:AnnotationList\"}],\n";
        out += "        \"seeAlso\": {\"@id\": \"" + base + "/alto/p" + n + ".xml\", \"format\": \"application/xml\", \"profile\": \"http://www.loc.gov/standards/alto/v3/alto.xsd\"}\n";
        // Only the last canvas closes without a comma, which keeps the array valid JSON. With zero
        // canvases the array is empty.
        out += (i + 1 < shape.canvases) ? "      },\n" : "      }\n";
    }
    out += "    ]\n  }]\n}\n";
    return QByteArray::fromStdString(out);
}
