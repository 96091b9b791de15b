#pragma once
// A route of the test server whose answer is held until the test releases it.
#include "support/TestServer.h"

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// An answer the server holds until it is released (or 30 s have passed).
class THold {
public:
    void Release() { FState->released = true; }
    bool Holding() const { return FState->held > 0 && !FState->released; }
    // Serves body at path, held.
    void Serve(TTestServer& server, const QString& path, const QByteArray& body)
    {
        auto state = FState;
        const std::string b = body.toStdString();
        server.Handle(path, [state, b](const httplib::Request&, httplib::Response& res) {
            ++state->held;
            for (int i = 0; i < 3000 && !state->released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(b, "application/json");
        });
    }
    ~THold() { Release(); }

private:
    struct TState {
        std::atomic<int> held{0};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};
