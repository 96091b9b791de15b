#pragma once
// One test program per module: each test class registers itself with
// FOLIANNE_TEST(Class) and the shared main runs them all in turn.
// Run a single class with: tst_module ClassName [QtTest arguments].
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace testmain {
struct TEntry {
    const char* name;
    std::function<std::unique_ptr<QObject>()> make;
};
std::vector<TEntry>& Registry();
struct TRegistrar {
    TRegistrar(const char* name, std::function<std::unique_ptr<QObject>()> make)
    {
        Registry().push_back({name, std::move(make)});
    }
};
// Absolute path of a file in ../shared/fixtures, or empty when ../shared is absent.
QString SharedFixture(const QString& relative);
QString SharedDir();
// The built stand-in of the Dalibra service.
QString StandinBin();
// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();

} // namespace testmain

// JSON written with single quotes, for readable inline fixtures: J("{'a':'b'}").
// (moc cannot read raw string literals that end in a double quote.)
inline QByteArray J(const char* text)
{
    QByteArray s(text);
    s.replace('\'', '"');
    return s;
}

#define FOLIANNE_TEST(Class) \
    static testmain::TRegistrar registrar_##Class(#Class, [] { return std::unique_ptr<QObject>(new Class); });
