#pragma once
// A started main window for tests: its own folder and configuration, a
// loopback server with a picture server on it, and a scripted prompt.
#include "AppFixture.h"
#include "Controls.h"
#include "ImageServer.h"
#include "app/MainForm.h"
#include "service/DlbRestClient.h"
#include "support/ScriptedPrompt.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

struct TTestWindow {
    TAppFixture fx;
    TImageServer images{fx.server};
    TScriptedPrompt prompt;
    std::unique_ptr<TMainForm> form;

    // withService: the configuration names a service on the loopback server
    // that lets anyone sign in with an empty collection and has no news.
    explicit TTestWindow(bool defaultAnswer = true, bool withService = false)
    {
        if (withService) {
            fx.server.Handle("/api", [](const httplib::Request& req, httplib::Response& res) {
                const std::string request = req.get_param_value("request");
                std::string result = "[]";
                if (request == "userAuthenticate")
                    result = "{\"userId\":\"7\",\"userName\":\"Tester\",\"userEmail\":\"t@example.org\",\"userRoles\":[]}";
                else if (request == "collectionGet")
                    result = "{\"updateCheckNum\":1,\"manifest\":\"\"}";
                res.set_content("{\"error\":{\"code\":0,\"msg\":\"OK\"},\"result\":" + result + "}", "application/json");
            });
            fx.WriteConfig(fx.server.Url("/probe"), fx.server.Url("/api"));
        }
        Environment().ScreenHeight = 600;
        prompt.SetDefaultAnswer(defaultAnswer);
        form = std::make_unique<TMainForm>(&prompt);
        form->CreateCompanions();
        form->resize(1156, 636);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("window not exposed");
        if (!WaitStartup(*form))
            qWarning("start-up not ended");
    }
    ~TTestWindow() { form.reset(); }

    // A control of the window, by its name.
    template <class T>
    T* Find(const char* name) const
    {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QString Serve(const QString& path, const QByteArray& body)
    {
        fx.server.Reply(path, 200, body);
        return fx.server.Url(path);
    }
    // Types the address and presses Go; the open goes on.
    void StartOpen(const QString& url)
    {
        Find<QLineEdit>("Edit_DocUrl")->setText(url);
        form->ButtonDocOpenClick();
    }
    // Opens and waits until the open (pictures filling in included) has ended.
    void Open(const QString& url)
    {
        StartOpen(url);
        WaitIdle(*form);
    }
    // A manifest whose pictures are served under /iiif/<prefix>N.
    QByteArray Manifest(int n, const QString& prefix) const
    {
        QByteArray m = images.Manifest(n);
        m.replace("/iiif/page", "/iiif/" + prefix.toUtf8());
        return m;
    }
    QStringList ValidatorLines() const { return form->ValidatorText().split('\n', Qt::SkipEmptyParts); }
    // Signs in through the sign-in box (withService) and waits for the collection.
    bool SignIn()
    {
        auto* user = Find<QLineEdit>("LoginNameEdit");
        auto* password = Find<QLineEdit>("Login_PWD_Edit");
        auto* login = Find<QPushButton>("SpeedButtonLogin");
        if (!user || !password || !login)
            return false;
        user->setText(QStringLiteral("tester"));
        password->setText(QStringLiteral("secret"));
        login->click();
        return QTest::qWaitFor([this] { return form->IsUserLoged() && !Ctl<TDlbRestClient>(form, "DlbRestClient")->IsBusy(); }, 15000);
    }
};
