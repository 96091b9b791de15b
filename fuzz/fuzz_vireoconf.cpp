// The configuration reader on any bytes.
//
// Checked: only EVireoError is raised; a loaded configuration has the root
// "vireo"; reading every value twice gives the same values (the elements the
// first reading creates change nothing); a value set is read back as set.
#include "config/VireoConf.h"
#include "fuzz/FuzzSupport.h"

namespace {

QStringList ReadAll(IXMLVireo& c)
{
    IXMLPathsAndFiles& paths = c.pathsAndFiles();
    IXMLAppSettings& app = c.appSettings();
    IXMLPosition& position = app.position();
    IXMLLogin& login = app.login();
    IXMLApiUrls& urls = app.apiUrls();
    IXMLGallery& gallery = app.gallery();
    return {c.cfgVersion(),
            paths.workDir(),
            paths.dokuments().favoritesFile(),
            paths.dokuments().storageDir(),
            paths.logs().fileName(),
            paths.logs().fileDir(),
            position.x(),
            position.y(),
            position.width().text(),
            position.height().text(),
            login.stayLogged(),
            login.user(),
            login.pwd(),
            login.lastTime(),
            app.favoritesLastModification(),
            urls.auth(),
            urls.dlbSrv(),
            urls.checkUpdate(),
            urls.jsonValidator(),
            urls.probe(),
            gallery.thumbHeight(),
            gallery.thumbWidth(),
            gallery.minRowCount(),
            gallery.minColCount(),
            gallery.thumbLoadSleepTime()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
    std::shared_ptr<IXMLVireo> config;
    try {
        config = LoadVireoFromXml(xml);
    } catch (const EVireoError&) {
        return 0;
    }
    FUZZ_CHECK(config);
    FUZZ_CHECK(config->DOMElement().tagName() == QLatin1String("vireo"));

    const TVireoSettings settings = ReadVireoSettings(config.get());
    FUZZ_CHECK(settings.HasConfig);
    FUZZ_CHECK(settings.ProbeUrl == settings.ProbeUrl.trimmed());
    FUZZ_CHECK(settings.ServiceApiAddress(QStringLiteral("default")) == settings.AuthUrl);

    const QStringList first = ReadAll(*config);
    FUZZ_CHECK(first == ReadAll(*config));
    FUZZ_CHECK(first[15] == settings.AuthUrl);
    FUZZ_CHECK(first[19].trimmed() == settings.ProbeUrl);

    // A value taken from the input, set and read back.
    const QString value = QString::fromUtf8(xml.left(64));
    IXMLApiUrls& urls = config->appSettings().apiUrls();
    urls.setProbe(value);
    FUZZ_CHECK(urls.probe() == value);
    config->appSettings().position().width().setText(value);
    FUZZ_CHECK(config->appSettings().position().width().text() == value);
    urls.setProbe(QString());
    FUZZ_CHECK(urls.probe().isEmpty());
    return 0;
}
