// Document information and the metadata panes on any manifest text.
//
// Checked: only EFolianneError is ever raised; the record of a manifest
// survives being written with DocumentInfoToJson and read back; the basic
// pane has caption and value lines in pairs; stripping tags leaves no tag to
// strip, so stripping again changes nothing.
#include "fuzz/FuzzSupport.h"
#include "iiif/DocumentInfo.h"
#include "iiif/JsonUtils.h"

namespace {

void CheckStripTags(const QString& text)
{
    const QString stripped = StripTags(text);
    FUZZ_CHECK(stripped.size() <= text.size());
    FUZZ_CHECK(StripTags(stripped) == stripped);
    if (!text.contains(QLatin1Char('<')))
        FUZZ_CHECK(stripped == text);
}

void CheckRecord(const QString& manifest)
{
    CurrentDocumentInfo info;
    try {
        info = DocumentInfoFromManifest(manifest);
    } catch (const EFolianneError&) {
        return;
    }
    json::object record;
    DocumentInfoToJson(info, record);
    FUZZ_CHECK(record.size() == 4);
    const QString text = QString::fromStdString(jsonutil::WriteCompact(record));
    CurrentDocumentInfo again;
    try {
        again = DocumentInfoFromManifest(text);
    } catch (const EFolianneError&) {
        FUZZ_CHECK(!"a written record reads back");
    }
    FUZZ_CHECK(again._id == info._id);
    FUZZ_CHECK(again._label == info._label);
    FUZZ_CHECK(again._licence == info._licence);
    FUZZ_CHECK(again._description.size() == 1);
    FUZZ_CHECK(again._description.front() == (info._description.isEmpty() ? QString() : info._description.front()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    const QString manifest = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    CheckRecord(manifest);

    QStringList basic{QStringLiteral("left over")};
    try {
        FillBasicInfoLines(manifest, &basic);
        if (!manifest.trimmed().isEmpty()) {
            FUZZ_CHECK(basic.size() % 2 == 0 && basic.size() <= 8);
            for (qsizetype i = 1; i < basic.size(); i += 2)
                FUZZ_CHECK(!basic[i].trimmed().isEmpty());
        }
    } catch (const EFolianneError&) {
        FUZZ_CHECK(basic.size() == 1); // left untouched
    }
    FillBasicInfoLines(manifest, nullptr);

    QStringList metadata;
    try {
        FillMetadataLines(manifest, &metadata);
    } catch (const EFolianneError&) {
    }
    FillMetadataLines(manifest, nullptr);

    for (const QString& line : std::as_const(basic))
        CheckStripTags(line);
    for (const QString& line : std::as_const(metadata))
        CheckStripTags(line);
    CheckStripTags(manifest);
    return 0;
}
