#pragma once
// Typed binding of the configuration file "Folianne.cfg" (root element "vireo").
//
// The file is parsed once into a QDomDocument; each element group has a node
// class (IXML... interface, TXML... implementation) whose getters return the
// text of a child element, or the child group's node. Children are found by
// name, so their order and any extra elements make no difference. Getting a
// child that the file lacks creates it, empty, in the loaded document; the file
// itself is never written. All values are text: nothing is trimmed or parsed.
//
// Of all the values the program uses two: appSettings/apiUrls/auth (the service
// API address) and appSettings/apiUrls/probe (the reachability probe address;
// optional, the built-in address is used when it is absent or empty).
// TVireoSettings gives them as plain values.
//
// Parsing never resolves external entities: a reference to one reads as nothing.
#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <memory>
#include <stdexcept>

// Name of the configuration file in the executable's folder.
inline constexpr char kConfigFileName[] = "Folianne.cfg";
// The message shown when that file does not exist; the program then ends.
inline constexpr char kConfigNotFoundMessage[] = "Configuration file not found.";

// Raised when a configuration cannot be loaded: the message says why.
class EVireoError : public std::runtime_error {
public:
    explicit EVireoError(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};

// Raised by LoadVireo when the file does not exist (or is not a regular file).
class EVireoFileNotFound : public EVireoError {
public:
    explicit EVireoFileNotFound(const QString& fileName);
    const QString& FileName() const noexcept { return FFileName; }

private:
    QString FFileName;
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

class IXMLNode {
public:
    virtual ~IXMLNode() = default;
    // The element this node is bound to (a handle into the loaded document).
    virtual QDomElement DOMElement() const = 0;
};

// An element whose value is its own text.
class IXMLTextNode : public IXMLNode {
public:
    virtual QString text() = 0;
    virtual void setText(const QString& value) = 0;
};

class IXMLDokuments : public IXMLNode {
public:
    virtual QString favoritesFile() = 0;
    virtual void setFavoritesFile(const QString& value) = 0;
    virtual QString storageDir() = 0;
    virtual void setStorageDir(const QString& value) = 0;
};

class IXMLLogs : public IXMLNode {
public:
    virtual QString fileName() = 0;
    virtual void setFileName(const QString& value) = 0;
    virtual QString fileDir() = 0;
    virtual void setFileDir(const QString& value) = 0;
};

class IXMLPathsAndFiles : public IXMLNode {
public:
    virtual QString workDir() = 0;
    virtual void setWorkDir(const QString& value) = 0;
    virtual IXMLDokuments& dokuments() = 0;
    virtual IXMLLogs& logs() = 0;
};

class IXMLWidth : public IXMLTextNode {};
class IXMLHeight : public IXMLTextNode {};

class IXMLPosition : public IXMLNode {
public:
    virtual QString x() = 0;
    virtual void setX(const QString& value) = 0;
    virtual QString y() = 0;
    virtual void setY(const QString& value) = 0;
    virtual IXMLWidth& width() = 0;
    virtual IXMLHeight& height() = 0;
};

// The program keeps no credentials: pwd can be read (and is ignored by every
// caller) but there is deliberately no setter for it.
class IXMLLogin : public IXMLNode {
public:
    virtual QString stayLogged() = 0;
    virtual void setStayLogged(const QString& value) = 0;
    virtual QString user() = 0;
    virtual void setUser(const QString& value) = 0;
    virtual QString pwd() = 0;
    virtual QString lastTime() = 0;
    virtual void setLastTime(const QString& value) = 0;
};

class IXMLApiUrls : public IXMLNode {
public:
    virtual QString auth() = 0;
    virtual void setAuth(const QString& value) = 0;
    virtual QString dlbSrv() = 0;
    virtual void setDlbSrv(const QString& value) = 0;
    virtual QString checkUpdate() = 0;
    virtual void setCheckUpdate(const QString& value) = 0;
    virtual QString jsonValidator() = 0;
    virtual void setJsonValidator(const QString& value) = 0;
    virtual QString probe() = 0;
    virtual void setProbe(const QString& value) = 0;
};

class IXMLGallery : public IXMLNode {
public:
    virtual QString thumbHeight() = 0;
    virtual void setThumbHeight(const QString& value) = 0;
    virtual QString thumbWidth() = 0;
    virtual void setThumbWidth(const QString& value) = 0;
    virtual QString minRowCount() = 0;
    virtual void setMinRowCount(const QString& value) = 0;
    virtual QString minColCount() = 0;
    virtual void setMinColCount(const QString& value) = 0;
    virtual QString thumbLoadSleepTime() = 0;
    virtual void setThumbLoadSleepTime(const QString& value) = 0;
};

class IXMLAppSettings : public IXMLNode {
public:
    virtual IXMLPosition& position() = 0;
    virtual IXMLLogin& login() = 0;
    virtual QString favoritesLastModification() = 0;
    virtual void setFavoritesLastModification(const QString& value) = 0;
    virtual IXMLApiUrls& apiUrls() = 0;
    virtual IXMLGallery& gallery() = 0;
};

class IXMLVireo : public IXMLNode {
public:
    virtual QString cfgVersion() = 0;
    virtual void setCfgVersion(const QString& value) = 0;
    virtual IXMLPathsAndFiles& pathsAndFiles() = 0;
    virtual IXMLAppSettings& appSettings() = 0;
};

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

// Largest configuration read, and deepest nesting of its elements (the root
// counts as one). Beyond either the configuration is refused before it is
// parsed, as a broken one is: a few kilobytes, a few levels deep are all the
// format has.
inline constexpr qint64 kConfigMaxBytes = 1024 * 1024;
inline constexpr int kConfigMaxDepth = 64;

// Parses the file and binds its root element. Raises EVireoFileNotFound when the
// file does not exist, EVireoError when it cannot be read, is larger than
// kConfigMaxBytes, nests deeper than kConfigMaxDepth, is not well-formed XML
// (the message gives line and column) or its root element is not "vireo".
std::shared_ptr<IXMLVireo> LoadVireo(const QString& fileName);
// The same for a configuration held in memory (encoding as declared in the text).
std::shared_ptr<IXMLVireo> LoadVireoFromXml(const QByteArray& xml);

enum class TLoadCfgStatus { Loaded, NotFound, Invalid };

struct TLoadCfgResult {
    TLoadCfgStatus Status = TLoadCfgStatus::NotFound;
    std::shared_ptr<IXMLVireo> Config; // set only when Loaded
    QString Message;                   // what to show the user when not Loaded
    bool Loaded() const noexcept { return Status == TLoadCfgStatus::Loaded; }
};

// Loads fileName from the executable's folder exeDir. Never raises a loading
// error: a missing file gives NotFound with kConfigNotFoundMessage, a file that
// cannot be used gives Invalid with a message saying what is wrong. In both
// cases the caller shows the message and ends the program.
TLoadCfgResult LoadCfg(const QString& exeDir, const QString& fileName = QString::fromLatin1(kConfigFileName));

// The values the program uses, read once from a loaded configuration.
struct TVireoSettings {
    bool HasConfig = false; // false: no configuration was loaded
    QString AuthUrl;        // appSettings/apiUrls/auth exactly as written
    QString ProbeUrl;       // appSettings/apiUrls/probe without surrounding blanks

    // Base address of the service API: the configured auth text (even when it is
    // empty) once a configuration is loaded, builtInDefault otherwise.
    QString ServiceApiAddress(const QString& builtInDefault) const
    {
        return HasConfig ? AuthUrl : builtInDefault;
    }
    // The configured probe address, or builtInProbe when none is configured.
    QString ProbeAddress(const QString& builtInProbe) const
    {
        return ProbeUrl.isEmpty() ? builtInProbe : ProbeUrl;
    }
};

// config may be null (no configuration loaded). Reading creates the elements
// read in the loaded document when they are missing, as every getter does.
TVireoSettings ReadVireoSettings(IXMLVireo* config);

// ---------------------------------------------------------------------------
// Implementations (callers use the interfaces above)
// ---------------------------------------------------------------------------

namespace vireo_detail {
// First child element of parent with that name, created empty at the end when missing.
QDomElement ChildElement(const QDomElement& parent, const QString& name);
// Replaces everything inside element by one text node (none for empty text).
void SetElementText(QDomElement element, const QString& value);
} // namespace vireo_detail

// Common part of every node class: the bound element and access to its children.
template <class TInterface>
class TXMLNodeImpl : public TInterface {
public:
    explicit TXMLNodeImpl(const QDomElement& element) : FElement(element) {}
    QDomElement DOMElement() const override { return FElement; }

protected:
    QString ChildText(const QString& name) const { return vireo_detail::ChildElement(FElement, name).text(); }
    void SetChildText(const QString& name, const QString& value)
    {
        vireo_detail::SetElementText(vireo_detail::ChildElement(FElement, name), value);
    }
    template <class TNode>
    TNode& ChildNode(std::unique_ptr<TNode>& slot, const QString& name)
    {
        if (!slot)
            slot = std::make_unique<TNode>(vireo_detail::ChildElement(FElement, name));
        return *slot;
    }

private:
    QDomElement FElement;
};

// A node whose value is the text of its own element.
template <class TInterface>
class TXMLTextNodeImpl : public TXMLNodeImpl<TInterface> {
public:
    using TXMLNodeImpl<TInterface>::TXMLNodeImpl;
    QString text() override { return this->DOMElement().text(); }
    void setText(const QString& value) override { vireo_detail::SetElementText(this->DOMElement(), value); }
};

class TXMLDokuments final : public TXMLNodeImpl<IXMLDokuments> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString favoritesFile() override;
    void setFavoritesFile(const QString& value) override;
    QString storageDir() override;
    void setStorageDir(const QString& value) override;
};

class TXMLLogs final : public TXMLNodeImpl<IXMLLogs> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString fileName() override;
    void setFileName(const QString& value) override;
    QString fileDir() override;
    void setFileDir(const QString& value) override;
};

class TXMLPathsAndFiles final : public TXMLNodeImpl<IXMLPathsAndFiles> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString workDir() override;
    void setWorkDir(const QString& value) override;
    IXMLDokuments& dokuments() override;
    IXMLLogs& logs() override;

private:
    std::unique_ptr<TXMLDokuments> FDokuments;
    std::unique_ptr<TXMLLogs> FLogs;
};

// Width and height carry no fields of their own: the value is the element's text.
class TXMLWidth final : public TXMLTextNodeImpl<IXMLWidth> {
public:
    using TXMLTextNodeImpl::TXMLTextNodeImpl;
};

class TXMLHeight final : public TXMLTextNodeImpl<IXMLHeight> {
public:
    using TXMLTextNodeImpl::TXMLTextNodeImpl;
};

class TXMLPosition final : public TXMLNodeImpl<IXMLPosition> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString x() override;
    void setX(const QString& value) override;
    QString y() override;
    void setY(const QString& value) override;
    IXMLWidth& width() override;
    IXMLHeight& height() override;

private:
    std::unique_ptr<TXMLWidth> FWidth;
    std::unique_ptr<TXMLHeight> FHeight;
};

class TXMLLogin final : public TXMLNodeImpl<IXMLLogin> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString stayLogged() override;
    void setStayLogged(const QString& value) override;
    QString user() override;
    void setUser(const QString& value) override;
    QString pwd() override;
    QString lastTime() override;
    void setLastTime(const QString& value) override;
};

class TXMLApiUrls final : public TXMLNodeImpl<IXMLApiUrls> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString auth() override;
    void setAuth(const QString& value) override;
    QString dlbSrv() override;
    void setDlbSrv(const QString& value) override;
    QString checkUpdate() override;
    void setCheckUpdate(const QString& value) override;
    QString jsonValidator() override;
    void setJsonValidator(const QString& value) override;
    QString probe() override;
    void setProbe(const QString& value) override;
};

class TXMLGallery final : public TXMLNodeImpl<IXMLGallery> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    QString thumbHeight() override;
    void setThumbHeight(const QString& value) override;
    QString thumbWidth() override;
    void setThumbWidth(const QString& value) override;
    QString minRowCount() override;
    void setMinRowCount(const QString& value) override;
    QString minColCount() override;
    void setMinColCount(const QString& value) override;
    QString thumbLoadSleepTime() override;
    void setThumbLoadSleepTime(const QString& value) override;
};

class TXMLAppSettings final : public TXMLNodeImpl<IXMLAppSettings> {
public:
    using TXMLNodeImpl::TXMLNodeImpl;
    IXMLPosition& position() override;
    IXMLLogin& login() override;
    QString favoritesLastModification() override;
    void setFavoritesLastModification(const QString& value) override;
    IXMLApiUrls& apiUrls() override;
    IXMLGallery& gallery() override;

private:
    std::unique_ptr<TXMLPosition> FPosition;
    std::unique_ptr<TXMLLogin> FLogin;
    std::unique_ptr<TXMLApiUrls> FApiUrls;
    std::unique_ptr<TXMLGallery> FGallery;
};

// Keeps the parsed document alive for as long as any node of it is bound
// (a base class, so it is destroyed after the nodes).
struct TVireoDocumentHolder {
    QDomDocument FDocument;
};

class TXMLVireo final : private TVireoDocumentHolder, public TXMLNodeImpl<IXMLVireo> {
public:
    // document must have the root element "vireo" (LoadVireo checks it).
    explicit TXMLVireo(const QDomDocument& document);
    QString cfgVersion() override;
    void setCfgVersion(const QString& value) override;
    IXMLPathsAndFiles& pathsAndFiles() override;
    IXMLAppSettings& appSettings() override;

private:
    std::unique_ptr<TXMLPathsAndFiles> FPathsAndFiles;
    std::unique_ptr<TXMLAppSettings> FAppSettings;
};
