// The configuration file binding: loading outcomes, the element names of every
// value, elements created on demand, and the values the program reads.
#include "config/VireoConf.h"
#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <set>
#include <vector>

namespace {

// Pairs one value's element path, taken from below the root, with lambdas that read and write it
// through the IXMLVireo accessor chain. This lets each test loop over every value without naming
// the accessors again.
struct TLeaf {
    QString path; // below vireo
    std::function<QString(IXMLVireo&)> get;
    std::function<void(IXMLVireo&, const QString&)> set; // empty: no setter
};

// The node argument is accessor text that ends in a dot, or empty for values on the root, and the
// getter and setter names are pasted after it. For example, LEAF("appSettings/login/user",
// appSettings().login()., user, setUser) reads c.appSettings().login().user() and writes
// c.appSettings().login().setUser(v). For width and height the chain ends at the element object,
// which is then read with text and written with setText.
#define LEAF(path, node, getter, setter)                                   \
    TLeaf { QStringLiteral(path), [](IXMLVireo& c) { return c.node getter(); }, \
            [](IXMLVireo& c, const QString& v) { c.node setter(v); } }

// Every value of the format, by element path.
const std::vector<TLeaf>& Leaves()
{
    // Built once, on the first call, as a function-local static: 25 leaves in the order of the
    // file. The pwd entry is written out by hand with an empty set, so every loop that tests
    // setters skips it.
    static const std::vector<TLeaf> leaves = {
        LEAF("cfgVersion", , cfgVersion, setCfgVersion),
        LEAF("pathsAndFiles/workDir", pathsAndFiles()., workDir, setWorkDir),
        LEAF("pathsAndFiles/dokuments/favoritesFile", pathsAndFiles().dokuments()., favoritesFile, setFavoritesFile),
        LEAF("pathsAndFiles/dokuments/storageDir", pathsAndFiles().dokuments()., storageDir, setStorageDir),
        LEAF("pathsAndFiles/logs/fileName", pathsAndFiles().logs()., fileName, setFileName),
        LEAF("pathsAndFiles/logs/fileDir", pathsAndFiles().logs()., fileDir, setFileDir),
        LEAF("appSettings/position/x", appSettings().position()., x, setX),
        LEAF("appSettings/position/y", appSettings().position()., y, setY),
        LEAF("appSettings/position/width", appSettings().position().width()., text, setText),
        LEAF("appSettings/position/height", appSettings().position().height()., text, setText),
        LEAF("appSettings/login/stayLogged", appSettings().login()., stayLogged, setStayLogged),
        LEAF("appSettings/login/user", appSettings().login()., user, setUser),
        TLeaf{QStringLiteral("appSettings/login/pwd"), [](IXMLVireo& c) { return c.appSettings().login().pwd(); }, {}},
        LEAF("appSettings/login/lastTime", appSettings().login()., lastTime, setLastTime),
        LEAF("appSettings/favoritesLastModification", appSettings()., favoritesLastModification,
             setFavoritesLastModification),
        LEAF("appSettings/apiUrls/auth", appSettings().apiUrls()., auth, setAuth),
        LEAF("appSettings/apiUrls/dlbSrv", appSettings().apiUrls()., dlbSrv, setDlbSrv),
        LEAF("appSettings/apiUrls/checkUpdate", appSettings().apiUrls()., checkUpdate, setCheckUpdate),
        LEAF("appSettings/apiUrls/jsonValidator", appSettings().apiUrls()., jsonValidator, setJsonValidator),
        LEAF("appSettings/apiUrls/probe", appSettings().apiUrls()., probe, setProbe),
        LEAF("appSettings/gallery/thumbHeight", appSettings().gallery()., thumbHeight, setThumbHeight),
        LEAF("appSettings/gallery/thumbWidth", appSettings().gallery()., thumbWidth, setThumbWidth),
        LEAF("appSettings/gallery/minRowCount", appSettings().gallery()., minRowCount, setMinRowCount),
        LEAF("appSettings/gallery/minColCount", appSettings().gallery()., minColCount, setMinColCount),
        LEAF("appSettings/gallery/thumbLoadSleepTime", appSettings().gallery()., thumbLoadSleepTime,
             setThumbLoadSleepTime),
    };
    return leaves;
}

// A complete file in which every value is its own element path.
const QByteArray kSelfDescribing = R"(<?xml version="1.0" encoding="UTF-8"?>
<vireo>
  <cfgVersion>cfgVersion</cfgVersion>
  <pathsAndFiles>
    <workDir>pathsAndFiles/workDir</workDir>
    <dokuments>
      <favoritesFile>pathsAndFiles/dokuments/favoritesFile</favoritesFile>
      <storageDir>pathsAndFiles/dokuments/storageDir</storageDir>
    </dokuments>
    <logs>
      <fileName>pathsAndFiles/logs/fileName</fileName>
      <fileDir>pathsAndFiles/logs/fileDir</fileDir>
    </logs>
  </pathsAndFiles>
  <appSettings>
    <position>
      <x>appSettings/position/x</x>
      <y>appSettings/position/y</y>
      <width>appSettings/position/width</width>
      <height>appSettings/position/height</height>
    </position>
    <login>
      <stayLogged>appSettings/login/stayLogged</stayLogged>
      <user>appSettings/login/user</user>
      <pwd>appSettings/login/pwd</pwd>
      <lastTime>appSettings/login/lastTime</lastTime>
    </login>
    <favoritesLastModification>appSettings/favoritesLastModification</favoritesLastModification>
    <apiUrls>
      <auth><!-- the service -->appSettings/apiUrls/auth</auth>
      <dlbSrv>appSettings/apiUrls/dlbSrv</dlbSrv>
      <checkUpdate>appSettings/apiUrls/checkUpdate</checkUpdate>
      <jsonValidator>appSettings/apiUrls/jsonValidator</jsonValidator>
      <probe>appSettings/apiUrls/probe</probe>
    </apiUrls>
    <gallery>
      <thumbHeight>appSettings/gallery/thumbHeight</thumbHeight>
      <thumbWidth>appSettings/gallery/thumbWidth</thumbWidth>
      <minRowCount>appSettings/gallery/minRowCount</minRowCount>
      <minColCount>appSettings/gallery/minColCount</minColCount>
      <thumbLoadSleepTime>appSettings/gallery/thumbLoadSleepTime</thumbLoadSleepTime>
    </gallery>
  </appSettings>
</vireo>
)";

// Walks the path one name at a time, taking the first child element of that name at each step.
// Once a step is missing, the element is null and stays null, so At(root, "appSettings/login") on
// a file without login returns null, as checked in missingElementsCreatedEmptyInMemoryOnly.
QDomElement At(QDomElement element, const QString& path)
{
    for (const QString& name : path.split(QLatin1Char('/')))
        element = element.firstChildElement(name);
    return element;
}

// Paths of all elements below root, one entry per element (duplicates show twice).
QStringList ElementPaths(const QDomElement& parent, const QString& prefix = {})
{
    // Lists elements in pre-order, leaving out the root itself. For <vireo><a><b/></a></vireo> it
    // gives "a", "a/b". The empty prefix makes top-level children bare names rather than "/a".
    QStringList paths;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString path = prefix.isEmpty() ? e.tagName() : prefix + QLatin1Char('/') + e.tagName();
        paths << path << ElementPaths(e, path);
    }
    return paths;
}

// Leaf paths and the groups that hold them, sorted.
QStringList AllFormatPaths()
{
    // The set removes duplicates and sorts, so a group shared by many leaves is listed once. For
    // example, "appSettings/login/user" adds "appSettings", "appSettings/login" and the full path.
    // That makes the result comparable with a sorted ElementPaths of a file that holds each
    // element once.
    std::set<QString> paths;
    for (const TLeaf& leaf : Leaves()) {
        const QStringList parts = leaf.path.split(QLatin1Char('/'));
        for (qsizetype n = 1; n <= parts.size(); ++n)
            paths.insert(parts.first(n).join(QLatin1Char('/')));
    }
    return QStringList(paths.begin(), paths.end());
}

// A file that cannot be opened reads as empty bytes rather than failing.
QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opens for writing and every byte is written. Opening write-only replaces
// any earlier content.
bool WriteFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestConfig : public QObject {
    Q_OBJECT

private slots:
    // One row per way of reading the configuration. auth is the value expected at
    // appSettings/apiUrls/auth when the file loads, and messageParts are substrings that the load
    // message must contain.
    void loadOutcomes_data()
    {
        QTest::addColumn<QString>("setup"); // "file", "none" or "dir" at the configuration's path
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<TLoadCfgStatus>("status");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QStringList>("messageParts");

        const auto loaded = TLoadCfgStatus::Loaded;
        const auto invalid = TLoadCfgStatus::Invalid;
        const QString file = QStringLiteral("file");

        QTest::newRow("complete file") << file << kSelfDescribing << loaded
                                       << "appSettings/apiUrls/auth" << QStringList();
        QTest::newRow("empty root") << file << QByteArray("<vireo/>") << loaded << "" << QStringList();
        // Loading does not trim: the spaces and tab around auth come back unchanged.
        QTest::newRow("blanks around auth kept")
            << file << QByteArray("<vireo><appSettings><apiUrls><auth>  https://svc.test/api \t</auth>"
                                  "</apiUrls></appSettings></vireo>")
            << loaded << "  https://svc.test/api \t" << QStringList();
        // Elements are found by name, not by position, and unknown elements and attributes are
        // ignored.
        QTest::newRow("other order and unknown elements")
            << file
            << QByteArray("<vireo><unknown a='1'><x/></unknown><appSettings><gallery/><extra>1</extra>"
                          "<apiUrls><note/><auth>A</auth></apiUrls></appSettings><cfgVersion>9</cfgVersion>"
                          "</vireo>")
            << loaded << "A" << QStringList();
        // Only the auth element under appSettings/apiUrls counts. An auth at the root or under
        // login leaves the value empty.
        QTest::newRow("auth outside apiUrls is not it")
            << file << QByteArray("<vireo><auth>X</auth><appSettings><login><auth>Y</auth></login>"
                                  "<apiUrls/></appSettings></vireo>")
            << loaded << "" << QStringList();
        // The byte \xe9 is valid only in the declared Latin-1 encoding, so the row checks that the
        // declaration is honoured.
        QTest::newRow("declared Latin-1 encoding")
            << file << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><vireo><appSettings><apiUrls>"
                                  "<auth>https://caf\xe9.test/</auth></apiUrls></appSettings></vireo>")
            << loaded << QString::fromUtf8("https://caf\u00e9.test/") << QStringList();
        QTest::newRow("missing file") << "none" << QByteArray() << TLoadCfgStatus::NotFound << ""
                                      << QStringList();
        QTest::newRow("directory of that name") << "dir" << QByteArray() << TLoadCfgStatus::NotFound << ""
                                                << QStringList();
        QTest::newRow("malformed XML")
            << file << QByteArray("<vireo>\n<appSettings>\n</appSetings>\n</vireo>") << invalid << ""
            << QStringList{"Folianne.cfg", "not well-formed XML", "line 3", "column"};
        QTest::newRow("empty file") << file << QByteArray() << invalid << ""
                                    << QStringList{"not well-formed XML", "line 1"};
        QTest::newRow("wrong root") << file << QByteArray("<config><appSettings/></config>") << invalid << ""
                                    << QStringList{"Folianne.cfg", "\"config\"", "\"vireo\""};
        // Each entity repeats the one before it 16 times, so d expands to 40×16×16×16 = 163,840
        // characters. The row expects this to be refused as not well-formed, within the time bound
        // in loadOutcomes.
        QTest::newRow("entity expansion bomb")
            << file
            << QByteArray("<!DOCTYPE vireo [<!ENTITY a '0123456789012345678901234567890123456789'>"
                          "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
                          "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
                          "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
                          "<vireo><cfgVersion>&d;</cfgVersion></vireo>")
            << invalid << "" << QStringList{"not well-formed XML"};

        // Refused before they are parsed: too large, nested too deep.
        const QByteArray small("<vireo><appSettings><apiUrls><auth>A</auth></apiUrls></appSettings></vireo>");
        // Pads with newlines so the content is exactly size bytes. The file at kConfigMaxBytes
        // therefore loads, and one byte more is refused.
        const auto padded = [&](qint64 size) { return small + QByteArray(size - small.size(), '\n'); };
        QTest::newRow("1 MB exactly") << file << padded(kConfigMaxBytes) << loaded << "A" << QStringList();
        QTest::newRow("1 MB and a byte") << file << padded(kConfigMaxBytes + 1) << invalid << ""
                                         << QStringList{"Folianne.cfg", "larger than 1 MB"};
        // Replacing "--" with "- " keeps the length but makes the text legal inside an XML
        // comment. The file is then kConfigMaxBytes plus the 22 bytes of markup, and it is refused
        // by size even though it holds no elements.
        QTest::newRow("comment just past 1 MB")
            << file << "<vireo><!--" + QByteArray(kConfigMaxBytes, '-').replace("--", "- ") + "--></vireo>" << invalid
            << "" << QStringList{"Folianne.cfg", "larger than 1 MB"};
        // The depth counts vireo itself: nested(3) is "<vireo><a><a></a></a></vireo>". So
        // nested(kConfigMaxDepth) reaches the limit exactly.
        const auto nested = [](int depth) {
            return "<vireo>" + QByteArray("<a>").repeated(depth - 1) + QByteArray("</a>").repeated(depth - 1) + "</vireo>";
        };
        QTest::newRow("nested 64 deep") << file << nested(kConfigMaxDepth) << loaded << "" << QStringList();
        QTest::newRow("nested 65 deep") << file << nested(kConfigMaxDepth + 1) << invalid << ""
                                        << QStringList{"Folianne.cfg", "deeper than 64"};
        QTest::newRow("nested 100,000 deep") << file << nested(100000) << invalid << ""
                                             << QStringList{"Folianne.cfg", "deeper than 64"};
    }
    // Uses a temporary directory as the program's directory and puts a file, a directory or
    // nothing there under kConfigFileName before calling LoadCfg.
    void loadOutcomes()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, content);
        QFETCH(TLoadCfgStatus, status);
        QFETCH(QString, auth);
        QFETCH(QStringList, messageParts);

        QTemporaryDir exeDir;
        QVERIFY(exeDir.isValid());
        const QString path = exeDir.filePath(QString::fromLatin1(kConfigFileName));
        if (setup == QLatin1String("file"))
            QVERIFY(WriteFile(path, content));
        else if (setup == QLatin1String("dir"))
            QVERIFY(QDir(exeDir.path()).mkdir(QString::fromLatin1(kConfigFileName)));

        // Every outcome, refusals of hostile files included, comes at once.
        QElapsedTimer t;
        t.start();
        const TLoadCfgResult result = LoadCfg(exeDir.path());
        // One second bounds every row, including the entity expansion, the oversized files and the
        // 100,000-deep nesting.
        QVERIFY2(t.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(t.elapsed())));
        QCOMPARE(result.Status, status);
        // A configuration object is present exactly when the status is Loaded, never on NotFound
        // or Invalid.
        QCOMPARE(result.Config != nullptr, result.Loaded());
        if (result.Loaded()) {
            QVERIFY(result.Message.isEmpty());
            QCOMPARE(result.Config->appSettings().apiUrls().auth(), auth);
        } else if (status == TLoadCfgStatus::NotFound) {
            QCOMPARE(result.Message, QStringLiteral("Configuration file not found."));
        }
        // Rows that load give an empty list, so only refused files have their message checked
        // here.
        for (const QString& part : messageParts)
            QVERIFY2(result.Message.contains(part), qPrintable(result.Message));
    }

    // In kSelfDescribing each element holds its own path as text, so a getter that returns its
    // leaf's path proves it reads its own element and no other.
    void everyValueBoundToItsElement()
    {
        auto config = LoadVireoFromXml(kSelfDescribing);
        for (const TLeaf& leaf : Leaves())
            QCOMPARE(leaf.get(*config), leaf.path);

        // Setters replace the whole content, markup characters included, and
        // can clear a value.
        const QDomElement root = config->DOMElement();
        for (const TLeaf& leaf : Leaves()) {
            if (!leaf.set)
                continue;
            // Markup characters and a non-ASCII letter check that the setter stores text rather
            // than markup.
            const QString value = leaf.path + QStringLiteral(" <&> \u00e9");
            leaf.set(*config, value);
            QCOMPARE(leaf.get(*config), value);
            // auth starts with a comment and a text node. A single child afterwards shows that the
            // setter replaces the content rather than adding to it.
            QCOMPARE(At(root, leaf.path).childNodes().count(), 1);
            // An empty string leaves the element with no child nodes at all, not an empty text
            // node.
            leaf.set(*config, QString());
            QVERIFY(!At(root, leaf.path).hasChildNodes());
        }
        // Equal counts mean that setting values neither created extra elements nor duplicated any.
        QCOMPARE(ElementPaths(root).size(), AllFormatPaths().size());
    }

    void missingElementsCreatedEmptyInMemoryOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("partial.cfg"));
        const QByteArray original = "<vireo><appSettings><apiUrls><auth>A</auth></apiUrls></appSettings></vireo>";
        QVERIFY(WriteFile(path, original));

        // The file has only the auth branch, so every other group and leaf is absent when it is
        // loaded.
        auto config = LoadVireo(path);
        const QDomElement root = config->DOMElement();
        QVERIFY(At(root, QStringLiteral("appSettings/login")).isNull());

        // The second pass reads elements that the first pass created. The sorted comparison below
        // fails if a read creates an element twice.
        for (int pass = 0; pass < 2; ++pass) {
            for (const TLeaf& leaf : Leaves())
                QCOMPARE(leaf.get(*config), leaf.path.endsWith(QLatin1String("/auth")) ? QStringLiteral("A") : QString());
        }
        QStringList paths = ElementPaths(root);
        paths.sort();
        QCOMPARE(paths, AllFormatPaths()); // each element once, the existing ones reused
        QVERIFY(!At(root, QStringLiteral("appSettings/login/user")).hasChildNodes());

        // Changing the tree in memory does not write the file back, so its bytes stay as written.
        config->appSettings().login().setUser(QStringLiteral("someone"));
        QCOMPARE(ReadAll(path), original);
    }

    void externalEntityIsNotFetched()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString secretFile = dir.filePath(QStringLiteral("secret.txt"));
        QVERIFY(WriteFile(secretFile, "TOP-SECRET-CONTENT"));
        // The SYSTEM entity points at a local file by its file URL and is used as the content of
        // auth.
        const QByteArray xml = "<?xml version='1.0'?><!DOCTYPE vireo [<!ENTITY ext SYSTEM '"
                               + QUrl::fromLocalFile(secretFile).toEncoded()
                               + "'>]><vireo><appSettings><apiUrls><auth>&ext;</auth></apiUrls>"
                                 "</appSettings></vireo>";
        QVERIFY(WriteFile(dir.filePath(QString::fromLatin1(kConfigFileName)), xml));

        const TLoadCfgResult result = LoadCfg(dir.path());
        QVERIFY2(result.Loaded(), qPrintable(result.Message));
        // The entity is not replaced by the file's text: auth reads empty.
        QCOMPARE(result.Config->appSettings().apiUrls().auth(), QString());
        // The whole document is serialized, so the file's text is absent anywhere in the tree, not
        // only in auth.
        QVERIFY(!result.Config->DOMElement().ownerDocument().toString().contains(QLatin1String("TOP-SECRET")));
    }

    // Each address is read with a fallback passed by the caller. The rows show when that fallback
    // is used.
    void settingsSnapshot_data()
    {
        QTest::addColumn<QByteArray>("xml"); // empty: no configuration loaded
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<QString>("probeAddress");

        QTest::newRow("no configuration") << QByteArray() << "https://default.test/apis/iiif/index.php"
                                          << "https://builtin-probe.test/";
        QTest::newRow("both configured")
            << QByteArray("<vireo><appSettings><apiUrls><probe> https://probe.test/\n</probe>"
                          "<auth>https://svc.test/apis/iiif/index.php</auth></apiUrls></appSettings></vireo>")
            << "https://svc.test/apis/iiif/index.php" << "https://probe.test/";
        // With a configuration loaded but no auth, the service address is empty rather than the
        // fallback. Only a missing configuration uses the fallback.
        QTest::newRow("no auth: empty, no fallback") << QByteArray("<vireo/>") << ""
                                                     << "https://builtin-probe.test/";
        // auth keeps its blanks. An empty probe falls back to the given address, while a probe
        // with blanks around it (row "both configured") comes back trimmed.
        QTest::newRow("auth blanks kept, probe empty")
            << QByteArray("<vireo><appSettings><apiUrls><auth> x </auth><probe/></apiUrls></appSettings></vireo>")
            << " x " << "https://builtin-probe.test/";
    }
    void settingsSnapshot()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, serviceAddress);
        QFETCH(QString, probeAddress);

        std::shared_ptr<IXMLVireo> config;
        // An empty xml leaves config null, so ReadVireoSettings receives a null pointer and both
        // fallbacks apply.
        if (!xml.isEmpty())
            config = LoadVireoFromXml(xml);
        const TVireoSettings settings = ReadVireoSettings(config.get());
        QCOMPARE(settings.ServiceApiAddress(QStringLiteral("https://default.test/apis/iiif/index.php")),
                 serviceAddress);
        QCOMPARE(settings.ProbeAddress(QStringLiteral("https://builtin-probe.test/")), probeAddress);
    }

    void shippedDefaultFile()
    {
        // Loads the file kept in the source tree's resources directory, the same way the program
        // loads its own directory.
        const TLoadCfgResult result = LoadCfg(QStringLiteral(FOLIANNE_SOURCE_DIR "/resources"));
        QVERIFY2(result.Loaded(), qPrintable(result.Message));
        IXMLVireo& config = *result.Config;
        const QStringList before = ElementPaths(config.DOMElement());
        for (const TLeaf& leaf : Leaves())
            leaf.get(config);
        QCOMPARE(ElementPaths(config.DOMElement()), before); // the file names every value
        QCOMPARE(config.appSettings().login().pwd(), QString());
        // The shipped file gives no usable probe address, so the fallback passed in comes back.
        QCOMPARE(ReadVireoSettings(&config).ProbeAddress(QStringLiteral("builtin")), QStringLiteral("builtin"));
    }
};

FOLIANNE_TEST(TestConfig)
#include "tst_config.moc"
