/*
 * Creates a unique folder under TMPDIR (or /tmp) with mkdtemp and makes config, data, cache and
 * state folders in it. It points the four XDG variables at them and removes the whole tree in the
 * destructor.
 */
#include "support/PrivateFolders.h"

#include <QByteArray>
#include <QDir>
#include <cstdlib>

namespace testmain {

TPrivateFolders::TPrivateFolders()
{
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty())
        base = "/tmp";
    QByteArray root = base + "/folianne-test-XXXXXX";
    if (!mkdtemp(root.data()))
        qFatal("cannot make the test's own folders under %s", base.constData());
    FRoot = QString::fromLocal8Bit(root);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        // mid(4) drops "XDG_", so XDG_CONFIG_HOME becomes root/config_home.
        const QByteArray dir = root + '/' + QByteArray(name).mid(4).toLower();
        QDir().mkpath(QString::fromLocal8Bit(dir));
        qputenv(name, dir);
    }
}

TPrivateFolders::~TPrivateFolders() { QDir(FRoot).removeRecursively(); }

} // namespace testmain
