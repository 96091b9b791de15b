#pragma once
// One test program per module: each test class registers itself with
// FOLIANNE_TEST(Class) and the shared main runs them all in turn.
// Run a single class with: tst_module ClassName [QtTest arguments].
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
} // namespace testmain

#define FOLIANNE_TEST(Class) \
    static testmain::TRegistrar registrar_##Class(#Class, [] { return std::unique_ptr<QObject>(new Class); });
