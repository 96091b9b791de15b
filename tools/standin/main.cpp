// dalibra-standin: a local stand-in of the Dalibra digital-library service.
// It answers the service API the reader talks to (sign-in, the personal
// collection with its update check number, news posts) on 127.0.0.1 only,
// keeping its data in one SQLite file.
#include "Api.h"
#include "DeadlineServer.h"
#include "DemoData.h"
#include "PasswordHash.h"
#include "Store.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace standin;

// Port 0 is also accepted from --port and means any free port.
constexpr int kDefaultPort = 8180;
constexpr const char* kDefaultData = "dalibra-standin.sqlite3";
constexpr const char* kLoopback = "127.0.0.1";
// The same cap applies to a declared Content-Length and to the bytes ReadBody gathers.
constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;

const char* const kUsage =
    "Usage:\n"
    "  dalibra-standin [--port N] [--data FILE] [--bind 127.0.0.1] [--samples-base URL] [--no-demo] [--verbose]\n"
    "                  [--head-deadline S] [--body-deadline S]\n"
    "  dalibra-standin add-user [--data FILE] [--email ADDRESS] USER PASSWORD [DISPLAY NAME]\n"
    "\n"
    "A local stand-in of the Dalibra service API at http://127.0.0.1:PORT/apis/iiif/index.php\n"
    "(POST, URL-encoded form fields; operations userAuthenticate, collectionGet,\n"
    "collectionSet, contentGet). It listens on 127.0.0.1 only.\n"
    "\n"
    "  --port N             port to listen on (default 8180); 0 picks a free port\n"
    "  --data FILE          SQLite data file (default dalibra-standin.sqlite3), created\n"
    "                       when missing, readable by its owner only\n"
    "  --bind 127.0.0.1     the only address accepted\n"
    "  --samples-base URL   base of the sample manifest links in the demo data\n"
    "                       (default http://127.0.0.1:8181/samples/)\n"
    "  --no-demo            do not put demo data into a new data file\n"
    "  --verbose            log every request's operation and reply code on standard error\n"
    "                       (never user names or passwords)\n"
    "  --head-deadline S    seconds a request's head may take, counted from the\n"
    "                       connection or the previous answer (default 10)\n"
    "  --body-deadline S    seconds a request's body may take after its head, and its\n"
    "                       answer to be taken (default 30); past a deadline the\n"
    "                       connection is closed\n"
    "\n"
    "A new data file starts with the demo user \"demo\" (password \"demo\", display name\n"
    "\"Demo Reader\"), a few news posts and a demo collection of two documents.\n"
    "When ready the server prints one line\n"
    "  dalibra-standin listening on http://127.0.0.1:PORT/apis/iiif/index.php\n"
    "and it stops cleanly on SIGTERM or SIGINT.\n"
    "\n"
    "add-user adds an account; a PASSWORD of \"-\" is read as one line from standard\n"
    "input (keeps it out of the process list). Passwords are stored only as salted\n"
    "PBKDF2-HMAC-SHA256 hashes.\n";

// Exit status 2 marks a usage error; runtime failures return 1.
int UsageError(const std::string& message)
{
    std::cerr << "dalibra-standin: " << message << "\n\n" << kUsage;
    return 2;
}

// positional collects, in order, every argument that is not an option or an option's value.
struct TOptions {
    int port = kDefaultPort;
    std::string data = kDefaultData;
    std::string samplesBase = std::string(kDefaultSamplesBase);
    std::string email;
    std::chrono::seconds headDeadline = TDeadlineServer::kDefaultHeadDeadline;
    std::chrono::seconds bodyDeadline = TDeadlineServer::kDefaultBodyDeadline;
    bool demo = true;
    bool verbose = false;
    bool help = false;
    std::vector<std::string> positional;
};

// from_chars must consume all the text, so "80a" is refused; "-1" and "70000" parse but fail the
// range.
std::optional<int> ParsePort(std::string_view text)
{
    int port = -1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

// Same full-consumption rule as ParsePort; the accepted range is 1 to 3600 seconds.
std::optional<std::chrono::seconds> ParseSeconds(std::string_view text)
{
    int seconds = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || seconds < 1 || seconds > 3600)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

bool IsValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead needs extra bytes after it: a lone "\xc3" has size-i 1 and extra 1, so it
        // fails.
        if (s.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, below 0x800, and ED A0 80
        // decodes to 0xd800. F4 90 80 80 is refused as above 0x10ffff.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += extra + 1;
    }
    return true;
}

// Text that may be shown or sent as JSON: valid UTF-8 without control characters.
bool IsCleanText(std::string_view s)
{
    // Tab and newline are refused as well; bytes from 0x80 up pass this loop and are left to
    // IsValidUtf8.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return IsValidUtf8(s);
}

// Options may come anywhere; "--" ends them.
std::optional<std::string> ParseOptions(int argc, char** argv, int first, TOptions& o)
{
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Arguments after "--", empty ones, ones without a leading '-', and the bare "-" used for
        // a password from standard input are all positional.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--no-demo") {
            o.demo = false;
            continue;
        }
        if (arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        // Unknown options are caught here, before the next argument could be taken as their value.
        if (arg != "--port" && arg != "--data" && arg != "--bind" && arg != "--samples-base" && arg != "--email"
            && arg != "--head-deadline" && arg != "--body-deadline")
            return "unknown option " + std::string(arg);
        if (i + 1 >= argc)
            return "option " + std::string(arg) + " needs a value";
        // The next argument is taken as the value even when it begins with '-'.
        const std::string value = argv[++i];
        if (arg == "--port") {
            const auto port = ParsePort(value);
            if (!port)
                return "--port needs a number from 0 to 65535";
            o.port = *port;
        } else if (arg == "--data") {
            if (value.empty())
                return "--data needs a file name";
            o.data = value;
        } else if (arg == "--bind") {
            // --bind is only checked; listening always uses kLoopback.
            if (value != kLoopback)
                return "refusing to listen on " + value + ": the stand-in listens on 127.0.0.1 only";
        } else if (arg == "--head-deadline" || arg == "--body-deadline") {
            const auto seconds = ParseSeconds(value);
            if (!seconds)
                return std::string(arg) + " needs a number of seconds from 1 to 3600";
            (arg == "--head-deadline" ? o.headDeadline : o.bodyDeadline) = *seconds;
        } else if (arg == "--samples-base") {
            // rfind at position 0 works as a prefix test.
            if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0)
                return "--samples-base needs an http:// or https:// URL";
            o.samplesBase = value;
        } else {
            // Only --email reaches this branch, since the list above admits no other option.
            if (!IsCleanText(value))
                return "--email needs plain text";
            o.email = value;
        }
    }
    return std::nullopt;
}

// Demo data is added only when this open created the schema, so an existing file is never seeded
// again. add-user goes through this too, so a first add-user on a new file also creates the demo
// user, and adding "demo" then reports that it already exists.
void OpenWithDemo(std::optional<TStore>& store, const TOptions& o)
{
    store.emplace(o.data);
    if (store->IsFresh() && o.demo)
        AddDemoData(*store, o.samplesBase);
}

int AddUserCommand(const TOptions& o)
{
    if (o.positional.size() < 2)
        return UsageError("add-user needs USER and PASSWORD");
    const std::string& login = o.positional[0];
    std::string password = o.positional[1];
    std::string displayName;
    // Later positional words are joined with single spaces, so a display name split by the shell
    // is rejoined.
    for (std::size_t i = 2; i < o.positional.size(); ++i)
        displayName += (i > 2 ? " " : "") + o.positional[i];
    // "-" reads one line from standard input, and a trailing CR from a CRLF line is dropped.
    if (password == "-") {
        if (!std::getline(std::cin, password))
            return UsageError("no password on standard input");
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }
    // The checks run after the standard-input read, so a password given that way is validated too.
    if (login.empty() || !IsCleanText(login))
        return UsageError("USER must be non-empty plain text");
    if (password.empty() || !IsValidUtf8(password))
        return UsageError("PASSWORD must be non-empty UTF-8 text");
    if (!IsCleanText(displayName))
        return UsageError("DISPLAY NAME must be plain text");

    std::optional<TStore> store;
    OpenWithDemo(store, o);
    // An empty display name falls back to the login; the email may be empty.
    if (!store->AddUser(login, displayName.empty() ? login : displayName, o.email, HashPassword(password))) {
        std::cerr << "dalibra-standin: user \"" << login << "\" already exists in " << o.data << "\n";
        return 1;
    }
    std::cout << "added user \"" << login << "\" to " << o.data << std::endl;
    return 0;
}

// The route pattern is a regular expression: match the path literally.
std::string LiteralPattern(std::string_view path)
{
    std::string out;
    for (char c : path) {
        // Only '.' is escaped: "index.php" becomes "index\.php".
        if (c == '.')
            out += '\\';
        out += c;
    }
    return out;
}

constexpr const char* kJsonType = "application/json; charset=utf-8";

// The reply envelope for a request refused before it reaches the API.
std::string RefusalJson(const char* msg)
{
    // msg is inserted without JSON escaping, so only fixed literals without quotes or backslashes
    // may be passed.
    return std::string("{\"error\":{\"code\":1,\"msg\":\"") + msg + "\"},\"result\":null}";
}

// Reads the whole request body, at most kMaxRequestBytes of it as decoded.
// The body is taken as it comes: the library's own form parsing would cap
// URL-encoded bodies at 8 KiB, and TApi decodes the form itself. Returns 0
// once read, otherwise the HTTP status to answer with.
int ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
             std::string& body)
{
    bool tooLarge = false;
    const auto take = [&](const char* data, std::size_t size) {
        // The test is written as a subtraction so it cannot overflow, and body never grows past
        // the cap. Returning false makes the reader stop.
        if (size > kMaxRequestBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    // A multipart body needs a part-header callback; its parts are not a form either way.
    const bool read = req.is_multipart_form_data()
                          ? reader([](const httplib::MultipartFormData&) { return true; }, take)
                          : reader(take);
    // A true result means the whole body was delivered to take.
    if (read)
        return 0;
    // Some of the body may still be unread: the connection cannot carry another request.
    res.set_header("Connection", "close");
    // The 413 may come from this cap or from the library. Any other failure keeps the library's
    // error status when it set one, otherwise 400.
    if (tooLarge || res.status == 413)
        return 413;
    return res.status >= 400 ? res.status : 400;
}

int ServeCommand(const TOptions& o)
{
    if (!o.positional.empty())
        return UsageError("unexpected argument " + o.positional.front());

    // SIGTERM and SIGINT are taken by one thread with sigwait; every other
    // thread (the server's workers included) inherits the blocked mask.
    sigset_t stopSignals;
    // The mask is set before any thread starts, so every thread inherits it and only the stopper's
    // sigwait receives these signals.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::optional<TStore> store;
    OpenWithDemo(store, o);
    // api keeps a reference to the store, which lives until this function returns, after the
    // server has stopped.
    const TApi api(*store);

    TDeadlineServer server;
    server.SetDeadlines(o.headDeadline, o.bodyDeadline);
    // The library then refuses a larger declared Content-Length itself.
    server.set_payload_max_length(kMaxRequestBytes);
    const std::string pattern = LiteralPattern(kApiPath);
    const bool verbose = o.verbose;
    // Bodies are read through content readers (see ReadBody); the library
    // still refuses a Content-Length over the limit without reading the body in.
    const auto refuseUnread = [verbose](httplib::Response& res, int status) {
        res.status = status;
        res.set_content(RefusalJson(status == 413 ? "Request too large: the service takes at most 4 MB."
                                                  : "Malformed request: the body could not be read."),
                        kJsonType);
        if (verbose)
            std::fprintf(stderr, "dalibra-standin: (body not read) -> %d\n", int(kBadRequest));
    };
    // api is captured by reference; it outlives the server because the server runs only within
    // this function.
    server.Post(pattern, [&api, verbose, refuseUnread](const httplib::Request& req, httplib::Response& res,
                                                       const httplib::ContentReader& reader) {
        std::string body;
        // A nonzero status means the body was not fully taken, so the API is never called.
        if (const int status = ReadBody(req, res, reader, body)) {
            refuseUnread(res, status);
            return;
        }
        // The raw Content-Type is passed on, so the API judges the media type itself.
        const TApiReply reply = api.Handle(req.get_header_value("Content-Type"), body);
        res.status = reply.httpStatus;
        res.set_content(reply.body, kJsonType);
        if (verbose)
            std::fprintf(stderr, "dalibra-standin: %s -> %d\n",
                         reply.operation.empty() ? "(no operation)" : reply.operation.c_str(), reply.code);
    });
    const auto notAllowed = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content(RefusalJson("Use POST with a URL-encoded form."), kJsonType);
    };
    // Other methods with a body get the same reading, so that a form of any
    // size sent with them is told to use POST rather than refused for its size.
    const auto notAllowedWithBody = [notAllowed, refuseUnread](const httplib::Request& req, httplib::Response& res,
                                                               const httplib::ContentReader& reader) {
        std::string body;
        if (const int status = ReadBody(req, res, reader, body))
            refuseUnread(res, status);
        else
            notAllowed(req, res);
    };
    // GET carries no body reader here, so it is answered at once.
    server.Get(pattern, notAllowed);
    // With these handlers, a form of any size sent by PUT, DELETE or PATCH gets the 405 reply
    // instead of a size refusal.
    server.Put(pattern, notAllowedWithBody);
    server.Delete(pattern, notAllowedWithBody);
    server.Patch(pattern, notAllowedWithBody);

    // Port 0 takes whatever port bind_to_any_port returns; a failed bind_to_port becomes -1, so
    // the test below catches a failure on either path.
    int port = o.port;
    if (port == 0)
        port = server.bind_to_any_port(kLoopback);
    else if (!server.bind_to_port(kLoopback, port))
        port = -1;
    if (port <= 0) {
        std::cerr << "dalibra-standin: cannot listen on 127.0.0.1:" << o.port << "\n";
        return 1;
    }

    std::atomic<bool> finished{false};
    std::atomic<bool> signalled{false};
    // Waits for SIGTERM or SIGINT, or for the wake-up sent after the server ends.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // A real signal finds finished false. The wake-up sent after ListenAfterBind returns finds
        // it true, so it is not counted as a signal.
        signalled = !finished;
        // stop() only acts once the accept loop runs; repeat until it has ended.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::printf("dalibra-standin listening on http://%s:%d%.*s\n", kLoopback, port, int(kApiPath.size()),
                kApiPath.data());
    // Flushes so that a reader on a pipe sees the ready line at once, not when the buffer fills.
    std::fflush(stdout);
    // Blocks until stop() ends the accept loop or listening fails.
    const bool ok = server.ListenAfterBind();
    finished = true;
    // SIGTERM is blocked in every thread, so the one sent here is taken only by the stopper's
    // sigwait; without it, the join would wait for a signal that may never come.
    pthread_kill(stopper.native_handle(), SIGTERM); // wakes the stopper when no signal came
    stopper.join();
    std::cerr << "dalibra-standin: stopped" << std::endl;
    // A stop caused by a signal counts as success, even when the listen loop reports failure.
    return ok || signalled ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // add-user counts only as the first argument; options are then read from argv[2] on.
    const bool addUser = argc > 1 && std::string_view(argv[1]) == "add-user";
    TOptions options;
    // Parse errors are reported first, so --help is shown only when every other argument parses.
    if (const auto error = ParseOptions(argc, argv, addUser ? 2 : 1, options))
        return UsageError(*error);
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    try {
        // Store errors and hashing failures are thrown as exceptions, end up here, and exit with
        // status 1.
        return addUser ? AddUserCommand(options) : ServeCommand(options);
    } catch (const std::exception& e) {
        std::cerr << "dalibra-standin: " << e.what() << "\n";
        return 1;
    }
}
