#pragma once
// The window's controls, reached the way a user meets them: by their object
// names (each control's objectName is the name it has in the window's code).
// Ctl fails the test when the window has no such control of that type.
#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <stdexcept>

// The object of type T named name among window's descendants; the test fails
// (and the test function ends) when there is none.
template <class T>
T* Ctl(const QObject* window, const char* name)
{
    T* found = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!found) {
        const QByteArray message = QByteArray("the window has no control named ") + name + " of the expected type";
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        throw std::runtime_error(message.toStdString());
    }
    return found;
}
template <class T>
T* Ctl(const QObject& window, const char* name)
{
    return Ctl<T>(&window, name);
}
template <class T, class W>
T* Ctl(const std::unique_ptr<W>& window, const char* name)
{
    return Ctl<T>(window.get(), name);
}
